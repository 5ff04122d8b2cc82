#pragma once

// A headless GNOME compositor for tests: mutter with one 1920x1080 virtual
// monitor, its own session bus, PipeWire and WirePlumber (mutter's screen
// casts are PipeWire streams). Everything runs as the unprivileged user
// `nobody` in its own runtime folder; the bus also lets root in, so that a
// test running as root can call mutter's interfaces.

#include <QFile>
#include <string>
#include <vector>

#include "NobodySession.h"

namespace corvane::testing {

class HeadlessMutter : public NobodySession {
 public:
  bool Start() {
    if (!MakeFolders("mutter")) return false;
    bus_ = runtime_ + "/bus";
    const std::string busConfig = root_ + "/bus.conf";
    QFile f(QString::fromStdString(busConfig));
    if (!f.open(QIODevice::WriteOnly)) return Fail("cannot write the bus config");
    f.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <listen>unix:path=" + bus_ + "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow user=\"nobody\"/>\n"
             "    <allow user=\"root\"/>\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n")
                .c_str());
    f.close();

    const std::vector<std::string> env = {"XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=wayland",
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_, "NO_AT_BRIDGE=1",
                                          "GTK_A11Y=none"};
    if (!Spawn({"dbus-daemon", "--config-file=" + busConfig, "--nofork", "--nopidfile"}, "dbus", env))
      return false;
    if (!WaitForPath(bus_)) return Fail("the session bus did not start; logs in " + root_);
    if (!Spawn({"pipewire"}, "pipewire", env)) return false;
    if (!WaitForPath(runtime_ + "/pipewire-0")) return Fail("PipeWire did not start; logs in " + root_);
    if (!Spawn({"wireplumber"}, "wireplumber", env)) return false;
    if (!Spawn({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1920x1080"}, "mutter",
               env))
      return false;
    if (!WaitForPath(runtime_ + "/wayland-0")) return Fail("mutter made no Wayland socket; logs in " + root_);
    return true;
  }

  std::string WaylandSocket() const { return runtime_ + "/wayland-0"; }
  std::string BusAddress() const { return "unix:path=" + bus_; }

 private:
  std::string bus_;
};

}  // namespace corvane::testing
