#include "signaling/RootCertificate.h"

#include "core/FileDigest.h"

#include "core/ErrorReport.h"

namespace corvane::signaling {

bool CheckRootCertificate(const std::string& path, const std::string& expectedMd5Upper) {
  const std::string md5 = FileDigestHex(path);
  return !md5.empty() && md5 == expectedMd5Upper;
}

QString RootCertificateErrorText(const TranslateFn& tr, const QString& supportAddress) {
  return ErrorReportText(tr, 286, std::nullopt, supportAddress);
}

}  // namespace corvane::signaling
