// When the host grabs its screen: at once when it changed, at most 10 times
// a second, and once a second when it stands still.

#include <gtest/gtest.h>

#include "webrtc/engine/CapturePacer.h"

using corvane::webrtc::engine::CapturePacer;
using namespace std::chrono_literals;

TEST(CapturePacer, GrabsAtOnceThenOnChangeAtMostTenTimesASecondElseOnceASecond) {
  CapturePacer p(100ms, 1000ms);
  const CapturePacer::Clock::time_point t0{};
  EXPECT_LE(p.NextGrab(), t0) << "the first picture is grabbed at once";
  p.Grabbed(t0);

  struct Case {
    const char* what;
    bool changed;
    std::chrono::milliseconds due;  // after the last grab
  };
  const Case cases[] = {
      {"still screen: the repeated frame a second later", false, 1000ms},
      {"a change waits for the rest of the 100 ms", true, 100ms},
  };
  for (const Case& c : cases) {
    CapturePacer q = p;
    if (c.changed) q.Changed();
    EXPECT_EQ(q.NextGrab(), t0 + c.due) << c.what;
    EXPECT_EQ(q.Pending(), c.changed) << c.what;
  }

  // A change long after the last grab is grabbed at once; grabbing clears it.
  p.Changed();
  EXPECT_LE(p.NextGrab(), t0 + 5000ms);
  p.Grabbed(t0 + 5000ms);
  EXPECT_FALSE(p.Pending());
  EXPECT_EQ(p.NextGrab(), t0 + 6000ms);
}
