#pragma once

#include <functional>

#include "platform/Platform.h"

namespace corvane::platform::linux_ {

// Puts the Wayland pieces into `p`: displays from Qt (a native Wayland
// client), capture through the ScreenCast portal, the permission rows of a
// Wayland session, input. The parts a windowing system does not touch
// (system info, autostart, power) are the caller's.
void AddWaylandBackend(Platform& p, std::function<bool()> audioSourceReachable);

}  // namespace corvane::platform::linux_
