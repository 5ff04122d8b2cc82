#include "persistence/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>

namespace corvane::persistence {

bool WriteFileAtomically(const QString& dataFolder, const QString& fileName, const QByteArray& bytes,
                         QString* error) {
  const QDir dir(dataFolder);
  const QByteArray target = QFile::encodeName(dir.filePath(fileName));
  QByteArray temp = QFile::encodeName(dir.filePath(QLatin1Char('.') + fileName + QStringLiteral(".XXXXXX")));
  // Written by hand rather than with QSaveFile: Qt 6.4's QSaveFile neither
  // syncs to disk nor notices a write that stops short (full disk), and then
  // renames the truncated file over the good one.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) {
    if (error) *error = qt_error_string(errno);
    return false;
  }
  int failure = 0;  // errno of the first step that failed
  const auto step = [&failure](bool ok) {
    if (!ok && failure == 0) failure = errno;
    return ok;
  };
  bool ok = step(::fchmod(fd, 0600) == 0);
  for (qsizetype done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failure = n < 0 ? errno : ENOSPC;  // a write of nothing: the disk is full
      ok = false;
    }
  }
  ok = ok && step(::fsync(fd) == 0);
  ok = step(::close(fd) == 0) && ok;
  ok = ok && step(::rename(temp.constData(), target.constData()) == 0);
  if (!ok) {
    ::unlink(temp.constData());
    if (error) *error = qt_error_string(failure);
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
