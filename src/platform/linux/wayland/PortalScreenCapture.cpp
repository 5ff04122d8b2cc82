// The portal answers on the main thread, possibly much later (a person
// reads a dialog); the grabber runs on the capture thread from the start.
// StreamHandover is the one place where the stream passes between them.

#include "platform/linux/wayland/PortalScreenCapture.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/linux/wayland/PipeWireGrabber.h"
#include "platform/linux/wayland/ScreenCastPortal.h"

namespace corvane::platform::linux_ {

namespace {

class StreamHandover {
 public:
  ~StreamHandover() {
    if (stream_ && stream_->Fd >= 0) close(stream_->Fd);
  }

  // Main thread.
  void Deliver(ScreenCastStream s) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stream_ && stream_->Fd >= 0) close(stream_->Fd);
    stream_ = s;
    changed_.notify_all();
  }
  void Fail() {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    changed_.notify_all();
  }

  // Capture thread: the stream, once (with its descriptor, now the
  // caller's), when it arrives before `timeout` or an interruption.
  std::optional<ScreenCastStream> Take(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return stream_.has_value() || interrupted_; });
    interrupted_ = false;
    std::optional<ScreenCastStream> s = std::move(stream_);
    stream_.reset();
    return s;
  }
  bool Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

  // Any thread.
  void Interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ScreenCastStream> stream_;  // mutex_
  bool failed_ = false;                     // mutex_
  bool interrupted_ = false;                // mutex_
};

class PortalGrabber final : public IScreenGrabber {
 public:
  PortalGrabber(const DisplayInfo& area, std::shared_ptr<StreamHandover> handover, ScreenCastPortal* portal)
      : area_(area), handover_(std::move(handover)), portal_(portal) {}

  ~PortalGrabber() override {
    {
      std::lock_guard<std::mutex> lock(innerMutex_);
      inner_.reset();
    }
    // The portal object belongs to the main thread; deleting it closes the
    // session. After the main loop has ended, the process's exit closes it.
    if (QThread::currentThread() == portal_->thread())
      delete portal_;
    else
      portal_->deleteLater();
  }

  int Width() const override { return area_.Width; }
  int Height() const override { return area_.Height; }

  bool WaitForChange(std::chrono::milliseconds timeout) override {
    if (IScreenGrabber* inner = Inner()) return inner->WaitForChange(timeout);
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::optional<ScreenCastStream> stream = handover_->Take(timeout);
    if (!stream) return false;
    try {
      std::lock_guard<std::mutex> lock(innerMutex_);
      inner_ = CreatePipeWireGrabber(stream->Fd, stream->Node, area_);
    } catch (const std::exception& e) {
      qWarning("screen cast: %s", e.what());
      handover_->Fail();
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 && inner_->WaitForChange(left);
  }

  bool Grab(GrabbedFrame& frame) override {
    if (handover_->Failed()) return false;
    IScreenGrabber* inner = Inner();
    return inner != nullptr && inner->Grab(frame);
  }

  void Interrupt() override {
    std::lock_guard<std::mutex> lock(innerMutex_);
    if (inner_) inner_->Interrupt();
    handover_->Interrupt();
  }

 private:
  // Capture thread; the lock keeps Interrupt() off a half-made grabber.
  IScreenGrabber* Inner() {
    std::lock_guard<std::mutex> lock(innerMutex_);
    return inner_.get();
  }

  const DisplayInfo area_;
  std::shared_ptr<StreamHandover> handover_;
  ScreenCastPortal* portal_;  // main thread's
  std::mutex innerMutex_;
  std::unique_ptr<IScreenGrabber> inner_;  // set on the capture thread under innerMutex_
};

class PortalScreenCapture final : public IScreenCapture {
 public:
  explicit PortalScreenCapture(RestoreTokenStore tokens) : tokens_(std::move(tokens)) {}

  std::unique_ptr<IScreenGrabber> Open(const DisplayInfo& area) override {
    if (area.Width <= 0 || area.Height <= 0) throw std::runtime_error("no monitor to share");
    auto handover = std::make_shared<StreamHandover>();
    auto* portal = new ScreenCastPortal(
        area, tokens_, [handover](ScreenCastStream s) { handover->Deliver(s); },
        [this, alive = std::weak_ptr<int>(alive_), handover](const QString&, bool refusedByUser) {
          handover->Fail();
          if (alive.expired() || !OnUnavailable) return;
          OnUnavailable(refusedByUser ? QStringLiteral("The screen is not shared: the desktop's dialog was cancelled.")
                                      : QStringLiteral("The screen is not shared: the desktop could not share it."));
        });
    auto grabber = std::make_unique<PortalGrabber>(area, handover, portal);
    portal->Begin();
    return grabber;
  }

 private:
  const RestoreTokenStore tokens_;
  // Expires with this capture: a portal answering after it went tells
  // nobody.
  const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<IScreenCapture> CreatePortalScreenCapture(RestoreTokenStore tokens) {
  return std::make_unique<PortalScreenCapture>(std::move(tokens));
}

}  // namespace corvane::platform::linux_
