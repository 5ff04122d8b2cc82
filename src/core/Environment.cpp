#include "core/Environment.h"

#include <QtGlobal>

#include "corvane/BuildConfig.h"

namespace corvane {

RuntimeConfig ReadRuntimeConfig() {
  RuntimeConfig c;
  c.SignalHost = QString::fromUtf8(build::SignalHost);
  c.SignalPort = build::SignalPort;
  c.Website = QString::fromUtf8(build::Website);

  const QString host = qEnvironmentVariable("CORVANE_SIGNAL_HOST").trimmed();
  if (!host.isEmpty()) c.SignalHost = host;
  bool ok = false;
  const int port = qEnvironmentVariable("CORVANE_SIGNAL_PORT").trimmed().toInt(&ok);
  if (ok && port > 0 && port < 65536) c.SignalPort = port;
  const QString web = qEnvironmentVariable("CORVANE_WEBSITE").trimmed();
  if (!web.isEmpty()) c.Website = web;
  while (c.Website.endsWith(QLatin1Char('/'))) c.Website.chop(1);
  c.WindowedTransfer = qEnvironmentVariable("CORVANE_FILE_WINDOW").trimmed() != QLatin1String("0");
  c.Monitor = qEnvironmentVariable("CORVANE_MONITOR").trimmed();
  return c;
}

EngineEnvironment ReadEngineEnvironment() {
  EngineEnvironment e;
  // Raw bytes, untrimmed: the engine splits and trims the list itself.
  e.IceAddresses = qgetenv("CORVANE_ICE_ADDRESSES").toStdString();
  if (qEnvironmentVariableIsSet("CORVANE_FORCE_RELAY")) e.ForceRelay = qgetenv("CORVANE_FORCE_RELAY") == "1";
  bool ok = false;
  const int rate = qEnvironmentVariable("CORVANE_FRAME_RATE").trimmed().toInt(&ok);
  if (ok) e.FrameRate = rate;
  return e;
}

SessionEnvironment ReadSessionEnvironment() {
  SessionEnvironment e;
  e.WaylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
  e.SessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
  e.ForcedPlatform = qEnvironmentVariable("CORVANE_PLATFORM");
  e.ForcedWaylandScreen = qEnvironmentVariable("CORVANE_WAYLAND_SCREEN");
  return e;
}

}  // namespace corvane
