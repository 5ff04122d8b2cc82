#pragma once

// File descriptors for the signaling connection: one owned descriptor, and
// a wait for one that also ends when an attempt is abandoned.

#include <chrono>

namespace corvane::signaling {

using SteadyClock = std::chrono::steady_clock;

// One owned descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.Release();
    }
    return *this;
  }
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  int Release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset();

 private:
  int fd_ = -1;
};

// Waits until fd is ready for events (poll() flags) or the deadline passes.
// >0 ready, 0 time-out, <0 error; cancelled (cancelFd, if not -1, became
// readable): <0 with errno ECANCELED. Interrupted waits go on.
int WaitFd(int fd, short events, SteadyClock::time_point deadline, int cancelFd = -1);

}  // namespace corvane::signaling
