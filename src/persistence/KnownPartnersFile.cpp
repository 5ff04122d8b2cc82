#include "persistence/KnownPartnersFile.h"

#include <QFile>

#include "persistence/AtomicFile.h"
#include "persistence/SettingsFile.h"

namespace corvane::persistence {

namespace {

// IDs are short; anything else in the file is not one.
constexpr qsizetype kMaxIdLength = 64;
// Far above the partners a copy keeps: a foreign file is not read whole.
constexpr qint64 kMaxFileBytes = 256 * 1024;

bool IsId(const QByteArray& line) {
  if (line.isEmpty() || line.size() > kMaxIdLength) return false;
  for (const char c : line)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

}  // namespace

QByteArray SerializeKnownPartners(const QStringList& ids) {
  QByteArray bytes;
  for (const QString& id : ids) {
    const QByteArray line = id.toLatin1();
    if (IsId(line)) bytes += line + '\n';
  }
  return bytes;
}

QStringList ParseKnownPartners(const QByteArray& bytes) {
  QStringList ids;
  for (const QByteArray& line : bytes.split('\n')) {
    const QByteArray id = line.endsWith('\r') ? line.chopped(1) : line;
    if (IsId(id) && !ids.contains(QString::fromLatin1(id))) ids.push_back(QString::fromLatin1(id));
  }
  return ids;
}

QStringList LoadKnownPartners(const QString& dataFolder) {
  QFile f(dataFolder + QLatin1Char('/') + QString::fromLatin1(KnownPartnersFileName));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.read(kMaxFileBytes);
  if (f.error() != QFileDevice::NoError) return {};
  return ParseKnownPartners(bytes);
}

bool SaveKnownPartners(const QString& dataFolder, const QStringList& ids) {
  return EnsureDataFolder(dataFolder) &&
         WriteFileAtomically(dataFolder, QString::fromLatin1(KnownPartnersFileName),
                             SerializeKnownPartners(ids));
}

}  // namespace corvane::persistence
