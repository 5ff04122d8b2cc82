#pragma once

// A headless GNOME compositor for tests: mutter with one 1920x1080 virtual
// monitor, its own session bus, PipeWire and WirePlumber (mutter's screen
// casts are PipeWire streams). Everything runs as the unprivileged user
// `nobody` in its own runtime folder; the bus also lets root in, so that a
// test running as root can call mutter's interfaces.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {

class HeadlessMutter {
 public:
  static constexpr uid_t kNobody = 65534;

  HeadlessMutter() = default;
  HeadlessMutter(const HeadlessMutter&) = delete;
  HeadlessMutter& operator=(const HeadlessMutter&) = delete;
  ~HeadlessMutter() { Stop(); }

  bool Start() {
    char dir[] = "/tmp/corvane-mutter-XXXXXX";
    if (mkdtemp(dir) == nullptr) return Fail("no temporary folder");
    root_ = dir;
    runtime_ = root_ + "/run";
    home_ = root_ + "/home";
    for (const std::string& d : {root_, runtime_, home_}) {
      mkdir(d.c_str(), 0700);
      if (chown(d.c_str(), kNobody, kNobody) != 0) return Fail("cannot hand " + d + " to nobody (not root?)");
    }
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

    if (!Spawn({"dbus-daemon", "--config-file=" + busConfig, "--nofork", "--nopidfile"}, "dbus")) return false;
    if (!WaitForPath(bus_)) return Fail("the session bus did not start; logs in " + root_);
    if (!Spawn({"pipewire"}, "pipewire")) return false;
    if (!WaitForPath(runtime_ + "/pipewire-0")) return Fail("PipeWire did not start; logs in " + root_);
    if (!Spawn({"wireplumber"}, "wireplumber")) return false;
    if (!Spawn({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1920x1080"}, "mutter"))
      return false;
    if (!WaitForPath(runtime_ + "/wayland-0")) return Fail("mutter made no Wayland socket; logs in " + root_);
    return true;
  }

  void Stop() {
    // The compositor first, the bus last: each goes while what it serves is
    // still there.
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
      kill(*it, SIGTERM);
      QElapsedTimer t;
      t.start();
      while (waitpid(*it, nullptr, WNOHANG) == 0) {
        if (t.elapsed() > 5000) {
          kill(*it, SIGKILL);
          waitpid(*it, nullptr, 0);
          break;
        }
        usleep(10000);
      }
    }
    pids_.clear();
    if (!root_.empty() && !keep_) QDir(QString::fromStdString(root_)).removeRecursively();
    root_.clear();
  }

  std::string WaylandSocket() const { return runtime_ + "/wayland-0"; }
  std::string BusAddress() const { return "unix:path=" + bus_; }
  const std::string& RuntimeDir() const { return runtime_; }
  const std::string& Error() const { return error_; }
  // Leaves the logs behind for a failed test to point at.
  void KeepLogs() { keep_ = true; }
  std::string Logs() const { return root_; }

 private:
  bool Fail(const std::string& why) {
    error_ = why;
    return false;
  }
  static bool WaitForPath(const std::string& path) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
      if (access(path.c_str(), F_OK) == 0) return true;
      usleep(20000);
    }
    return false;
  }
  bool Spawn(const std::vector<std::string>& command, const std::string& name) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + home_,
                                    "XDG_RUNTIME_DIR=" + runtime_,
                                    "XDG_CURRENT_DESKTOP=GNOME",
                                    "XDG_SESSION_TYPE=wayland",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_,
                                    "NO_AT_BRIDGE=1",
                                    "GTK_A11Y=none"};
    std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = root_ + "/" + name + ".log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Fail(command[0] + " cannot be run");
    pids_.push_back(pid);
    return true;
  }

  std::vector<pid_t> pids_;
  std::string root_, runtime_, home_, bus_, error_;
  bool keep_ = false;
};

}  // namespace corvane::testing
