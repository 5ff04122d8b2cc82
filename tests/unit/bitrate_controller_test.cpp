// The bitrate one viewer's link takes, from its receiver reports.

#include <gtest/gtest.h>

#include "webrtc/engine/BitrateController.h"

using corvane::webrtc::engine::BitrateController;

TEST(BitrateController, FollowsLossAndQueueingBetweenFloorAndStart) {
  struct Step {
    const char* what;
    double loss, rtt;
    int expected;
  };
  BitrateController c(3'000'000, 300'000);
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
}
