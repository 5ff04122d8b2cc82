#pragma once

// The windowed transfer between two copies that both announced it in their
// session descriptions. Everything a stop-and-wait partner sees stays as it
// is; with a windowed partner only the pacing differs:
//
//   receiver, after the header:  "DACK" + bytes it already holds (0, or
//                                what a broken transfer left), instead of
//                                the first "D"
//   sender:                      chunks from that offset, as many as the
//                                window and the channel's buffer allow,
//                                then the end marker without waiting
//   receiver, while data comes:  "DACK" + bytes held, every kAckEveryBytes,
//                                instead of a "D" per chunk
//
// The header, the digest over the whole file, the markers and the verdict
// are those of the stop-and-wait exchange. No I/O here.

#include <QString>
#include <optional>
#include <vector>

namespace corvane::transfer {

// Bytes sent but not yet acknowledged, at most. A far link of 100 Mbit/s
// and 80 ms round trip holds about 1 MB; twice that keeps it full between
// two acknowledgements.
constexpr qint64 kWindowBytes = 4 * 1024 * 1024;
// Bytes waiting in this side's channel before the sender pauses, and the
// level at which the channel tells it to go on (bufferedamountlow).
constexpr qint64 kBufferHighBytes = 1024 * 1024;
constexpr qint64 kBufferLowBytes = 256 * 1024;
// The receiver acknowledges after this many bytes, and at the end.
constexpr qint64 kAckEveryBytes = 256 * 1024;

// "DACK" + decimal count: the receiver holds that many bytes of the file.
QString FormatAck(qint64 held);
// The count of an acknowledgement; empty when `text` is not one (no digits,
// other characters, a sign, or more than fits).
std::optional<qint64> ParseAck(const QString& text);
// Whether `text` has the form of an acknowledgement at all: such a text is
// never a command, whatever state this side is in.
bool LooksLikeAck(const QString& text);

// The mark of one file (its normalized name, size and digest) for its
// partial copy in the destination folder: 32 hexadecimal digits. The same
// file sent again to the same folder finds it there.
QString ResumeKey(const QString& name, qint64 size, const QString& digest);

struct ChunkSpan {
  qint64 Offset = 0;
  qint64 Count = 0;
  bool operator==(const ChunkSpan&) const = default;
};

// The sending side of one file.
class WindowSender {
 public:
  explicit WindowSender(qint64 size = 0) : size_(size) {}

  // The receiver's answer to the header: it holds `held` bytes, so sending
  // starts there. False (and not started) when that exceeds the file.
  bool Start(qint64 held);
  bool Started() const { return started_; }
  // An acknowledgement after the start. A repeated one changes nothing;
  // false for one below the last or beyond what was sent: the partner is
  // not following the exchange.
  bool Ack(qint64 held);
  // The chunks that may go now while `buffered` bytes still wait in the
  // channel: within the window, and up to the buffer's high level.
  std::vector<ChunkSpan> Next(qint64 buffered);
  // Every byte has been handed to the channel: the end marker may follow.
  bool AllSent() const { return started_ && sent_ >= size_; }
  qint64 Size() const { return size_; }
  qint64 Sent() const { return sent_; }
  qint64 Acked() const { return acked_; }
  qint64 StartedAt() const { return from_; }

 private:
  qint64 size_ = 0;
  qint64 from_ = 0;
  qint64 sent_ = 0;
  qint64 acked_ = 0;
  bool started_ = false;
};

// The receiving side of one file: when to acknowledge.
class WindowReceiver {
 public:
  // The file already holds `held` bytes (a resumed transfer).
  explicit WindowReceiver(qint64 held = 0) : held_(held), acked_(held) {}
  // `count` more bytes were written; the acknowledgement due now, if any.
  std::optional<qint64> Received(qint64 count);
  qint64 Held() const { return held_; }

 private:
  qint64 held_ = 0;
  qint64 acked_ = 0;
};

}  // namespace corvane::transfer
