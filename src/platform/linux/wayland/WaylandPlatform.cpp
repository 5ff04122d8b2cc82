#include "platform/linux/wayland/WaylandPlatform.h"

#include <QDBusConnection>
#include <QDebug>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "persistence/SettingsFile.h"
#include "platform/linux/wayland/PortalScreenCapture.h"
#include "platform/linux/wayland/ScreenCastPortal.h"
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
// (or its own interfaces); these rows check that the way in exists. Through
// the portal the desktop asks its user for the screen: at the first session,
// or at once through the window's request, and then never again where it
// can keep a restore token.
class WaylandPermissions final : public IPermissions {
 public:
  WaylandPermissions(WaylandWay way, RestoreTokenStore tokens, std::function<bool()> audioSourceReachable)
      : way_(way), tokens_(std::move(tokens)), audioSourceReachable_(std::move(audioSourceReachable)) {}

  PermissionCheck Check(Permission p) const override {
    switch (p) {
      case Permission::ScreenRecording:
        if (way_ == WaylandWay::Mutter || PortalReachable()) return {true, {}};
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

  PermissionDesktop Desktop() const override { return PermissionDesktop::Wayland; }

  QString Note(Permission p) const override {
    if (p != Permission::ScreenRecording || way_ != WaylandWay::Portal) return {};
    const uint version = ScreenCastPortalVersion(kVersionTimeoutMs);
    if (version == 0) return {};
    if (version < kFirstScreenCastVersionWithRestore)
      return QStringLiteral("This desktop cannot remember the permission: it asks at every session, so someone "
                            "must be at this computer to allow it.");
    if (tokens_.Load().isEmpty())
      return QStringLiteral("The desktop asks once, at the first session or when you request access now; later "
                            "sessions start without asking.");
    return QStringLiteral("The desktop remembers that sharing was allowed: sessions start without asking.");
  }

  bool CanRequest(Permission p) const override {
    return p == Permission::ScreenRecording && way_ == WaylandWay::Portal && PortalReachable();
  }

  // The desktop's own dialog, through a portal session that ends once it
  // has answered; the restore token it gives is kept for the next session.
  void Request(Permission p, std::function<void(PermissionCheck)> done) override {
    if (!CanRequest(p)) {
      done(Check(p));
      return;
    }
    auto portal = std::make_shared<QPointer<ScreenCastPortal>>();
    auto finish = [portal, done](PermissionCheck result) {
      if (*portal) (*portal)->deleteLater();  // closes the session
      done(result);
    };
    *portal = new ScreenCastPortal(
        {}, tokens_, [finish](ScreenCastStream) { finish({true, {}}); },
        [finish](const QString&, bool refusedByUser) {
          finish({false, refusedByUser
                             ? QStringLiteral("The desktop's dialog was cancelled, so %s may not share the screen. "
                                              "Request access again to allow it.")
                             : QStringLiteral("The desktop could not share the screen. Check that its portal "
                                              "(xdg-desktop-portal with the portal of your desktop) runs.")});
        },
        ScreenCastPortal::Purpose::AskOnly);
    (*portal)->Begin();
  }

  bool AsksBeforeEverySession() const override {
    if (way_ != WaylandWay::Portal) return false;
    const uint version = ScreenCastPortalVersion(kVersionTimeoutMs);
    return version != 0 && version < kFirstScreenCastVersionWithRestore;
  }

 private:
  // A portal that is there answers at once; one being activated takes a
  // moment, and the window must not hang on one that never comes.
  static constexpr int kVersionTimeoutMs = 3000;

  static bool PortalReachable() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (bus == nullptr) return false;
    if (bus->isServiceRegistered(kPortalService)) return true;
    return bus->activatableServiceNames().value().contains(kPortalService);
  }

  const WaylandWay way_;
  const RestoreTokenStore tokens_;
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
  const RestoreTokenStore tokens(persistence::DataFolder(), QStringLiteral("screencast.token"));
  p.Permissions = std::make_unique<WaylandPermissions>(way, tokens, std::move(audioSourceReachable));
  WaylandControl control = ChooseWaylandControl(way);
  p.Input = std::move(control.Input);
  p.Capture = control.Capture ? std::move(control.Capture) : CreatePortalScreenCapture(tokens);
}

}  // namespace corvane::platform::linux_
