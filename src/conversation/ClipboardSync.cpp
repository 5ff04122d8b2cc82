#include "conversation/ClipboardSync.h"

namespace corvane::conversation {

QString ClipboardCommand(const QString& text) { return QStringLiteral("CLIPBRD") + text; }

bool ClipboardTextSendable(const QString& text) {
  return !text.isEmpty() && text.size() <= kMaxClipboardUnits;
}

std::optional<QString> ClipboardSync::MonitorTick(const TickConditions& c, const std::function<QString()>& read) {
  // A skipped tick leaves the memory alone: a change made meanwhile is found
  // by the next tick that runs.
  if (c.IsStopping || c.WritePending || !c.HasPartners || c.TransferRunning) return std::nullopt;
  const QString current = read();
  if (current == last_) return std::nullopt;
  last_ = current;
  if (!ClipboardTextSendable(current)) return std::nullopt;
  return current;
}

}  // namespace corvane::conversation
