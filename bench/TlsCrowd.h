#pragma once

// A crowd of copies as the signaling benchmarks play it: many TLS
// connections of one process in one epoll set. Each connection registers
// under its own ID (100000000 + its index) with a registration secret of its
// own once TLS is up, sends keep-alives every 15 s as copies do, spread over
// the interval as copies that started at different times send them, and hands every
// other line it receives to onLine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "signaling/protocol/Envelope.h"

namespace bench {

inline std::string Id(long i) { return std::to_string(100000000 + i); }

inline long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A "message" envelope with a candidate in it, as copies send most.
inline std::string CandidateLine(const std::string& from, const std::string& to, const std::string& type) {
  corvane::signaling::Envelope e;
  e.msg = "message";
  e.from = from;
  e.to = to;
  e.type = type;
  e.payload = corvane::signaling::WriteCandidatePayload(
      0, "0", "candidate:1 1 UDP 2122260223 192.0.2.10 54321 typ host generation 0");
  e.username = "bench";
  e.version = "40";
  return corvane::signaling::WriteEnvelope(e) + "\r\n";
}

// A paced envelope carries its send time (NowNs) in "type" as "t<ns>";
// -1 for any other line.
inline long long SentStamp(std::string_view line) {
  const auto at = line.find("\"type\":\"t");
  if (at == std::string_view::npos) return -1;
  return std::atoll(std::string(line.substr(at + 9, 20)).c_str());
}

class TlsCrowd {
 public:
  struct Conn {
    std::size_t slot = 0;
    long index = 0;
    int fd = -1;
    SSL* ssl = nullptr;
    enum State { kHandshaking, kJoining, kJoined, kDead } state = kHandshaking;
    std::string in, out;
    bool dirty = false;
    std::string toPartner;  // a prepared line to this connection's partner
  };

  // A line other than the answer to the join.
  std::function<void(Conn&, std::string_view)> onLine;
  // The connection failed (TLS, or closed by the server); its state is
  // still the one it had, and becomes kDead afterwards.
  std::function<void(Conn&)> onFailed;

  explicit TlsCrowd(std::size_t slots) : conns_(slots) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // The chain is not verified here: that is the client's cost, not the
    // server's, and the integration tests check the chain and host name.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_mode(ctx_, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_read_ahead(ctx_, 1);  // as the server: one read() per record
    ep_ = epoll_create1(EPOLL_CLOEXEC);
  }
  ~TlsCrowd() {
    for (std::size_t i = 0; i < conns_.size(); ++i) Drop(i);
    SSL_CTX_free(ctx_);
    close(ep_);
  }
  TlsCrowd(const TlsCrowd&) = delete;
  TlsCrowd& operator=(const TlsCrowd&) = delete;

  std::size_t size() const { return conns_.size(); }
  Conn* At(std::size_t slot) { return conns_[slot].get(); }
  long handshaking() const { return handshaking_; }
  long joined() const { return joined_; }

  // Connects `slot` as connection `index` to 127.0.0.1:`port`, from the
  // source address `source` (host order; 0: the kernel's choice). A
  // connection that was in the slot is closed first.
  void Open(std::size_t slot, long index, int port, std::uint32_t source = 0) {
    Drop(slot);
    auto c = std::make_unique<Conn>();
    c->slot = slot;
    c->index = index;
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (source) {
      setsockopt(c->fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
      sockaddr_in src{};
      src.sin_family = AF_INET;
      src.sin_addr.s_addr = htonl(source);
      bind(c->fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(c->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    c->ssl = SSL_new(ctx_);
    SSL_set_fd(c->ssl, c->fd);
    SSL_set_connect_state(c->ssl);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
    ev.data.u64 = slot;
    epoll_ctl(ep_, EPOLL_CTL_ADD, c->fd, &ev);
    ++handshaking_;
    conns_[slot] = std::move(c);
  }

  void Queue(Conn& c, const std::string& bytes) {
    c.out += bytes;
    if (!c.dirty) {
      c.dirty = true;
      dirty_.push_back(c.slot);
    }
  }

  // Another descriptor for the same wait (a control pipe).
  void Watch(int fd, std::function<void()> onReadable) {
    watched_ = std::move(onReadable);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWatchedTag;
    epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }

  // Keep-alives that are due, then whatever happens within `timeoutMs`,
  // then the queued output.
  void Step(int timeoutMs) {
    const auto now = std::chrono::steady_clock::now();
    keepAliveDue_ += std::chrono::duration<double>(now - keepAliveFrom_).count() / kKeepAliveSeconds *
                     double(conns_.size());
    keepAliveFrom_ = now;
    for (; keepAliveDue_ >= 1 && !conns_.empty(); keepAliveDue_ -= 1) {
      Conn* c = conns_[keepAliveNext_].get();
      keepAliveNext_ = (keepAliveNext_ + 1) % conns_.size();
      if (c && c->state == Conn::kJoined) Queue(*c, "p\r\n");
    }
    epoll_event events[512];
    const int n = epoll_wait(ep_, events, 512, timeoutMs);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWatchedTag) {
        if (watched_) watched_();
      } else if (Conn* c = conns_[events[i].data.u64].get()) {
        OnEvent(*c);
      }
    }
    std::vector<std::size_t> work;
    work.swap(dirty_);
    for (const auto slot : work)
      if (Conn* c = conns_[slot].get()) Flush(*c);
  }

 private:
  static constexpr std::uint64_t kWatchedTag = UINT64_MAX;
  static constexpr double kKeepAliveSeconds = 15;  // a copy's ServerConnectionChecker

  void Drop(std::size_t slot) {
    if (!conns_[slot]) return;
    SSL_free(conns_[slot]->ssl);
    close(conns_[slot]->fd);  // leaves the epoll set with it
    conns_[slot].reset();
  }

  void Fail(Conn& c) {
    if (c.state == Conn::kDead) return;
    if (c.state == Conn::kHandshaking) --handshaking_;
    if (c.state == Conn::kJoined) --joined_;
    if (onFailed) onFailed(c);
    c.state = Conn::kDead;
  }

  void OnEvent(Conn& c) {
    if (c.state == Conn::kDead) return;
    if (c.state == Conn::kHandshaking) {
      ERR_clear_error();
      const int r = SSL_do_handshake(c.ssl);
      if (r != 1) {
        const int e = SSL_get_error(c.ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) Fail(c);
        return;
      }
      --handshaking_;
      c.state = Conn::kJoining;
      corvane::signaling::Envelope e;
      e.msg = "join";
      e.from = e.payload = Id(c.index);
      e.password = "bench-registration-secret-" + Id(c.index);
      Queue(c, corvane::signaling::WriteEnvelope(e) + "\r\n");
    }
    ReadAll(c);
    Flush(c);
  }

  void ReadAll(Conn& c) {
    char buf[16384];
    for (;;) {
      ERR_clear_error();
      const int n = SSL_read(c.ssl, buf, sizeof buf);
      if (n <= 0) {
        const int e = SSL_get_error(c.ssl, n);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) Fail(c);
        return;
      }
      c.in.append(buf, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t lf; (lf = c.in.find('\n', start)) != std::string::npos; start = lf + 1) {
        const std::string_view line = std::string_view(c.in).substr(start, lf - start);
        if (c.state == Conn::kJoining) {
          if (line.find("\"joined\"") != std::string_view::npos) {
            c.state = Conn::kJoined;
            ++joined_;
          }
        } else if (onLine) {
          onLine(c, line);
        }
      }
      c.in.erase(0, start);
      if (c.in.empty()) std::string().swap(c.in);
    }
  }

  void Flush(Conn& c) {
    c.dirty = false;
    while (!c.out.empty() && c.state != Conn::kDead) {
      ERR_clear_error();
      const int n = SSL_write(c.ssl, c.out.data(), static_cast<int>(c.out.size()));
      if (n <= 0) return;  // want write: EPOLLOUT comes back
      c.out.erase(0, static_cast<size_t>(n));
    }
    if (c.out.empty()) std::string().swap(c.out);
  }

  SSL_CTX* ctx_ = nullptr;
  int ep_ = -1;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<std::size_t> dirty_;
  std::function<void()> watched_;
  long handshaking_ = 0, joined_ = 0;
  std::chrono::steady_clock::time_point keepAliveFrom_ = std::chrono::steady_clock::now();
  double keepAliveDue_ = 0;
  std::size_t keepAliveNext_ = 0;
};

}  // namespace bench
