// "set.dt" as the copy and corvane-settings read it: the file's bytes
// unscrambled, then parsed; and the plain stream parsed directly. A record
// that reads completely writes back to a stream that reads the same.

#include "FuzzInput.h"
#include "persistence/SettingsFile.h"
#include "persistence/StreamScrambler.h"

using namespace corvane;
using namespace corvane::persistence;

namespace {
void ParseAndRewrite(const QByteArray& plain) {
  const QString serial = QStringLiteral("fuzz-machine");
  TAppSettings s;
  if (ParseSettings(plain, serial, s) != TLoadResult::Loaded) return;
  TAppSettings again;
  FUZZ_CHECK(ParseSettings(SerializeSettings(s), serial, again) == TLoadResult::Loaded);
  FUZZ_CHECK(again == s);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  ParseAndRewrite(bytes);
  ParseAndRewrite(UnscrambleFromFile(bytes));
  return 0;
}
