#include "core/FileDigest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace corvane {

DigestResult DigestOfDescriptor(int fd, const std::atomic<bool>* cancel) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return {{}, "MD5 is not available"};
  std::vector<unsigned char> buf(1 << 20);
  off_t offset = 0;
  for (;;) {
    if (cancel != nullptr && cancel->load()) return {{}, "cancelled"};
    const ssize_t got = pread(fd, buf.data(), buf.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {{}, std::strerror(errno)};
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(got)) != 1) return {{}, "MD5 failed"};
    offset += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return {{}, "MD5 failed"};
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return {out, {}};
}

std::string FileDigestHex(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const DigestResult r = DigestOfDescriptor(fd);
  close(fd);
  return r.Hex;
}

}  // namespace corvane
