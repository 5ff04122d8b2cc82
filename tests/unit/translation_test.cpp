#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/AppState.h"
#include "i18n/Format.h"
#include "i18n/TranslationTable.h"
#include "i18n/Translator.h"

using namespace corvane;

namespace {

QByteArray Utf16(const QString& text, bool bigEndian) {
  QByteArray out = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
  for (const QChar c : text) {
    const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode() & 0xFF);
    out.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
  }
  return out;
}

// Three languages; rows: names, codes, two texts. Spanish has no "Connect...".
const char* const kTable =
    "3\n"
    "English\nDeutsch\nEspañol\n"
    "en\nde\nes\n"
    "Connect...\nVerbinden...\n\n"
    "Settings\nEinstellungen\nConfiguración\n";

TTranslator Loaded(const QByteArray& bytes) { return TTranslator(ParseTranslationTable(bytes)); }

}  // namespace

TEST(TranslationTable, ShapeFollowsFirstLineAndIgnoresLeftoverLines) {
  QByteArray bytes = "3\n";
  for (int i = 0; i < 12; ++i) bytes += "cell" + QByteArray::number(i) + "\n";
  bytes += "leftover\n";  // the 14th line
  const TTranslationTable table = ParseTranslationTable(bytes);
  ASSERT_EQ(table.LanguageCount(), 3);
  ASSERT_EQ(table.RowCount(), 4);
  // Cell (c, r) is line 1 + r*N + c.
  EXPECT_EQ(table.Columns[0][0], "cell0");
  EXPECT_EQ(table.Columns[2][0], "cell2");
  EXPECT_EQ(table.Columns[1][3], "cell10");
  EXPECT_EQ(table.Columns[2][3], "cell11");
}

TEST(TranslationTable, FirstLineThatIsNoWholeNumberGivesEmptyTable) {
  // "5": fewer table lines than languages, so not even one whole row.
  for (const char* first : {"", "x", "-1", "+2", "2.0", "2x", "0", "99999999999999999999999", "5"}) {
    SCOPED_TRACE(first);
    const QByteArray bytes = QByteArray(first) + "\nA\nB\nC\nD\n";
    EXPECT_TRUE(ParseTranslationTable(bytes).IsEmpty());
    TTranslator t = Loaded(bytes);
    EXPECT_EQ(t.Lookup("A"), "A");
    EXPECT_TRUE(t.LanguageNames().isEmpty());
  }
  EXPECT_TRUE(ParseTranslationTable("").IsEmpty());
  EXPECT_EQ(ParseTranslationTable(" 2 \nA\nB\n").LanguageCount(), 2);
}

TEST(TranslationTable, EncodingsAndLineEnds) {
  const QString text = QString::fromUtf8("2\nEnglish\nFrançais\nen\nfr\n");
  struct Case {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"plain UTF-8", text.toUtf8()},
      {"UTF-8 BOM", "\xEF\xBB\xBF" + text.toUtf8()},
      {"UTF-16 LE", Utf16(text, false)},
      {"UTF-16 BE", Utf16(text, true)},
      {"CR LF", QString(text).replace("\n", "\r\n").toUtf8()},
      {"CR", QString(text).replace("\n", "\r").toUtf8()},
      {"mixed, no final break", QByteArray("2\r\nEnglish\rFran\xC3\xA7"
                                           "ais\nen\r\nfr")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TTranslationTable table = ParseTranslationTable(c.bytes);
    ASSERT_EQ(table.LanguageCount(), 2);
    ASSERT_EQ(table.RowCount(), 2);
    EXPECT_EQ(table.Columns[1][0], QString::fromUtf8("Français"));  // no BOM or CR left in a cell
    EXPECT_EQ(table.Columns[0][0], "English");
    EXPECT_EQ(table.Columns[1][1], "fr");
  }
  // An empty line is a cell, not a separator to skip.
  EXPECT_EQ(SplitLines("a\r\n\r\nb"), (QStringList{"a", "", "b"}));
}

TEST(Translator, LookupAndLanguageSelection) {
  TTranslator t = Loaded(kTable);
  EXPECT_EQ(t.LanguageNames(), (QStringList{"English", "Deutsch", QString::fromUtf8("Español")}));
  EXPECT_EQ(t.CurrentIndex(), 0);
  EXPECT_EQ(t.Lookup("Settings"), "Settings");

  EXPECT_TRUE(t.SelectLanguage("ES"));
  EXPECT_EQ(t.CurrentIndex(), 2);
  EXPECT_EQ(t.CodeAt(2), "es");
  EXPECT_EQ(t.Lookup("Settings"), QString::fromUtf8("Configuración"));
  EXPECT_EQ(t.Lookup("Connect..."), "Connect...");  // empty cell
  EXPECT_EQ(t.Lookup("settings"), "settings");      // case counts
  EXPECT_EQ(t.Lookup("Settings "), "Settings ");    // and blanks
  EXPECT_EQ(t.Lookup("Not in the table"), "Not in the table");

  // An unknown code leaves the choice alone.
  EXPECT_FALSE(t.SelectLanguage("pt"));
  EXPECT_EQ(t.CurrentIndex(), 2);
  TTranslator fresh = Loaded(kTable);
  EXPECT_FALSE(fresh.SelectLanguage("pt"));
  EXPECT_EQ(fresh.CurrentIndex(), 0);

  t.SetCurrentIndex(1);
  EXPECT_EQ(t.Lookup("Connect..."), "Verbinden...");
  t.SetCurrentIndex(3);  // no such column
  EXPECT_EQ(t.CurrentIndex(), 1);
  EXPECT_EQ(t.CodeAt(7), "");
}

TEST(Translator, DuplicateKeyFirstRowWins) {
  TTranslator t = Loaded("2\nEnglish\nDeutsch\nen\nde\nOK\nErstes\nOK\nZweites\n");
  t.SetCurrentIndex(1);
  EXPECT_EQ(t.Lookup("OK"), "Erstes");
}

TEST(Translator, AppStateTranslatesUntilStopping) {
  TTranslator t = Loaded(kTable);
  t.SelectLanguage("de");
  AppState state;
  EXPECT_EQ(state.Translate("Settings"), "Settings");  // no table yet
  state.Translator = &t;
  EXPECT_EQ(state.Translate("Settings"), "Einstellungen");
  state.IsStopping = true;
  EXPECT_EQ(state.Translate("Settings"), "Settings");
}

TEST(Translator, LoadTranslationFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TTranslator t = Loaded(kTable);
  t.SetCurrentIndex(1);
  EXPECT_FALSE(LoadTranslationFile(dir.filePath("missing.dt"), t));
  EXPECT_EQ(t.LanguageCount(), 0);
  EXPECT_EQ(t.Lookup("Settings"), "Settings");

  QFile file(dir.filePath("transl.dt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kTable);
  file.close();
  EXPECT_TRUE(LoadTranslationFile(file.fileName(), t));
  EXPECT_EQ(t.LanguageCount(), 3);
}

TEST(Format, FillsPlaceholdersInOrder) {
  EXPECT_EQ(FormatS("Welcome to %s!", QString("Corvane")), "Welcome to Corvane!");
  EXPECT_EQ(FormatS("%s of %d (%s)", "a", 7, QString("b")), "a of 7 (b)");
  EXPECT_EQ(FormatS("100%% of %s", "x"), "100% of x");
  // A value that looks like a placeholder is inserted as it is.
  EXPECT_EQ(FormatS("%s and %s", "%s", "two"), "%s and two");
  // Missing values leave the placeholder visible instead of failing.
  EXPECT_EQ(FormatS("%s and %s", "one"), "one and %s");
  EXPECT_EQ(FormatS("ends with %"), "ends with %");
}

// The table shipped beside the executable: every language keeps the English
// placeholders, and menu texts keep the ellipsis convention.
TEST(ShippedTable, EveryTranslationKeepsPlaceholders) {
  QFile file(CORVANE_BINARY_DIR "/bin/transl.dt");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "build the corvane_transl target first";
  const QByteArray bytes = file.readAll();
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  TTranslator t(ParseTranslationTable(bytes));
  const TTranslationTable& table = t.Table();
  ASSERT_GE(table.LanguageCount(), 4);
  ASSERT_GT(table.RowCount(), 100);
  EXPECT_EQ(t.LanguageNames().mid(0, 4),
            (QStringList{"English", "Deutsch", QString::fromUtf8("Español"), QString::fromUtf8("Français")}));
  EXPECT_TRUE(t.SelectLanguage("fr"));

  static const QRegularExpression placeholder("%[sd]");
  auto placeholders = [](const QString& s) {
    QStringList found;
    for (const auto& m : placeholder.globalMatch(s)) found.append(m.captured());
    return found;
  };
  for (int r = 2; r < table.RowCount(); ++r) {
    const QString& english = table.Columns[0][r];
    for (int c = 1; c < table.LanguageCount(); ++c) {
      const QString& cell = table.Columns[c][r];
      if (cell.isEmpty()) continue;
      EXPECT_EQ(placeholders(cell), placeholders(english)) << english.toStdString() << " / " << c;
      EXPECT_EQ(cell.endsWith("..."), english.endsWith("...")) << english.toStdString() << " / " << c;
    }
  }
  // Texts the application relies on are present and translated.
  t.SelectLanguage("de");
  for (const char* key : {"Set Password", "Connect...", "Connections: %s", "The white list cannot be empty.",
                          "Do not show this message again", "Please contact developers"}) {
    EXPECT_NE(t.Lookup(key), key) << key;
  }
  EXPECT_EQ(t.Lookup(TranslationFileErrorText), TranslationFileErrorText);
}

// The generator of transl.dt refuses a TSV that would ship a broken table,
// and writes nothing in that case.
TEST(ShippedTable, GeneratorRefusesMalformedTsv) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto run = [&](const QByteArray& tsv) {
    QFile in(dir.filePath("t.tsv"));
    EXPECT_TRUE(in.open(QIODevice::WriteOnly));
    in.write(tsv);
    in.close();
    QFile::remove(dir.filePath("out.dt"));
    QProcess p;
    p.start("python3", {CORVANE_SOURCE_DIR "/scripts/make-transl.py", in.fileName(), dir.filePath("out.dt")});
    EXPECT_TRUE(p.waitForFinished(60000));
    const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    EXPECT_EQ(ok, QFile::exists(dir.filePath("out.dt")));
    return ok;
  };
  const QByteArray head = "# comment\nEnglish\tDeutsch\nen\tde\n";
  ASSERT_TRUE(run(head + "Welcome to %s!\tWillkommen bei %s!\nSettings\t\n"));
  QFile out(dir.filePath("out.dt"));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll(),
            "\xEF\xBB\xBF"
            "2\r\nEnglish\r\nDeutsch\r\nen\r\nde\r\nWelcome to %s!\r\nWillkommen bei %s!\r\n"
            "Settings\r\n\r\n");

  struct Case {
    const char* name;
    QByteArray rows;
  } refused[] = {
      {"too few cells", "Settings\n"},
      {"too many cells", "Settings\tEinstellungen\tx\n"},
      {"line break in a cell", "Settings\tEin\rstellungen\n"},
      {"placeholder lost", "Welcome to %s!\tWillkommen!\n"},
      {"placeholder changed", "Connections: %s\tVerbindungen: %d\n"},
      {"placeholder added", "Settings\tEinstellungen %s\n"},
      {"duplicate key", "OK\tOK\nOK\tJa\n"},
      {"ellipsis added to a menu text", "Set Password\tPasswort festlegen...\n"},
      {"blank around a cell", "Settings\tEinstellungen \n"},
  };
  for (const Case& c : refused) EXPECT_FALSE(run(head + c.rows)) << c.name;
  EXPECT_FALSE(run("English\tDeutsch\nen\n")) << "codes row too short";
}
