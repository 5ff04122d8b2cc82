#pragma once

// The file transfer's wire format and names, with no I/O: the markers, the
// "FILE" header, relative names on the sending side and the checks a
// received name must pass before anything is created for it.

#include <QByteArray>
#include <QString>
#include <optional>

namespace corvane::transfer {

// One chunk per round trip; the receiver answers each with "D".
constexpr qint64 kChunkSize = 16384;
// Seconds without progress before a file is abandoned: while data flows,
// and while the sender waits for the receiver's verdict.
constexpr int kHeaderTimeoutSeconds = 30;
constexpr int kVerdictTimeoutSeconds = 300;
// The viewer waits a little longer than the host, so that the host, which
// decides on the verdict, times out first.
constexpr int kViewerTimeoutExtraSeconds = 2;

// Four-byte binary messages that end a file: all bytes sent, or abandoned.
QByteArray EndOfFileMarker();
QByteArray AbortMarker();

// A name that asks the receiver to store the file in its default folder,
// without a folder question.
inline constexpr QLatin1StringView kPrinterFileName{"CORVANEPRINTER.PDF"};

// Sent as text just before "ABORT" (receiver) or the abort marker (sender):
// why this side gives the file up, for the partner to show. A partner that
// does not know it ignores it; a plain abort still works without it.
inline constexpr QLatin1StringView kAbortReasonKeyword{"ABORTREASON"};
// One line of at most 300 characters.
QString FormatAbortReason(const QString& why);

struct FileHeader {
  qint64 Size = 0;
  QString Digest;
  QString Name;  // as sent: either separator
};

// "FILE" + size + ":" + digest + ";" + name.
QString FormatFileHeader(qint64 size, const QString& digest, const QString& relativeName);
// The part after "FILE". Split at the first ":" and the first ";" after it;
// the name may contain both. Empty when the size is not a plain decimal
// number that fits a signed 64-bit integer.
std::optional<FileHeader> ParseFileHeader(const QString& afterKeyword);

// The name a file travels under: the full path with the first occurrence of
// its parent folder (with trailing "/", compared without regard to case)
// removed. Empty when the parent is not found: such an item is not sent.
QString RelativeName(const QString& parentWithSlash, const QString& fullPath);
// The folder part of an item including its trailing "/".
QString ParentFolderOf(const QString& path);

enum class NameVerdict {
  Ok,
  Empty,         // nothing to create (also a name ending in a separator)
  Absolute,      // begins with "/" or "\"
  ParentStep,    // a ".." component, between either separator
  ControlChar,   // NUL or another control character
  TooLong,       // a component longer than file systems allow
};

// Whether a name received from the partner may be created below the
// destination folder. Both separators count, since a partner may use "\".
NameVerdict CheckReceivedName(const QString& name);
// The same name with "/" as its only separator and without empty or "."
// components, ready to be walked below the destination.
QString NormalizeReceivedName(const QString& name);

// The last path component, as shown in the progress window.
QString LastComponent(const QString& path);

}  // namespace corvane::transfer
