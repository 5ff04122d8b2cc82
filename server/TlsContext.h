#pragma once

// The server's OpenSSL context: TLS 1.2 and 1.3, the certificate chain and
// its key, and the settings that keep an idle connection small.

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace corvane::server {

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

// nullptr with `error` set when the files cannot be read or the key does not
// belong to the certificate.
SslCtxPtr CreateServerTlsContext(const std::string& certFile, const std::string& keyFile, std::string& error);

}  // namespace corvane::server
