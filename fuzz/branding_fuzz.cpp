// "cvcustom.txt" as the copy reads it: the logo it names is always a file,
// beside the customization file or at an absolute path, never one of the
// program's own resources.

#include "FuzzInput.h"
#include "branding/Branding.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (const QString& folder : {QStringLiteral("/srv/brand/"), QString()}) {
    const TBranding b = ParseBrandingFile(bytes, folder);
    FUZZ_CHECK(!b.ContactText.contains(u'\n') && !b.ContactText.contains(u'\r'));
    if (b.LogoPath.isEmpty()) continue;
    FUZZ_CHECK(!b.LogoPath.startsWith(u':'));
    FUZZ_CHECK(b.LogoPath.startsWith(u'/') || folder.isEmpty());
  }
  return 0;
}
