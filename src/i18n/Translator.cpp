#include "i18n/Translator.h"

#include <QFile>
#include <utility>

namespace corvane {

TTranslator::TTranslator(TTranslationTable table) { SetTable(std::move(table)); }

void TTranslator::SetTable(TTranslationTable table) {
  FTable = std::move(table);
  FCurrentIndex = 0;
  FFirstRowOfKey.clear();
  if (FTable.IsEmpty()) return;
  const QStringList& keys = FTable.Columns.front();
  // Inserting from the last row up lets the first of duplicate keys win.
  for (int r = static_cast<int>(keys.size()) - 1; r >= 0; --r) FFirstRowOfKey.insert(keys[r], r);
}

QString TTranslator::Cell(int column, int row) const {
  if (column < 0 || column >= FTable.LanguageCount() || row < 0 || row >= FTable.RowCount()) return {};
  return FTable.Columns[static_cast<size_t>(column)][row];
}

QString TTranslator::Lookup(const QString& english) const {
  const auto it = FFirstRowOfKey.constFind(english);
  if (it == FFirstRowOfKey.cend()) return english;
  const QString cell = Cell(FCurrentIndex, it.value());
  return cell.isEmpty() ? english : cell;
}

bool TTranslator::SelectLanguage(const QString& code) {
  for (int c = 0; c < FTable.LanguageCount(); ++c) {
    if (FTable.RowCount() > 1 && Cell(c, 1).compare(code, Qt::CaseInsensitive) == 0) {
      FCurrentIndex = c;
      return true;
    }
  }
  return false;
}

QStringList TTranslator::LanguageNames() const {
  QStringList names;
  for (int c = 0; c < FTable.LanguageCount(); ++c) names.append(Cell(c, 0));
  return names;
}

QString TTranslator::CodeAt(int index) const { return Cell(index, 1); }

void TTranslator::SetCurrentIndex(int index) {
  if (index >= 0 && index < FTable.LanguageCount()) FCurrentIndex = index;
}

bool LoadTranslationFile(const QString& path, TTranslator& translator) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    translator.SetTable({});
    return false;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    translator.SetTable({});
    return false;
  }
  translator.SetTable(ParseTranslationTable(bytes));
  return true;
}

}  // namespace corvane
