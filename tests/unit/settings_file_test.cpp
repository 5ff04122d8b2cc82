#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <corvane/BuildConfig.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "persistence/KnownPartnersFile.h"
#include "persistence/RegistrationFile.h"
#include "persistence/SettingsFile.h"
#include "persistence/StreamScrambler.h"

using namespace corvane;
using namespace corvane::persistence;

namespace {

QByteArray Hex(const char* hex) { return QByteArray::fromHex(QByteArray(hex)); }

// A record whose plain stream is spelled out byte by byte in PlainFixture.
TAppSettings FixtureSettings() {
  TAppSettings s;
  s.MyID = QStringLiteral("12");
  s.HardwareSerial = QStringLiteral("S");
  s.AutostartEnabled = true;
  s.AllowOnlyViewing = false;
  s.UseRandomPassword = true;
  s.MyPassword = QString();
  s.DisplayName = QString(QChar(0x00E9));  // é
  s.RecentConnections = {QStringLiteral("1"), QStringLiteral("2")};
  s.WhitelistEnabled = true;
  s.Whitelist = {QStringLiteral("7")};
  s.RemoteViewBounds = {-1, 2, 300, 0x01020304};
  s.Maximized = true;
  s.LanguageCode = QStringLiteral("de");
  s.PermissionsRequested = false;
  s.ShowZoomWarning = true;
  return s;
}

// clang-format off
const QByteArray PlainFixture = Hex(
    "01000000"                              // 1 format version
    "02000000" "3100" "3200"                // 2 MyID "12"
    "01000000" "5300"                       // 3 serial "S"
    "01"                                    // 4 automatic start
    "00"                                    // 5 only viewing
    "01"                                    // 6 random password
    "00000000"                              // 7 password ""
    "01000000" "e900"                       // 8 display name "é"
    "04000000" "3100" "0a00" "3200" "0a00"  // 9 recent "1\n2\n"
    "01"                                    // 10 whitelist on
    "02000000" "3700" "0a00"                // 11 whitelist "7\n"
    "ffffffff" "02000000" "2c010000" "04030201"  // 12 bounds -1, 2, 300, 0x01020304
    "01"                                    // 13 maximized
    "0000000000000000000000000000"          // 14 reserved
    "02000000" "6400" "6500"                // 15 language "de"
    "00"                                    // 16 permissions requested
    "01");                                  // 17 zoom warning
// clang-format on

// Offset of field 15 in PlainFixture.
constexpr int Field15Offset = 4 + 8 + 6 + 3 + 4 + 6 + 12 + 1 + 8 + 16 + 1 + 14;

TAppSettings Sample() {
  TAppSettings s;
  s.MyID = QStringLiteral("012345678");
  s.HardwareSerial = QStringLiteral("machine-a");
  s.AutostartEnabled = true;
  s.AllowOnlyViewing = true;
  s.UseRandomPassword = false;
  s.MyPassword = QStringLiteral("static-password");
  s.DisplayName = QStringLiteral("Büro Ω");
  s.RecentConnections = {QStringLiteral("Anna (111222333)"), QStringLiteral("444555666")};
  s.WhitelistEnabled = true;
  s.Whitelist = {QStringLiteral("111"), QString(), QStringLiteral("222")};
  s.RemoteViewBounds = {10, 20, 1290, 740};
  s.Maximized = true;
  s.LanguageCode = QStringLiteral("fr");
  s.PermissionsRequested = true;
  s.ShowZoomWarning = false;
  return s;
}

// Defaults as a start-up sets them before the file is read.
TAppSettings Defaults(const QString& serial) {
  TAppSettings s;
  s.HardwareSerial = serial;
  s.DisplayName = QStringLiteral("default-name");
  s.LanguageCode = QStringLiteral("en");
  return s;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

unsigned Mode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

// ---- scrambler ----

TEST(StreamScrambler, KnownVectors) {
  // Worked by hand from the key rule; the second key exercises the mod 65536 wrap.
  const struct {
    TScramblerKey key;
    QByteArray plain, cipher;
  } cases[] = {
      {{0x0101, 0x1000, 0xABCD}, QByteArray("ABC"), Hex("ea5c23")},
      {{0xFFFF, 0x0002, 0x0000}, Hex("0500"), Hex("05ff")},
  };
  for (const auto& c : cases) {
    QByteArray out(c.plain.size(), '\0');
    ASSERT_TRUE(EncryptBuffer(c.plain.constData(), c.plain.size(), out.data(), out.size(), c.key));
    EXPECT_EQ(out.toHex(), c.cipher.toHex());
    QByteArray back(out.size(), '\0');
    ASSERT_TRUE(DecryptBuffer(out.constData(), out.size(), back.data(), back.size(), c.key));
    EXPECT_EQ(back, c.plain);
  }
}

TEST(StreamScrambler, RoundTripWithTheBuildKeyAndInPlace) {
  QByteArray plain;
  for (int i = 0; i < 4096; ++i) plain.append(char((i * 7919) >> 3));
  QByteArray cipher(plain.size(), '\0');
  ASSERT_TRUE(EncryptBuffer(plain.constData(), plain.size(), cipher.data(), cipher.size()));
  EXPECT_NE(cipher, plain);
  QByteArray inPlace = cipher;
  ASSERT_TRUE(DecryptBuffer(inPlace.constData(), inPlace.size(), inPlace.data(), inPlace.size()));
  EXPECT_EQ(inPlace, plain);
  QByteArray encInPlace = plain;
  ASSERT_TRUE(EncryptBuffer(encInPlace.constData(), encInPlace.size(), encInPlace.data(), encInPlace.size()));
  EXPECT_EQ(encInPlace, cipher);

  const TScramblerKey k = BuildScramblerKey();
  EXPECT_EQ(k.Multiplier, build::ScramblerMultiplier);
  EXPECT_EQ(k.Increment, build::ScramblerIncrement);
  EXPECT_EQ(k.StartKey, build::ScramblerStartKey);
}

TEST(StreamScrambler, DifferentLengthsLeaveTheDestinationUntouched) {
  const QByteArray src("abcdef");
  QByteArray dst(5, 'x');
  EXPECT_FALSE(EncryptBuffer(src.constData(), src.size(), dst.data(), dst.size()));
  EXPECT_FALSE(DecryptBuffer(src.constData(), src.size(), dst.data(), dst.size()));
  EXPECT_EQ(dst, QByteArray(5, 'x'));
  EXPECT_TRUE(EncryptBuffer(src.constData(), 0, dst.data(), 0));
  EXPECT_EQ(dst, QByteArray(5, 'x'));
}

TEST(StreamScrambler, InvertComplementsEveryByte) {
  QByteArray b = Hex("00ff0f80");
  InvertStream(b);
  EXPECT_EQ(b.toHex(), QByteArray("ff00f07f"));
}

TEST(StreamScrambler, FileBytesAreEncipheredThenComplemented) {
  const QByteArray plain = SerializeSettings(Sample());
  QByteArray expected(plain.size(), '\0');
  EncryptBuffer(plain.constData(), plain.size(), expected.data(), expected.size());
  for (char& c : expected) c = char(~c);
  EXPECT_EQ(ScrambleForFile(plain), expected);
  EXPECT_EQ(UnscrambleFromFile(expected), plain);
}

// ---- layout ----

TEST(SettingsLayout, SerializeMatchesTheHandBuiltFixture) {
  EXPECT_EQ(SerializeSettings(FixtureSettings()).toHex(), PlainFixture.toHex());
}

TEST(SettingsLayout, ParseReadsTheHandBuiltFixture) {
  TAppSettings s = Defaults(QStringLiteral("S"));
  ASSERT_EQ(ParseSettings(PlainFixture, QStringLiteral("S"), s), TLoadResult::Loaded);
  EXPECT_EQ(s, FixtureSettings());
}

TEST(SettingsLayout, VersionIsNotCheckedAndAnyNonZeroFlagIsTrue) {
  QByteArray plain = PlainFixture;
  plain[0] = char(0x7f);              // version 127
  plain[4 + 8 + 6 + 1] = char(0x80);  // only viewing: 0x80
  TAppSettings s = Defaults(QStringLiteral("S"));
  ASSERT_EQ(ParseSettings(plain, QStringLiteral("S"), s), TLoadResult::Loaded);
  EXPECT_TRUE(s.AllowOnlyViewing);
}

TEST(SettingsLayout, ReservedBytesAreSkipped) {
  QByteArray plain = PlainFixture;
  for (int i = Field15Offset - 14; i < Field15Offset; ++i) plain[i] = char(0xAA);
  TAppSettings s = Defaults(QStringLiteral("S"));
  ASSERT_EQ(ParseSettings(plain, QStringLiteral("S"), s), TLoadResult::Loaded);
  EXPECT_EQ(s, FixtureSettings());
}

TEST(ListEncoding, Table) {
  const struct {
    QString text;
    QStringList entries;
  } decode[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"111\n\n222\n", {"111", "", "222"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {" x \n", {" x "}},
  };
  for (const auto& c : decode) EXPECT_EQ(DecodeList(c.text), c.entries) << c.text.toStdString();

  EXPECT_EQ(EncodeList({}), QString());
  EXPECT_EQ(EncodeList({"a"}), QStringLiteral("a\n"));
  EXPECT_EQ(EncodeList({""}), QStringLiteral("\n"));
  EXPECT_EQ(EncodeList({"111", "", "222"}), QStringLiteral("111\n\n222\n"));
  EXPECT_EQ(EncodeList(DecodeList(QStringLiteral("111\n\n222\n"))), QStringLiteral("111\n\n222\n"));
}

// ---- load and save ----

TEST(SettingsFile, SaveThenLoadGivesTheSameRecord) {
  QTemporaryDir dir;
  ASSERT_TRUE(SaveSettings(dir.path(), Sample()));
  EXPECT_EQ(ReadFile(dir.filePath("set.dt")), ScrambleForFile(SerializeSettings(Sample())));
  TAppSettings s = Defaults(QStringLiteral("machine-a"));
  ASSERT_TRUE(LoadSettings(dir.path(), QStringLiteral("machine-a"), s));
  EXPECT_EQ(s, Sample());

  // A second save replaces the first completely.
  TAppSettings shorter = Sample();
  shorter.Whitelist.clear();
  shorter.RecentConnections.clear();
  ASSERT_TRUE(SaveSettings(dir.path(), shorter));
  TAppSettings again = Defaults(QStringLiteral("machine-a"));
  ASSERT_TRUE(LoadSettings(dir.path(), QStringLiteral("machine-a"), again));
  EXPECT_EQ(again, shorter);
}

TEST(SettingsFile, MissingFile) {
  QTemporaryDir dir;
  TAppSettings s = Defaults(QStringLiteral("m"));
  EXPECT_EQ(LoadSettingsFile(dir.path(), QStringLiteral("m"), s), TLoadResult::Missing);
  EXPECT_FALSE(LoadSettings(dir.path(), QStringLiteral("m"), s));
  EXPECT_EQ(s, Defaults(QStringLiteral("m")));
}

TEST(SettingsFile, FlippedByteChangesItsFieldAndGarblesTheRest) {
  QTemporaryDir dir;
  ASSERT_TRUE(SaveSettings(dir.path(), Sample()));
  const QByteArray plain = SerializeSettings(Sample());
  QByteArray file = ReadFile(dir.filePath("set.dt"));
  // First code unit of the display name: after version, ID (4+18), serial
  // (4+18), three flags and the password (4+30).
  const int pos = 4 + 22 + 22 + 3 + 34 + 4;
  file[pos] = char(file[pos] ^ 0x01);
  WriteFile(dir.filePath("set.dt"), file);

  const QByteArray garbled = UnscrambleFromFile(file);
  EXPECT_EQ(garbled.left(pos), plain.left(pos));
  EXPECT_NE(garbled[pos], plain[pos]);
  int differing = 0;
  for (int i = pos + 1; i < plain.size(); ++i) differing += garbled[i] != plain[i];
  EXPECT_NE(garbled[pos + 1], plain[pos + 1]);
  EXPECT_GT(differing, (plain.size() - pos - 1) * 9 / 10);

  TAppSettings s = Defaults(QStringLiteral("machine-a"));
  LoadSettings(dir.path(), QStringLiteral("machine-a"), s);
  EXPECT_EQ(s.MyID, Sample().MyID);
  EXPECT_EQ(s.MyPassword, Sample().MyPassword);
  EXPECT_NE(s.DisplayName, Sample().DisplayName);
}

TEST(SettingsFile, SerialBinding) {
  QTemporaryDir dir;
  ASSERT_TRUE(SaveSettings(dir.path(), Sample()));  // serial "machine-a"

  // Another machine: the ID is read, nothing after the serial is taken.
  TAppSettings other = Defaults(QStringLiteral("machine-b"));
  EXPECT_EQ(LoadSettingsFile(dir.path(), QStringLiteral("machine-b"), other), TLoadResult::OtherMachine);
  TAppSettings expected = Defaults(QStringLiteral("machine-b"));
  expected.MyID = Sample().MyID;
  EXPECT_EQ(other, expected);
  EXPECT_FALSE(LoadSettings(dir.path(), QStringLiteral("machine-b"), other));

  // A machine whose serial cannot be read is another machine too.
  TAppSettings unknown = Defaults(QString());
  EXPECT_EQ(LoadSettingsFile(dir.path(), QString(), unknown), TLoadResult::OtherMachine);

  // An empty stored serial is accepted anywhere; the record takes this
  // machine's serial, so the next save binds the file to it.
  TAppSettings unbound = Sample();
  unbound.HardwareSerial.clear();
  ASSERT_TRUE(SaveSettings(dir.path(), unbound));
  TAppSettings s = Defaults(QStringLiteral("machine-c"));
  ASSERT_TRUE(LoadSettings(dir.path(), QStringLiteral("machine-c"), s));
  TAppSettings want = Sample();
  want.HardwareSerial = QStringLiteral("machine-c");
  EXPECT_EQ(s, want);
}

TEST(SettingsFile, FileEndingInsideField15KeepsFieldsUpTo14) {
  for (int cut : {Field15Offset, Field15Offset + 2, Field15Offset + 5}) {
    QTemporaryDir dir;
    WriteFile(dir.filePath("set.dt"), ScrambleForFile(PlainFixture.left(cut)));
    TAppSettings s = Defaults(QStringLiteral("S"));
    EXPECT_FALSE(LoadSettings(dir.path(), QStringLiteral("S"), s)) << cut;
    TAppSettings expected = FixtureSettings();
    expected.LanguageCode = QStringLiteral("en");  // field 15 on: defaults
    expected.PermissionsRequested = false;
    expected.ShowZoomWarning = true;
    EXPECT_EQ(s, expected) << cut;
  }
}

TEST(SettingsFile, EveryShortenedStreamFailsWithoutHarm) {
  for (int cut = 0; cut < PlainFixture.size(); ++cut) {
    TAppSettings s = Defaults(QStringLiteral("S"));
    const TLoadResult r = ParseSettings(PlainFixture.left(cut), QStringLiteral("S"), s);
    EXPECT_EQ(r, TLoadResult::Unreadable) << cut;
    // Whole fields only: each one holds either its stored or its default value.
    const TAppSettings stored = FixtureSettings();
    const TAppSettings fallback = Defaults(QStringLiteral("S"));
    const auto either = [](const auto& v, const auto& a, const auto& b) { return v == a || v == b; };
    EXPECT_TRUE(either(s.MyID, stored.MyID, fallback.MyID)) << cut;
    EXPECT_TRUE(either(s.DisplayName, stored.DisplayName, fallback.DisplayName)) << cut;
    EXPECT_TRUE(either(s.RecentConnections, stored.RecentConnections, fallback.RecentConnections)) << cut;
    EXPECT_TRUE(either(s.Whitelist, stored.Whitelist, fallback.Whitelist)) << cut;
    EXPECT_TRUE(either(s.RemoteViewBounds, stored.RemoteViewBounds, fallback.RemoteViewBounds)) << cut;
    EXPECT_TRUE(either(s.LanguageCode, stored.LanguageCode, fallback.LanguageCode)) << cut;
  }
}

TEST(SettingsFile, BytesAfterField17AreIgnored) {
  QTemporaryDir dir;
  WriteFile(dir.filePath("set.dt"), ScrambleForFile(PlainFixture + QByteArray(300, '\x5a')));
  TAppSettings s = Defaults(QStringLiteral("S"));
  ASSERT_TRUE(LoadSettings(dir.path(), QStringLiteral("S"), s));
  EXPECT_EQ(s, FixtureSettings());
}

TEST(SettingsFile, NegativeCountIsAnEmptyString) {
  QByteArray plain = PlainFixture;
  plain.replace(4 + 8 + 6 + 3, 4, Hex("fbffffff"));  // password count -5
  TAppSettings s = Defaults(QStringLiteral("S"));
  s.MyPassword = QStringLiteral("old");
  ASSERT_EQ(ParseSettings(plain, QStringLiteral("S"), s), TLoadResult::Loaded);
  EXPECT_EQ(s, FixtureSettings());
}

TEST(SettingsFile, CountBeyondTheFileFailsWithoutAllocating) {
  for (const char* count : {"ffffff7f", "00000080", "05000000"}) {
    // Display name count replaced; 5 units need 10 bytes but the stream is cut.
    QByteArray plain = PlainFixture.left(4 + 8 + 6 + 3 + 4);
    plain += Hex(count);
    plain += Hex("4100");
    TAppSettings s = Defaults(QStringLiteral("S"));
    const TLoadResult r = ParseSettings(plain, QStringLiteral("S"), s);
    if (QByteArray(count) == "00000080") {
      // INT32_MIN is a negative count: empty name, then the stream ends.
      EXPECT_EQ(r, TLoadResult::Unreadable);
      EXPECT_EQ(s.DisplayName, QString());
    } else {
      EXPECT_EQ(r, TLoadResult::Unreadable) << count;
      EXPECT_EQ(s.DisplayName, QStringLiteral("default-name")) << count;
    }
    EXPECT_EQ(s.MyID, QStringLiteral("12"));
    EXPECT_TRUE(s.AutostartEnabled);
  }
  // A huge count in the ID: nothing assigned, no crash.
  TAppSettings s = Defaults(QStringLiteral("S"));
  EXPECT_EQ(ParseSettings(Hex("01000000ffffff7f3100"), QStringLiteral("S"), s), TLoadResult::Unreadable);
  EXPECT_EQ(s, Defaults(QStringLiteral("S")));
}

// ---- atomic save ----

TEST(SettingsFile, SaveGivesOwnerOnlyPermissions) {
  QTemporaryDir dir;
  ASSERT_TRUE(SaveSettings(dir.path(), Sample()));
  EXPECT_EQ(Mode(dir.filePath("set.dt")), 0600u);

  ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("set.dt")).constData(), 0644), 0);
  ASSERT_TRUE(SaveSettings(dir.path(), Sample()));
  EXPECT_EQ(Mode(dir.filePath("set.dt")), 0600u);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"set.dt"});
}

TEST(SettingsFile, FailedWriteKeepsThePreviousFile) {
  QTemporaryDir dir;
  TAppSettings before = Sample();
  before.Whitelist.clear();
  ASSERT_TRUE(SaveSettings(dir.path(), before));
  const QByteArray old = ReadFile(dir.filePath("set.dt"));

  // A disk that fills up after 16 bytes (works as root, unlike a read-only
  // folder): the write fails, the old file stays as it was.
  TAppSettings after = Sample();
  after.DisplayName = QString(500, QChar('x'));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved16 = SaveSettings(dir.path(), after);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved16);
  EXPECT_EQ(ReadFile(dir.filePath("set.dt")), old);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"set.dt"});
  TAppSettings s = Defaults(QStringLiteral("machine-a"));
  ASSERT_TRUE(LoadSettings(dir.path(), QStringLiteral("machine-a"), s));
  EXPECT_EQ(s, before);
}

TEST(SettingsFile, SaveFailsWhenSetDtIsANonEmptyDirectory) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("set.dt/inner"));
  EXPECT_FALSE(SaveSettings(dir.path(), Sample()));
  EXPECT_TRUE(QFileInfo(dir.filePath("set.dt/inner")).isDir());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"set.dt"});
}

TEST(SettingsFile, SaveDoesNotCreateTheFolder) {
  QTemporaryDir dir;
  EXPECT_FALSE(SaveSettings(dir.filePath("absent"), Sample()));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("absent")));
}

// ---- folders ----

TEST(DataFolder, EnsureCreatesParentsAndAnOwnerOnlyFolder) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("a/b/Corvane");
  ASSERT_TRUE(EnsureDataFolder(folder));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_TRUE(EnsureDataFolder(folder));  // already there

  WriteFile(dir.filePath("file"), "x");
  EXPECT_FALSE(EnsureDataFolder(dir.filePath("file")));
}

TEST(DataFolder, HomeJoinedWithTheProductName) {
  const QByteArray savedHome = qgetenv("HOME");
  const bool hadHome = qEnvironmentVariableIsSet("HOME");

  qputenv("HOME", "/some/home");
  EXPECT_EQ(DataFolder(), QStringLiteral("/some/home/") + QString::fromUtf8(build::ProductName));

  // Unset or empty: the password entry of the real user.
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const QString expected =
      QDir(QFile::decodeName(pw->pw_dir)).filePath(QString::fromUtf8(build::ProductName));
  qputenv("HOME", "");
  EXPECT_EQ(DataFolder(), expected);
  qunsetenv("HOME");
  EXPECT_EQ(DataFolder(), expected);

  if (hadHome)
    qputenv("HOME", savedHome);
  else
    qunsetenv("HOME");
}

// ---- registration secret beside set.dt ----

TEST(RegistrationFile, SecretBelongsToItsId) {
  QTemporaryDir home;
  const QString data = home.filePath(QStringLiteral("Corvane"));  // not there yet
  int made = 0;
  auto generate = [&] { return QStringLiteral("secret-%1").arg(++made); };

  EXPECT_EQ(RegistrationSecretFor(data, QStringLiteral("123456789"), generate), QStringLiteral("secret-1"));
  EXPECT_EQ(Mode(data), 0700u);
  EXPECT_EQ(Mode(data + QStringLiteral("/reg.dt")), 0600u);
  EXPECT_EQ(ReadFile(data + QStringLiteral("/reg.dt")), QByteArray("123456789\nsecret-1\n"));

  // The next start keeps it; a new ID gets a new one.
  EXPECT_EQ(RegistrationSecretFor(data, QStringLiteral("123456789"), generate), QStringLiteral("secret-1"));
  EXPECT_EQ(RegistrationSecretFor(data, QStringLiteral("987654321"), generate), QStringLiteral("secret-2"));
  EXPECT_EQ(LoadRegistration(data)->ID, QStringLiteral("987654321"));

  // A damaged file is not a secret.
  QFile f(data + QStringLiteral("/reg.dt"));
  for (const char* damaged : {"987654321\n", "987654321\nsec ret\n", "987654321\n\n", "\nsecret\n",
                              "987654321\nsecret-2\nmore\n"}) {
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
    f.close();
    EXPECT_FALSE(LoadRegistration(data)) << damaged;
  }
  EXPECT_EQ(RegistrationSecretFor(data, QStringLiteral("987654321"), generate), QStringLiteral("secret-3"));

  // A folder that cannot be made (its parent is a file): no secret at all
  // rather than one that would be lost, and the ID with it, at the next start.
  QFile blocker(home.filePath(QStringLiteral("not-a-folder")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_EQ(RegistrationSecretFor(home.filePath(QStringLiteral("not-a-folder/Corvane")),
                                  QStringLiteral("555555555"), generate),
            QString());
}

// ---- partners that connected before, beside set.dt ----

TEST(KnownPartnersFile, IdsOnlyOneALineInOrder) {
  QTemporaryDir home;
  const QString data = home.filePath(QStringLiteral("Corvane"));  // not there yet
  EXPECT_TRUE(LoadKnownPartners(data).isEmpty());
  ASSERT_TRUE(SaveKnownPartners(data, {QStringLiteral("123456789"), QStringLiteral("1A2B3C4D5E6F")}));
  EXPECT_EQ(Mode(data), 0700u);
  EXPECT_EQ(Mode(data + QStringLiteral("/partners.dt")), 0600u);
  EXPECT_EQ(ReadFile(data + QStringLiteral("/partners.dt")), QByteArray("123456789\n1A2B3C4D5E6F\n"));
  EXPECT_EQ(LoadKnownPartners(data),
            QStringList({QStringLiteral("123456789"), QStringLiteral("1A2B3C4D5E6F")}));
  EXPECT_FALSE(QFile::exists(data + QStringLiteral("/set.dt")));  // the settings file is not touched

  // What cannot be an ID is skipped, the rest kept in order, once each.
  EXPECT_EQ(ParseKnownPartners("1\r\n\n two\n\xff\n2\n1\n" + QByteArray(65, 'A') + "\n3"),
            QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
}
