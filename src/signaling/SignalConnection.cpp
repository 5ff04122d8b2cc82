#include "signaling/SignalConnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <vector>

#include "signaling/LineAssembler.h"
#include "signaling/protocol/Envelope.h"

namespace corvane::signaling {

namespace {

using Clock = std::chrono::steady_clock;

// Writing to a socket the peer has closed raises SIGPIPE, which would end
// the whole process. OpenSSL writes with plain write(), so block the signal
// on this thread for the duration of an SSL call and swallow one that it
// raised, leaving the process's handling of SIGPIPE alone.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{0, 0};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
};

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// >0 ready, 0 time-out, <0 error.
int WaitFd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::string OpenSslErrors() {
  std::string out;
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

// The library's verdict is the verdict: no check of our own is added here,
// the host name check is part of the library's verification.
int VerifyPeer(int preverifyOk, X509_STORE_CTX*) { return preverifyOk; }

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct FdClose {
  int fd = -1;
  ~FdClose() {
    if (fd >= 0) close(fd);
  }
  int Release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

bool IsIpAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

struct SignalConnection::HandOver {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::uint64_t posted = 0;
  std::uint64_t done = 0;
  LineFn onLine;
};

SignalConnection::SignalConnection(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

SignalConnection::~SignalConnection() { Disconnect(); }

bool SignalConnection::IsConnected() const { return open_ && !peerGone_; }

std::string SignalConnection::LastError() const {
  std::lock_guard lock(io_);
  return lastError_;
}

void SignalConnection::Fail(const std::string& why) {
  std::lock_guard lock(io_);
  lastError_ = why;
}

bool SignalConnection::Connect(const std::string& host, int port, const std::string& rootCertFile,
                               int timeoutMs) {
  Disconnect();
  peerGone_ = false;
  Fail({});
  ERR_clear_error();

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int r = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); r != 0) {
    Fail(std::string("name resolution: ") + gai_strerror(r));
    return false;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

  // One time budget for the TCP connection over all addresses of the name.
  const auto tcpDeadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  FdClose sock;
  std::string tcpError = "no address";
  for (addrinfo* ai = addresses.get(); ai && sock.fd < 0; ai = ai->ai_next) {
    FdClose s{socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol)};
    if (s.fd < 0) continue;
    if (connect(s.fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        tcpError = std::strerror(errno);
        continue;
      }
      const int w = WaitFd(s.fd, POLLOUT, tcpDeadline);
      if (w <= 0) {
        tcpError = w == 0 ? "connect time-out" : std::strerror(errno);
        if (w == 0) break;
        continue;
      }
      int soError = 0;
      socklen_t len = sizeof soError;
      if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
        tcpError = std::strerror(soError ? soError : errno);
        continue;
      }
    }
    sock.fd = s.Release();
  }
  if (sock.fd < 0) {
    Fail("tcp: " + tcpError);
    return false;
  }
  const int one = 1;
  setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    Fail("tls context: " + OpenSslErrors());
    return false;
  }
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_load_verify_locations(ctx.get(), rootCertFile.c_str(), nullptr) != 1) {
    Fail("root certificate: " + OpenSslErrors());
    return false;
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, &VerifyPeer);
  SSL_CTX_set_verify_depth(ctx.get(), 2);

  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), sock.fd) != 1) {
    Fail("tls: " + OpenSslErrors());
    return false;
  }
  // The chain alone proves only that someone the root trusts answered; the
  // certificate must also be the one of the host we meant to reach.
  bool named = false;
  if (IsIpAddress(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named =
        SSL_set1_host(ssl.get(), host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1;
  }
  if (!named) {
    Fail("tls: cannot check host name " + host);
    return false;
  }

  const auto tlsDeadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int r, err;
    {
      SigpipeGuard guard;
      ERR_clear_error();
      r = SSL_connect(ssl.get());
      err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl.get(), r);
    }
    if (r == 1) break;
    short events = 0;
    if (err == SSL_ERROR_WANT_READ)
      events = POLLIN;
    else if (err == SSL_ERROR_WANT_WRITE)
      events = POLLOUT;
    if (events == 0) {
      const long verify = SSL_get_verify_result(ssl.get());
      std::string why = "tls handshake: " + OpenSslErrors();
      if (verify != X509_V_OK) why += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
      Fail(why);
      return false;
    }
    const int w = WaitFd(sock.fd, events, tlsDeadline);
    if (w <= 0) {
      Fail(w == 0 ? "tls handshake time-out" : std::string("tls: ") + std::strerror(errno));
      return false;
    }
  }
  if (SSL_get_verify_result(ssl.get()) != X509_V_OK) {
    Fail("tls: server certificate not verified");
    return false;
  }
  FdClose wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  if (wake.fd < 0) {
    Fail(std::string("eventfd: ") + std::strerror(errno));
    return false;
  }

  {
    std::lock_guard lock(io_);
    ctx_ = ctx.release();
    ssl_ = ssl.release();
    fd_ = sock.Release();
    wakeFd_ = wake.Release();
  }
  open_ = true;
  handOver_ = std::make_shared<HandOver>();
  handOver_->onLine = callbacks_.OnLine;

  if (callbacks_.OnConnected) {
    try {
      callbacks_.OnConnected();
    } catch (...) {
      Disconnect();
      throw;
    }
  }
  reader_ = std::thread(&SignalConnection::ReadLoop, this, handOver_);
  return true;
}

bool SignalConnection::SendLine(const std::string& line) {
  const std::string data = line + "\r\n";
  std::lock_guard lock(io_);
  if (!ssl_ || peerGone_) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
  for (;;) {
    int n, err;
    {
      SigpipeGuard guard;
      ERR_clear_error();
      // Without partial writes SSL_write takes the whole line or nothing; a
      // retry must pass the same buffer, which it does.
      n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, n);
    }
    if (n > 0) return true;
    short events = 0;
    if (err == SSL_ERROR_WANT_WRITE)
      events = POLLOUT;
    else if (err == SSL_ERROR_WANT_READ)
      events = POLLIN;
    if (events == 0 || WaitFd(fd_, events, deadline) <= 0) {
      // A record may be half written: nothing more can go out on this
      // connection in one piece.
      peerGone_ = true;
      ERR_clear_error();
      return false;
    }
  }
}

void SignalConnection::ReadLoop(std::shared_ptr<HandOver> handOver) {
  int fd, wakeFd;
  {
    std::lock_guard lock(io_);
    fd = fd_;
    wakeFd = wakeFd_;
  }
  LineAssembler lines(kMaxLineBytes);
  std::vector<std::string> complete;
  std::vector<char> buf(16384);
  for (;;) {
    {
      std::lock_guard lock(handOver->m);
      if (handOver->released) break;
    }
    int n, err;
    {
      std::lock_guard lock(io_);
      if (!ssl_) break;
      SigpipeGuard guard;
      ERR_clear_error();
      n = SSL_read(ssl_, buf.data(), static_cast<int>(buf.size()));
      err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, n);
      if (n <= 0) ERR_clear_error();
    }
    if (n > 0) {
      complete.clear();
      lines.Feed(std::string_view(buf.data(), static_cast<size_t>(n)), complete);
      bool released = false;
      for (auto& line : complete)
        if (!HandOverLine(handOver, std::move(line))) {
          released = true;
          break;
        }
      if (released) break;
      continue;
    }
    short events = 0;
    if (err == SSL_ERROR_WANT_READ)
      events = POLLIN;
    else if (err == SSL_ERROR_WANT_WRITE)
      events = POLLOUT;
    if (events == 0) break;  // closed by the peer or broken
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) break;
  }
  peerGone_ = true;
}

bool SignalConnection::HandOverLine(const std::shared_ptr<HandOver>& handOver, std::string line) {
  std::uint64_t seq;
  {
    std::lock_guard lock(handOver->m);
    if (handOver->released) return false;
    seq = ++handOver->posted;
  }
  try {
    callbacks_.PostToMainThread([handOver, seq, line = std::move(line)] {
      bool run;
      {
        std::lock_guard lock(handOver->m);
        run = !handOver->released;
      }
      if (run && handOver->onLine) {
        try {
          handOver->onLine(line);
        } catch (...) {
          // A handler error must not leave the read thread waiting for ever.
        }
      }
      {
        std::lock_guard lock(handOver->m);
        if (handOver->done < seq) handOver->done = seq;
      }
      handOver->cv.notify_all();
    });
  } catch (...) {
    return false;
  }
  std::unique_lock lock(handOver->m);
  handOver->cv.wait(lock, [&] { return handOver->done >= seq || handOver->released; });
  return !handOver->released;
}

void SignalConnection::CloseTransport() {
  std::lock_guard lock(io_);
  if (ssl_) {
    SigpipeGuard guard;
    SSL_shutdown(ssl_);  // one close_notify attempt; the socket is non-blocking
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
  }
  if (ctx_) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (wakeFd_ >= 0) {
    close(wakeFd_);
    wakeFd_ = -1;
  }
}

void SignalConnection::Disconnect() {
  if (auto h = std::move(handOver_)) {
    {
      std::lock_guard lock(h->m);
      h->released = true;
    }
    h->cv.notify_all();
  }
  {
    std::lock_guard lock(io_);
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto w = write(wakeFd_, &one, sizeof one);
    }
  }
  if (reader_.joinable()) {
    // Called from inside a line handler that ran on the read thread itself:
    // that thread ends on its own as soon as the handler returns.
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
  CloseTransport();
  open_ = false;
}

}  // namespace corvane::signaling
