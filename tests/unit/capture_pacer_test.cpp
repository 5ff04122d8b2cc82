// When the host grabs its screen: at once when it changed, as often as it
// changes up to the configured rate (30 or 60 a second), and once a second
// when it stands still. Each case runs the capture loop's rule against a
// screen that changes at given times, on a simulated clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webrtc/engine/CapturePacer.h"

using corvane::webrtc::engine::CapturePacer;
using namespace std::chrono_literals;

namespace {

using Clock = CapturePacer::Clock;
constexpr double kTickMs = 0.1;

struct Outcome {
  std::vector<double> grabs;  // ms
  int shown = 0;              // changes that some grab saw before the next change
  double worstDelayMs = 0;    // change -> the grab that saw it, over the shown ones
  bool lastShown = false;
};

// The capture loop: a grab falls due when the pacer says so; the loop takes
// `lateMs` to get to it (a busy machine), and grabs.
Outcome Simulate(int fps, const std::vector<double>& changes, double runMs, double lateMs) {
  CapturePacer pacer(fps, 1000ms);
  const auto us = [](double ms) { return static_cast<long long>(ms * 1000 + 0.5); };
  Outcome out;
  size_t next = 0;
  long long dueSince = -1;
  for (long long t = 0; t <= us(runMs); t += us(kTickMs)) {
    const Clock::time_point now = Clock::time_point{} + std::chrono::microseconds(t);
    while (next < changes.size() && us(changes[next]) <= t) {
      pacer.Changed();
      ++next;
    }
    if (now < pacer.NextGrab()) continue;
    if (dueSince < 0) dueSince = t;
    if (t < dueSince + us(lateMs)) continue;
    out.grabs.push_back(t / 1000.0);
    pacer.Grabbed(now);
    dueSince = -1;
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    const double end = i + 1 < changes.size() ? changes[i + 1] : runMs + 1;
    for (double g : out.grabs) {
      if (g + 1e-9 >= changes[i] && g < end - 1e-9) {
        ++out.shown;
        out.worstDelayMs = std::max(out.worstDelayMs, g - changes[i]);
        if (i + 1 == changes.size()) out.lastShown = true;
        break;
      }
    }
  }
  return out;
}

// `count` changes `gapMs` apart from `fromMs`.
std::vector<double> Every(double gapMs, int count, double fromMs = 10) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i) v.push_back(fromMs + i * gapMs);
  return v;
}

}  // namespace

TEST(CapturePacer, GrabsEveryChangeUpToTheRateAndOnceASecondWhenStill) {
  struct Case {
    const char* what;
    int fps;
    std::vector<double> changes;  // ms
    double runMs;
    double lateMs;
    bool everyChangeShown;  // else: only the last is sure to be
    double maxDelayMs;      // for the shown changes
    int minGrabs, maxGrabs;
  };
  const std::vector<Case> cases = {
      {"30 a second: a screen changing 30 times a second", 30, Every(1000.0 / 30, 90), 3000, 0, true, 0.2, 91, 94},
      {"60 a second: a screen changing 60 times a second", 60, Every(1000.0 / 60, 180), 3000, 0, true, 0.2, 181,
       184},
      // A fixed gap after each grab would let the lateness add up until every
      // other change was lost.
      {"30 a second on a busy machine: grabs 8 ms late each time", 30, Every(1000.0 / 30, 90), 3000, 8, true, 8.2,
       91, 94},
      {"60 a second on a busy machine: grabs 5 ms late each time", 60, Every(1000.0 / 60, 180), 3000, 5, true, 5.2,
       181, 184},
      // Changes faster than the rate are merged: the rate holds, the last
      // picture still goes out, within one frame.
      {"30 a second: a screen changing 200 times a second", 30, Every(5, 598), 3100, 0, false, 1000.0 / 30 + 0.2,
       89, 93},
      {"60 a second: a screen changing 200 times a second", 60, Every(5, 598), 3100, 0, false, 1000.0 / 60 + 0.2,
       178, 184},
      // After a still spell the first two changes of a burst go at once, the
      // rest wait for the rate; the burst's last picture goes out.
      {"30 a second: a burst of 20 changes in 10 ms after a still second", 30, Every(0.5, 20, 1500), 2000, 0,
       false, 1000.0 / 30 + 0.2, 3, 5},
      // Still: one grab at once, then once a second; a change after a still
      // spell is grabbed at once.
      {"still for 5 s", 30, {}, 5000, 0, true, 0, 6, 6},
      {"still, then one change after 2.5 s", 60, {2500}, 5000, 0, true, 0, 6, 6},
  };
  for (const Case& c : cases) {
    const Outcome o = Simulate(c.fps, c.changes, c.runMs, c.lateMs);
    ASSERT_FALSE(o.grabs.empty()) << c.what;
    EXPECT_LE(o.grabs.front(), c.lateMs) << c.what << ": the first picture is grabbed at once";
    EXPECT_GE(int(o.grabs.size()), c.minGrabs) << c.what;
    EXPECT_LE(int(o.grabs.size()), c.maxGrabs) << c.what;
    if (c.everyChangeShown) {
      EXPECT_EQ(o.shown, int(c.changes.size())) << c.what;
    }
    if (!c.changes.empty()) {
      EXPECT_TRUE(o.lastShown) << c.what << ": the last picture";
    }
    EXPECT_LE(o.worstDelayMs, c.maxDelayMs) << c.what;
  }
}

// Over any stretch of time the grabs exceed the rate by at most one frame,
// however the changes fall: the second token is the only burst.
TEST(CapturePacer, NeverExceedsTheRateByMoreThanOneFrame) {
  for (int fps : {30, 60}) {
    const Outcome o = Simulate(fps, Every(1, 3000, 0), 3000, 0);
    const double interval = 1000.0 / fps;
    for (size_t i = 0; i < o.grabs.size(); ++i) {
      for (size_t j = i + 1; j < o.grabs.size(); ++j) {
        const double span = o.grabs[j] - o.grabs[i];
        EXPECT_LE(double(j - i), span / interval + 1 + 1e-6)
            << fps << " a second: " << (j - i + 1) << " grabs within " << span << " ms";
      }
    }
  }
}

TEST(CapturePacer, PendingChangeIsClearedByTheGrab) {
  CapturePacer p(10, 1000ms);
  const Clock::time_point t0{};
  EXPECT_LE(p.NextGrab(), t0) << "the first picture is grabbed at once";
  p.Grabbed(t0);
  EXPECT_FALSE(p.Pending());
  EXPECT_EQ(p.NextGrab(), t0 + 1000ms) << "still screen: the repeated frame a second later";
  p.Changed();
  EXPECT_TRUE(p.Pending());
  EXPECT_LE(p.NextGrab(), t0) << "a change right after a still spell goes at once";
  p.Grabbed(t0 + 1ms);
  p.Changed();
  EXPECT_EQ(p.NextGrab(), t0 + 100ms) << "the next one waits for the rate";
  p.Grabbed(t0 + 5000ms);
  EXPECT_FALSE(p.Pending());
  EXPECT_EQ(p.NextGrab(), t0 + 6000ms);
}
