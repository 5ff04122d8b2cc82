#pragma once

#include <QString>
#include <optional>
#include <string>

namespace corvane {

// Deployment overrides read once at start; tests use them to point a copy
// at their own server.
struct RuntimeConfig {
  QString SignalHost;
  int SignalPort = 0;
  QString Website;
  // Files go windowed to partners that offer it; CORVANE_FILE_WINDOW=0
  // turns that off (nothing offered, only the chunk-by-chunk exchange).
  bool WindowedTransfer = true;
  // CORVANE_MONITOR: the display a host shares when it has several, by its
  // output's name or its number ("1" is the second); empty: the main one.
  QString Monitor;
};

// Build-time defaults, replaced by CORVANE_SIGNAL_HOST, CORVANE_SIGNAL_PORT
// and CORVANE_WEBSITE when those are set and valid; CORVANE_MONITOR as set.
RuntimeConfig ReadRuntimeConfig();

// Overrides of how the media engine reaches its partners, read as each
// session starts.
struct EngineEnvironment {
  // CORVANE_ICE_ADDRESSES as set (comma-separated addresses ICE gathers
  // from); empty when unset.
  std::string IceAddresses;
  // CORVANE_FORCE_RELAY: "1" relays only, any other value (empty too) does
  // not; unset leaves the session's own choice.
  std::optional<bool> ForceRelay;
  // CORVANE_FRAME_RATE: the host's capture rate in frames a second, when set
  // to a number; unset or not a number leaves the peer's own.
  std::optional<int> FrameRate;
};

EngineEnvironment ReadEngineEnvironment();

// What tells the windowing system of the desktop session, read at start.
struct SessionEnvironment {
  QString WaylandDisplay;  // WAYLAND_DISPLAY
  QString SessionType;     // XDG_SESSION_TYPE: "x11", "wayland", "tty"...
  // CORVANE_PLATFORM: "x11" or "wayland" forces that backend; other values
  // are ignored.
  QString ForcedPlatform;
  // CORVANE_WAYLAND_SCREEN: "portal" takes the screen through the desktop
  // portal even where mutter's own interfaces are offered (a person at the
  // desktop then answers its dialog); "mutter" or unset keeps the choice.
  QString ForcedWaylandScreen;
};

SessionEnvironment ReadSessionEnvironment();

}  // namespace corvane
