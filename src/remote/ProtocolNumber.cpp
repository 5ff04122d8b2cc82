#include "remote/ProtocolNumber.h"

#include <QString>

#include "core/DecimalNumber.h"

namespace corvane::remote {

std::optional<int> ParseProtocolInt(QStringView text) { return ParseDecimalInt(text); }

int ProtocolIntOrThrow(QStringView text) {
  const auto v = ParseProtocolInt(text);
  if (!v) throw ConversionError("'" + text.toString().toStdString() + "' is not a valid integer value");
  return *v;
}

}  // namespace corvane::remote
