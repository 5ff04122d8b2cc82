#pragma once

// Counters of the server and the plain-HTTP endpoint that exposes them in
// the Prometheus text format.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "Registry.h"
#include "SignalSession.h"

namespace corvane::server {

enum class CloseReason {
  kPeer,                 // the client closed or the connection broke
  kTlsFailure,           // the TLS handshake failed
  kRegistrationTimeout,  // no TLS and "join" within the registration deadline
  kIdleTimeout,          // registered and silent longer than the idle timeout
  kWaitTimeout,          // waited for a held ID longer than the wait limit
  kQueueOverflow,        // did not read what it was sent
  kShutdown,
};
inline constexpr std::size_t kCloseReasonCount = 7;
const char* CloseReasonName(CloseReason r);

// Threads: written by every event loop, read by the metrics thread. Every
// member is an atomic updated with relaxed ordering: the figures are
// statistics, nothing synchronises through them.
struct Metrics {
  std::atomic<std::int64_t> connections{0};  // open TCP connections (gauge)
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> linesRelayed{0};
  std::atomic<std::uint64_t> invalidId{0};
  std::atomic<std::uint64_t> turnCredentials{0};
  std::atomic<std::uint64_t> tlsHandshakeFailures{0};
  std::array<std::atomic<std::uint64_t>, kRefusalCount> refused{};
  std::array<std::atomic<std::uint64_t>, kCloseReasonCount> closed{};

  void Refused(Refusal r, std::uint64_t n = 1) {
    refused[static_cast<std::size_t>(r)].fetch_add(n, std::memory_order_relaxed);
  }
  void Closed(CloseReason r) { closed[static_cast<std::size_t>(r)].fetch_add(1, std::memory_order_relaxed); }

  std::string Render(const IRegistry& registry) const;
};

// Answers GET /metrics on its own thread; one short request at a time, each
// with a read deadline, so a stalled scraper cannot hold it long.
// Threads: Start and Stop on the owner's thread; everything else on the
// endpoint's thread. stopFd_ is the only member both touch (an eventfd).
class MetricsEndpoint {
 public:
  MetricsEndpoint(const Metrics& metrics, const IRegistry& registry)
      : metrics_(metrics), registry_(registry) {}
  ~MetricsEndpoint();
  // Takes a bound, listening socket.
  bool Start(int listenFd);
  void Stop();

 private:
  void Run();
  void Serve(int fd);

  const Metrics& metrics_;
  const IRegistry& registry_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace corvane::server
