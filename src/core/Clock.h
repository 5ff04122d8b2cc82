#pragma once

#include <chrono>

namespace corvane {

using TimePoint = std::chrono::system_clock::time_point;

// Wall-clock time, injectable so that lock-outs and watchdogs can be tested.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual TimePoint Now() const = 0;
};

class SystemClock final : public IClock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

// A clock that only moves when told to.
class ManualClock final : public IClock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 50)) : now_(start) {}
  TimePoint Now() const override { return now_; }
  void Advance(std::chrono::milliseconds d) { now_ += d; }

 private:
  TimePoint now_;
};

}  // namespace corvane
