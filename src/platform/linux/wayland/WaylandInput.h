#pragma once

// How a Wayland session is controlled, chosen from what the desktop offers:
// mutter's own remote-desktop interfaces on GNOME (no dialog, so an
// unattended host works; they also give the screen), otherwise wlroots'
// virtual pointer and keyboard (sway and its kin).

#include <memory>

#include "platform/Platform.h"

namespace corvane::platform::linux_ {

struct WaylandControl {
  std::unique_ptr<IInputPoster> Input;
  // Set only when the same way in also gives the screen; otherwise the
  // caller's screen capture stays.
  std::unique_ptr<IScreenCapture> Capture;
};

// Main thread, with the session bus reachable. Touches no compositor yet:
// the wlroots poster connects on first use.
WaylandControl ChooseWaylandControl();

// The Accessibility row of a Wayland session: whether input can reach the
// desktop by one of those ways. Main thread.
PermissionCheck CheckWaylandInput();

}  // namespace corvane::platform::linux_
