#pragma once

// The settings file "set.dt" in the per-user data folder.
//
// Plain stream, all integers little-endian:
//   1 format version (int32, written as 1, not checked)   2 MyID   3 HardwareSerial
//   4 AutostartEnabled   5 AllowOnlyViewing   6 UseRandomPassword   7 MyPassword
//   8 DisplayName   9 RecentConnections   10 WhitelistEnabled   11 Whitelist
//   12 RemoteViewBounds (4 x int32: left, top, right, bottom)   13 Maximized
//   14 reserved (14 zero bytes, skipped)   15 LanguageCode
//   16 PermissionsRequested   17 ShowZoomWarning
// Strings, flags and integers are encoded as ScrambledFile.h says. A list is
// one string, every entry followed by LF. Bytes after field 17 are ignored.
// The file holds the plain stream scrambled (StreamScrambler.h).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/AppSettings.h"

namespace corvane::persistence {

inline constexpr char SettingsFileName[] = "set.dt";

// List <-> the one string it is stored as. Decoding splits at CR, LF or
// CR LF; a final line break gives no extra entry.
QString EncodeList(const QStringList& entries);
QStringList DecodeList(const QString& text);

// The plain (unscrambled) stream of fields 1 to 17.
QByteArray SerializeSettings(const TAppSettings& settings);

enum class TLoadResult {
  Loaded,        // read to the end of field 17
  Missing,       // no file
  OtherMachine,  // stored serial is not empty and differs from this machine's
  Unreadable,    // could not be opened, or ended (or was corrupt) before field 17
};

// Parses a plain stream into `settings`, assigning each field as soon as it
// is read: MyID at once; then the stored serial is checked against
// `hardwareSerial` (an empty stored serial matches any machine) and on a
// mismatch nothing else is assigned. settings.HardwareSerial is set to
// `hardwareSerial` once the serial has been read. A failure part-way keeps the
// fields read before it. A string count beyond the remaining bytes is a
// failure. Never returns Missing.
TLoadResult ParseSettings(const QByteArray& plain, const QString& hardwareSerial, TAppSettings& settings);

// Path of the settings file in `dataFolder`.
QString SettingsFilePath(const QString& dataFolder);

// Reads dataFolder/set.dt into `settings` with ParseSettings' semantics.
TLoadResult LoadSettingsFile(const QString& dataFolder, const QString& hardwareSerial,
                             TAppSettings& settings);

// True exactly when LoadSettingsFile gives Loaded.
bool LoadSettings(const QString& dataFolder, const QString& hardwareSerial, TAppSettings& settings);

// Writes the whole record to dataFolder/set.dt, atomically and with mode
// 0600 (WriteScrambledFile): it holds the static password, only scrambled.
// Does not create the folder. Failures are silent: false.
bool SaveSettings(const QString& dataFolder, const TAppSettings& settings);

// HOME (or, when HOME is unset or empty, the home directory of the real user's
// password entry) joined with the product name.
QString DataFolder();

// Creates `dataFolder` with any missing parents; the folder itself gets mode
// 0700. True when it exists afterwards (an existing folder is left as it is).
bool EnsureDataFolder(const QString& dataFolder);

// Interface language for a first run: the first preferred language, cut at
// its first "-" when longer than two characters (no "-": "en"), kept only
// when it is one of es, de, it, fr, nl, pt, se, tr, ru, el; "en" otherwise
// and for an empty list.
QString DefaultLanguageCode(const QStringList& preferredLanguages);

}  // namespace corvane::persistence
