#pragma once

#include <memory>

#include "platform/Platform.h"
#include "platform/linux/wayland/RestoreTokenStore.h"

namespace corvane::platform::linux_ {

// Capture on Wayland through the ScreenCast portal: each Open asks the
// portal for the monitor (the desktop may ask the user; a kept restore token
// spares that) and reads the stream it gives. Open returns at once; the
// grabber shows frames once the portal has answered, and none if it refused.
std::unique_ptr<IScreenCapture> CreatePortalScreenCapture(RestoreTokenStore tokens);

}  // namespace corvane::platform::linux_
