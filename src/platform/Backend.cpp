#include "platform/Backend.h"

namespace corvane::platform {

Backend ChooseBackend(const SessionEnvironment& env) {
  const QString forced = env.ForcedPlatform.trimmed().toLower();
  if (forced == QLatin1String("x11")) return Backend::X11;
  if (forced == QLatin1String("wayland")) return Backend::Wayland;
  const QString type = env.SessionType.trimmed().toLower();
  const bool waylandSocket = !env.WaylandDisplay.trimmed().isEmpty();
  if (type == QLatin1String("x11")) return Backend::X11;
  // Without a socket there is no compositor to talk to, whatever the
  // session type says.
  return waylandSocket ? Backend::Wayland : Backend::X11;
}

WaylandWay ChooseWaylandWay(bool mutterOffered, const QString& forced) {
  if (forced.trimmed().toLower() == QLatin1String("portal")) return WaylandWay::Portal;
  return mutterOffered ? WaylandWay::Mutter : WaylandWay::Portal;
}

const char* QtPlatformFor(Backend backend) { return backend == Backend::Wayland ? "wayland" : "xcb"; }

}  // namespace corvane::platform
