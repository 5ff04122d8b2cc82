#include "webrtc/engine/BitrateController.h"

#include <algorithm>

namespace corvane::webrtc::engine {

int BitrateController::OnReport(double fractionLost, double roundTripSeconds, double sentBitsPerSecond) {
  const double loss = std::clamp(fractionLost, 0.0, 1.0);
  bool queueing = false;
  if (roundTripSeconds > 0) {
    if (baseRoundTrip_ < 0 || roundTripSeconds < baseRoundTrip_) baseRoundTrip_ = roundTripSeconds;
    queueing = roundTripSeconds > baseRoundTrip_ + kQueueingSeconds;
  }
  double next = target_;
  if (loss > 0.10) {
    next = target_ * (1.0 - 0.5 * loss);
  } else if (queueing) {
    next = target_ * 0.85;
  } else if (loss < 0.02) {
    next = target_ * 1.08;
    if (sentBitsPerSecond >= 0) next = std::min(next, std::max(double(target_), kHeadroom * sentBitsPerSecond));
  }
  target_ = std::clamp(int(next), floor_, ceiling_);
  return target_;
}

int BitrateController::OnReportsMissing() {
  target_ = std::max(floor_, target_ / 2);
  return target_;
}

}  // namespace corvane::webrtc::engine
