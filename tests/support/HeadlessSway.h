#pragma once

// A headless sway for tests: its own runtime folder and home, run as the
// unprivileged user `nobody` (sway refuses to run as root; root may still
// use its socket). No GPU: pixman renders, one 1920x1080 output, no input
// devices of its own.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {

class HeadlessSway {
 public:
  static constexpr uid_t kNobody = 65534;

  HeadlessSway() = default;
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;
  ~HeadlessSway() { Stop(); }

  bool Start() {
    char dir[] = "/tmp/corvane-sway-XXXXXX";
    if (mkdtemp(dir) == nullptr) return Fail("no temporary folder");
    root_ = dir;
    runtime_ = root_ + "/run";
    home_ = root_ + "/home";
    for (const std::string& d : {root_, runtime_, home_}) {
      mkdir(d.c_str(), 0700);
      if (chown(d.c_str(), kNobody, kNobody) != 0) return Fail("cannot hand " + d + " to nobody (not root?)");
    }
    const std::string config = home_ + "/sway.config";
    QFile f(QString::fromStdString(config));
    if (!f.open(QIODevice::WriteOnly)) return Fail("cannot write the sway config");
    f.write("output * mode 1920x1080\n"
            "xwayland disable\n"
            "default_border none\n"
            "focus_follows_mouse no\n");
    f.close();
    chown(config.c_str(), kNobody, kNobody);

    const std::string log = root_ + "/sway.log";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + home_,
                                    "XDG_RUNTIME_DIR=" + runtime_,
                                    "WLR_BACKENDS=headless",
                                    "WLR_LIBINPUT_NO_DEVICES=1",
                                    "WLR_RENDERER=pixman"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cmd = "exec setpriv --reuid=65534 --regid=65534 --clear-groups sway -c '" + config + "' >'" +
                            log + "' 2>&1";
    const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) {
      pid_ = -1;
      return Fail("sway cannot be run");
    }
    // Up once its socket exists.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
      const QStringList sockets =
          QDir(QString::fromStdString(runtime_)).entryList({QStringLiteral("wayland-*")}, QDir::System);
      for (const QString& s : sockets)
        if (!s.endsWith(QStringLiteral(".lock"))) {
          socket_ = runtime_ + "/" + s.toStdString();
          return true;
        }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return Fail("sway exited; its log: " + log);
      }
      usleep(20000);
    }
    return Fail("sway made no socket within 30 s; its log: " + log);
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      QElapsedTimer t;
      t.start();
      while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (t.elapsed() > 5000) {
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          break;
        }
        usleep(10000);
      }
      pid_ = -1;
    }
    if (!root_.empty()) QDir(QString::fromStdString(root_)).removeRecursively();
    root_.clear();
  }

  // An absolute path, which WAYLAND_DISPLAY accepts.
  const std::string& Socket() const { return socket_; }
  const std::string& RuntimeDir() const { return runtime_; }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& why) {
    error_ = why;
    return false;
  }
  pid_t pid_ = -1;
  std::string root_, runtime_, home_, socket_, error_;
};

}  // namespace corvane::testing
