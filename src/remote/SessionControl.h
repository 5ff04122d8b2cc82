#pragma once

// Session control commands that steer the host computer itself.

#include <QString>
#include <optional>

namespace corvane::remote {

enum class PowerAction { None, Restart, ShutDown };

// "CONTROL" followed by a decimal number: the number; nothing for anything
// else ("CONTROL" alone, "CONTROLx", another command).
std::optional<int> ParseControlCommand(const QString& text);

// 5 restarts, 6 shuts down; other numbers are accepted and do nothing.
PowerAction PowerActionFor(int number);

}  // namespace corvane::remote
