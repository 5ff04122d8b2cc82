#pragma once

#include <vector>

#include "platform/Platform.h"

namespace corvane::platform::linux_ {

// The monitors of an X display as XRandR lists them, in X pixels with their
// offsets on the screen, the primary one first (else the first listed);
// the whole screen as one display when XRandR lists none. Empty when the
// display cannot be opened. `displayName` null: $DISPLAY.
std::vector<DisplayInfo> X11Displays(const char* displayName = nullptr);

}  // namespace corvane::platform::linux_
