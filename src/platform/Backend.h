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

// How a Wayland session gives its screen and input.
enum class WaylandWay {
  Mutter,  // GNOME's own remote-desktop interfaces: no dialog, so an unattended host works
  Portal,  // the desktop portal for the screen (the desktop may ask), wlroots' devices for input
};

// mutter's interfaces whenever they are offered (they ask nobody, which an
// unattended host needs and an attended one does not mind); the portal
// elsewhere, or where `forced` (CORVANE_WAYLAND_SCREEN) says "portal".
WaylandWay ChooseWaylandWay(bool mutterOffered, const QString& forced);

// The Qt platform plugin that shows windows in `backend`'s session.
const char* QtPlatformFor(Backend backend);

}  // namespace corvane::platform
