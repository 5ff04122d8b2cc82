// When a session's partner counts as gone: nothing heard for longer than the
// limit, counted from the session's start or the last sign of life.

#include <gtest/gtest.h>

#include "webrtc/engine/PartnerWatch.h"

using corvane::webrtc::engine::PartnerWatch;
using namespace std::chrono_literals;

TEST(PartnerWatch, GoneOnlyAfterTheLimitWithoutAnySignOfLife) {
  const PartnerWatch::Clock::time_point t0{std::chrono::hours(1000)};
  PartnerWatch w(t0, 20s);
  EXPECT_FALSE(w.Gone(t0 + 20s)) << "exactly the limit is not yet over it";
  EXPECT_TRUE(w.Gone(t0 + 20s + 1ms)) << "a partner never heard from is gone after the limit from the start";

  w.Count(0, t0 + 15s);
  EXPECT_TRUE(w.Gone(t0 + 21s)) << "a counter that did not move is no sign of life";
  w.Count(3, t0 + 15s);
  EXPECT_FALSE(w.Gone(t0 + 35s));
  EXPECT_TRUE(w.Gone(t0 + 35s + 1ms));
  w.Count(3, t0 + 30s);
  EXPECT_TRUE(w.Gone(t0 + 36s)) << "the same count again changes nothing";

  w.Heard(t0 + 40s);  // a data-channel message
  EXPECT_FALSE(w.Gone(t0 + 59s));
  w.Heard(t0 + 30s);  // a late report of an older moment does not move time back
  EXPECT_FALSE(w.Gone(t0 + 60s));
  EXPECT_TRUE(w.Gone(t0 + 61s));
  w.Count(2, t0 + 62s);  // a counter that restarted still moved
  EXPECT_FALSE(w.Gone(t0 + 62s));
}
