#include "remote/SessionControl.h"

#include "remote/ProtocolNumber.h"

namespace corvane::remote {

std::optional<int> ParseControlCommand(const QString& text) {
  static const QString kWord = QStringLiteral("CONTROL");
  if (text.size() <= kWord.size() || !text.startsWith(kWord)) return std::nullopt;
  return ParseProtocolInt(QStringView(text).mid(kWord.size()));
}

PowerAction PowerActionFor(int number) {
  switch (number) {
    case 5:
      return PowerAction::Restart;
    case 6:
      return PowerAction::ShutDown;
    default:
      return PowerAction::None;
  }
}

}  // namespace corvane::remote
