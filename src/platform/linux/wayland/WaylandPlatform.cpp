#include "platform/linux/wayland/WaylandPlatform.h"

#include <QDBusConnection>
#include <QDebug>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QScreen>

#include "persistence/SettingsFile.h"
#include "platform/linux/wayland/PortalScreenCapture.h"
#include "platform/linux/wayland/WaylandInput.h"

namespace corvane::platform::linux_ {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

// Qt knows the outputs as the compositor announces them (xdg-output), in
// logical points; capture and input work in the output's pixels.
class WaylandScreenInfo final : public IScreenInfo {
 public:
  ScreenSize MainScreen() const override {
    const QScreen* s = QGuiApplication::primaryScreen();
    if (s == nullptr) return {};
    const QRect g = s->geometry();
    return {double(g.width()), double(g.height()), s->devicePixelRatio()};
  }
  std::vector<DisplayInfo> Displays() const override {
    std::vector<DisplayInfo> out;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* s : QGuiApplication::screens()) {
      const QRect g = s->geometry();
      const double r = s->devicePixelRatio();
      DisplayInfo d{s->name(), g.x(), g.y(), int(g.width() * r + 0.5), int(g.height() * r + 0.5), s == primary};
      if (d.Width <= 0 || d.Height <= 0) continue;
      if (d.Primary)
        out.insert(out.begin(), d);
      else
        out.push_back(d);
    }
    if (!out.empty()) out.front().Primary = true;
    return out;
  }
};

// A Wayland desktop hands out the screen and input only through its portal
// (or its own interfaces); these rows check that the way in exists. The
// desktop asks the user itself when a session starts.
class WaylandPermissions final : public IPermissions {
 public:
  WaylandPermissions(WaylandWay way, std::function<bool()> audioSourceReachable)
      : way_(way), audioSourceReachable_(std::move(audioSourceReachable)) {}

  PermissionCheck Check(Permission p) const override {
    switch (p) {
      case Permission::ScreenRecording:
        if (PortalReachable()) return {true, {}};
        return {false,
                QStringLiteral("Install xdg-desktop-portal and the portal of your desktop (xdg-desktop-portal-gnome, "
                               "-kde or -wlr) so that %s can share the screen of this Wayland session.")};
      case Permission::Accessibility:
        return CheckWaylandInput(way_);
      case Permission::Microphone:
        if (audioSourceReachable_ && audioSourceReachable_()) return {true, {}};
        return {false, QStringLiteral("Start PipeWire or PulseAudio so that %s can record sound.")};
    }
    return {};
  }

 private:
  static bool PortalReachable() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (bus == nullptr) return false;
    if (bus->isServiceRegistered(kPortalService)) return true;
    return bus->activatableServiceNames().value().contains(kPortalService);
  }

  const WaylandWay way_;
  std::function<bool()> audioSourceReachable_;
};

}  // namespace

void AddWaylandBackend(Platform& p, std::function<bool()> audioSourceReachable) {
  p.Screen = std::make_unique<WaylandScreenInfo>();
  // GNOME's own interfaces give input and the screen together; elsewhere
  // the screen comes through the portal.
  const WaylandWay way = ChosenWaylandWay();
  qInfo().noquote() << (way == WaylandWay::Mutter ? "platform: screen and input through mutter's remote desktop"
                                                  : "platform: screen through the desktop portal");
  p.Permissions = std::make_unique<WaylandPermissions>(way, std::move(audioSourceReachable));
  WaylandControl control = ChooseWaylandControl(way);
  p.Input = std::move(control.Input);
  p.Capture = control.Capture ? std::move(control.Capture)
                              : CreatePortalScreenCapture(
                                    RestoreTokenStore(persistence::DataFolder(), QStringLiteral("screencast.token")));
}

}  // namespace corvane::platform::linux_
