#pragma once

// corvane-signal as tests run it: the real binary on 127.0.0.1 and a port
// of its choosing, stopped by its PID, and a TLS client like a copy's that
// verifies the chain against the development CA and the host name "localhost".
// Every wait has a deadline.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "signaling/protocol/Envelope.h"

namespace signal_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using corvane::signaling::Envelope;
using corvane::signaling::ReadEnvelope;
using corvane::signaling::WriteEnvelope;

inline const std::string kBinary = CORVANE_BINARY_DIR "/bin/corvane-signal";
inline const std::string kPki = CORVANE_PKI_DIR;
constexpr auto kDeadline = 10s;

inline int RemainingMs(Clock::time_point deadline) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// A relayed line as long as a line may be (16000 bytes of payload), to
// fill a receiver's queue quickly.
inline std::string BigCandidate(const std::string& from, const std::string& to) {
  Envelope e;
  e.msg = "message";
  e.from = from;
  e.to = to;
  e.type = "candidate";
  e.payload = std::string(16000, 'f');
  return WriteEnvelope(e);
}

// The running server: started with the given options, stopped by its PID.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> extra) {
    std::vector<std::string> args = {
        kBinary,    "--cert",      kPki + "/server.pem", "--key",      kPki + "/server.key",
        "--listen", "127.0.0.1:0", "--metrics",          "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    stdout_ = out[0];
    const auto deadline = Clock::now() + kDeadline;
    while ((port_ == 0 || metricsPort_ == 0) && Clock::now() < deadline) {
      const auto line = ReadStdoutLine(deadline);
      if (!line) break;
      if (line->rfind("listening 127.0.0.1:", 0) == 0) port_ = std::stoi(line->substr(20));
      if (line->rfind("metrics 127.0.0.1:", 0) == 0) metricsPort_ = std::stoi(line->substr(18));
    }
  }

  ~ServerProcess() {
    if (pid_ > 0) {  // never kill(-1, ...)
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }

  int port() const { return port_; }
  int metricsPort() const { return metricsPort_; }

  // SIGKILL: the process ends without a word to anyone.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // SIGTERM, then the exit status (-1 if it did not end in time or was
  // stopped before).
  int Terminate() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string Metrics() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(metricsPort_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string req = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      [[maybe_unused]] auto n = send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      const auto deadline = Clock::now() + kDeadline;
      char buf[4096];
      pollfd p{fd, POLLIN, 0};
      while (poll(&p, 1, RemainingMs(deadline)) > 0) {
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got <= 0) break;
        response.append(buf, static_cast<size_t>(got));
      }
    }
    close(fd);
    return response;
  }

  // The value of one sample ("name" or "name{label=\"v\"}"), -1 if absent.
  long long Metric(const std::string& sample) const {
    const std::string text = Metrics();
    const auto at = text.find("\n" + sample + " ");
    if (at == std::string::npos) return -1;
    return std::stoll(text.substr(at + sample.size() + 2));
  }

  // Polls until the sample has the value; returns the last value seen.
  long long WaitForMetric(const std::string& sample, long long value) const {
    const auto deadline = Clock::now() + kDeadline;
    long long v = Metric(sample);
    while (v != value && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      v = Metric(sample);
    }
    return v;
  }

 private:
  std::optional<std::string> ReadStdoutLine(Clock::time_point deadline) {
    std::string line;
    for (;;) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, RemainingMs(deadline)) <= 0) return std::nullopt;
      char c;
      if (read(stdout_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  int metricsPort_ = 0;
};

// A TLS client like a copy's: verifies the server against the CA and the
// host name "localhost".
class Client {
 public:
  // `receiveBuffer`: a small socket buffer, for a client that does not
  // read: what the server sends it then piles up in the server.
  explicit Client(int port, int maxVersion = 0, int receiveBuffer = 0) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    if (maxVersion) SSL_CTX_set_max_proto_version(ctx_, maxVersion);
    SSL_CTX_load_verify_locations(ctx_, (kPki + "/ca.pem").c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_verify_depth(ctx_, 2);
    fd_ = RawConnect(port, receiveBuffer);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "localhost");
    ok_ = SSL_connect(ssl_) == 1;
    version_ = SSL_get_version(ssl_);
  }
  ~Client() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }

  static int RawConnect(int port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  }

  bool ok() const { return ok_; }
  bool closed() const { return closed_; }
  const std::string& version() const { return version_; }

  // One call, one TLS record (for what fits in one).
  bool Write(const std::string& bytes) {
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
  }
  bool Send(const std::string& line) { return Write(line + "\r\n"); }

  // The next line with its line end, or nullopt at the deadline or on close.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = kDeadline) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf + 1);
        buffer_.erase(0, lf + 1);
        return line;
      }
      if (!Fill(deadline)) return std::nullopt;
    }
  }

  // True when the server closes the connection before the deadline.
  bool WaitClosed(std::chrono::milliseconds timeout = kDeadline) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (!Fill(deadline)) return closed_;
    }
    return false;
  }

  bool Join(const std::string& id, const std::string& secret = "") {
    return Send(JoinLine(id, secret)) && ReadLine() == JoinedLine();
  }

  static std::string JoinLine(const std::string& id, const std::string& secret = "") {
    Envelope e;
    e.msg = "join";
    e.from = e.payload = id;
    e.password = secret;
    return WriteEnvelope(e);
  }

  static std::string JoinedLine() {
    Envelope e;
    e.msg = "joined";
    return WriteEnvelope(e) + "\r\n";
  }

  // "join_refused" and "not_delivered" name their reason in "type" and the
  // ID concerned in "payload".
  static std::string ServerLine(const char* msg, const char* type, const std::string& id) {
    Envelope e;
    e.msg = msg;
    e.type = type;
    e.payload = id;
    return WriteEnvelope(e) + "\r\n";
  }

 private:
  bool Fill(Clock::time_point deadline) {
    if (SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
    }
    char buf[16384];
    const int n = SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) {
      const int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_READ) return true;
      closed_ = true;
      ERR_clear_error();
      return false;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ok_ = false;
  bool closed_ = false;
  std::string version_;
  std::string buffer_;
};

inline std::string Message(const std::string& from, const std::string& to, const std::string& type = "candidate") {
  Envelope e;
  e.msg = "message";
  e.from = from;
  e.to = to;
  e.type = type;
  e.payload = "{\"label\":0}";
  e.username = "tester";
  e.version = "40";
  return WriteEnvelope(e);
}

// A "message" from 111111111 to 222222222 as a relay must pass it on byte
// for byte: odd spacing, extra members, escapes that a re-serialising
// server would change.
inline std::string OddMessage() {
  return R"({ "msg" : "message","from":"111111111",   "to":"222222222","type":"offer",)"
         R"("payload":"{\"type\":\"offer\",\"sdp\":\"v=0\\r\\na=x\\\/y\"}","password":"p\u00e9",)"
         R"("username":"Zo\u00EB [macOS]","extra":[1, 2.50, null],"version":"40"})";
}

inline std::string Refused(const char* reason) {
  return std::string("corvane_signal_lines_refused_total{reason=\"") + reason + "\"}";
}
inline std::string ClosedBy(const char* reason) {
  return std::string("corvane_signal_connections_closed_total{reason=\"") + reason + "\"}";
}
}  // namespace signal_test
