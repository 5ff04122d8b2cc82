#pragma once

#include <QStringView>
#include <optional>

namespace corvane {

// A decimal integer with an optional leading minus sign that fits 32 bits;
// nothing for anything else (empty, "+1", "1-", "--1", blanks, a line break,
// overflow). Protocol numbers and the website's version file are read so.
std::optional<int> ParseDecimalInt(QStringView text);

}  // namespace corvane
