#pragma once

#include "core/TextLines.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace corvane {

// The translation table of "transl.dt": Columns[c][r] is the cell of
// language c in row r. Row 0 holds the language names, row 1 the language
// codes, rows 2 and on one English text (column 0) with its translations.
// Every column has the same number of rows.
struct TTranslationTable {
  std::vector<QStringList> Columns;

  int LanguageCount() const { return static_cast<int>(Columns.size()); }
  int RowCount() const { return Columns.empty() ? 0 : static_cast<int>(Columns.front().size()); }
  bool IsEmpty() const { return RowCount() == 0; }
};

// Decodes a text file: a UTF-8, UTF-16 LE or UTF-16 BE byte-order mark
// selects the encoding, otherwise UTF-8.
QString DecodeTextFile(const QByteArray& bytes);

// Parses the bytes of "transl.dt". Line 0 is the number N of languages; the
// lines after it are the table, N consecutive lines per row; lines left over
// after the last whole row are ignored.
// A first line that is not a whole number >= 0 (blanks around it allowed),
// N = 0, or fewer than N table lines give an empty table: the application
// then simply stays in English.
TTranslationTable ParseTranslationTable(const QByteArray& bytes);

}  // namespace corvane
