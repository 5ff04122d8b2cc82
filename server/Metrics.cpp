#include "Metrics.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace corvane::server {

const char* CloseReasonName(CloseReason r) {
  switch (r) {
    case CloseReason::kPeer:
      return "peer";
    case CloseReason::kTlsFailure:
      return "tls_failure";
    case CloseReason::kRegistrationTimeout:
      return "registration_timeout";
    case CloseReason::kIdleTimeout:
      return "idle_timeout";
    case CloseReason::kWaitTimeout:
      return "wait_timeout";
    case CloseReason::kQueueOverflow:
      return "queue_overflow";
    case CloseReason::kShutdown:
      return "shutdown";
    case CloseReason::kReplaced:
      return "replaced";
    case CloseReason::kFlooding:
      return "flooding";
    case CloseReason::kStalled:
      return "stalled";
    case CloseReason::kShed:
      return "shed";
  }
  return "unknown";
}

const char* JoinRefusalName(JoinRefusal r) {
  switch (r) {
    case JoinRefusal::kIdOwned:
      return "id_owned";
    case JoinRefusal::kRateLimited:
      return "rate_limited";
    case JoinRefusal::kUnavailable:
      return "unavailable";
  }
  return "unknown";
}

const char* DropReasonName(DropReason r) {
  switch (r) {
    case DropReason::kReceiverBusy:
      return "receiver_busy";
    case DropReason::kRateLimited:
      return "rate_limited";
  }
  return "unknown";
}

namespace {

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void Sample(std::string& out, const char* name, std::uint64_t value, const char* label = nullptr,
            const char* labelValue = nullptr) {
  out += name;
  if (label) {
    out += '{';
    out += label;
    out += "=\"";
    out += labelValue;
    out += "\"}";
  }
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

std::uint64_t Get(const std::atomic<std::uint64_t>& a) { return a.load(std::memory_order_relaxed); }

}  // namespace

std::string Metrics::Render(const MetricsSources& sources) const {
  std::string out;
  const auto conns = connections.load(std::memory_order_relaxed);
  Family(out, "corvane_signal_connections", "gauge", "Open client connections.");
  Sample(out, "corvane_signal_connections", conns < 0 ? 0 : static_cast<std::uint64_t>(conns));
  const auto cap = maxConnections.load(std::memory_order_relaxed);
  Family(out, "corvane_signal_max_connections", "gauge", "Open client connections allowed in all (0: no limit).");
  Sample(out, "corvane_signal_max_connections", cap < 0 ? 0 : static_cast<std::uint64_t>(cap));
  const auto queued = queuedBytes.load(std::memory_order_relaxed);
  Family(out, "corvane_signal_queued_bytes", "gauge", "Output waiting for all client connections, in bytes.");
  Sample(out, "corvane_signal_queued_bytes", queued < 0 ? 0 : static_cast<std::uint64_t>(queued));
  Family(out, "corvane_signal_registered_ids", "gauge", "IDs registered on a connection.");
  Sample(out, "corvane_signal_registered_ids", sources.registry.RegisteredCount());
  Family(out, "corvane_signal_joins_waiting", "gauge",
         "Joins waiting for an ID that another connection holds.");
  // On a node of several, waiting joins ask Redis again and again instead.
  const auto waitingInCluster =
      sources.cluster ? sources.cluster->waitingJoins.load(std::memory_order_relaxed) : std::int64_t{0};
  Sample(out, "corvane_signal_joins_waiting",
         sources.cluster ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, waitingInCluster))
                         : sources.registry.WaitingCount());
  if (!sources.cluster) {
    Family(out, "corvane_signal_bound_ids", "gauge", "IDs bound to a registration secret.");
    Sample(out, "corvane_signal_bound_ids", sources.bindings.BoundCount());
  }
  Family(out, "corvane_signal_tracked_addresses", "gauge",
         "Source addresses (IPv6: /64 networks) with connections or limits in force.");
  Sample(out, "corvane_signal_tracked_addresses", sources.addresses.Size());
  Family(out, "corvane_signal_connections_accepted_total", "counter", "Connections accepted.");
  Sample(out, "corvane_signal_connections_accepted_total", Get(accepted));
  Family(out, "corvane_signal_connections_refused_total", "counter",
         "Connections closed at once for a limit, by limit.");
  Sample(out, "corvane_signal_connections_refused_total", Get(refusedTooManyConnections), "limit",
         "address_connections");
  Sample(out, "corvane_signal_connections_refused_total", Get(refusedTooManyHandshakes), "limit",
         "address_handshakes");
  Sample(out, "corvane_signal_connections_refused_total", Get(refusedTooManyInNetwork), "limit",
         "network_connections");
  Sample(out, "corvane_signal_connections_refused_total", Get(refusedServerFull), "limit",
         "server_connections");
  Family(out, "corvane_signal_lines_relayed_total", "counter", "Envelopes relayed to their addressee.");
  Sample(out, "corvane_signal_lines_relayed_total", Get(linesRelayed));
  Family(out, "corvane_signal_messages_dropped_total", "counter",
         "\"message\" envelopes not relayed (sender told \"not_delivered\"), by reason.");
  for (std::size_t i = 0; i < kDropReasonCount; ++i)
    Sample(out, "corvane_signal_messages_dropped_total", Get(dropped[i]), "reason",
           DropReasonName(static_cast<DropReason>(i)));
  Family(out, "corvane_signal_invalid_id_total", "counter",
         "\"invalid_id\" answers (addressee not connected).");
  Sample(out, "corvane_signal_invalid_id_total", Get(invalidId));
  Family(out, "corvane_signal_invalid_id_unanswered_total", "counter",
         "Messages to unknown IDs left without an answer by a rate limit, by limit.");
  Sample(out, "corvane_signal_invalid_id_unanswered_total", Get(invalidIdUnansweredConnection), "limit",
         "connection");
  Sample(out, "corvane_signal_invalid_id_unanswered_total", Get(invalidIdUnansweredAddress), "limit",
         "address");
  Family(out, "corvane_signal_inits_refused_total", "counter",
         "\"init\" lines to IDs that never spoke to the sender dropped by a limit, by limit.");
  Sample(out, "corvane_signal_inits_refused_total", Get(initsRefusedConnection), "limit", "connection");
  Sample(out, "corvane_signal_inits_refused_total", Get(initsRefusedAddress), "limit", "address");
  Family(out, "corvane_signal_joins_refused_total", "counter", "\"join_refused\" answers, by reason.");
  for (std::size_t i = 0; i < kJoinRefusalCount; ++i)
    Sample(out, "corvane_signal_joins_refused_total", Get(joinsRefused[i]), "reason",
           JoinRefusalName(static_cast<JoinRefusal>(i)));
  Family(out, "corvane_signal_id_takeovers_total", "counter",
         "IDs taken from a stale connection by a join with the ID's secret.");
  Sample(out, "corvane_signal_id_takeovers_total", Get(takeovers));
  Family(out, "corvane_signal_turn_credentials_total", "counter", "\"publicturn\" answers.");
  Sample(out, "corvane_signal_turn_credentials_total", Get(turnCredentials));
  Family(out, "corvane_signal_tls_handshake_failures_total", "counter", "TLS handshakes that failed.");
  Sample(out, "corvane_signal_tls_handshake_failures_total", Get(tlsHandshakeFailures));
  Family(out, "corvane_signal_lines_refused_total", "counter", "Received lines dropped, by reason.");
  for (std::size_t i = 0; i < kRefusalCount; ++i)
    Sample(out, "corvane_signal_lines_refused_total", Get(refused[i]), "reason",
           RefusalName(static_cast<Refusal>(i)));
  Family(out, "corvane_signal_connections_closed_total", "counter", "Connections closed, by reason.");
  for (std::size_t i = 0; i < kCloseReasonCount; ++i)
    Sample(out, "corvane_signal_connections_closed_total", Get(closed[i]), "reason",
           CloseReasonName(static_cast<CloseReason>(i)));
  if (const ClusterShared* c = sources.cluster) {
    Family(out, "corvane_signal_redis_up", "gauge",
           "1 while every connection of this node to Redis works and its heartbeat is in place.");
    Sample(out, "corvane_signal_redis_up",
           c->linksDown.load(std::memory_order_relaxed) == 0 && c->heartbeatOk.load(std::memory_order_relaxed));
    Family(out, "corvane_signal_redis_republishing", "gauge",
           "1 while Redis holds unbound IDs back because nodes publish their registrations again.");
    Sample(out, "corvane_signal_redis_republishing", c->republishing.load(std::memory_order_relaxed));
    Family(out, "corvane_signal_redis_connects_total", "counter", "Connections to Redis made, the first ones included.");
    Sample(out, "corvane_signal_redis_connects_total", Get(c->connects));
    Family(out, "corvane_signal_redis_failures_total", "counter",
           "Redis commands answered with an error or not at all.");
    Sample(out, "corvane_signal_redis_failures_total", Get(c->failures));
    Family(out, "corvane_signal_cluster_lines_sent_total", "counter",
           "\"message\" envelopes sent to the node that holds their addressee.");
    Sample(out, "corvane_signal_cluster_lines_sent_total", Get(clusterSent));
    Family(out, "corvane_signal_cluster_lines_received_total", "counter",
           "\"message\" envelopes from other nodes queued to their addressee here.");
    Sample(out, "corvane_signal_cluster_lines_received_total", Get(clusterReceived));
    Family(out, "corvane_signal_cluster_lines_lost_total", "counter",
           "\"message\" envelopes from other nodes whose addressee was no longer here.");
    Sample(out, "corvane_signal_cluster_lines_lost_total", Get(clusterLost));
  }
  return out;
}

MetricsEndpoint::~MetricsEndpoint() { Stop(); }

bool MetricsEndpoint::Start(int listenFd) {
  listenFd_ = listenFd;
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void MetricsEndpoint::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (stopFd_ >= 0) close(stopFd_);
  if (listenFd_ >= 0) close(listenFd_);
  stopFd_ = listenFd_ = -1;
}

struct MetricsEndpoint::Client {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::string request;
  std::string response;  // empty until the request is complete
  std::size_t sent = 0;
};

void MetricsEndpoint::Run() {
  using Clock = std::chrono::steady_clock;
  std::vector<Client> clients;  // oldest first
  auto drop = [&](std::size_t i) {
    close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> fds = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    auto wait = std::chrono::milliseconds(-1);
    const auto now = Clock::now();
    for (const Client& c : clients) {
      fds.push_back({c.fd, static_cast<short>(c.response.empty() ? POLLIN : POLLOUT), 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now);
      if (wait.count() < 0 || left < wait) wait = std::max(left, std::chrono::milliseconds(0));
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    // Clients first: the positions in fds match `clients` as it was polled.
    for (std::size_t i = clients.size(); i-- > 0;) {
      const pollfd& p = fds[2 + i];
      if ((p.revents != 0 && !Step(clients[i])) || Clock::now() >= clients[i].deadline) drop(i);
    }
    if (fds[0].revents & POLLIN) {
      for (int k = 0; k < 16; ++k) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (clients.size() >= kMaxClients) drop(0);
        clients.push_back(Client{fd, Clock::now() + kDeadline, {}, {}, 0});
      }
    }
  }
  for (const Client& c : clients) close(c.fd);
}

bool MetricsEndpoint::Step(Client& c) {
  if (c.response.empty()) {
    char buf[2048];
    const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) return false;
    c.request.append(buf, static_cast<size_t>(n));
    if (c.request.find("\r\n\r\n") == std::string::npos && c.request.find("\n\n") == std::string::npos)
      return c.request.size() <= 8192;
    c.response = Answer(c.request);
  }
  while (c.sent < c.response.size()) {
    const ssize_t n = send(c.fd, c.response.data() + c.sent, c.response.size() - c.sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent += static_cast<size_t>(n);
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
  return false;  // all sent
}

std::string MetricsEndpoint::Answer(const std::string& request) const {
  std::string status = "200 OK", body;
  if (request.rfind("GET /metrics ", 0) == 0 || request.rfind("GET /metrics?", 0) == 0) {
    body = metrics_.Render(sources_);
  } else if (request.rfind("GET ", 0) == 0) {
    status = "404 Not Found";
    body = "only /metrics is served here\n";
  } else {
    status = "405 Method Not Allowed";
    body = "GET only\n";
  }
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace corvane::server
