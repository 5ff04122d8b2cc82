#include "signaling/TlsConnect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "signaling/NameResolver.h"
#include "signaling/SigpipeGuard.h"
#include "signaling/protocol/OpenSslErrors.h"

namespace corvane::signaling {

namespace {

// The library's verdict is the verdict: no check of our own is added here,
// the host name check is part of the library's verification.
int VerifyPeer(int preverifyOk, X509_STORE_CTX*) { return preverifyOk; }

bool IsIpAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

void SslCtxFree::operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
void SslFree::operator()(SSL* s) const { SSL_free(s); }

bool EstablishTls(const std::string& host, int port, const std::string& rootCertFile, int timeoutMs,
                  int cancelFd, TlsTransport& out, std::string& why, ServerFailure& kind) {
  kind = ServerFailure::Other;
  ERR_clear_error();
  // One time budget for the name look-up and the TCP connection over all
  // addresses of the name.
  const auto tcpDeadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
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

  const auto tlsDeadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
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

}  // namespace corvane::signaling
