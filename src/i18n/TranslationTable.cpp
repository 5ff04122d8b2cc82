#include "i18n/TranslationTable.h"

#include <QStringDecoder>

namespace corvane {

QString DecodeTextFile(const QByteArray& bytes) {
  auto decode = [&](QStringConverter::Encoding encoding, qsizetype bomSize) {
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    return QString(decoder(QByteArrayView(bytes).sliced(bomSize)));
  };
  if (bytes.startsWith("\xEF\xBB\xBF")) return decode(QStringConverter::Utf8, 3);
  if (bytes.startsWith("\xFF\xFE")) return decode(QStringConverter::Utf16LE, 2);
  if (bytes.startsWith("\xFE\xFF")) return decode(QStringConverter::Utf16BE, 2);
  return decode(QStringConverter::Utf8, 0);
}

TTranslationTable ParseTranslationTable(const QByteArray& bytes) {
  TTranslationTable table;
  const QStringList lines = SplitLines(DecodeTextFile(bytes));
  if (lines.isEmpty()) return table;

  const QString first = lines.front().trimmed();
  if (first.isEmpty()) return table;
  for (const QChar c : first) {
    if (c < u'0' || c > u'9') return table;  // also refuses a sign
  }
  bool ok = false;
  const qulonglong languages = first.toULongLong(&ok);
  if (!ok || languages == 0) return table;

  const qulonglong tableLines = static_cast<qulonglong>(lines.size() - 1);
  const qulonglong rows = tableLines / languages;
  if (rows == 0) return table;

  // rows > 0 implies languages <= tableLines, so both fit in qsizetype.
  const auto n = static_cast<qsizetype>(languages);
  const auto r = static_cast<qsizetype>(rows);
  table.Columns.resize(static_cast<size_t>(n));
  for (qsizetype c = 0; c < n; ++c) {
    QStringList& column = table.Columns[static_cast<size_t>(c)];
    column.reserve(r);
    for (qsizetype row = 0; row < r; ++row) column.append(lines[1 + row * n + c]);
  }
  return table;
}

}  // namespace corvane
