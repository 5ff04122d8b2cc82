#pragma once

// A token bucket: up to `burst` events at once, then `perSecond` on average.
// No I/O and no clock of its own: the caller passes the time, so tests step
// it by hand. A limit whose rate or burst is 0 is off and admits everything.

#include <algorithm>
#include <chrono>

namespace corvane::server {

struct RateLimit {
  double perSecond = 0;
  double burst = 0;
  bool Off() const { return perSecond <= 0 || burst <= 0; }
};

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes one token if there is one. A new bucket starts full.
  bool Take(const RateLimit& limit, Clock::time_point now) {
    if (limit.Off()) return true;
    Refill(limit, now);
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

  // Full again (or never used): forgetting the bucket would change nothing.
  bool Full(const RateLimit& limit, Clock::time_point now) const {
    if (limit.Off() || !started_) return true;
    return tokens_ + Seconds(now - last_) * limit.perSecond >= limit.burst;
  }

 private:
  static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

  void Refill(const RateLimit& limit, Clock::time_point now) {
    if (!started_) {
      started_ = true;
      tokens_ = limit.burst;
    } else if (now > last_) {
      tokens_ = std::min(limit.burst, tokens_ + Seconds(now - last_) * limit.perSecond);
    }
    last_ = std::max(last_, now);
  }

  bool started_ = false;
  double tokens_ = 0;
  Clock::time_point last_{};
};

}  // namespace corvane::server
