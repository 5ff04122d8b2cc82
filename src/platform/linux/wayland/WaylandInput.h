#pragma once

// How a Wayland session is controlled, chosen from what the desktop offers:
// mutter's own remote-desktop interfaces on GNOME (no dialog, so an
// unattended host works; they also give the screen), otherwise wlroots'
// virtual pointer and keyboard (sway and its kin).

#include <memory>

#include "platform/Backend.h"
#include "platform/Platform.h"

namespace corvane::platform::linux_ {

struct WaylandControl {
  std::unique_ptr<IInputPoster> Input;
  // Set only when the same way in also gives the screen; otherwise the
  // caller's screen capture stays.
  std::unique_ptr<IScreenCapture> Capture;
};

// Whether mutter's way is offered, and which way this copy takes
// (CORVANE_WAYLAND_SCREEN may force the portal). Main thread.
WaylandWay ChosenWaylandWay();

// Main thread, with the session bus reachable. Touches no compositor yet:
// the wlroots poster connects on first use.
WaylandControl ChooseWaylandControl(WaylandWay way);

// The Accessibility row of a Wayland session: whether input can reach the
// desktop the way chosen. Main thread.
PermissionCheck CheckWaylandInput(WaylandWay way);

}  // namespace corvane::platform::linux_
