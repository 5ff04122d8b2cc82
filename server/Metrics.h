#pragma once

// Counters of the server and the plain-HTTP endpoint that exposes them in
// the Prometheus text format.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "AddressLimits.h"
#include "Bindings.h"
#include "Cluster.h"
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
  kReplaced,  // its ID was taken by a join with the ID's registration secret
  kFlooding,  // went on sending after its lines were dropped
  kStalled,   // took none of its queued output for the stall timeout
  kShed,      // held no ID yet when the server was full and another came
};
inline constexpr std::size_t kCloseReasonCount = 11;
const char* CloseReasonName(CloseReason r);

// Why a "join" was answered "join_refused" (the reply's "type").
enum class JoinRefusal {
  kIdOwned,      // the ID is bound to another registration secret
  kRateLimited,  // too many joins, or new bindings, from the source address
  kUnavailable,  // the binding could not be made durable (state folder unwritable)
};
inline constexpr std::size_t kJoinRefusalCount = 3;
const char* JoinRefusalName(JoinRefusal r);

// Why a relayed "message" was dropped (the "not_delivered" notice's "type").
enum class DropReason {
  kReceiverBusy,  // the addressee's output queue is full
  kRateLimited,   // the sender passed its "message" rate
};
inline constexpr std::size_t kDropReasonCount = 2;
const char* DropReasonName(DropReason r);

// What the server reads the gauges from.
struct MetricsSources {
  const IRegistry& registry;
  const IBindingStore& bindings;  // not shown on a node of several: the bindings are in Redis
  const AddressLimits& addresses;
  const ClusterShared* cluster = nullptr;  // with --redis
};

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
  std::array<std::atomic<std::uint64_t>, kJoinRefusalCount> joinsRefused{};
  std::array<std::atomic<std::uint64_t>, kDropReasonCount> dropped{};
  std::atomic<std::uint64_t> takeovers{0};
  std::atomic<std::uint64_t> refusedTooManyConnections{0};
  std::atomic<std::uint64_t> refusedTooManyHandshakes{0};
  std::atomic<std::uint64_t> refusedTooManyInNetwork{0};
  std::atomic<std::uint64_t> refusedServerFull{0};
  std::atomic<std::int64_t> maxConnections{0};  // the global cap in force (gauge; 0: none)
  std::atomic<std::int64_t> queuedBytes{0};     // output waiting for all connections (gauge)
  std::atomic<std::uint64_t> initsRefusedConnection{0};
  std::atomic<std::uint64_t> initsRefusedAddress{0};
  std::atomic<std::uint64_t> invalidIdUnansweredConnection{0};
  std::atomic<std::uint64_t> invalidIdUnansweredAddress{0};
  // On a node of several: "message" lines sent to another node, received
  // from one and queued, received for an ID no longer here.
  std::atomic<std::uint64_t> clusterSent{0};
  std::atomic<std::uint64_t> clusterReceived{0};
  std::atomic<std::uint64_t> clusterLost{0};

  void Refused(Refusal r, std::uint64_t n = 1) {
    refused[static_cast<std::size_t>(r)].fetch_add(n, std::memory_order_relaxed);
  }
  void Closed(CloseReason r) { closed[static_cast<std::size_t>(r)].fetch_add(1, std::memory_order_relaxed); }
  void JoinRefused(JoinRefusal r) {
    joinsRefused[static_cast<std::size_t>(r)].fetch_add(1, std::memory_order_relaxed);
  }
  void Dropped(DropReason r) { dropped[static_cast<std::size_t>(r)].fetch_add(1, std::memory_order_relaxed); }

  std::string Render(const MetricsSources& sources) const;
};

// Answers GET /metrics on its own thread. Requests are served side by
// side: the thread polls every open request, and each has a deadline of its
// own from accept to the last byte of the answer, so idle or slow clients
// cannot hold a scrape back. At most kMaxClients are open at once; beyond
// that the oldest is dropped.
// Threads: Start and Stop on the owner's thread; everything else on the
// endpoint's thread. stopFd_ is the only member both touch (an eventfd).
class MetricsEndpoint {
 public:
  static constexpr std::size_t kMaxClients = 64;
  static constexpr auto kDeadline = std::chrono::seconds(2);

  MetricsEndpoint(const Metrics& metrics, MetricsSources sources) : metrics_(metrics), sources_(sources) {}
  ~MetricsEndpoint();
  // Takes a bound, listening socket.
  bool Start(int listenFd);
  void Stop();

 private:
  struct Client;
  void Run();
  // False when the client is done (answered, failed or out of time).
  bool Step(Client& c);
  std::string Answer(const std::string& request) const;

  const Metrics& metrics_;
  MetricsSources sources_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace corvane::server
