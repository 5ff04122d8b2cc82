#pragma once

// When the host grabs its screen: as soon as it changed, but at most every
// `minInterval` (10 a second); on a still screen once every `repeat`
// (1 s), so that viewers keep getting a frame (the viewer's watchdog ends a
// session after 8 s without one) and a viewer that joins meanwhile gets a
// picture. Pure logic; the capture thread owns it.

#include <chrono>

namespace corvane::webrtc::engine {

class CapturePacer {
 public:
  using Clock = std::chrono::steady_clock;

  CapturePacer(std::chrono::milliseconds minInterval, std::chrono::milliseconds repeat)
      : minInterval_(minInterval), repeat_(repeat) {}

  // The screen changed, or a key frame is wanted: grab as soon as allowed.
  void Changed() { changed_ = true; }
  bool Pending() const { return changed_; }

  // When the next grab is due (possibly in the past: grab now).
  Clock::time_point NextGrab() const {
    if (!grabbedOnce_) return Clock::time_point::min();
    return lastGrab_ + (changed_ ? minInterval_ : repeat_);
  }

  void Grabbed(Clock::time_point now) {
    lastGrab_ = now;
    grabbedOnce_ = true;
    changed_ = false;
  }

 private:
  std::chrono::milliseconds minInterval_;
  std::chrono::milliseconds repeat_;
  Clock::time_point lastGrab_{};
  bool grabbedOnce_ = false;
  bool changed_ = false;
};

}  // namespace corvane::webrtc::engine
