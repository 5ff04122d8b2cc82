#include "signaling/RootCertificate.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include "core/ErrorReport.h"

namespace corvane::signaling {

std::string FileMd5Upper(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return {};
  char buf[8192];
  while (in) {
    in.read(buf, sizeof buf);
    const auto got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(got)) != 1) return {};
  }
  if (in.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return {};
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

bool CheckRootCertificate(const std::string& path, const std::string& expectedMd5Upper) {
  const std::string md5 = FileMd5Upper(path);
  return !md5.empty() && md5 == expectedMd5Upper;
}

QString RootCertificateErrorText(const TranslateFn& tr, const QString& supportAddress) {
  return ErrorReportText(tr, 286, std::nullopt, supportAddress);
}

}  // namespace corvane::signaling
