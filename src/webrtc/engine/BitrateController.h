#pragma once

// The video bitrate one viewer's link takes, from the receiver reports the
// viewer sends (webrtcbin 1.22 estimates no bandwidth itself). Loss-based
// in the manner of the usual real-time rule (above 10 % loss: lower in
// proportion; 2 to 10 %: hold; below 2 %: raise by 8 %), and a growing round
// trip (a queue filling up somewhere on the path) lowers it too, before loss
// shows. No reports at all for a while halves it. Always between the floor
// and the start bitrate. It starts below the start bitrate and climbs: on a
// slower link the first second would otherwise fill a queue before the
// first report came, the round trip measured through that queue would pass
// for the path's own, and the queue would never go.
//
// It raises only what is being used: while the encoder sends well below the
// target (a still or simple screen takes little), a clean report proves
// nothing about the link, and a target grown meanwhile to the start bitrate
// would let the first busy second flood a slower link. So a raise goes no
// higher than kHeadroom times the rate actually sent. Pure logic.

#include <algorithm>

namespace corvane::webrtc::engine {

class BitrateController {
 public:
  BitrateController(int startBitsPerSecond, int floorBitsPerSecond)
      : ceiling_(startBitsPerSecond),
        floor_(floorBitsPerSecond),
        target_(std::max(floorBitsPerSecond, int(startBitsPerSecond * kFirstShare))) {}

  // One receiver report: the fraction of packets lost since the previous
  // report (0 to 1), the round-trip time in seconds (0 or less: unknown),
  // and the video bitrate sent since the previous report (below 0:
  // unknown). Returns the new target.
  int OnReport(double fractionLost, double roundTripSeconds, double sentBitsPerSecond = -1);
  // Reports stopped coming while video is sent: the link is so congested
  // that even the feedback is lost. Halves the target.
  int OnReportsMissing();

  int Target() const { return target_; }

  static constexpr double kQueueingSeconds = 0.1;  // round trip above the base that means a queue
  static constexpr double kFirstShare = 0.6;        // of the start bitrate, until reports come
  static constexpr double kHeadroom = 1.5;          // a raise reaches at most this times the rate sent

 private:
  int ceiling_;
  int floor_;
  int target_;
  double baseRoundTrip_ = -1;  // the smallest seen: the path without queues
};

}  // namespace corvane::webrtc::engine
