// The bitrate one viewer's link takes, from its receiver reports.

#include <gtest/gtest.h>

#include <algorithm>

#include "webrtc/engine/BitrateController.h"

using corvane::webrtc::engine::BitrateController;

TEST(BitrateController, FollowsLossAndQueueingBetweenFloorAndStart) {
  struct Step {
    const char* what;
    double loss, rtt;
    int expected;
  };
  BitrateController c(3'000'000, 300'000);
  EXPECT_EQ(c.Target(), 1'800'000) << "below the start bitrate until the link has answered";
  for (int i = 0; i < 7; ++i) c.OnReport(0.0, 0.080);
  EXPECT_EQ(c.Target(), 3'000'000) << "a clean link climbs to the start bitrate in a few seconds";
  const Step steps[] = {
      {"a clean link keeps the start bitrate, the ceiling", 0.0, 0.080, 3'000'000},
      {"2 to 10 % loss holds", 0.05, 0.080, 3'000'000},
      {"heavy loss lowers in proportion", 0.20, 0.080, 2'700'000},
      {"a round trip 100 ms above the base means a queue: lower", 0.0, 0.200, 2'295'000},
      {"the queue drains, clean again: raise by 8 %", 0.01, 0.085, 2'478'600},
      {"unknown round trip: loss alone decides", 0.0, -1, 2'676'888},
  };
  for (const Step& s : steps) EXPECT_EQ(c.OnReport(s.loss, s.rtt), s.expected) << s.what;
  for (int i = 0; i < 20; ++i) c.OnReport(0.0, 0.080);
  EXPECT_EQ(c.Target(), 3'000'000) << "never above the start bitrate";
  EXPECT_EQ(c.OnReportsMissing(), 1'500'000) << "no feedback: halve";
  EXPECT_EQ(c.OnReport(0.0, 0.0), 1'620'000) << "a round trip of 0 is unknown, not a new base";
  EXPECT_EQ(c.OnReport(0.0, 0.120), 1'749'600) << "so 120 ms is not queueing";
  for (int i = 0; i < 40; ++i) c.OnReport(0.9, 0.9);
  EXPECT_EQ(c.Target(), 300'000) << "never below the floor";
  EXPECT_EQ(c.OnReportsMissing(), 300'000);
  EXPECT_EQ(BitrateController(400'000, 300'000).Target(), 300'000) << "the floor holds from the start";
}

// A 2 Mbit/s link whose queue holds at most 300 ms, on an 80 ms path, with
// reports every half second and the first after 1.5 s. Started at the full
// 3 Mbit/s, the queue was full before the first report: that round trip
// became the base, no queue was ever seen again, and the picture sat behind
// a full queue for good. Started lower, the base is the path's.
TEST(BitrateController, AQueueFilledBeforeTheFirstReportIsNotTakenForThePath) {
  BitrateController c(3'000'000, 300'000);
  const double link = 2'000'000, path = 0.080, queueLimit = 0.300;
  double queue = 0, queueSum = 0;
  int aboveLink = 0;
  for (int report = 0; report < 60; ++report) {
    for (int half = 0; half < (report == 0 ? 3 : 1); ++half)
      queue = std::clamp(queue + 0.5 * (c.Target() - link) / link, 0.0, queueLimit);
    c.OnReport(0.0, path + queue);
    if (report >= 20) {
      queueSum += queue;
      if (c.Target() > link) ++aboveLink;
    }
  }
  EXPECT_LT(queueSum / 40, 0.15) << "the queue is mostly drained";
  EXPECT_LT(aboveLink, 30) << "the bitrate settles around the link's, not above it";
}

// The same link, but the screen first takes little (the encoder sends what
// it needs, below the target) and then gets busy. Clean reports from the
// quiet spell must not raise the target towards the start bitrate: the busy
// screen would then flood the link at once and fill its queue. The target
// climbs from what was in use and settles at the link's rate.
TEST(BitrateController, RaisesOnlyWhatIsSent) {
  BitrateController c(3'000'000, 300'000);
  const double link = 2'000'000, path = 0.080, queueLimit = 0.300;
  double queue = 0;
  const auto report = [&](double wanted) {
    const double sent = std::min<double>(c.Target(), wanted);
    queue = std::clamp(queue + 0.5 * (sent - link) / link, 0.0, queueLimit);
    c.OnReport(0.0, path + queue, sent);
  };
  for (int i = 0; i < 30; ++i) report(500'000);
  EXPECT_LE(c.Target(), 1'800'000) << "a quiet screen proves nothing about the link";
  double worstQueue = 0, targetSum = 0;
  for (int i = 0; i < 60; ++i) {
    report(6'000'000);
    worstQueue = std::max(worstQueue, queue);
    if (i >= 20) targetSum += c.Target();
  }
  EXPECT_LT(worstQueue, 0.25) << "the busy screen filled the link's queue: packets lost";
  EXPECT_GT(targetSum / 40, 1'400'000) << "the busy screen gets most of the link";

  // Without a figure for what was sent, a clean report raises as before.
  BitrateController unknown(3'000'000, 300'000);
  EXPECT_EQ(unknown.OnReport(0.0, 0.080, -1), 1'944'000);
  EXPECT_EQ(unknown.OnReport(0.0, 0.080, 1'900'000), 2'099'520) << "in use: raised";
  EXPECT_EQ(unknown.OnReport(0.0, 0.080, 100'000), 2'099'520) << "idle: held, not lowered";
}
