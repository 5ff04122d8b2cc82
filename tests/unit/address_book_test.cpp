// The contacts book without a window: record strings, the file "adbook.dt"
// against a hand-built fixture, the password rule, and the ID texts a chosen
// contact hands to the connect dialog.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "persistence/AddressBook.h"
#include "persistence/ScrambledFile.h"
#include "persistence/StreamScrambler.h"
#include "signaling/ConnectFlow.h"

using namespace corvane::persistence;

namespace {

QByteArray Hex(const char* hex) { return QByteArray::fromHex(QByteArray(hex)); }

// Built by hand from the file's description: one group "Fam" with one
// contact "Ä" (ID 123, password x), then a group with an empty name and no
// contacts; book password "pw".
// clang-format off
const QByteArray PlainFixture = Hex(
    "01000000"                                          // format version 1
    "02000000" "7000" "7700"                            // book password "pw"
    "02000000"                                          // 2 groups
    "13000000"                                          // group record, 19 units:
      "5e00" "3100" "4600" "6100" "6d00"                //   ^1 Fam
      "5e00" "3200" "5e00" "3300" "5e00" "3400" "5e00" "3500"
      "5e00" "3600" "5e00" "3700" "5e00" "3800"         //   ^2 ... ^8
    "01000000"                                          // 1 contact
    "15000000"                                          // contact record, 21 units:
      "5e00" "3100" "c400"                              //   ^1 Ä
      "5e00" "3200" "3100" "3200" "3300"                //   ^2 123
      "5e00" "3300" "7800"                              //   ^3 x
      "5e00" "3400" "5e00" "3500" "5e00" "3600" "5e00" "3700" "5e00" "3800"
    "10000000"                                          // group record, 16 units:
      "5e00" "3100" "5e00" "3200" "5e00" "3300" "5e00" "3400"
      "5e00" "3500" "5e00" "3600" "5e00" "3700" "5e00" "3800"
    "00000000");                                        // no contacts
// clang-format on
constexpr int HeaderSize = 4 + 4 + 4;  // version and password

TAddressBook FixtureBook() {
  TAddressBook b;
  b.Password = QStringLiteral("pw");
  b.Groups = {{QStringLiteral("^1Fam^2^3^4^5^6^7^8"), {QStringLiteral("^1\u00c4^2123^3x^4^5^6^7^8")}},
              {QStringLiteral("^1^2^3^4^5^6^7^8"), {}}};
  return b;
}

unsigned Mode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

TEST(RecordString, FieldsTable) {
  const QStringList empty(RecordFieldCount, QString());
  const struct {
    const char* what;
    QString record;
    QStringList fields;
    bool wellFormed;  // BuildRecord gives the record back
  } cases[] = {
      {"no closing marker: the last field is lost", "^1Anna^2123456789^3pw 1^4a@b.example^5+49 30 1^6@anna^7note",
       {"Anna", "123456789", "pw 1", "a@b.example", "+49 30 1", "@anna", ""}, false},
      {"all fields, closed", "^1Anna^2123456789^3pw 1^4a@b.example^5+49 30 1^6@anna^7note^8",
       {"Anna", "123456789", "pw 1", "a@b.example", "+49 30 1", "@anna", "note"}, true},
      {"new group", "^1Group 1^2^3^4^5^6^7^8", {"Group 1", "", "", "", "", "", ""}, true},
      {"all empty", "^1^2^3^4^5^6^7^8", empty, true},
      {"non-ASCII and a surrogate pair", QString::fromUtf8("^1Zoë 😀^2^3пароль^4^5^6^7日本^8"),
       {QString::fromUtf8("Zoë 😀"), "", QString::fromUtf8("пароль"), "", "", "", QString::fromUtf8("日本")}, true},
      {"caret without a digit, ^9 and ^0 are text", "^1a^b^9^0^2^^3x^^4^5^6^7^8",
       {"a^b^9^0", "^", "x^", "", "", "", ""}, true},
      {"empty string", "", empty, false},
      {"written short by another program", "^1Only^2", {"Only", "", "", "", "", "", ""}, false},
      {"markers out of order", "^2x^1y^3", {"", "x^1y", "", "", "", "", ""}, false},
      {"a repeated marker: the first one counts", "^1a^1b^2^3^4^5^6^7^8", {"a^1b", "", "", "", "", "", ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecordFields(c.record), c.fields) << c.what;
    EXPECT_EQ(RecordField(c.record, FieldName), c.fields[0]) << c.what;
    if (c.wellFormed) {
      EXPECT_EQ(BuildRecord(c.fields), c.record) << c.what;
    }
  }
  EXPECT_EQ(NewRecord(QStringLiteral("Contact 2")), QStringLiteral("^1Contact 2^2^3^4^5^6^7^8"));
  EXPECT_EQ(BuildRecord({QStringLiteral("n"), QStringLiteral("1")}), QStringLiteral("^1n^21^3^4^5^6^7^8"));
}

TEST(RecordString, MarkersThatWouldSplitARecord) {
  const struct {
    const char* text;
    bool marker;
  } cases[] = {
      {"^1", true},      {"x^8y", true},   {"^^5", true},  {"a ^ 3", false}, {"^9", false},
      {"^0", false},     {"^", false},     {"x^", false},  {"", false},      {"€^4", true},
      {"^a^b^c", false}, {"５^5", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ContainsRecordMarker(QString::fromUtf8(c.text)), c.marker) << c.text;
}

TEST(AddressBookFile, SerializeMatchesTheHandBuiltFixture) {
  EXPECT_EQ(SerializeAddressBook(FixtureBook()).toHex(), PlainFixture.toHex());
  TAddressBook empty;
  EXPECT_EQ(SerializeAddressBook(empty).toHex(), QByteArray("010000000000000000000000"));
}

TEST(AddressBookFile, ParseReadsTheFixtureAndIgnoresWhatFollows) {
  for (const QByteArray& plain : {PlainFixture, PlainFixture + Hex("0300000041004200")}) {
    TAddressBook b;
    ASSERT_EQ(ParseAddressBook(plain, b), TBookParse::Complete);
    EXPECT_EQ(b, FixtureBook());
  }
  // The version is not checked; negative counts read as none.
  QByteArray other = PlainFixture;
  other.replace(0, 4, Hex("07000000"));
  TAddressBook b;
  ASSERT_EQ(ParseAddressBook(other, b), TBookParse::Complete);
  EXPECT_EQ(b, FixtureBook());
  ASSERT_EQ(ParseAddressBook(Hex("01000000" "00000000" "feffffff"), b), TBookParse::Complete);
  EXPECT_EQ(b, TAddressBook{});
}

TEST(AddressBookFile, ACutStreamNeverGivesHalfABook) {
  for (int cut = 0; cut < PlainFixture.size(); ++cut) {
    TAddressBook b;
    b.Password = QStringLiteral("before");
    b.Groups = {{QStringLiteral("^1old^2^3^4^5^6^7^8"), {}}};
    const TBookParse r = ParseAddressBook(PlainFixture.left(cut), b);
    if (cut < HeaderSize) {
      EXPECT_EQ(r, TBookParse::HeaderDamaged) << cut;
      EXPECT_EQ(b.Password, QStringLiteral("before")) << cut;
      EXPECT_EQ(b.Groups.size(), 1) << cut;
    } else {
      EXPECT_EQ(r, TBookParse::BodyDamaged) << cut;
      EXPECT_EQ(b.Password, QStringLiteral("pw")) << cut;
      EXPECT_TRUE(b.Groups.isEmpty()) << cut;
    }
  }
  // A huge count ends with the stream, not in memory.
  TAddressBook b;
  EXPECT_EQ(ParseAddressBook(Hex("01000000" "00000000" "ffffff7f" "00000000" "00000000"), b),
            TBookParse::BodyDamaged);
}

TEST(AddressBookFile, WrittenScrambledOwnerOnlyAndReadBack) {
  QTemporaryDir dir;
  const QString path = AddressBookFilePath(dir.path());
  EXPECT_TRUE(path.endsWith(QStringLiteral("/adbook.dt")));
  EXPECT_EQ(ReadScrambledFile(path).Status, TFileRead::Missing);

  ASSERT_TRUE(WriteScrambledFile(dir.path(), QStringLiteral("adbook.dt"), PlainFixture));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray file = f.readAll();
  // The same envelope as the settings file: enciphered, then complemented.
  QByteArray expected(PlainFixture.size(), '\0');
  EncryptBuffer(PlainFixture.constData(), PlainFixture.size(), expected.data(), expected.size());
  InvertStream(expected);
  EXPECT_EQ(file, expected);
  EXPECT_EQ(Mode(path), 0600u);
  const TFileRead back = ReadScrambledFile(path);
  ASSERT_EQ(back.Status, TFileRead::Ok);
  EXPECT_EQ(back.Plain, PlainFixture);

  // No temporary file is left behind; a failed write reports why.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("adbook.dt")});
  QString error;
  EXPECT_FALSE(WriteScrambledFile(dir.filePath("missing"), QStringLiteral("adbook.dt"), PlainFixture, &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(AddressBookPassword, OnlyAContactsPasswordMakesItNecessary) {
  const auto book = [](QList<TAddressBookGroup> groups) {
    TAddressBook b;
    b.Groups = std::move(groups);
    return b;
  };
  EXPECT_FALSE(ContactsNeedPassword(book({})));
  EXPECT_FALSE(ContactsNeedPassword(book({{"^1G^2^3secret^4^5^6^7^8", {}}})));  // a group's fields are never examined
  EXPECT_FALSE(ContactsNeedPassword(book({{"^1G^2^3^4^5^6^7^8", {"^1A^2123^3^4^5^6^7^8"}}})));
  EXPECT_TRUE(ContactsNeedPassword(book({{"^1G^2^3^4^5^6^7^8", {"^1A^2123^3^4^5^6^7^8"}},
                                         {"^1H^2^3^4^5^6^7^8", {"^1B^2456^3 ^4^5^6^7^8"}}})));
}

TEST(ContactHandOver, IdTextsForTheConnectDialog) {
  using namespace corvane::signaling;
  const struct {
    QString name, id, fromMainWindow, fromConnectDialog;
  } cases[] = {
      {"Anna", "123456789", "Anna (123456789)", "Anna(123456789)"},
      {"", "123456789", "123456789", "123456789"},
      {"   ", "1A2B", "1A2B", "1A2B"},
      {" Bo ", "42", " Bo  (42)", " Bo (42)"},  // the name as it is stored
      {QString::fromUtf8("Zoë"), "987654321", QString::fromUtf8("Zoë (987654321)"),
       QString::fromUtf8("Zoë(987654321)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContactIdForMainWindow(c.name, c.id), c.fromMainWindow) << c.name.toStdString();
    EXPECT_EQ(ContactIdForConnectDialog(c.name, c.id), c.fromConnectDialog) << c.name.toStdString();
    // Either way the connect dialog finds the ID in it.
    EXPECT_EQ(ExtractID(c.fromMainWindow), c.id);
    EXPECT_EQ(ExtractID(c.fromConnectDialog), c.id);
  }
}
