#include "signaling/NameResolver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace corvane::signaling {

namespace {

// What the look-up thread and its waiter share: the one hand-over between
// them. Whoever lets go last frees the result.
struct Lookup {
  std::string host, service;
  UniqueFd doneFd;  // eventfd, written once the look-up has finished
  std::mutex m;
  bool done = false;           // guarded by m
  int rc = 0;                  // guarded by m
  addrinfo* result = nullptr;  // guarded by m
  ~Lookup() {
    if (result != nullptr) freeaddrinfo(result);
  }
};

}  // namespace

AddrInfoPtr ResolveWithin(const std::string& host, int port, SteadyClock::time_point deadline, int cancelFd,
                          std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const std::string service = std::to_string(port);
  // An address literal needs no resolver.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) return AddrInfoPtr(found);

  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->service = service;
  lookup->doneFd = UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (lookup->doneFd.Get() < 0) {
    why = std::string("eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  try {
    std::thread([lookup] {
      addrinfo want{};
      want.ai_family = AF_UNSPEC;
      want.ai_socktype = SOCK_STREAM;
      want.ai_flags = AI_NUMERICSERV;
      addrinfo* res = nullptr;
      const int rc = getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &want, &res);
      {
        std::lock_guard lock(lookup->m);
        lookup->rc = rc;
        lookup->result = res;
        lookup->done = true;
      }
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto w = write(lookup->doneFd.Get(), &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    why = std::string("cannot start the look-up: ") + e.what();
    return nullptr;
  }
  const int w = WaitFd(lookup->doneFd.Get(), POLLIN, deadline, cancelFd);
  if (w <= 0) {
    why = w == 0 ? "time-out" : errno == ECANCELED ? "cancelled" : std::strerror(errno);
    return nullptr;  // the thread finishes alone and frees what it found
  }
  std::lock_guard lock(lookup->m);
  if (lookup->rc != 0 || lookup->result == nullptr) {
    why = lookup->rc != 0 ? gai_strerror(lookup->rc) : "no address";
    return nullptr;
  }
  return AddrInfoPtr(std::exchange(lookup->result, nullptr));
}

}  // namespace corvane::signaling
