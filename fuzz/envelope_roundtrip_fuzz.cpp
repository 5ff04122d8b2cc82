// Writer to reader: any eight member texts written as an envelope give one
// line of 7-bit ASCII without control characters (so without a line end)
// that reads back as the same texts (malformed UTF-8 comes back as valid
// UTF-8).

#include <QString>

#include "FuzzInput.h"
#include "signaling/protocol/Envelope.h"

using namespace corvane::signaling;

namespace {
// Valid exactly when decoding and encoding again changes nothing: Qt
// replaces every malformed sequence.
bool ValidUtf8(std::string_view s) {
  const QByteArray bytes(s.data(), static_cast<qsizetype>(s.size()));
  return QString::fromUtf8(bytes).toUtf8() == bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::Input in(data, size);
  std::string f[8];
  for (auto& s : f) s = std::string(in.Piece());
  const Envelope e{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
  const std::string line = WriteEnvelope(e);
  for (const char c : line) FUZZ_CHECK(c >= 0x20 && c <= 0x7F);

  const std::optional<JsonFields> read = ReadEnvelope(line);
  FUZZ_CHECK(read.has_value());
  const char* const names[] = {"msg", "from", "to", "type", "payload", "password", "username", "version"};
  for (int i = 0; i < 8; ++i) {
    const std::string back = read->Get(names[i]);
    if (ValidUtf8(f[i]))
      FUZZ_CHECK(back == f[i]);
    else
      FUZZ_CHECK(ValidUtf8(back));
  }
  return 0;
}
