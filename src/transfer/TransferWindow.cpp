#include "transfer/TransferWindow.h"

#include <QCryptographicHash>
#include <algorithm>

#include "transfer/TransferProtocol.h"

namespace corvane::transfer {

namespace {
constexpr QLatin1StringView kAck{"DACK"};
}  // namespace

QString FormatAck(qint64 held) { return kAck + QString::number(held); }

bool LooksLikeAck(const QString& text) { return text.startsWith(kAck); }

std::optional<qint64> ParseAck(const QString& text) {
  if (!text.startsWith(kAck) || text.size() == kAck.size() || text.size() > kAck.size() + 18) return std::nullopt;
  qint64 n = 0;
  for (qsizetype i = kAck.size(); i < text.size(); ++i) {
    const QChar c = text[i];
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + (c.unicode() - u'0');
  }
  return n;
}

QString ResumeKey(const QString& name, qint64 size, const QString& digest) {
  QCryptographicHash h(QCryptographicHash::Md5);
  h.addData(name.toUtf8());
  h.addData(QByteArrayView("\n", 1));
  h.addData(QByteArray::number(size));
  h.addData(QByteArrayView("\n", 1));
  h.addData(digest.toUtf8());
  return QString::fromLatin1(h.result().toHex());
}

bool WindowSender::Start(qint64 held) {
  if (started_ || held < 0 || held > size_) return false;
  started_ = true;
  from_ = sent_ = acked_ = held;
  return true;
}

bool WindowSender::Ack(qint64 held) {
  if (!started_ || held < acked_ || held > sent_) return false;
  acked_ = held;
  return true;
}

std::vector<ChunkSpan> WindowSender::Next(qint64 buffered) {
  std::vector<ChunkSpan> out;
  if (!started_) return out;
  qint64 room = kBufferHighBytes - buffered;
  while (sent_ < size_ && sent_ - acked_ < kWindowBytes && room > 0) {
    const qint64 n = std::min(kChunkSize, size_ - sent_);
    out.push_back({sent_, n});
    sent_ += n;
    room -= n;
  }
  return out;
}

std::optional<qint64> WindowReceiver::Received(qint64 count) {
  held_ += count;
  if (held_ - acked_ < kAckEveryBytes) return std::nullopt;
  acked_ = held_;
  return held_;
}

}  // namespace corvane::transfer
