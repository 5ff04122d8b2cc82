#include "signaling/Descriptors.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::signaling {

namespace {
int RemainingMs(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}
}  // namespace

void UniqueFd::Reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int WaitFd(int fd, short events, SteadyClock::time_point deadline, int cancelFd) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    const int r = poll(p, cancelFd >= 0 ? 2 : 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && cancelFd >= 0 && (p[1].revents & POLLIN)) {
      errno = ECANCELED;
      return -1;
    }
    return r;
  }
}

}  // namespace corvane::signaling
