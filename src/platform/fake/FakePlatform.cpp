#include "platform/fake/FakePlatform.h"

namespace corvane::platform::fake {

void FakeScreenGrabber::SetColour(uint32_t bgrx) {
  {
    std::lock_guard lock(mutex_);
    colour_ = bgrx;
    changed_ = true;
  }
  cv_.notify_all();
}

bool FakeScreenGrabber::WaitForChange(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [this] { return changed_ || interrupted_; });
  const bool changed = changed_;
  changed_ = interrupted_ = false;
  return changed;
}

bool FakeScreenGrabber::Grab(GrabbedFrame& frame) {
  uint32_t colour;
  {
    std::lock_guard lock(mutex_);
    colour = colour_;
  }
  pixels_.assign(size_t(width_) * size_t(height_), colour);
  frame = {reinterpret_cast<const uint8_t*>(pixels_.data()), width_ * 4, width_, height_};
  ++Grabs;
  return true;
}

void FakeScreenGrabber::Interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

std::unique_ptr<IScreenGrabber> FakeScreenCapture::Open(const DisplayInfo& area) {
  Opened.push_back(area);
  auto grabber = std::make_unique<FakeScreenGrabber>(area.Width, area.Height, Colour);
  Last = grabber.get();
  return grabber;
}

namespace {
template <class T, class I>
T* Install(std::unique_ptr<I>& slot) {
  auto owned = std::make_unique<T>();
  T* raw = owned.get();
  slot = std::move(owned);
  return raw;
}
}  // namespace

FakePlatform::FakePlatform()
    : Screen(Install<FakeScreenInfo>(P.Screen)),
      System(Install<FakeSystemInfo>(P.System)),
      Activity(Install<FakeProcessActivity>(P.Activity)),
      Urls(Install<FakeUrlOpener>(P.Urls)),
      LoginItem(Install<FakeLoginItem>(P.LoginItem)),
      Power(Install<FakePower>(P.Power)),
      Permissions(Install<FakePermissions>(P.Permissions)),
      Input(Install<FakeInputPoster>(P.Input)),
      Capture(Install<FakeScreenCapture>(P.Capture)),
      Notifications(Install<FakeNotifications>(P.Notifications)) {}

}  // namespace corvane::platform::fake
