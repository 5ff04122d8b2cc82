// Screen capture on X11: XDamage says when something was drawn, XShm grabs
// the rectangle into shared memory (no copy through the socket), XFixes
// gives the pointer's image, drawn in by hand as the server leaves it out.
// Xlib stays in this file: its macros (Bool, Status, None) clash with Qt.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/linux/X11ScreenGrabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace corvane::platform {

namespace {

// Polled while waiting: a moving pointer draws nothing the server reports.
constexpr std::chrono::milliseconds kPointerPoll{100};

class X11ScreenGrabber final : public IScreenGrabber {
 public:
  X11ScreenGrabber(const std::string& displayName, const DisplayInfo& area) {
    dpy_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (dpy_ == nullptr) throw std::runtime_error("cannot open the X display for capture");
    try {
      Open(area);
    } catch (...) {
      Close();
      throw;
    }
  }
  ~X11ScreenGrabber() override { Close(); }

  int Width() const override { return width_; }
  int Height() const override { return height_; }

  bool WaitForChange(std::chrono::milliseconds timeout) override {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (DrainEvents() || PointerMoved()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_, POLLIN, 0}};
      poll(fds, 2, int(std::min(left, kPointerPoll).count()));
      if ((fds[1].revents & POLLIN) != 0) {
        uint64_t n = 0;
        if (read(wake_, &n, sizeof n) < 0) n = 0;
        return false;
      }
    }
  }

  bool Grab(GrabbedFrame& frame) override {
    // Damage from here on is news for the next wait.
    XDamageSubtract(dpy_, damage_, 0, 0);
    if (!XShmGetImage(dpy_, DefaultRootWindow(dpy_), image_, left_, top_, AllPlanes)) return false;
    DrawPointer();
    frame.Pixels = reinterpret_cast<const uint8_t*>(image_->data);
    frame.Stride = image_->bytes_per_line;
    frame.Width = width_;
    frame.Height = height_;
    return true;
  }

  void Interrupt() override {
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
      // The counter is full: a wake-up is pending anyway.
    }
  }

 private:
  void Open(const DisplayInfo& area) {
    int event = 0, error = 0, major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(dpy_, &major, &minor, &pixmaps)) throw std::runtime_error("X display lacks MIT-SHM");
    if (!XDamageQueryExtension(dpy_, &damageEvent_, &error)) throw std::runtime_error("X display lacks DAMAGE");
    if (!XFixesQueryExtension(dpy_, &event, &error)) throw std::runtime_error("X display lacks XFIXES");
    const int screen = DefaultScreen(dpy_);
    const int screenW = DisplayWidth(dpy_, screen), screenH = DisplayHeight(dpy_, screen);
    // The shared display, cut to the screen (a monitor list may be stale).
    left_ = std::clamp(area.Left, 0, screenW - 1);
    top_ = std::clamp(area.Top, 0, screenH - 1);
    width_ = area.Width > 0 ? std::min(area.Width, screenW - left_) : screenW - left_;
    height_ = area.Height > 0 ? std::min(area.Height, screenH - top_) : screenH - top_;

    image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), unsigned(DefaultDepth(dpy_, screen)), ZPixmap,
                             nullptr, &shm_, unsigned(width_), unsigned(height_));
    if (image_ == nullptr || image_->bits_per_pixel != 32) throw std::runtime_error("X screen is not 32-bit");
    shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(height_), IPC_CREAT | 0600);
    if (shm_.shmid < 0) throw std::runtime_error("no shared memory for the capture");
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    // Marked for removal now: it goes when both sides have detached, also
    // if this process dies.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (shm_.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(dpy_, &shm_))
      throw std::runtime_error("cannot share memory with the X server");
    attached_ = true;

    damage_ = XDamageCreate(dpy_, DefaultRootWindow(dpy_), XDamageReportNonEmpty);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) throw std::runtime_error("no eventfd for the capture");
    XSync(dpy_, False);
  }

  void Close() {
    if (dpy_ == nullptr) return;
    if (damage_ != 0) XDamageDestroy(dpy_, damage_);
    if (attached_) XShmDetach(dpy_, &shm_);
    XSync(dpy_, False);
    if (image_ != nullptr) {
      image_->data = nullptr;  // the shared segment is not XDestroyImage's to free
      XDestroyImage(image_);
    }
    if (shm_.shmaddr != nullptr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    if (wake_ >= 0) close(wake_);
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }

  // True when damage was reported within the rectangle.
  bool DrainEvents() {
    bool changed = false;
    while (XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type != damageEvent_ + XDamageNotify) continue;
      const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
      const XRectangle& r = d.area;
      if (r.x < left_ + width_ && r.x + r.width > left_ && r.y < top_ + height_ && r.y + r.height > top_)
        changed = true;
      else
        XDamageSubtract(dpy_, damage_, 0, 0);  // elsewhere on the screen: wait for the next
    }
    return changed;
  }

  bool PointerMoved() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &x, &y, &wx, &wy, &mask);
    const bool moved = x != pointerX_ || y != pointerY_;
    pointerX_ = x;
    pointerY_ = y;
    return moved;
  }

  // Premultiplied ARGB over the grabbed pixels.
  void DrawPointer() {
    XFixesCursorImage* c = XFixesGetCursorImage(dpy_);
    if (c == nullptr) return;
    const int x0 = c->x - c->xhot - left_, y0 = c->y - c->yhot - top_;
    for (int cy = 0; cy < c->height; ++cy) {
      const int y = y0 + cy;
      if (y < 0 || y >= height_) continue;
      auto* row = reinterpret_cast<uint8_t*>(image_->data + ptrdiff_t(y) * image_->bytes_per_line);
      for (int cx = 0; cx < c->width; ++cx) {
        const int x = x0 + cx;
        if (x < 0 || x >= width_) continue;
        // XFixes hands each 32-bit pixel in an unsigned long.
        const auto p = uint32_t(c->pixels[cy * c->width + cx]);
        const unsigned a = p >> 24;
        if (a == 0) continue;
        uint8_t* d = row + x * 4;
        d[0] = uint8_t((p & 0xFF) + d[0] * (255 - a) / 255);
        d[1] = uint8_t(((p >> 8) & 0xFF) + d[1] * (255 - a) / 255);
        d[2] = uint8_t(((p >> 16) & 0xFF) + d[2] * (255 - a) / 255);
      }
    }
    XFree(c);
  }

  Display* dpy_ = nullptr;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
  Damage damage_ = 0;
  int damageEvent_ = 0;
  int wake_ = -1;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  int pointerX_ = -1, pointerY_ = -1;
};

}  // namespace

std::unique_ptr<IScreenGrabber> CreateX11ScreenGrabber(const std::string& displayName, const DisplayInfo& area) {
  return std::make_unique<X11ScreenGrabber>(displayName, area);
}

}  // namespace corvane::platform
