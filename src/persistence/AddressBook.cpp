#include "persistence/AddressBook.h"

#include <QDir>

#include "persistence/ScrambledFile.h"

namespace corvane::persistence {

namespace {

constexpr qint32 FormatVersion = 1;

QString Marker(int k) { return QLatin1Char('^') + QString::number(k); }

}  // namespace

QString BuildRecord(const QStringList& fields) {
  QString record;
  for (int k = 1; k <= RecordFieldCount; ++k) {
    record += Marker(k);
    if (k <= fields.size()) record += fields[k - 1];
  }
  return record + Marker(RecordFieldCount + 1);
}

QString NewRecord(const QString& name) { return BuildRecord({name}); }

QString RecordField(const QString& record, int k) {
  const qsizetype start = record.indexOf(Marker(k));
  const qsizetype end = record.indexOf(Marker(k + 1));
  if (start < 0 || end < start + 2) return {};
  return record.mid(start + 2, end - start - 2);
}

QStringList RecordFields(const QString& record) {
  QStringList fields;
  for (int k = 1; k <= RecordFieldCount; ++k) fields << RecordField(record, k);
  return fields;
}

bool ContainsRecordMarker(const QString& text) {
  for (qsizetype i = text.indexOf(QLatin1Char('^')); i >= 0 && i + 1 < text.size();
       i = text.indexOf(QLatin1Char('^'), i + 1)) {
    const QChar next = text[i + 1];
    if (next >= QLatin1Char('1') && next <= QLatin1Char('8')) return true;
  }
  return false;
}

bool ContactsNeedPassword(const TAddressBook& book) {
  for (const TAddressBookGroup& g : book.Groups)
    for (const QString& contact : g.Contacts)
      if (!RecordField(contact, FieldPassword).isEmpty()) return true;
  return false;
}

QByteArray SerializeAddressBook(const TAddressBook& book) {
  TStreamWriter w;
  w.Int32(FormatVersion);
  w.String(book.Password);
  w.Int32(static_cast<qint32>(book.Groups.size()));
  for (const TAddressBookGroup& g : book.Groups) {
    w.String(g.Record);
    w.Int32(static_cast<qint32>(g.Contacts.size()));
    for (const QString& contact : g.Contacts) w.String(contact);
  }
  return w.Take();
}

TBookParse ParseAddressBook(const QByteArray& plain, TAddressBook& book) {
  TStreamReader r(plain);
  qint32 version = 0;
  QString password;
  if (!r.Int32(version) || !r.String(password)) return TBookParse::HeaderDamaged;
  book.Password = password;
  book.Groups.clear();

  // Every group and contact takes at least four bytes, so a huge count ends
  // at the end of the stream rather than in memory.
  QList<TAddressBookGroup> groups;
  qint32 groupCount = 0;
  if (!r.Int32(groupCount)) return TBookParse::BodyDamaged;
  for (qint32 i = 0; i < groupCount; ++i) {
    TAddressBookGroup g;
    qint32 contactCount = 0;
    if (!r.String(g.Record) || !r.Int32(contactCount)) return TBookParse::BodyDamaged;
    for (qint32 j = 0; j < contactCount; ++j) {
      QString contact;
      if (!r.String(contact)) return TBookParse::BodyDamaged;
      g.Contacts << contact;
    }
    groups << g;
  }
  book.Groups = std::move(groups);
  return TBookParse::Complete;
}

QString AddressBookFilePath(const QString& dataFolder) {
  return QDir(dataFolder).filePath(QString::fromLatin1(AddressBookFileName));
}

}  // namespace corvane::persistence
