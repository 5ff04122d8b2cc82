#include "TlsContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "signaling/protocol/OpenSslErrors.h"

namespace corvane::server {

using signaling::TakeOpenSslErrors;

SslCtxPtr CreateServerTlsContext(const std::string& certFile, const std::string& keyFile,
                                 std::string& error) {
  ERR_clear_error();
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    error = "cannot create the TLS context: " + TakeOpenSslErrors();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                     SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
  // Forward-secret AEAD suites only for TLS 1.2; TLS 1.3 suites are all fine.
  if (SSL_CTX_set_cipher_list(ctx.get(), "ECDHE+AESGCM:ECDHE+CHACHA20") != 1) {
    error = "cannot set the TLS cipher list: " + TakeOpenSslErrors();
    return nullptr;
  }
  // Copies reconnect rarely and never resume: no session cache, no tickets.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  // Idle connections give their record buffers back; writes may be partial
  // and retried from a buffer that has moved (the queue is a std::string).
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // One read() for a record and whatever follows it, instead of one for its
  // header and one for its body: a line is mostly one small record.
  SSL_CTX_set_read_ahead(ctx.get(), 1);

  if (SSL_CTX_use_certificate_chain_file(ctx.get(), certFile.c_str()) != 1) {
    error = "cannot read the certificate " + certFile + ": " + TakeOpenSslErrors();
    return nullptr;
  }
  EVP_PKEY* key = nullptr;
  if (FILE* f = std::fopen(keyFile.c_str(), "r")) {
    key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!key) {
      error = "cannot read the private key " + keyFile + ": " + TakeOpenSslErrors();
      return nullptr;
    }
  } else {
    error = "cannot read the private key " + keyFile + ": " + std::strerror(errno);
    return nullptr;
  }
  const bool keyTaken = SSL_CTX_use_PrivateKey(ctx.get(), key) == 1;
  EVP_PKEY_free(key);
  if (!keyTaken || SSL_CTX_check_private_key(ctx.get()) != 1) {
    error = "the private key " + keyFile + " does not match the certificate " + certFile;
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
}

}  // namespace corvane::server
