#pragma once

#include <QString>
#include <string>

#include "signaling/ConnectFlow.h"

namespace corvane::signaling {

// The shipped trust anchor ("cv2.dt") must exist and be exactly the file
// the build was made with.
bool CheckRootCertificate(const std::string& path, const std::string& expectedMd5Upper);

// The start-up message when that check fails.
QString RootCertificateErrorText(const TranslateFn& tr, const QString& supportAddress);

}  // namespace corvane::signaling
