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
};

// Build-time defaults, replaced by CORVANE_SIGNAL_HOST, CORVANE_SIGNAL_PORT
// and CORVANE_WEBSITE when those are set and valid.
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
};

EngineEnvironment ReadEngineEnvironment();

}  // namespace corvane
