#pragma once

// Replacing a small file in one step, so that a failed save (full disk,
// unwritable folder, a crash half-way) leaves the previous file as it was.

#include <QByteArray>
#include <QString>

namespace corvane::persistence {

// Writes `bytes` to dataFolder/fileName: a temporary file in the same folder,
// mode 0600, written, synced to disk and renamed over the old one; then the
// folder is synced so that the rename itself is durable. Does not create the
// folder. False on any failure, with the old file untouched and, when
// `error` is given, the system's reason in it.
bool WriteFileAtomically(const QString& dataFolder, const QString& fileName, const QByteArray& bytes,
                         QString* error = nullptr);

}  // namespace corvane::persistence
