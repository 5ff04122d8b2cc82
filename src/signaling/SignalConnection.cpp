// The connection's life on the owner thread: connecting (in place or on a
// connector thread), adopting what the attempt established, writing lines,
// and closing. Reading is SignalConnection_Read.cpp's; what the two share
// with the read thread is the Link of SignalLink.h.

#include "signaling/SignalConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "signaling/Descriptors.h"
#include "signaling/SignalLink.h"
#include "signaling/SigpipeGuard.h"
#include "signaling/TlsConnect.h"

namespace corvane::signaling {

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

bool SignalConnection::Adopt(TlsTransport transport) {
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
  TlsTransport transport;
  std::string why;
  ServerFailure kind = ServerFailure::None;
  if (!EstablishTls(host, port, rootCertFile, timeoutMs, -1, transport, why, kind)) {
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
  const auto finish = [this, attempt, done](std::shared_ptr<TlsTransport> transport, const std::string& why,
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
        auto transport = std::make_shared<TlsTransport>();
        std::string why;
        ServerFailure kind = ServerFailure::None;
        if (!EstablishTls(host, port, rootCertFile, timeoutMs, attempt->cancel.Get(), *transport, why, kind))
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
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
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
