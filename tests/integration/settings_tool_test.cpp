// Runs the built corvane-settings program against a temporary data folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "persistence/SettingsFile.h"
#include "platform/linux/MachineId.h"

using namespace corvane;
using namespace corvane::persistence;

namespace {

struct Result {
  int ExitCode = -1;
  QString Out;
  QString Err;
};

class SettingsTool : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  QString folder_ = dir_.filePath("Corvane");

  Result Run(QStringList args, const QByteArray& input = {}) {
    QProcess p;
    // The autostart entry goes to a folder of the test's own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath("config"));
    p.setProcessEnvironment(env);
    args.prepend(folder_);
    args.prepend(QStringLiteral("--data-folder"));
    p.start(QStringLiteral(CORVANE_BINARY_DIR "/bin/corvane-settings"), args);
    EXPECT_TRUE(p.waitForStarted(10000));
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
  }

  QString FilePath() const { return SettingsFilePath(folder_); }

  QByteArray FileBytes() const {
    QFile f(FilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  TAppSettings Stored() const {
    TAppSettings s;
    EXPECT_EQ(LoadSettingsFile(folder_, platform::linux_::ReadMachineId(), s), TLoadResult::Loaded);
    return s;
  }

  // A settings file of this machine with a static password.
  void MakeStaticFile() {
    const Result r = Run({"--password", "-"}, "  s3cret-pass  \n");
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  }
};

unsigned Mode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

TEST_F(SettingsTool, PrintingWithoutAFileCreatesNothing) {
  const Result r = Run({});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(r.Out.contains("No settings file")) << r.Out.toStdString();
  EXPECT_FALSE(QFileInfo::exists(folder_));
}

TEST_F(SettingsTool, AChangeCreatesTheFileLikeAFirstRun) {
  const Result r = Run({"--display-name", "  Front desk  "});
  ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_EQ(Mode(folder_), 0700u);
  EXPECT_EQ(Mode(FilePath()), 0600u);
  const TAppSettings s = Stored();
  EXPECT_EQ(s.DisplayName, QStringLiteral("Front desk"));
  EXPECT_EQ(s.MyID.size(), 9);
  EXPECT_TRUE(s.UseRandomPassword);
  EXPECT_EQ(s.HardwareSerial, platform::linux_::ReadMachineId());
  EXPECT_TRUE(r.Out.contains(s.MyID));

  // The ID stays on later changes.
  ASSERT_EQ(Run({"--view-only", "on"}).ExitCode, 0);
  EXPECT_EQ(Stored().MyID, s.MyID);
  EXPECT_TRUE(Stored().AllowOnlyViewing);
}

TEST_F(SettingsTool, PrintingHidesThePasswordUnlessAsked) {
  MakeStaticFile();
  const QByteArray before = FileBytes();
  const Result r = Run({});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_FALSE(r.Out.contains("s3cret-pass")) << r.Out.toStdString();
  EXPECT_FALSE(r.Err.contains("s3cret-pass"));
  EXPECT_TRUE(r.Out.contains("static"));
  EXPECT_EQ(FileBytes(), before) << "printing writes nothing";

  const Result shown = Run({"--show-password"});
  EXPECT_EQ(shown.ExitCode, 0);
  EXPECT_TRUE(shown.Out.contains("s3cret-pass")) << shown.Out.toStdString();
}

TEST_F(SettingsTool, PasswordFromStandardInputIsTrimmedAndSwitchesRandomOff) {
  MakeStaticFile();
  const TAppSettings s = Stored();
  EXPECT_FALSE(s.UseRandomPassword);
  EXPECT_EQ(s.MyPassword, QStringLiteral("s3cret-pass"));

  ASSERT_EQ(Run({"--password", "-"}, "abcdefgh\r\nsecond line ignored\n").ExitCode, 0);
  EXPECT_EQ(Stored().MyPassword, QStringLiteral("abcdefgh"));
}

TEST_F(SettingsTool, ShortPasswordIsRefusedAndTheFileStaysByteIdentical) {
  MakeStaticFile();
  const QByteArray before = FileBytes();
  for (const QStringList& args :
       {QStringList{"--password", "1234567"}, QStringList{"--password", "  1234567  "}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.Err.contains("Your password must be at least 8 characters.")) << r.Err.toStdString();
    EXPECT_EQ(FileBytes(), before);
  }
  const Result empty = Run({"--password", "-"}, "   \n");
  EXPECT_EQ(empty.ExitCode, 2);
  EXPECT_TRUE(empty.Err.contains("Please enter your password")) << empty.Err.toStdString();
  EXPECT_EQ(FileBytes(), before);

  // Refused on a first run too: no file appears.
  QTemporaryDir other;
  folder_ = other.filePath("Corvane");
  EXPECT_EQ(Run({"--password", "short"}).ExitCode, 2);
  EXPECT_FALSE(QFileInfo::exists(folder_));
}

TEST_F(SettingsTool, RandomPasswordAfterStatic) {
  MakeStaticFile();
  ASSERT_EQ(Run({"--random-password"}).ExitCode, 0);
  const TAppSettings s = Stored();
  EXPECT_TRUE(s.UseRandomPassword);
  EXPECT_EQ(s.MyPassword.size(), 6);
}

TEST_F(SettingsTool, FileOfAnotherMachineIsRefusedUntouched) {
  TAppSettings foreign;
  foreign.MyID = QStringLiteral("123456789");
  foreign.HardwareSerial = QStringLiteral("another-machine-serial");
  foreign.DisplayName = QStringLiteral("elsewhere");
  ASSERT_TRUE(EnsureDataFolder(folder_));
  ASSERT_TRUE(SaveSettings(folder_, foreign));
  const QByteArray before = FileBytes();

  for (const QStringList& args :
       {QStringList{}, QStringList{"--display-name", "mine"}, QStringList{"--password", "abcdefgh"}}) {
    const Result r = Run(args);
    EXPECT_NE(r.ExitCode, 0);
    EXPECT_TRUE(r.Err.contains("another machine")) << r.Err.toStdString();
    EXPECT_FALSE(r.Out.contains("elsewhere"));
    EXPECT_EQ(FileBytes(), before);
  }
}

TEST_F(SettingsTool, DamagedFileIsRefusedUntouched) {
  MakeStaticFile();
  QByteArray damaged = FileBytes();
  damaged.chop(3);
  {
    QFile f(FilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
  }
  const Result r = Run({"--view-only", "on"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_TRUE(r.Err.contains("damaged")) << r.Err.toStdString();
  EXPECT_EQ(FileBytes(), damaged);
}

TEST_F(SettingsTool, WhitelistViewOnlyLanguageAndPermissions) {
  ASSERT_EQ(Run({"--whitelist", "111222333, 444555666,"}).ExitCode, 0);
  TAppSettings s = Stored();
  EXPECT_TRUE(s.WhitelistEnabled);
  EXPECT_EQ(s.Whitelist, (QStringList{"111222333", "444555666"}));

  ASSERT_EQ(
      Run({"--no-whitelist", "--view-only", "on", "--language", "DE", "--permissions-requested"}).ExitCode,
      0);
  s = Stored();
  EXPECT_FALSE(s.WhitelistEnabled);
  EXPECT_EQ(s.Whitelist, (QStringList{"111222333", "444555666"})) << "entries are kept";
  EXPECT_TRUE(s.AllowOnlyViewing);
  EXPECT_EQ(s.LanguageCode, QStringLiteral("de"));
  EXPECT_TRUE(s.PermissionsRequested);

  const Result printed = Run({});
  EXPECT_TRUE(printed.Out.contains("111222333"));
  EXPECT_TRUE(QRegularExpression("^Language: +de$", QRegularExpression::MultilineOption)
                  .match(printed.Out)
                  .hasMatch())
      << printed.Out.toStdString();
}

TEST_F(SettingsTool, BadInputIsRefusedWithoutWriting) {
  MakeStaticFile();
  const QByteArray before = FileBytes();
  const struct {
    QStringList args;
    const char* message;
  } cases[] = {
      {{"--password", "abcdefgh", "--random-password"}, "cannot be used together"},
      {{"--whitelist", "1", "--no-whitelist"}, "cannot be used together"},
      {{"--whitelist", " , ,"}, "The white list cannot be empty."},
      {{"--display-name", "   "}, "blank"},
      {{"--view-only", "maybe"}, "on"},
      {{"--language", "deu"}, "--language takes one of en, de, es, fr, not 'deu'"},
      {{"--language", "it"}, "not 'it'"},  // two letters, but no such column
      {{"--whitelist", "111222333,12345678"}, "'12345678' is not an ID"},
      {{"--whitelist", "11122233x"}, "'11122233x' is not an ID"},
      {{"--autostart", "yes"}, "--autostart takes 'on' or 'off'"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--Language=de"}, "unknown option '--Language=de'"},
      {{"-help"}, "unknown option '-help'"},
      {{"stray"}, "stray"},
      {{"--display-name", "a", "--display-name", "b"}, "more than once"},
      // A valid change next to an invalid one is not written either.
      {{"--view-only", "on", "--language", "xyz"}, "not 'xyz'"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.ExitCode, 2) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.Err.contains(QString::fromUtf8(c.message)))
        << c.args.join(' ').toStdString() << ": " << r.Err.toStdString();
    EXPECT_EQ(FileBytes(), before) << c.args.join(' ').toStdString();
  }
}

TEST_F(SettingsTool, Help) {
  const Result r = Run({"--help"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(r.Out.contains("--password"));
  EXPECT_TRUE(r.Out.contains("--show-password"));
  EXPECT_TRUE(r.Out.contains("Set the interface language: en, de, es, fr.")) << r.Out.toStdString();
  EXPECT_TRUE(r.Out.contains("--autostart <on|off>"));
}

// --autostart writes and removes the same entry as the menu item, for the
// program beside the tool, and records the choice.
TEST_F(SettingsTool, AutostartEntry) {
  const QString entry = dir_.filePath("config/autostart/corvane.desktop");
  ASSERT_EQ(Run({"--autostart", "on"}).ExitCode, 0);
  EXPECT_TRUE(Stored().AutostartEnabled);
  QFile f(entry);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("\nExec=\"" CORVANE_BINARY_DIR "/bin/corvane\"\n"));
  f.close();
  ASSERT_EQ(Run({"--autostart", "off"}).ExitCode, 0);
  EXPECT_FALSE(Stored().AutostartEnabled);
  EXPECT_FALSE(QFileInfo::exists(entry));
}
