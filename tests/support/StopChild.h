#pragma once

#include <QElapsedTimer>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {

// Ends a child this test started: asked first, so that it can clean up after
// itself, and killed if it has not gone within 5 s.
inline void StopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  QElapsedTimer t;
  t.start();
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (t.elapsed() > 5000) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    usleep(10000);
  }
}

}  // namespace corvane::testing
