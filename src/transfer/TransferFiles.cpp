#include "transfer/TransferFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QDebug>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "transfer/TransferProtocol.h"

namespace corvane::transfer {

namespace {

QString SystemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Why opening `part` below `dir` failed, in words a user can act on.
QString ComponentError(int dir, const QByteArray& part, int err) {
  struct stat st {};
  if (fstatat(dir, part.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return QStringLiteral("%1: is a symbolic link").arg(QFile::decodeName(part));
  return QStringLiteral("%1: %2").arg(QFile::decodeName(part), SystemError(err));
}

// Opens `root` (as the user chose it) and then each of `parts` below it
// without following links, creating what is missing. -1 and an error text
// on failure.
int OpenFolderBelow(const QString& root, const QStringList& parts, bool mayCreateRoot, QString* error) {
  const QByteArray rootPath = QFile::encodeName(root);
  int fd = open(rootPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && mayCreateRoot && QDir().mkpath(root))
    fd = open(rootPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = QStringLiteral("%1: %2").arg(root, SystemError(errno));
    return -1;
  }
  for (const QString& p : parts) {
    const QByteArray part = QFile::encodeName(p);
    int next = openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(fd, part.constData(), 0777) != 0 && errno != EEXIST) {
        *error = ComponentError(fd, part, errno);
        close(fd);
        return -1;
      }
      next = openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      *error = ComponentError(fd, part, errno);
      close(fd);
      return -1;
    }
    close(fd);
    fd = next;
  }
  return fd;
}

constexpr char kPartPrefix[] = ".corvane-";
constexpr char kPartSuffix[] = ".part";
// A windowed file broken off, kept for the same file sent again.
constexpr char kResumeSuffix[] = ".resume";
constexpr time_t kResumeKeptSeconds = 24 * 60 * 60;

bool HasPartForm(const char* name, const char* suffixText) {
  const std::size_t n = std::strlen(name), prefix = sizeof kPartPrefix - 1, suffix = std::strlen(suffixText);
  if (n <= prefix + suffix || std::strncmp(name, kPartPrefix, prefix) != 0 ||
      std::strcmp(name + n - suffix, suffixText) != 0)
    return false;
  for (std::size_t i = prefix; i < n - suffix; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}
bool IsPartName(const char* name) { return HasPartForm(name, kPartSuffix); }
bool IsResumeName(const char* name) { return HasPartForm(name, kResumeSuffix); }

// The stale temporary files in the open folder `dir` (not closed here).
int RemoveStalePartFilesAt(int dir) {
  const int listFd = dup(dir);
  if (listFd < 0) return 0;
  DIR* d = fdopendir(listFd);
  if (d == nullptr) {
    close(listFd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d))
    if (IsPartName(e->d_name) || IsResumeName(e->d_name)) names.emplace_back(e->d_name);
  closedir(d);
  int removed = 0;
  const time_t dayAgo = time(nullptr) - kResumeKeptSeconds;
  for (const std::string& name : names) {
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {}, now {};
    // A copy that receives holds its file locked until it renames it. A
    // partial file kept for resuming stays a day after its last write.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
        (IsPartName(name.c_str()) || st.st_mtime < dayAgo) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
        now.st_dev == st.st_dev && unlinkat(dir, name.c_str(), 0) == 0)
      ++removed;
    close(fd);
  }
  return removed;
}

}  // namespace

int RemoveStalePartFiles(const QString& folder) {
  const int dir = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  const int removed = RemoveStalePartFilesAt(dir);
  close(dir);
  return removed;
}

bool FileReader::Open(const QString& path, QString* error, bool* vanished) {
  Close();
  *vanished = false;
  // Non-blocking, so that a pipe put in place of the file cannot hang us.
  const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *vanished = errno == ENOENT || errno == ENOTDIR;
    *error = SystemError(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = QStringLiteral("not a regular file");
    close(fd);
    return false;
  }
  fd_ = fd;
  size_ = st.st_size;
  return true;
}

bool FileReader::Read(qint64 offset, qint64 count, QByteArray* out, QString* error) const {
  out->resize(count);
  qint64 done = 0;
  while (done < count) {
    const ssize_t got = pread(fd_, out->data() + done, size_t(count - done), off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = SystemError(errno);
      return false;
    }
    if (got == 0) {
      *error = QStringLiteral("the file became shorter while it was sent");
      return false;
    }
    done += got;
  }
  return true;
}

int FileReader::Release() {
  const int fd = fd_;
  fd_ = -1;
  size_ = 0;
  return fd;
}

void FileReader::Adopt(int fd, qint64 size) {
  Close();
  fd_ = fd;
  size_ = size;
}

void FileReader::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool ReceivedFile::OpenResumable(int dir, const QByteArray& finalName, const QString& key, qint64 size,
                                 qint64* held, QString* error) {
  const QByteArray temp = kPartPrefix + key.toLatin1() + kResumeSuffix;
  const int fd = openat(dir, temp.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  struct stat st {};
  // Another copy that writes it holds its lock: this one starts afresh.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() ||
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  off_t end = lseek(fd, 0, SEEK_END);
  // More than the file has: not a part of it.
  if (end > size && (ftruncate(fd, 0) != 0 || (end = lseek(fd, 0, SEEK_SET)) != 0)) end = -1;
  if (end < 0) {
    *error = SystemError(errno);
    close(fd);
    return false;
  }
  dir_ = dir;
  fd_ = fd;
  temp_ = temp;
  final_ = finalName;
  if (held != nullptr) *held = end;
  return true;
}

void ReceivedFile::Keep() {
  CloseDescriptor();
  if (dir_ < 0) return;
  close(dir_);
  dir_ = -1;
  temp_.clear();
  final_.clear();
}

bool ReceivedFile::Create(const QString& root, const QString& name, bool mayCreateRoot, QString* error,
                          const QString& resumeKey, qint64 size, qint64* held) {
  Discard();
  if (held != nullptr) *held = 0;
  QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
  if (parts.isEmpty()) {
    *error = QStringLiteral("empty name");
    return false;
  }
  const QByteArray finalName = QFile::encodeName(parts.takeLast());
  const int dir = OpenFolderBelow(root, parts, mayCreateRoot, error);
  if (dir < 0) return false;
  // A link or a folder under the final name is not replaced.
  struct stat st {};
  if (fstatat(dir, finalName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    *error = QStringLiteral("%1: %2").arg(QFile::decodeName(finalName),
                                          S_ISLNK(st.st_mode) ? QStringLiteral("is a symbolic link")
                                                              : QStringLiteral("is not a regular file"));
    close(dir);
    return false;
  }
  // What a killed copy left here goes before a new one comes.
  if (const int stale = RemoveStalePartFilesAt(dir))
    qInfo().noquote() << QStringLiteral("transfer: %1 temporary files of an earlier run removed").arg(stale);
  if (!resumeKey.isEmpty() && OpenResumable(dir, finalName, resumeKey, size, held, error)) return true;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const QByteArray temp =
        kPartPrefix + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + kPartSuffix;
    const int fd = openat(dir, temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Held until the file is renamed or deleted: the mark of a live copy.
      flock(fd, LOCK_EX | LOCK_NB);
      dir_ = dir;
      fd_ = fd;
      temp_ = temp;
      final_ = finalName;
      return true;
    }
    if (errno != EEXIST) {
      *error = QStringLiteral("%1: %2").arg(root, SystemError(errno));
      break;
    }
  }
  close(dir);
  return false;
}

bool ReceivedFile::Write(const QByteArray& bytes, QString* error) {
  if (fd_ < 0) {
    *error = QStringLiteral("the file is not open");
    return false;
  }
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = SystemError(errno);
      return false;
    }
    done += n;
  }
  return true;
}

void ReceivedFile::CloseDescriptor() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool ReceivedFile::Commit(QString* error) {
  // Closed only after the rename: its lock keeps other copies' clean-up away.
  if (dir_ < 0) {
    *error = QStringLiteral("nothing was received");
    return false;
  }
  if (renameat(dir_, temp_.constData(), dir_, final_.constData()) != 0) {
    *error = QStringLiteral("%1: %2").arg(QFile::decodeName(final_), SystemError(errno));
    return false;
  }
  CloseDescriptor();
  // The new name itself survives a crash from here on.
  fsync(dir_);
  close(dir_);
  dir_ = -1;
  temp_.clear();
  final_.clear();
  return true;
}

void ReceivedFile::Discard() {
  CloseDescriptor();
  if (dir_ < 0) return;
  unlinkat(dir_, temp_.constData(), 0);
  close(dir_);
  dir_ = -1;
  temp_.clear();
  final_.clear();
}

bool MakeFolderBelow(const QString& root, const QString& name, bool mayCreateRoot, QString* error) {
  const int fd = OpenFolderBelow(root, name.split(u'/', Qt::SkipEmptyParts), mayCreateRoot, error);
  if (fd < 0) return false;
  close(fd);
  return true;
}

BatchPlan PlanBatch(const QStringList& items) {
  BatchPlan plan;
  for (const QString& item : items) {
    const QFileInfo info(item);
    const QString parent = ParentFolderOf(item);
    if (info.isFile()) {
      plan.Files.push_back({parent, item});
    } else if (info.isDir()) {
      std::vector<BatchEntry> folders{{parent, item}};
      // Links are listed (broken ones too, hence System) but not followed.
      QDirIterator it(item, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (entry.isSymLink()) {
          plan.LeftOutLinks.push_back({parent, entry.filePath()});
          continue;
        }
        if (entry.isDir())
          folders.push_back({parent, entry.filePath()});
        else if (entry.isFile())
          plan.Files.push_back({parent, entry.filePath()});
      }
      plan.Folders.insert(plan.Folders.end(), folders.begin(), folders.end());
    }
  }
  return plan;
}

QString DefaultReceiveFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/Downloads");
  return folder;
}

}  // namespace corvane::transfer
