#pragma once

// How many refusals the host answers. Every "error" reply goes into the
// sender's queue on the signaling server; a flood of wrong passwords must not
// make the host flood its partners' queues in return (the server then sees
// the host as the flooder), nor tell a prober which IDs are online. So only
// kPerPartner refusals to one partner, and kInAll to all of them, are answered
// within kWindow; the rest are dropped silently and only counted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/Clock.h"

namespace corvane::signaling {

class RefusalReplies {
 public:
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr int kPerPartner = 10;
  static constexpr int kInAll = 100;
  // Partners remembered; beyond it only the cap in all holds.
  static constexpr std::size_t kMaxPartners = 1000;

  explicit RefusalReplies(const IClock& clock) : clock_(clock) {}

  // True when the refusal to this partner is to be answered.
  bool MayAnswer(const std::string& partnerId);
  // Refusals not answered since the last report, to be logged; 0 until a
  // window has passed since the last report, so the log cannot be flooded.
  std::int64_t TakeDropped();

 private:
  struct Window {
    TimePoint start{};
    int answered = 0;
  };
  // Restarts the window once it is over.
  static Window& Current(Window& w, TimePoint now);

  const IClock& clock_;
  std::unordered_map<std::string, Window> partners_;
  Window all_;
  std::int64_t dropped_ = 0;
  TimePoint lastReport_{};
};

}  // namespace corvane::signaling
