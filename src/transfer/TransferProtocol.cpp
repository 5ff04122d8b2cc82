#include "transfer/TransferProtocol.h"

#include <QStringList>

namespace corvane::transfer {

namespace {
// Linux file systems take at most 255 bytes per name and 4095 per path.
constexpr qsizetype kMaxComponentBytes = 255;
constexpr qsizetype kMaxNameBytes = 4095;

bool IsSeparator(QChar c) { return c == u'/' || c == u'\\'; }
}  // namespace

QByteArray EndOfFileMarker() {
  static const QByteArray marker("\x17\x62\x16\xC8", 4);
  return marker;
}
QByteArray AbortMarker() {
  static const QByteArray marker("\x58\x01\x07\xD3", 4);
  return marker;
}

QString FormatAbortReason(const QString& why) {
  QString line = why.simplified().left(300);
  if (line.isEmpty()) line = QStringLiteral("?");
  return kAbortReasonKeyword + line;
}

QString FormatFileHeader(qint64 size, const QString& digest, const QString& relativeName) {
  return QStringLiteral("FILE") + QString::number(size) + QLatin1Char(':') + digest + QLatin1Char(';') +
         relativeName;
}

std::optional<FileHeader> ParseFileHeader(const QString& afterKeyword) {
  const qsizetype colon = afterKeyword.indexOf(u':');
  if (colon <= 0) return std::nullopt;
  const qsizetype semicolon = afterKeyword.indexOf(u';', colon + 1);
  if (semicolon < 0) return std::nullopt;
  const QString size = afterKeyword.left(colon);
  for (QChar c : size)
    if (c < u'0' || c > u'9') return std::nullopt;
  bool ok = false;
  const qint64 n = size.toLongLong(&ok, 10);
  if (!ok || n < 0) return std::nullopt;
  return FileHeader{n, afterKeyword.mid(colon + 1, semicolon - colon - 1), afterKeyword.mid(semicolon + 1)};
}

QString RelativeName(const QString& parentWithSlash, const QString& fullPath) {
  if (parentWithSlash.isEmpty()) return {};
  const qsizetype at = fullPath.indexOf(parentWithSlash, 0, Qt::CaseInsensitive);
  if (at < 0) return {};
  QString name = fullPath;
  name.remove(at, parentWithSlash.size());
  return name;
}

QString ParentFolderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? QString() : path.left(slash + 1);
}

NameVerdict CheckReceivedName(const QString& name) {
  if (name.isEmpty() || IsSeparator(name.back())) return NameVerdict::Empty;
  if (IsSeparator(name.front())) return NameVerdict::Absolute;
  for (QChar c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return NameVerdict::ControlChar;
  if (name.toUtf8().size() > kMaxNameBytes) return NameVerdict::TooLong;
  QStringView last;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSeparator(name[i])) continue;
    const QStringView part = QStringView(name).mid(start, i - start);
    if (part == u"..") return NameVerdict::ParentStep;
    if (part.toUtf8().size() > kMaxComponentBytes) return NameVerdict::TooLong;
    last = part;
    start = i + 1;
  }
  // The last component is the file itself: "." would name a folder.
  return last == u"." ? NameVerdict::Empty : NameVerdict::Ok;
}

QString NormalizeReceivedName(const QString& name) {
  QString unified = name;
  unified.replace(u'\\', u'/');
  QStringList parts = unified.split(u'/', Qt::SkipEmptyParts);
  parts.removeAll(QStringLiteral("."));
  return parts.join(u'/');
}

QString LastComponent(const QString& path) {
  QString unified = path;
  unified.replace(u'\\', u'/');
  return unified.mid(unified.lastIndexOf(u'/') + 1);
}

}  // namespace corvane::transfer
