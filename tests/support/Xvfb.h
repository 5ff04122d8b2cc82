#pragma once

#include <QElapsedTimer>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "StopChild.h"

extern char** environ;

namespace corvane::testing {

// Xvfb on a free display number, which it reports through -displayfd.
// A server that will not start fails the test that needs it: Error() says
// why.
class Xvfb {
 public:
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { Stop(); }
  // extra: further Xvfb arguments, such as {"-extension", "XTEST"}.
  bool Start(const std::vector<std::string>& extra = {}, const std::string& screen = "1024x768x24") {
    int fds[2];
    if (pipe(fds) != 0) return Fail("no pipe for -displayfd");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    std::vector<const char*> argv = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                                     screen.c_str(), "-nolisten",  "tcp",      "-noreset"};
    for (const std::string& a : extra) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv.data()), environ);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return Fail("Xvfb cannot be run (is the xvfb package installed?)");
    }
    // The display number comes once the server is up; the pipe ends early
    // if it exits.
    std::string number;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && number.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      const bool exited = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (exited) pid_ = -1;
      return Fail(exited ? "Xvfb exited without reporting a display"
                         : "Xvfb reported no display within 30 s");
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  void Stop() {
    StopChild(pid_);
    pid_ = -1;
  }
  const std::string& Display() const { return display_; }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace corvane::testing
