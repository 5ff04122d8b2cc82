#pragma once

// Time-limited TURN credentials in the TURN REST scheme that coturn checks
// with use-auth-secret / static-auth-secret: the user name is
// "<expiry as Unix time>:<ID>" and the password is
// base64(HMAC-SHA1(secret, user name)). The TURN server needs only the
// shared secret; nothing is stored per copy.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::server {

struct TurnConfig {
  std::string url;     // empty: no TURN server, credentials are empty too
  std::string secret;  // never logged
  std::int64_t ttlSeconds = 86400;
};

std::string TurnUserName(std::int64_t expiryUnix, std::string_view id);
std::string TurnPassword(std::string_view secret, std::string_view userName);

// The "payload" of a "publicturn" answer for the copy `id`.
std::string TurnCredentialsPayload(const TurnConfig& config, std::string_view id, std::int64_t nowUnix);

}  // namespace corvane::server
