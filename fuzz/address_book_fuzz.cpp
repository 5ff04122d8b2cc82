// "adbook.dt" as the contacts window reads it: the file's bytes
// unscrambled, then parsed; and the plain stream parsed directly. A book
// that reads completely writes back to a stream that reads the same, and
// its records give their fields.

#include "FuzzInput.h"
#include "persistence/AddressBook.h"
#include "persistence/StreamScrambler.h"

using namespace corvane::persistence;

namespace {
void ParseAndRewrite(const QByteArray& plain) {
  TAddressBook book;
  if (ParseAddressBook(plain, book) != TBookParse::Complete) {
    FUZZ_CHECK(book.Groups.isEmpty());
    return;
  }
  for (const TAddressBookGroup& g : book.Groups) {
    FUZZ_CHECK(RecordFields(g.Record).size() == RecordFieldCount);
    for (const QString& c : g.Contacts) RecordFields(c);
  }
  ContactsNeedPassword(book);
  TAddressBook again;
  FUZZ_CHECK(ParseAddressBook(SerializeAddressBook(book), again) == TBookParse::Complete);
  FUZZ_CHECK(again == book);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  ParseAndRewrite(bytes);
  ParseAndRewrite(UnscrambleFromFile(bytes));
  return 0;
}
