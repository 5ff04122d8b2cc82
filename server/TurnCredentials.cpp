#include "TurnCredentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "signaling/protocol/Envelope.h"

namespace corvane::server {

std::string TurnUserName(std::int64_t expiryUnix, std::string_view id) {
  std::string name = std::to_string(expiryUnix);
  name += ':';
  name += id;
  return name;
}

std::string TurnPassword(std::string_view secret, std::string_view userName) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  if (!HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(userName.data()), userName.size(), mac, &macLen))
    return {};
  std::string out(4 * ((macLen + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(macLen));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string TurnCredentialsPayload(const TurnConfig& config, std::string_view id, std::int64_t nowUnix) {
  if (config.url.empty()) return signaling::WriteTurnCredentials("", "", "");
  const std::string user = TurnUserName(nowUnix + config.ttlSeconds, id);
  return signaling::WriteTurnCredentials(config.url, user, TurnPassword(config.secret, user));
}

}  // namespace corvane::server
