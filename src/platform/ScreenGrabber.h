#pragma once

// Screen capture as the host sends it: one rectangle of the screen (the
// shared display), grabbed when it changed.

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/Platform.h"

namespace corvane::platform {

// One picture: 32-bit pixels, bytes B, G, R, unused in memory (what libyuv
// calls ARGB), `Stride` bytes per row.
struct GrabbedFrame {
  const uint8_t* Pixels = nullptr;
  int Stride = 0;
  int Width = 0;
  int Height = 0;
};

// Threads: everything runs on the one capture thread, except Interrupt().
class IScreenGrabber {
 public:
  virtual ~IScreenGrabber() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Blocks until the rectangle may have changed (something was drawn in it,
  // the pointer moved), Interrupt() was called, or `timeout` passed. True
  // when something changed.
  virtual bool WaitForChange(std::chrono::milliseconds timeout) = 0;
  // The rectangle as it is now, pointer included. Valid until the next
  // Grab(); false when the grab failed.
  virtual bool Grab(GrabbedFrame& frame) = 0;
  // Any thread: the current or next WaitForChange() returns at once.
  virtual void Interrupt() = 0;
};

}  // namespace corvane::platform
