#include "persistence/RegistrationFile.h"

#include <QFile>

#include "persistence/AtomicFile.h"
#include "persistence/SettingsFile.h"

namespace corvane::persistence {

namespace {

bool IsPrintableAscii(const QByteArray& line) {
  if (line.isEmpty()) return false;
  for (const char c : line)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

// Larger than any real file: a damaged or foreign file is not read whole.
constexpr qint64 kMaxFileBytes = 4096;

}  // namespace

QByteArray SerializeRegistration(const TRegistration& r) {
  return r.ID.toLatin1() + '\n' + r.Secret.toLatin1() + '\n';
}

std::optional<TRegistration> ParseRegistration(const QByteArray& bytes) {
  QList<QByteArray> lines = bytes.split('\n');
  if (lines.size() != 3 || !lines[2].isEmpty()) return std::nullopt;
  if (!IsPrintableAscii(lines[0]) || !IsPrintableAscii(lines[1])) return std::nullopt;
  return TRegistration{QString::fromLatin1(lines[0]), QString::fromLatin1(lines[1])};
}

std::optional<TRegistration> LoadRegistration(const QString& dataFolder) {
  QFile f(dataFolder + QLatin1Char('/') + QString::fromLatin1(RegistrationFileName));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = f.read(kMaxFileBytes);
  if (f.error() != QFileDevice::NoError) return std::nullopt;
  return ParseRegistration(bytes);
}

bool SaveRegistration(const QString& dataFolder, const TRegistration& r) {
  return EnsureDataFolder(dataFolder) &&
         WriteFileAtomically(dataFolder, QString::fromLatin1(RegistrationFileName), SerializeRegistration(r));
}

QString RegistrationSecretFor(const QString& dataFolder, const QString& id,
                              const std::function<QString()>& generate) {
  if (const auto stored = LoadRegistration(dataFolder); stored && stored->ID == id) return stored->Secret;
  const QString secret = generate();
  // A secret that cannot be kept must not be offered: the ID would be bound
  // to it and lost at the next start.
  return SaveRegistration(dataFolder, TRegistration{id, secret}) ? secret : QString();
}

}  // namespace corvane::persistence
