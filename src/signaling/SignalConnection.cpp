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
#include <system_error>
#include <utility>
#include <vector>

#include "signaling/protocol/Envelope.h"
#include "signaling/protocol/LineAssembler.h"
#include "signaling/protocol/OpenSslErrors.h"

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

// >0 ready, 0 time-out, <0 error; cancelled (cancelFd readable): <0 with
// errno ECANCELED.
int WaitFd(int fd, short events, Clock::time_point deadline, int cancelFd = -1) {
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

// The library's verdict is the verdict: no check of our own is added here,
// the host name check is part of the library's verification.
int VerifyPeer(int preverifyOk, X509_STORE_CTX*) { return preverifyOk; }

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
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
  int Get() const { return fd_; }
  int Release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

// One name look-up on a thread of its own. The thread and the waiter share
// this; whoever lets go last frees the result.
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

// The addresses of host:port, found before the deadline. getaddrinfo cannot
// be interrupted and a resolver that never answers holds it for its own
// time-outs (seconds per nameserver), so the look-up runs on a thread that
// is abandoned when the deadline passes or cancelFd becomes readable.
AddrInfoPtr ResolveWithin(const std::string& host, int port, Clock::time_point deadline, int cancelFd,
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

bool IsIpAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

// What one connection's read thread shares with the owner thread and the
// posted hand-overs. The read thread holds it itself.
struct SignalConnection::Link {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::uint64_t posted = 0;
  std::uint64_t done = 0;
  LineFn onLine;
  PostFn post;
  std::atomic<bool> gone{false};  // the read thread saw the connection close or break
};

// An established connection not yet adopted.
struct SignalConnection::Transport {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
  UniqueFd fd;
};

// One BeginConnect in flight.
struct SignalConnection::Attempt {
  UniqueFd cancel;         // eventfd: readable once the attempt is abandoned
  bool abandoned = false;  // owner thread only
};

SignalConnection::SignalConnection(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

SignalConnection::~SignalConnection() { Disconnect(); }

bool SignalConnection::IsConnected() const { return open_ && !writeFailed_ && !(link_ && link_->gone); }

std::string SignalConnection::LastError() const {
  std::lock_guard lock(io_);
  return lastError_;
}

ServerFailure SignalConnection::LastFailure() const {
  std::lock_guard lock(io_);
  return lastFailure_;
}

void SignalConnection::Fail(const std::string& why, ServerFailure kind) {
  std::lock_guard lock(io_);
  lastError_ = why;
  lastFailure_ = why.empty() ? ServerFailure::None : kind;
}

bool SignalConnection::Establish(const std::string& host, int port, const std::string& rootCertFile,
                                 int timeoutMs, int cancelFd, Transport& out, std::string& why,
                                 ServerFailure& kind) {
  kind = ServerFailure::Other;
  ERR_clear_error();
  // One time budget for the name look-up and the TCP connection over all
  // addresses of the name.
  const auto tcpDeadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string lookupError;
  const AddrInfoPtr addresses = ResolveWithin(host, port, tcpDeadline, cancelFd, lookupError);
  if (!addresses) {
    why = "name resolution: " + lookupError;
    kind = lookupError == "time-out" ? ServerFailure::NoAnswer : ServerFailure::NameNotFound;
    return false;
  }

  UniqueFd sock;
  std::string tcpError = "no address";
  int tcpErrno = 0;
  // One address that refused says more than another that is unreachable
  // (a name with an IPv6 address on a machine without IPv6).
  bool refused = false;
  for (addrinfo* ai = addresses.get(); ai && sock.Get() < 0; ai = ai->ai_next) {
    UniqueFd s(socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (s.Get() < 0) continue;
    if (connect(s.Get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        tcpErrno = errno;
        refused = refused || errno == ECONNREFUSED;
        tcpError = std::strerror(errno);
        continue;
      }
      const int w = WaitFd(s.Get(), POLLOUT, tcpDeadline, cancelFd);
      if (w <= 0) {
        tcpErrno = w == 0 ? ETIMEDOUT : errno;
        tcpError = w == 0 ? "connect time-out" : std::strerror(errno);
        if (w == 0 || errno == ECANCELED) break;
        continue;
      }
      int soError = 0;
      socklen_t len = sizeof soError;
      if (getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
        tcpErrno = soError ? soError : errno;
        tcpError = std::strerror(tcpErrno);
        refused = refused || tcpErrno == ECONNREFUSED;
        continue;
      }
    }
    sock = std::move(s);
  }
  if (sock.Get() < 0) {
    why = "tcp: " + tcpError;
    if (refused)
      kind = ServerFailure::Refused;
    else if (tcpErrno == ETIMEDOUT)
      kind = ServerFailure::NoAnswer;
    return false;
  }
  const int one = 1;
  setsockopt(sock.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    why = "tls context: " + TakeOpenSslErrors();
    return false;
  }
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_load_verify_locations(ctx.get(), rootCertFile.c_str(), nullptr) != 1) {
    why = "root certificate: " + TakeOpenSslErrors();
    return false;
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, &VerifyPeer);
  SSL_CTX_set_verify_depth(ctx.get(), 2);

  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), sock.Get()) != 1) {
    why = "tls: " + TakeOpenSslErrors();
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
    why = "tls: cannot check host name " + host;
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
      why = "tls handshake: " + TakeOpenSslErrors();
      if (verify != X509_V_OK) {
        why += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
        kind = ServerFailure::CertificateNotTrusted;
      }
      return false;
    }
    const int w = WaitFd(sock.Get(), events, tlsDeadline, cancelFd);
    if (w <= 0) {
      why = w == 0 ? "tls handshake time-out" : std::string("tls: ") + std::strerror(errno);
      if (w == 0) kind = ServerFailure::NoAnswer;
      return false;
    }
  }
  if (SSL_get_verify_result(ssl.get()) != X509_V_OK) {
    why = "tls: server certificate not verified";
    kind = ServerFailure::CertificateNotTrusted;
    return false;
  }
  out.ctx = std::move(ctx);
  out.ssl = std::move(ssl);
  out.fd = std::move(sock);
  return true;
}

bool SignalConnection::Adopt(Transport transport) {
  UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.Get() < 0) {
    Fail(std::string("eventfd: ") + std::strerror(errno));
    return false;
  }
  {
    std::lock_guard lock(io_);
    ctx_ = transport.ctx.release();
    ssl_ = transport.ssl.release();
    fd_ = transport.fd.Release();
    wakeFd_ = wake.Release();
  }
  auto link = std::make_shared<Link>();
  link->onLine = callbacks_.OnLine;
  link->post = callbacks_.PostToMainThread;
  {
    std::lock_guard lock(io_);
    link_ = link;
  }
  writeFailed_ = false;
  open_ = true;

  if (callbacks_.OnConnected) {
    try {
      callbacks_.OnConnected();
    } catch (...) {
      Disconnect();
      throw;
    }
  }
  reader_ = std::thread(&SignalConnection::ReadLoop, this, link_);
  return true;
}

bool SignalConnection::Connect(const std::string& host, int port, const std::string& rootCertFile,
                               int timeoutMs) {
  Disconnect();
  Fail({});
  Transport transport;
  std::string why;
  ServerFailure kind = ServerFailure::None;
  if (!Establish(host, port, rootCertFile, timeoutMs, -1, transport, why, kind)) {
    Fail(why, kind);
    return false;
  }
  return Adopt(std::move(transport));
}

void SignalConnection::BeginConnect(const std::string& host, int port, const std::string& rootCertFile,
                                    DoneFn done, int timeoutMs) {
  Disconnect();
  Fail({});
  auto attempt = std::make_shared<Attempt>();
  attempt->cancel = UniqueFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  const auto finish = [this, attempt, done](std::shared_ptr<Transport> transport, const std::string& why,
                                            ServerFailure kind) {
    // Owner thread. An abandoned attempt's transport is simply freed.
    if (attempt->abandoned) return;
    attempt_.reset();
    if (connector_.joinable()) {
      if (connector_.get_id() == std::this_thread::get_id())
        connector_.detach();  // a poster that runs calls at once
      else
        connector_.join();  // it has posted this call and is ending
    }
    bool connected = false;
    if (transport) {
      connected = Adopt(std::move(*transport));
    } else {
      Fail(why, kind);
    }
    if (done) done(connected);
  };
  if (attempt->cancel.Get() < 0) {
    finish(nullptr, std::string("eventfd: ") + std::strerror(errno), ServerFailure::Other);
    return;
  }
  attempt_ = attempt;
  // The connector owns copies of everything it uses; of this object it
  // knows only the posted call, which checks `abandoned` before anything.
  connector_ =
      std::thread([attempt, host, port, rootCertFile, timeoutMs, finish, post = callbacks_.PostToMainThread] {
        auto transport = std::make_shared<Transport>();
        std::string why;
        ServerFailure kind = ServerFailure::None;
        if (!Establish(host, port, rootCertFile, timeoutMs, attempt->cancel.Get(), *transport, why, kind))
          transport.reset();
        try {
          post([finish, transport, why, kind] { finish(transport, why, kind); });
        } catch (...) {
          // Nobody to tell: the owner is going away.
        }
      });
}

bool SignalConnection::SendLine(const std::string& line) {
  const std::string data = line + "\r\n";
  std::lock_guard lock(io_);
  if (!ssl_ || writeFailed_ || (link_ && link_->gone)) return false;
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
      writeFailed_ = true;
      ERR_clear_error();
      return false;
    }
  }
}

// `self` is used only while the link is not released: Disconnect from
// another thread joins this thread first, and a handler that disconnects on
// this very thread makes HandOverLine return false, after which only the
// link is touched.
void SignalConnection::ReadLoop(SignalConnection* self, std::shared_ptr<Link> link) {
  int fd, wakeFd;
  {
    std::lock_guard lock(self->io_);
    fd = self->fd_;
    wakeFd = self->wakeFd_;
  }
  LineAssembler lines(kMaxLineBytes);
  std::vector<char> buf(16384);
  for (;;) {
    {
      std::lock_guard lock(link->m);
      if (link->released) break;
    }
    int n, err;
    {
      std::lock_guard lock(self->io_);
      if (!self->ssl_) break;
      SigpipeGuard guard;
      ERR_clear_error();
      n = SSL_read(self->ssl_, buf.data(), static_cast<int>(buf.size()));
      err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(self->ssl_, n);
      if (n <= 0) ERR_clear_error();
    }
    if (n > 0) {
      const auto fed = lines.Feed(std::string_view(buf.data(), static_cast<size_t>(n)),
                                  [&](std::string_view line) { return HandOverLine(link, std::string(line)); });
      if (fed.stopped) break;  // released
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
  link->gone = true;
}

bool SignalConnection::HandOverLine(const std::shared_ptr<Link>& link, std::string line) {
  std::uint64_t seq;
  {
    std::lock_guard lock(link->m);
    if (link->released) return false;
    seq = ++link->posted;
  }
  try {
    link->post([link, seq, line = std::move(line)] {
      bool run;
      {
        std::lock_guard lock(link->m);
        run = !link->released;
      }
      if (run && link->onLine) {
        try {
          link->onLine(line);
        } catch (...) {
          // A handler error must not leave the read thread waiting for ever.
        }
      }
      {
        std::lock_guard lock(link->m);
        if (link->done < seq) link->done = seq;
      }
      link->cv.notify_all();
    });
  } catch (...) {
    return false;
  }
  std::unique_lock lock(link->m);
  link->cv.wait(lock, [&] { return link->done >= seq || link->released; });
  return !link->released;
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
  if (auto attempt = std::move(attempt_)) {
    attempt->abandoned = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto w = write(attempt->cancel.Get(), &one, sizeof one);
  }
  if (connector_.joinable()) {
    // Every wait of the attempt watches its cancel descriptor (a look-up
    // still running is left behind), so this join is short.
    if (connector_.get_id() == std::this_thread::get_id())
      connector_.detach();
    else
      connector_.join();
  }
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(io_);
    link = std::move(link_);
  }
  if (link) {
    {
      std::lock_guard lock(link->m);
      link->released = true;
    }
    link->cv.notify_all();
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
