#pragma once

// Where the time of setting a session up goes: one log line per step, with
// the system's monotonic clock, so that the lines of two copies on one
// machine line up ("step: offer-sent 123456789 at 4711.123").
//
// Any thread: a step is logged where it happens (GStreamer threads too).

#include <string_view>

namespace corvane {

// Seconds of CLOCK_MONOTONIC.
double MonotonicSeconds();

void LogStep(std::string_view step, std::string_view partner = {});

}  // namespace corvane
