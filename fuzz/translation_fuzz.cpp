// "transl.dt" as the copy reads it, and the look-ups the window makes with
// the table it gets.

#include "FuzzInput.h"
#include "i18n/TranslationTable.h"
#include "i18n/Translator.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TTranslationTable table = ParseTranslationTable(bytes);
  for (const QStringList& column : table.Columns) FUZZ_CHECK(column.size() == table.RowCount());
  const int rows = table.RowCount();
  TTranslator t(std::move(table));
  const QStringList names = t.LanguageNames();
  FUZZ_CHECK(rows == 0 || names.size() == t.LanguageCount());
  for (int c = 0; c < t.LanguageCount(); ++c) {
    t.SelectLanguage(t.CodeAt(c));
    t.SetCurrentIndex(c);
    t.Lookup(QStringLiteral("Connect..."));
    if (rows > 2) t.Lookup(t.Table().Columns[0][2]);
  }
  t.SetCurrentIndex(-1);
  t.SetCurrentIndex(t.LanguageCount());
  FUZZ_CHECK(t.Lookup(QStringLiteral("not a key \u00EB")) == QStringLiteral("not a key \u00EB") || rows > 0);
  return 0;
}
