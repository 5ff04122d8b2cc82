#pragma once

// Keeps the clipboard text of this copy and its partners in step: a monitor
// tick offers the local text when it changed, a partner's text is taken over
// as it arrives. Pure logic: the caller reads and writes the clipboard and
// sends the messages. Main thread only.

#include <QString>
#include <functional>
#include <optional>

namespace corvane::conversation {

// The clipboard message: the word followed by the text, without separator.
QString ClipboardCommand(const QString& text);

// Whether a text may travel at all: not empty, and at most this many UTF-16
// units (a message stays within about 16 KiB of text).
constexpr qsizetype kMaxClipboardUnits = 8181;
bool ClipboardTextSendable(const QString& text);

class ClipboardSync {
 public:
  // What decides whether a monitor tick runs at all.
  struct TickConditions {
    bool IsStopping = false;
    bool WritePending = false;  // a received text waits to be written
    bool HasPartners = false;
    bool TransferRunning = false;
  };

  // One monitor tick. `read` gives the clipboard's current text (empty for
  // an empty clipboard and for anything that is not text) and is called only
  // when the tick runs. Returns the text to send to every partner, or
  // nothing. A text that is not sendable is still remembered, so it is not
  // offered again until the clipboard changes.
  std::optional<QString> MonitorTick(const TickConditions& conditions, const std::function<QString()>& read);

  // A partner's text, remembered before it is written so that the next tick
  // finds it already known and does not send it back.
  void Received(const QString& text) { last_ = text; }

  const QString& LastClipboardText() const { return last_; }

 private:
  QString last_;
};

}  // namespace corvane::conversation
