#pragma once

// The common ground of the headless compositors the tests start: a folder
// of their own under /tmp with a runtime folder and a home, all handed to the
// unprivileged user `nobody`, and the programs of the session run as that
// user with their output in a log there. Compositors refuse to run as root;
// root may still use their sockets.

#include <QDir>
#include <QElapsedTimer>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "StopChild.h"

namespace corvane::testing {

class NobodySession {
 public:
  static constexpr uid_t kNobody = 65534;

  NobodySession(const NobodySession&) = delete;
  NobodySession& operator=(const NobodySession&) = delete;

  void Stop() {
    // Last started first: each goes while what it serves is still there.
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) StopChild(*it);
    pids_.clear();
    if (!root_.empty() && !keep_) QDir(QString::fromStdString(root_)).removeRecursively();
    root_.clear();
  }

  const std::string& RuntimeDir() const { return runtime_; }
  const std::string& Error() const { return error_; }
  // Leaves the logs behind for a failed test to point at.
  void KeepLogs() { keep_ = true; }
  std::string Logs() const { return root_; }

 protected:
  NobodySession() = default;
  ~NobodySession() { Stop(); }

  // name: what the folder is called after, /tmp/corvane-<name>-XXXXXX.
  bool MakeFolders(const std::string& name) {
    std::string dir = "/tmp/corvane-" + name + "-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return Fail("no temporary folder");
    root_ = dir;
    runtime_ = root_ + "/run";
    home_ = root_ + "/home";
    for (const std::string& d : {root_, runtime_, home_}) {
      mkdir(d.c_str(), 0700);
      if (chown(d.c_str(), kNobody, kNobody) != 0) return Fail("cannot hand " + d + " to nobody (not root?)");
    }
    return true;
  }

  // Runs command as nobody with PATH, HOME and XDG_RUNTIME_DIR set, plus env;
  // its output goes to <name>.log in the session's folder.
  bool Spawn(const std::vector<std::string>& command, const std::string& name,
             const std::vector<std::string>& env = {}) {
    std::vector<std::string> fullEnv = {"PATH=/usr/bin:/bin", "HOME=" + home_, "XDG_RUNTIME_DIR=" + runtime_};
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : fullEnv) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = LogOf(name);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Fail(command[0] + " cannot be run");
    pids_.push_back(pid);
    return true;
  }

  // Whether the program started last has already exited; it is then no
  // longer stopped.
  bool LastExited() {
    if (pids_.empty() || waitpid(pids_.back(), nullptr, WNOHANG) != pids_.back()) return false;
    pids_.pop_back();
    return true;
  }

  std::string LogOf(const std::string& name) const { return root_ + "/" + name + ".log"; }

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

  std::string root_, runtime_, home_;

 private:
  std::vector<pid_t> pids_;
  std::string error_;
  bool keep_ = false;
};

}  // namespace corvane::testing
