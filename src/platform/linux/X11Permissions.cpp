#include "platform/linux/X11Permissions.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <memory>

namespace corvane::platform::linux_ {

namespace {

// The remedies, in English; the permissions window translates them.
constexpr const char* kNoDisplay =
    "No X11 display can be opened. Start %s in an X11 desktop session (the DISPLAY variable must name "
    "a running X server).";
constexpr const char* kNoXTest =
    "The X server has no XTEST extension, so partners cannot control this computer. Start the X server "
    "with XTEST enabled.";
constexpr const char* kInputRefused =
    "The X server refuses synthetic input events from %s. Allow XTEST input for this user.";
constexpr const char* kScreenUnreadable =
    "The screen cannot be read. Start %s in an X11 desktop session; a Wayland session without X11 "
    "screen access cannot be shared.";
constexpr const char* kNoAudio =
    "No audio source is reachable. Install and start PipeWire (pipewire-pulse) or PulseAudio, and the "
    "GStreamer PulseAudio plugin (gstreamer1.0-pulseaudio).";

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Xlib reports protocol errors through a process-wide handler whose default
// ends the process. While one probe runs, errors are counted instead.
int g_probeErrors = 0;
int CountError(Display*, XErrorEvent*) {
  ++g_probeErrors;
  return 0;
}

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d) : d_(d) {
    XSync(d_, False);
    g_probeErrors = 0;
    previous_ = XSetErrorHandler(&CountError);
  }
  ~ErrorTrap() { XSetErrorHandler(previous_); }
  // Waits for the server's answer to everything sent so far.
  bool Failed() {
    XSync(d_, False);
    return g_probeErrors > 0;
  }

 private:
  Display* d_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace

X11Permissions::X11Permissions(std::function<bool()> audioSourceReachable, const char* displayName)
    : audioSourceReachable_(std::move(audioSourceReachable)), displayName_(displayName) {}

PermissionCheck X11Permissions::Check(Permission p) const {
  if (p == Permission::Microphone) {
    if (audioSourceReachable_ && audioSourceReachable_()) return {true, {}};
    return {false, QString::fromLatin1(kNoAudio)};
  }
  const DisplayPtr dpy(XOpenDisplay(displayName_));
  if (!dpy) return {false, QString::fromLatin1(kNoDisplay)};
  ErrorTrap trap(dpy.get());
  if (p == Permission::Accessibility) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy.get(), &event, &error, &major, &minor))
      return {false, QString::fromLatin1(kNoXTest)};
    // A relative pointer move by nothing: a real event that changes nothing.
    XTestFakeRelativeMotionEvent(dpy.get(), 0, 0, CurrentTime);
    if (trap.Failed()) return {false, QString::fromLatin1(kInputRefused)};
    return {true, {}};
  }
  XImage* pixel = XGetImage(dpy.get(), DefaultRootWindow(dpy.get()), 0, 0, 1, 1, AllPlanes, ZPixmap);
  const bool read = pixel != nullptr && !trap.Failed();
  if (pixel != nullptr) XDestroyImage(pixel);
  if (!read) return {false, QString::fromLatin1(kScreenUnreadable)};
  return {true, {}};
}

}  // namespace corvane::platform::linux_
