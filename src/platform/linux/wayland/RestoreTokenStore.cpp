#include "platform/linux/wayland/RestoreTokenStore.h"

#include <QDir>
#include <QFile>
#include <utility>

#include "persistence/AtomicFile.h"
#include "persistence/SettingsFile.h"

namespace corvane::platform::linux_ {

namespace {
constexpr int kMaxTokenLength = 512;
}

RestoreTokenStore::RestoreTokenStore(QString dataFolder, QString fileName)
    : folder_(std::move(dataFolder)), fileName_(std::move(fileName)) {}

bool RestoreTokenStore::LooksValid(const QString& token) {
  if (token.isEmpty() || token.size() > kMaxTokenLength) return false;
  for (const QChar c : token)
    if (c.unicode() <= 0x20 || c.unicode() >= 0x7F) return false;
  return true;
}

QString RestoreTokenStore::Load() const {
  QFile f(QDir(folder_).filePath(fileName_));
  if (!f.exists()) return {};
  QByteArray bytes;
  if (f.open(QIODevice::ReadOnly)) bytes = f.read(kMaxTokenLength + 2);
  // One line, the token and its newline; anything else is not ours to
  // present to the portal.
  QString token;
  if (bytes.endsWith('\n') && bytes.count('\n') == 1) token = QString::fromLatin1(bytes.chopped(1));
  if (!LooksValid(token)) {
    Forget();
    return {};
  }
  return token;
}

bool RestoreTokenStore::Save(const QString& token) const {
  if (token.isEmpty()) {
    Forget();
    return true;
  }
  if (!LooksValid(token) || !persistence::EnsureDataFolder(folder_)) return false;
  return persistence::WriteFileAtomically(folder_, fileName_, token.toLatin1() + '\n');
}

void RestoreTokenStore::Forget() const { QFile::remove(QDir(folder_).filePath(fileName_)); }

}  // namespace corvane::platform::linux_
