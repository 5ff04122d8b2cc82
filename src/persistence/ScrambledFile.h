#pragma once

// What the settings file and the contacts book have in common: the field
// encoding of their plain streams, and reading and writing a whole file that
// holds such a stream scrambled (StreamScrambler.h).
//
// Encoding, all integers little-endian: an int32 is four bytes; a flag is one
// byte (non-zero reads true); a string is an int32 count of UTF-16 code units
// (0 or less: empty, nothing follows) and that many UTF-16LE units.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace corvane::persistence {

class TStreamWriter {
 public:
  void Int32(qint32 v);
  void Flag(bool v);
  void String(const QString& s);
  void Zeros(int n);
  QByteArray Take() { return std::move(FOut); }

 private:
  QByteArray FOut;
};

// Every read checks the bytes that are left, so a corrupt count can neither
// overrun the buffer nor allocate more than the stream holds. A failed read
// leaves its target as it was.
class TStreamReader {
 public:
  explicit TStreamReader(const QByteArray& in) : FIn(in) {}

  bool Int32(qint32& v);
  bool Flag(bool& v);
  bool String(QString& s);
  bool Skip(qsizetype n);

 private:
  qsizetype Left() const { return FIn.size() - FPos; }
  quint32 Byte(qsizetype offset) const { return static_cast<quint8>(FIn.at(FPos + offset)); }
  const QByteArray& FIn;
  qsizetype FPos = 0;
};

struct TFileRead {
  enum { Ok, Missing, Failed } Status = Missing;
  QByteArray Plain;  // the unscrambled stream (Ok)
  QString Error;     // why it could not be read (Failed)
};

// Reads the whole file at `path` and unscrambles it.
TFileRead ReadScrambledFile(const QString& path);

// Scrambles `plain` and puts it in place of folder/fileName with
// WriteFileAtomically: mode 0600, since both files hold passwords that are
// only scrambled. Does not create the folder. On failure returns false and,
// when `error` is given, the system's reason.
bool WriteScrambledFile(const QString& folder, const QString& fileName, const QByteArray& plain,
                        QString* error = nullptr);

}  // namespace corvane::persistence
