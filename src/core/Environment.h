#pragma once

#include <QString>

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

}  // namespace corvane
