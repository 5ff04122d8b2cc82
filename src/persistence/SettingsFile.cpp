#include "persistence/SettingsFile.h"

#include "core/TextLines.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <corvane/BuildConfig.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "persistence/ScrambledFile.h"

namespace corvane::persistence {

namespace {

constexpr qint32 FormatVersion = 1;
constexpr int ReservedBytes = 14;

// The settings' own fields on top of the shared reader.
class Reader : public TStreamReader {
 public:
  using TStreamReader::TStreamReader;

  bool List(QStringList& l) {
    QString text;
    if (!String(text)) return false;
    l = DecodeList(text);
    return true;
  }
  // The four values are assigned together, once all of them are read.
  bool Rect(TRect& rect) {
    TRect r;
    if (!Int32(r.Left) || !Int32(r.Top) || !Int32(r.Right) || !Int32(r.Bottom)) return false;
    rect = r;
    return true;
  }
};

}  // namespace

QString EncodeList(const QStringList& entries) {
  QString text;
  for (const QString& e : entries) {
    text += e;
    text += QLatin1Char('\n');
  }
  return text;
}

QStringList DecodeList(const QString& text) { return SplitLines(text); }

QByteArray SerializeSettings(const TAppSettings& s) {
  TStreamWriter w;
  w.Int32(FormatVersion);
  w.String(s.MyID);
  w.String(s.HardwareSerial);
  w.Flag(s.AutostartEnabled);
  w.Flag(s.AllowOnlyViewing);
  w.Flag(s.UseRandomPassword);
  w.String(s.MyPassword);
  w.String(s.DisplayName);
  w.String(EncodeList(s.RecentConnections));
  w.Flag(s.WhitelistEnabled);
  w.String(EncodeList(s.Whitelist));
  w.Int32(s.RemoteViewBounds.Left);
  w.Int32(s.RemoteViewBounds.Top);
  w.Int32(s.RemoteViewBounds.Right);
  w.Int32(s.RemoteViewBounds.Bottom);
  w.Flag(s.Maximized);
  w.Zeros(ReservedBytes);
  w.String(s.LanguageCode);
  w.Flag(s.PermissionsRequested);
  w.Flag(s.ShowZoomWarning);
  return w.Take();
}

TLoadResult ParseSettings(const QByteArray& plain, const QString& hardwareSerial, TAppSettings& s) {
  Reader r(plain);
  qint32 version = 0;
  if (!r.Int32(version)) return TLoadResult::Unreadable;
  if (!r.String(s.MyID)) return TLoadResult::Unreadable;

  QString storedSerial;
  if (!r.String(storedSerial)) return TLoadResult::Unreadable;
  s.HardwareSerial = hardwareSerial;
  if (!storedSerial.isEmpty() && storedSerial != hardwareSerial) return TLoadResult::OtherMachine;

  const bool ok = r.Flag(s.AutostartEnabled) && r.Flag(s.AllowOnlyViewing) && r.Flag(s.UseRandomPassword) &&
                  r.String(s.MyPassword) && r.String(s.DisplayName) && r.List(s.RecentConnections) &&
                  r.Flag(s.WhitelistEnabled) && r.List(s.Whitelist) && r.Rect(s.RemoteViewBounds) &&
                  r.Flag(s.Maximized) && r.Skip(ReservedBytes) && r.String(s.LanguageCode) &&
                  r.Flag(s.PermissionsRequested) && r.Flag(s.ShowZoomWarning);
  return ok ? TLoadResult::Loaded : TLoadResult::Unreadable;
}

QString SettingsFilePath(const QString& dataFolder) {
  return QDir(dataFolder).filePath(QString::fromLatin1(SettingsFileName));
}

TLoadResult LoadSettingsFile(const QString& dataFolder, const QString& hardwareSerial,
                             TAppSettings& settings) {
  const TFileRead file = ReadScrambledFile(SettingsFilePath(dataFolder));
  if (file.Status == TFileRead::Missing) return TLoadResult::Missing;
  if (file.Status == TFileRead::Failed) return TLoadResult::Unreadable;
  return ParseSettings(file.Plain, hardwareSerial, settings);
}

bool LoadSettings(const QString& dataFolder, const QString& hardwareSerial, TAppSettings& settings) {
  return LoadSettingsFile(dataFolder, hardwareSerial, settings) == TLoadResult::Loaded;
}

bool SaveSettings(const QString& dataFolder, const TAppSettings& settings) {
  // The file holds the static password, only scrambled: 0600.
  return WriteScrambledFile(dataFolder, QString::fromLatin1(SettingsFileName), SerializeSettings(settings));
}

QString DataFolder() {
  QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) {
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
      home = QFile::decodeName(pw->pw_dir);
  }
  return QDir(home).filePath(QString::fromUtf8(build::ProductName));
}

bool EnsureDataFolder(const QString& dataFolder) {
  const QFileInfo info(dataFolder);
  if (info.isDir()) return true;
  const QString parent = info.absolutePath();
  if (!QDir().mkpath(parent)) return false;
  if (::mkdir(QFile::encodeName(info.absoluteFilePath()).constData(), 0700) == 0) return true;
  return QFileInfo(dataFolder).isDir();  // made by someone else meanwhile
}

QString DefaultLanguageCode(const QStringList& preferredLanguages) {
  static const QStringList supported = {"es", "de", "it", "fr", "nl", "pt", "se", "tr", "ru", "el"};
  QString code = preferredLanguages.isEmpty() ? QString() : preferredLanguages.first();
  if (code.size() > 2) {
    const qsizetype dash = code.indexOf(QLatin1Char('-'));
    code = dash >= 0 ? code.left(dash) : QStringLiteral("en");
  }
  return supported.contains(code) ? code : QStringLiteral("en");
}

}  // namespace corvane::persistence
