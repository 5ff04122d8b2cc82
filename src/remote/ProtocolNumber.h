#pragma once

#include <QStringView>
#include <optional>
#include <stdexcept>

namespace corvane::remote {

// A number in a command or token that is empty or not a decimal integer.
// The dispatcher's caller swallows it; the rest of the message is dropped.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decimal integer with an optional leading minus sign that fits 32 bits;
// nothing for anything else (empty, "+1", "1-", "--1", spaces, overflow).
std::optional<int> ParseProtocolInt(QStringView text);

// Same, but throws ConversionError.
int ProtocolIntOrThrow(QStringView text);

}  // namespace corvane::remote
