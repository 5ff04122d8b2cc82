// "transl.dt" as the copy reads it, and the look-ups the window makes with
// the table it gets, each checked against what the file format says.

#include <algorithm>

#include "FuzzInput.h"
#include "i18n/TranslationTable.h"
#include "i18n/Translator.h"

using namespace corvane;

namespace {

// The first row whose key (column 0) is `english`, or -1.
int FirstRowOf(const TTranslationTable& table, const QString& english) {
  if (table.IsEmpty()) return -1;
  const qsizetype r = table.Columns.front().indexOf(english);
  return r < 0 ? -1 : static_cast<int>(r);
}

// What a look-up must give in language `column`.
QString Expected(const TTranslationTable& table, int column, const QString& english) {
  const int row = FirstRowOf(table, english);
  if (row < 0) return english;
  const QString& cell = table.Columns[static_cast<size_t>(column)][row];
  return cell.isEmpty() ? english : cell;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TTranslationTable table = ParseTranslationTable(bytes);
  const int rows = table.RowCount();
  const int languages = table.LanguageCount();
  for (const QStringList& column : table.Columns) FUZZ_CHECK(column.size() == rows);

  // A table is the lines after the count, N to a row, whole rows only.
  const QStringList lines = SplitLines(DecodeTextFile(bytes));
  if (rows > 0) {
    FUZZ_CHECK(lines.front().trimmed().toULongLong() == static_cast<qulonglong>(languages));
    FUZZ_CHECK(rows == (lines.size() - 1) / languages);
    for (int r = 0; r < std::min(rows, 64); ++r)
      for (int c = 0; c < languages; ++c)
        FUZZ_CHECK(table.Columns[static_cast<size_t>(c)][r] == lines[1 + r * languages + c]);
  } else {
    FUZZ_CHECK(languages == 0);
  }

  const TTranslationTable kept = table;
  TTranslator t(std::move(table));
  FUZZ_CHECK(t.LanguageCount() == languages && t.CurrentIndex() == 0);
  const QStringList names = t.LanguageNames();
  FUZZ_CHECK(names.size() == languages);
  for (int c = 0; c < languages; ++c) FUZZ_CHECK(names[c] == kept.Columns[static_cast<size_t>(c)][0]);

  const QString stranger = QStringLiteral("not a key \u00EB");
  for (int c = 0; c < std::min(languages, 16); ++c) {
    // A code selects the first column that has it, in any letter case.
    const QString code = t.CodeAt(c);
    FUZZ_CHECK(code == (rows > 1 ? kept.Columns[static_cast<size_t>(c)][1] : QString()));
    if (rows > 1) {
      const QString asked = (c % 2 == 0) ? code.toUpper() : code.toLower();
      const bool same = asked.compare(code, Qt::CaseInsensitive) == 0;
      FUZZ_CHECK(t.SelectLanguage(asked) || !same);
      if (same) {
        FUZZ_CHECK(t.CurrentIndex() <= c);
        for (int before = 0; before < t.CurrentIndex(); ++before)
          FUZZ_CHECK(t.CodeAt(before).compare(asked, Qt::CaseInsensitive) != 0);
      }
    }
    // A look-up gives the first row's cell, or the English text when the
    // cell is empty or no row has it.
    t.SetCurrentIndex(c);
    FUZZ_CHECK(t.CurrentIndex() == c);
    FUZZ_CHECK(t.Lookup(stranger) == Expected(kept, c, stranger));
    FUZZ_CHECK(t.Lookup(QStringLiteral("Connect...")) == Expected(kept, c, QStringLiteral("Connect...")));
    for (int r = 0; r < std::min(rows, 32); ++r) {
      const QString& key = kept.Columns[0][r];
      FUZZ_CHECK(t.Lookup(key) == Expected(kept, c, key));
    }
  }
  // An index out of range changes nothing; an unknown code neither.
  const int current = t.CurrentIndex();
  t.SetCurrentIndex(-1);
  t.SetCurrentIndex(languages);
  FUZZ_CHECK(t.CurrentIndex() == current);
  FUZZ_CHECK(t.Lookup(stranger) == Expected(kept, current, stranger));
  bool known = false;
  for (int c = 0; c < languages && rows > 1; ++c)
    known = known || t.CodeAt(c).compare(stranger, Qt::CaseInsensitive) == 0;
  FUZZ_CHECK(t.SelectLanguage(stranger) == known);
  FUZZ_CHECK(known || t.CurrentIndex() == current);
  return 0;
}
