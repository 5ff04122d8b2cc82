#include "persistence/SettingsFile.h"

#include "core/TextLines.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <corvane/BuildConfig.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include "persistence/AtomicFile.h"
#include "persistence/StreamScrambler.h"

namespace corvane::persistence {

namespace {

constexpr qint32 FormatVersion = 1;
constexpr int ReservedBytes = 14;

class Writer {
 public:
  void Int32(qint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out_.append(b, 4);
  }
  void Flag(bool v) { out_.append(v ? '\1' : '\0'); }
  void String(const QString& s) {
    Int32(static_cast<qint32>(s.size()));
    for (QChar c : s) {
      char b[2];
      qToLittleEndian(c.unicode(), b);
      out_.append(b, 2);
    }
  }
  void Zeros(int n) { out_.append(n, '\0'); }
  QByteArray Take() { return std::move(out_); }

 private:
  QByteArray out_;
};

// Reads fields from the plain stream; every read checks the bytes that are
// left, so a corrupt count can neither overrun the buffer nor allocate more
// than the file holds.
class Reader {
 public:
  explicit Reader(const QByteArray& in) : in_(in) {}

  bool Int32(qint32& v) {
    if (Left() < 4) return false;
    v = static_cast<qint32>(Byte(0) | Byte(1) << 8 | Byte(2) << 16 | Byte(3) << 24);
    pos_ += 4;
    return true;
  }
  bool Flag(bool& v) {
    if (Left() < 1) return false;
    v = in_[pos_++] != 0;
    return true;
  }
  bool String(QString& s) {
    qint32 count = 0;
    if (!Int32(count)) return false;
    if (count <= 0) {
      s.clear();
      return true;
    }
    if (qint64(count) * 2 > Left()) return false;
    QString r(count, Qt::Uninitialized);
    for (qint32 i = 0; i < count; ++i, pos_ += 2) r[i] = QChar(static_cast<char16_t>(Byte(0) | Byte(1) << 8));
    s = std::move(r);
    return true;
  }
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
  bool Skip(qsizetype n) {
    if (Left() < n) return false;
    pos_ += n;
    return true;
  }

 private:
  qsizetype Left() const { return in_.size() - pos_; }
  quint32 Byte(qsizetype offset) const { return static_cast<quint8>(in_.at(pos_ + offset)); }
  const QByteArray& in_;
  qsizetype pos_ = 0;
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
  Writer w;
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
  QFile f(SettingsFilePath(dataFolder));
  if (!f.exists()) return TLoadResult::Missing;
  if (!f.open(QIODevice::ReadOnly)) return TLoadResult::Unreadable;
  const QByteArray file = f.readAll();
  if (f.error() != QFileDevice::NoError) return TLoadResult::Unreadable;
  return ParseSettings(UnscrambleFromFile(file), hardwareSerial, settings);
}

bool LoadSettings(const QString& dataFolder, const QString& hardwareSerial, TAppSettings& settings) {
  return LoadSettingsFile(dataFolder, hardwareSerial, settings) == TLoadResult::Loaded;
}

bool SaveSettings(const QString& dataFolder, const TAppSettings& settings) {
  // The file holds the static password, only scrambled: 0600.
  return WriteFileAtomically(dataFolder, QString::fromLatin1(SettingsFileName),
                             ScrambleForFile(SerializeSettings(settings)));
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
