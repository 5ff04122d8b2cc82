#include "persistence/ScrambledFile.h"

#include <QFile>
#include <QtEndian>

#include "persistence/AtomicFile.h"
#include "persistence/StreamScrambler.h"

namespace corvane::persistence {

void TStreamWriter::Int32(qint32 v) {
  char b[4];
  qToLittleEndian(v, b);
  FOut.append(b, 4);
}

void TStreamWriter::Flag(bool v) { FOut.append(v ? '\1' : '\0'); }

void TStreamWriter::String(const QString& s) {
  Int32(static_cast<qint32>(s.size()));
  for (QChar c : s) {
    char b[2];
    qToLittleEndian(c.unicode(), b);
    FOut.append(b, 2);
  }
}

void TStreamWriter::Zeros(int n) { FOut.append(n, '\0'); }

bool TStreamReader::Int32(qint32& v) {
  if (Left() < 4) return false;
  v = static_cast<qint32>(Byte(0) | Byte(1) << 8 | Byte(2) << 16 | Byte(3) << 24);
  FPos += 4;
  return true;
}

bool TStreamReader::Flag(bool& v) {
  if (Left() < 1) return false;
  v = FIn[FPos++] != 0;
  return true;
}

bool TStreamReader::String(QString& s) {
  qint32 count = 0;
  if (!Int32(count)) return false;
  if (count <= 0) {
    s.clear();
    return true;
  }
  if (qint64(count) * 2 > Left()) return false;
  QString r(count, Qt::Uninitialized);
  for (qint32 i = 0; i < count; ++i, FPos += 2) r[i] = QChar(static_cast<char16_t>(Byte(0) | Byte(1) << 8));
  s = std::move(r);
  return true;
}

bool TStreamReader::Skip(qsizetype n) {
  if (Left() < n) return false;
  FPos += n;
  return true;
}

TFileRead ReadScrambledFile(const QString& path) {
  TFileRead r;
  QFile f(path);
  if (!f.exists()) return r;
  r.Status = TFileRead::Failed;
  if (!f.open(QIODevice::ReadOnly)) {
    r.Error = f.errorString();
    return r;
  }
  const QByteArray file = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    r.Error = f.errorString();
    return r;
  }
  r.Status = TFileRead::Ok;
  r.Plain = UnscrambleFromFile(file);
  return r;
}

bool WriteScrambledFile(const QString& folder, const QString& fileName, const QByteArray& plain,
                        QString* error) {
  return WriteFileAtomically(folder, fileName, ScrambleForFile(plain), error);
}

}  // namespace corvane::persistence
