#pragma once

// What the product website says about newer versions, and what the user is
// told about it. Pure: the fetching is in UpdateFetcher.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace corvane::update {

using TranslateFn = std::function<QString(const QString&)>;

// The three addresses of the check on the website (no trailing '/').
struct TUpdateAddresses {
  QString VersionFile;   // "<website>/download/linux/version.html"
  QString ReleaseNotes;  // "<website>/download/linux/changes-<language>.html"
  QString DownloadPage;  // "<website>/downloads/#tab_linux"
};
// The language code comes from the settings file: it is percent-encoded so
// that it can only ever name a file in that folder.
TUpdateAddresses UpdateAddresses(const QString& website, const QString& languageCode);

// The version file: "<newest>/<oldest allowed>", two decimal integers and
// nothing after the second (not even a line break).
struct TVersionFile {
  int Newest = 0;
  int OldestAllowed = 0;
};
std::optional<TVersionFile> ParseVersionFile(const QString& text);

// A version number as shown: a "." before its last digit (21 → "2.1",
// 7 → ".7").
QString DisplayVersion(int version);

// The release notes as shown: UTF-8, empty lines dropped (lines of blanks
// stay), each line followed by a line break.
QString JoinReleaseNotes(const QByteArray& body);

enum class TUpdateVerdict {
  None,        // up to date, or the version file says nothing usable
  NewVersion,  // a newer version exists: tell, go on
  OutOfDate,   // this version is no longer allowed: tell, open the download page, quit
};
struct TUpdateMessage {
  TUpdateVerdict Verdict = TUpdateVerdict::None;
  QString Text;
};
// Both comparisons are strict: an equal number never gives a message.
TUpdateMessage DecideUpdate(const QString& versionFile, const QString& releaseNotes, int buildVersion,
                            const QString& downloadPage, const TranslateFn& tr);

}  // namespace corvane::update
