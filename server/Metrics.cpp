#include "Metrics.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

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

std::string Metrics::Render(const IRegistry& registry) const {
  std::string out;
  const auto conns = connections.load(std::memory_order_relaxed);
  Family(out, "corvane_signal_connections", "gauge", "Open client connections.");
  Sample(out, "corvane_signal_connections", conns < 0 ? 0 : static_cast<std::uint64_t>(conns));
  Family(out, "corvane_signal_registered_ids", "gauge", "IDs registered on a connection.");
  Sample(out, "corvane_signal_registered_ids", registry.RegisteredCount());
  Family(out, "corvane_signal_joins_waiting", "gauge",
         "Joins waiting for an ID that another connection holds.");
  Sample(out, "corvane_signal_joins_waiting", registry.WaitingCount());
  Family(out, "corvane_signal_connections_accepted_total", "counter", "Connections accepted.");
  Sample(out, "corvane_signal_connections_accepted_total", Get(accepted));
  Family(out, "corvane_signal_lines_relayed_total", "counter", "Envelopes relayed to their addressee.");
  Sample(out, "corvane_signal_lines_relayed_total", Get(linesRelayed));
  Family(out, "corvane_signal_invalid_id_total", "counter",
         "\"invalid_id\" answers (addressee not connected).");
  Sample(out, "corvane_signal_invalid_id_total", Get(invalidId));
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

void MetricsEndpoint::Run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        Serve(fd);
        close(fd);
      }
    }
  }
}

void MetricsEndpoint::Serve(int fd) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos && request.find("\n\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || request.size() > 8192) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return;
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  std::string status = "200 OK", body;
  if (request.rfind("GET /metrics ", 0) == 0 || request.rfind("GET /metrics?", 0) == 0) {
    body = metrics_.Render(registry_);
  } else if (request.rfind("GET ", 0) == 0) {
    status = "404 Not Found";
    body = "only /metrics is served here\n";
  } else {
    status = "405 Method Not Allowed";
    body = "GET only\n";
  }
  std::string response = "HTTP/1.1 " + status +
                         "\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < response.size() && Clock::now() < deadline) {
    const ssize_t n = send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 100);
  }
}

}  // namespace corvane::server
