#include "persistence/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>

namespace corvane::persistence {

bool WriteFileAtomically(const QString& dataFolder, const QString& fileName, const QByteArray& bytes) {
  const QDir dir(dataFolder);
  const QByteArray target = QFile::encodeName(dir.filePath(fileName));
  QByteArray temp = QFile::encodeName(dir.filePath(QLatin1Char('.') + fileName + QStringLiteral(".XXXXXX")));
  // Written by hand rather than with QSaveFile: Qt 6.4's QSaveFile neither
  // syncs to disk nor notices a write that stops short (full disk), and then
  // renames the truncated file over the good one.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  for (qsizetype done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n > 0)
      done += n;
    else if (n < 0 && errno == EINTR)
      continue;
    else
      ok = false;
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.constData(), target.constData()) == 0;
  if (!ok) {
    ::unlink(temp.constData());
    return false;
  }
  const int d = ::open(QFile::encodeName(dataFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return true;
}

}  // namespace corvane::persistence
