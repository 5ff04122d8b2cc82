#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "core/Translator.h"
#include "i18n/TranslationTable.h"

namespace corvane {

// Shown when "transl.dt" cannot be read. Deliberately not translated: there
// is no table to translate it with.
inline constexpr const char* TranslationFileErrorText = "Error. Unable to load translation file.";

// The loaded translation table and the language the user chose. Main thread
// only. Handed to AppState::Translator once loaded.
class TTranslator : public ITranslator {
 public:
  TTranslator() = default;
  explicit TTranslator(TTranslationTable table);

  // Replaces the table; the current language goes back to column 0.
  void SetTable(TTranslationTable table);
  const TTranslationTable& Table() const { return FTable; }

  // The text of the current language for an English text. The first row whose
  // column 0 equals the text exactly wins (the name and code rows included);
  // no such row or an empty cell gives the English text back.
  QString Lookup(const QString& english) const override;

  // Case-insensitive search of the codes row. Found: that column becomes the
  // current language and true is returned. Not found: nothing changes.
  bool SelectLanguage(const QString& code);

  // Row 0, in column order: the items of the Language menu.
  QStringList LanguageNames() const;
  // Row 1 of a column (what is stored as LanguageCode); empty when out of range.
  QString CodeAt(int index) const;
  int LanguageCount() const { return FTable.LanguageCount(); }

  int CurrentIndex() const { return FCurrentIndex; }
  // Ignored when there is no such column.
  void SetCurrentIndex(int index);

 private:
  QString Cell(int column, int row) const;

  TTranslationTable FTable;
  QHash<QString, int> FFirstRowOfKey;
  int FCurrentIndex = 0;
};

// Reads "transl.dt" into the translator. False when the file cannot be read;
// the translator then holds an empty table (every text stays English).
bool LoadTranslationFile(const QString& path, TTranslator& translator);

}  // namespace corvane
