#pragma once

// The contacts book "adbook.dt" in the per-user data folder, and the record
// strings its groups and contacts are kept in. No UI; the contacts window
// (ui/contacts) builds on this.
//
// Plain stream (encoding as ScrambledFile.h says), scrambled like "set.dt":
//   format version (int32, written as 1, not checked), book password (string),
//   G (int32), then G times: group record (string), C (int32), C times:
//   contact record (string).
// A record string is "^1" Name "^2" ID "^3" Password "^4" Email "^5" Phone
// "^6" Messenger "^7" Info "^8". Groups carry all seven fields too; only the
// name is used for them.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace corvane::persistence {

inline constexpr char AddressBookFileName[] = "adbook.dt";

// Field numbers of a record, 1 to 7.
enum TRecordField { FieldName = 1, FieldID, FieldPassword, FieldEmail, FieldPhone, FieldMessenger, FieldInfo };
inline constexpr int RecordFieldCount = 7;

// The record of the seven fields in order (fields[0] is the name); missing
// fields are empty.
QString BuildRecord(const QStringList& fields);
// A new item's record: the name and six empty fields.
QString NewRecord(const QString& name);
// Field k: the text between the first "^k" and the first "^k+1"; empty when
// either marker is missing or the second comes before the first.
QString RecordField(const QString& record, int k);
// All seven fields, name first.
QStringList RecordFields(const QString& record);
// A caret followed by a digit 1 to 8: text that would split a record
// wrongly when read back.
bool ContainsRecordMarker(const QString& text);

struct TAddressBookGroup {
  QString Record;
  QStringList Contacts;  // their records, in tree order
  bool operator==(const TAddressBookGroup&) const = default;
};

struct TAddressBook {
  QString Password;  // empty: the book has none
  QList<TAddressBookGroup> Groups;
  bool operator==(const TAddressBook&) const = default;
};

// True when a contact (never a group) stores a partner password.
bool ContactsNeedPassword(const TAddressBook& book);

QByteArray SerializeAddressBook(const TAddressBook& book);

enum class TBookParse {
  Complete,       // everything read
  HeaderDamaged,  // the stream ends before the password: nothing assigned
  BodyDamaged,    // the password was read, the groups were not: Groups left empty
};
// Reads a plain stream. Groups are filled only when the whole tree was read,
// so a damaged file never yields half a book. Bytes after the tree are
// ignored.
TBookParse ParseAddressBook(const QByteArray& plain, TAddressBook& book);

QString AddressBookFilePath(const QString& dataFolder);

}  // namespace corvane::persistence
