#include <QDesktopServices>
#include <QGuiApplication>
#include <QHostInfo>
#include <QLocale>
#include <QScreen>
#include <QUrl>

#include <malloc.h>
#include <unistd.h>

#include "platform/Backend.h"
#include "platform/Platform.h"
#include "platform/linux/DesktopNotifications.h"
#include "platform/linux/LogindPower.h"
#include "platform/linux/MachineId.h"
#include "platform/linux/X11Displays.h"
#include "platform/linux/X11Permissions.h"
#include "platform/linux/X11ScreenGrabber.h"
#include "platform/linux/XTestInputPoster.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/linux/wayland/WaylandPlatform.h"

namespace corvane::platform {
namespace linux_ {
namespace {

class QtScreenInfo final : public IScreenInfo {
 public:
  ScreenSize MainScreen() const override {
    const QScreen* s = QGuiApplication::primaryScreen();
    if (s == nullptr) return {};
    const QRect g = s->geometry();  // device-independent pixels = points
    return {double(g.width()), double(g.height()), s->devicePixelRatio()};
  }
  // In X pixels from XRandR, not from Qt: with a scale factor Qt's screen
  // geometry is in scaled points (and its offsets are not scaled alike),
  // while capture and XTest work in X pixels.
  std::vector<DisplayInfo> Displays() const override { return X11Displays(); }
};

class LinuxSystemInfo final : public ISystemInfo {
 public:
  QString HardwareSerial() const override { return ReadMachineId(); }
  QString HostName() const override { return QHostInfo::localHostName(); }
  QStringList PreferredLanguages() const override { return QLocale::system().uiLanguages(); }
};

// Linux does not throttle background processes the way App Nap does.
class NoThrottling final : public IProcessActivity {
 public:
  void BeginBackgroundActivity(const QString&) override {}
};

class DesktopUrls final : public IUrlOpener {
 public:
  bool OpenUrl(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }
};

// The X display of $DISPLAY, opened for each capture.
class X11ScreenCapture final : public IScreenCapture {
 public:
  std::unique_ptr<IScreenGrabber> Open(const DisplayInfo& area) override {
    return CreateX11ScreenGrabber({}, area);
  }
};

}  // namespace
}  // namespace linux_

std::unique_ptr<ISystemInfo> CreateNativeSystemInfo() { return std::make_unique<linux_::LinuxSystemInfo>(); }

std::unique_ptr<Platform> CreateNativePlatform(std::function<bool()> audioSourceReachable) {
  auto p = std::make_unique<Platform>();
  p->System = std::make_unique<linux_::LinuxSystemInfo>();
  p->Activity = std::make_unique<linux_::NoThrottling>();
  p->Urls = std::make_unique<linux_::DesktopUrls>();
  p->LoginItem = std::make_unique<linux_::XdgAutostart>();
  p->Power = std::make_unique<linux_::LogindPower>();
  if (ChooseBackend(ReadSessionEnvironment()) == Backend::Wayland) {
    linux_::AddWaylandBackend(*p, std::move(audioSourceReachable));
    return p;
  }
  p->Screen = std::make_unique<linux_::QtScreenInfo>();
  p->Permissions = std::make_unique<linux_::X11Permissions>(std::move(audioSourceReachable));
  // Connects to $DISPLAY on first use, so a copy that never hosts never opens it.
  p->Input = std::make_unique<linux_::XTestInputPoster>();
  p->Capture = std::make_unique<linux_::X11ScreenCapture>();
  p->Notifications = std::make_unique<linux_::DesktopNotifications>();
  return p;
}

void LimitHeapGrowth() {
  // Two heaps: the main thread's and one that the media threads share.
  mallopt(M_ARENA_MAX, 2);
  // Fixed, so frame-sized blocks (megabytes) are always their own mapping
  // and go back to the system when freed, and a heap's free top is given
  // back once it passes this too.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

void NameSessionBus() {
  if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) return;
  QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) runtime = "/run/user/" + QByteArray::number(getuid());
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
}

void UseNativeWindowSystem() {
  // An explicit choice (tests pick "offscreen") stays.
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
  qputenv("QT_QPA_PLATFORM", QtPlatformFor(ChooseBackend(ReadSessionEnvironment())));
}

}  // namespace corvane::platform
