#pragma once

// Which windowing system the native platform serves, chosen once at start.

#include "core/Environment.h"

namespace corvane::platform {

enum class Backend { X11, Wayland };

// The forcing variable wins when it names a backend; otherwise a session
// that says it is Wayland, or one that says nothing but has a Wayland
// socket, is hosted through Wayland; everything else through X11. A Wayland
// session also sets DISPLAY (for XWayland), so DISPLAY alone decides nothing.
Backend ChooseBackend(const SessionEnvironment& env);

// The Qt platform plugin that shows windows in `backend`'s session.
const char* QtPlatformFor(Backend backend);

}  // namespace corvane::platform
