#pragma once

// Writing to a socket the peer has closed raises SIGPIPE, which would end
// the whole process. OpenSSL writes with plain write(), so every SSL call
// that may write runs inside a SigpipeGuard: the signal is blocked on this
// thread for the call and one that the call raised is taken, leaving the
// process's handling of SIGPIPE alone.

#include <signal.h>

namespace corvane::signaling {

class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
};

}  // namespace corvane::signaling
