#pragma once

// The file system side of a transfer: reading the file being sent, the
// receiver's temporary file and its final rename, folders below the
// destination, and the walk over the chosen items. Main thread, except the
// digest of an open file, which TransferSession runs on a worker.
//
// Nothing on the receiving side follows a symbolic link below the
// destination folder: every component is opened relative to its parent with
// O_NOFOLLOW, so a link inside the destination, or a name that would lead
// out of it, ends in an error instead of a write elsewhere.

#include <QString>
#include <QStringList>

#include "transfer/TransferMachine.h"

namespace corvane::transfer {

// The sender's open file; read with positioned reads.
class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() { Close(); }

  // Opens a regular file for reading; `vanished` tells a file that no longer
  // exists from one that cannot be read.
  bool Open(const QString& path, QString* error, bool* vanished);
  int Descriptor() const { return fd_; }
  qint64 Size() const { return size_; }
  // Hands the open descriptor over (to another reader) and forgets it.
  int Release();
  void Adopt(int fd, qint64 size);
  // Exactly `count` bytes from `offset`, or an error (the file shrank, or
  // the read failed).
  bool Read(qint64 offset, qint64 count, QByteArray* out, QString* error) const;
  void Close();

 private:
  int fd_ = -1;
  qint64 size_ = 0;
};

// The receiver's file: written under a temporary name in its final folder
// and renamed over the final name only when it is complete and verified, so
// that an abort, a failed check or a crash never touches an existing file of
// that name and never leaves half a file under it.
class ReceivedFile {
 public:
  ReceivedFile() = default;
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;
  ~ReceivedFile() { Discard(); }

  // `name` is normalized ("/" separators, no empty, "." or ".." parts).
  // Missing folders on the way are created; `mayCreateRoot` lets the root
  // itself be created too (the default folder).
  // With `resumeKey` (ResumeKey of the file) the temporary file is the one
  // an earlier transfer of the same file left, or a new one under that
  // mark; `held` tells how much it holds (nothing when that exceeds
  // `size`), and writes append to it.
  bool Create(const QString& root, const QString& name, bool mayCreateRoot, QString* error,
              const QString& resumeKey = {}, qint64 size = 0, qint64* held = nullptr);
  bool Write(const QByteArray& bytes, QString* error);
  // The open temporary file, for flushing and digesting it.
  int Descriptor() const { return fd_; }
  void CloseDescriptor();
  // Replaces the final name with the temporary file.
  bool Commit(QString* error);
  // Deletes the temporary file, if there is one.
  void Discard();
  // Closes the temporary file and leaves it where it is, for a resumed
  // transfer to find.
  void Keep();
  bool Exists() const { return dir_ >= 0; }

 private:
  bool OpenResumable(int dir, const QByteArray& finalName, const QString& key, qint64 size, qint64* held,
                     QString* error);

  int dir_ = -1;
  int fd_ = -1;
  QByteArray temp_;
  QByteArray final_;
};

// Creates the folder `name` below `root` with its missing parents.
bool MakeFolderBelow(const QString& root, const QString& name, bool mayCreateRoot, QString* error);

// The files and folders of a batch. A chosen file goes as it is; a chosen
// folder is walked depth-first in the order the file system lists it,
// hidden files included. Symbolic links inside a chosen folder are not
// followed (no loops, nothing from outside the tree), and only regular files
// are sent. Items that no longer exist are left out.
BatchPlan PlanBatch(const QStringList& items);

// Deletes the temporary files (".corvane-<hex>.part") that a copy killed
// while receiving left in `folder`, and the partial files kept for resuming
// (".corvane-<hex>.resume") not written for a day: only regular files of
// that name, owned by this user and not locked by a copy that still writes
// them. Returns how many went.
int RemoveStalePartFiles(const QString& folder);

// Where files go when no destination folder was chosen: the user's download
// folder (XDG DOWNLOAD, else ~/Downloads).
QString DefaultReceiveFolder();

}  // namespace corvane::transfer
