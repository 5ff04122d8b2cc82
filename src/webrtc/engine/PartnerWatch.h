#pragma once

// Whether the partner of a session is still there. webrtcbin 1.22 reports
// no ICE state change at all when the partner's process dies (measured: none
// 75 s after a SIGKILL), so a session would stay up forever. A live partner
// always sends something back: its RTCP reports come every few seconds
// whatever the media does, and the data channel carries its commands. A
// partner that has sent nothing for `limit` is taken as gone, as consent
// freshness ends such a session in a full WebRTC stack. The watch starts
// with the session, so a partner lost while the connection is still being
// set up is noticed too. Pure logic; the caller feeds the clock.

#include <chrono>
#include <cstdint>

namespace corvane::webrtc::engine {

class PartnerWatch {
 public:
  using Clock = std::chrono::steady_clock;

  PartnerWatch(Clock::time_point start, std::chrono::milliseconds limit) : limit_(limit), lastHeard_(start) {}

  // Something arrived from the partner.
  void Heard(Clock::time_point now) {
    if (now > lastHeard_) lastHeard_ = now;
  }
  // The number of packets the partner has sent so far, read now (a counter
  // kept elsewhere): it counts as heard when it moved since the last look.
  void Count(std::uint64_t packets, Clock::time_point now) {
    if (packets == packets_) return;
    packets_ = packets;
    Heard(now);
  }
  // Nothing arrived for longer than the limit.
  bool Gone(Clock::time_point now) const { return now - lastHeard_ > limit_; }

 private:
  std::chrono::milliseconds limit_;
  Clock::time_point lastHeard_;
  std::uint64_t packets_ = 0;
};

}  // namespace corvane::webrtc::engine
