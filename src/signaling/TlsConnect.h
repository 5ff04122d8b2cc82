#pragma once

// Connecting to the signaling server: name look-up, TCP and the TLS 1.2
// handshake with the server's certificate checked, for one attempt. Any
// thread: touches only its arguments, so a connector thread may run it
// while the owner goes on.

#include <memory>
#include <string>

#include "signaling/Descriptors.h"
#include "signaling/ServerStatus.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace corvane::signaling {

struct SslCtxFree {
  void operator()(SSL_CTX* c) const;
};
struct SslFree {
  void operator()(SSL* s) const;
};

// An established connection: its TLS context and session over a
// non-blocking socket.
struct TlsTransport {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
  UniqueFd fd;
};

// Look-up and TCP connect (together at most timeoutMs) and TLS handshake
// (at most timeoutMs more) to host:port. The server's chain must verify
// against the PEM file rootCertFile within a depth of 2 and its
// certificate must name host. cancelFd (or -1) ends every wait early when
// readable. On failure returns false and says why, for logs, and as the
// kind of failure a user can act on.
bool EstablishTls(const std::string& host, int port, const std::string& rootCertFile, int timeoutMs,
                  int cancelFd, TlsTransport& out, std::string& why, ServerFailure& kind);

}  // namespace corvane::signaling
