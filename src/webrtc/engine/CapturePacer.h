#pragma once

// When the host grabs its screen: as soon as it changed, as often as changes
// come but on average no more than `framesPerSecond` times a second; on a
// still screen once every `repeat` (1 s), so that viewers keep getting a
// frame (the viewer's watchdog ends a session after 8 s without one) and a
// viewer that joins meanwhile gets a picture. Pure logic; the capture thread
// owns it.
//
// The rate is a token bucket holding up to two frames rather than a fixed
// gap after each grab: a grab that came late (a busy machine, a slow
// encoder) would otherwise push every later one back, so a screen changing
// exactly at the rate would fall further behind with each frame until one
// change in two was lost. With the second token a late grab is made up by
// the next one, and over any stretch of time the grabs never exceed the
// rate by more than one frame.

#include <algorithm>
#include <chrono>

namespace corvane::webrtc::engine {

class CapturePacer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kBurstFrames = 2;

  CapturePacer(int framesPerSecond, std::chrono::milliseconds repeat)
      : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                  std::max(1, framesPerSecond)),
        repeat_(repeat) {}

  // The screen changed, or a key frame is wanted: grab as soon as allowed.
  void Changed() { changed_ = true; }
  bool Pending() const { return changed_; }

  // When the next grab is due (possibly in the past: grab now).
  Clock::time_point NextGrab() const {
    if (!grabbedOnce_) return Clock::time_point::min();
    if (!changed_) return lastGrab_ + repeat_;
    // The bucket holds a token from `full_ - (kBurstFrames - 1) * interval_`.
    return full_ - (kBurstFrames - 1) * interval_;
  }

  void Grabbed(Clock::time_point now) {
    // One token less: the bucket is full one interval later than it would
    // have been, counted from now if it was full already.
    full_ = std::max(full_, now) + interval_;
    lastGrab_ = now;
    grabbedOnce_ = true;
    changed_ = false;
  }

 private:
  Clock::duration interval_;
  std::chrono::milliseconds repeat_;
  Clock::time_point lastGrab_{};
  Clock::time_point full_ = Clock::time_point::min();  // when the bucket holds kBurstFrames tokens again
  bool grabbedOnce_ = false;
  bool changed_ = false;
};

}  // namespace corvane::webrtc::engine
