#include "platform/linux/wayland/WaylandInput.h"

#include "platform/linux/wayland/MutterRemoteDesktop.h"
#include "platform/linux/wayland/WlrInputPoster.h"

namespace corvane::platform::linux_ {

WaylandWay ChosenWaylandWay() {
  return ChooseWaylandWay(MutterRemoteDesktopAvailable(), ReadSessionEnvironment().ForcedWaylandScreen);
}

WaylandControl ChooseWaylandControl(WaylandWay way) {
  WaylandControl c;
  if (way == WaylandWay::Mutter) {
    auto session = std::make_shared<MutterSession>();
    c.Input = std::make_unique<MutterInputPoster>(session);
    c.Capture = CreateMutterScreenCapture(session);
    return c;
  }
  c.Input = std::make_unique<WlrInputPoster>();
  return c;
}

PermissionCheck CheckWaylandInput(WaylandWay way) {
  if (way == WaylandWay::Mutter ? MutterRemoteDesktopAvailable() : WlrVirtualInputOffered()) return {true, {}};
  return {false, QStringLiteral("This Wayland desktop lets %s control the pointer and keyboard only through its "
                                "remote desktop portal, which is not supported yet.")};
}

}  // namespace corvane::platform::linux_
