#include "persistence/StreamScrambler.h"

#include <corvane/BuildConfig.h>

namespace corvane::persistence {

namespace {

bool Process(bool encipher, const char* source, qsizetype sourceLength, char* destination,
             qsizetype destinationLength, const TScramblerKey& key) {
  if (sourceLength != destinationLength || sourceLength < 0) return false;
  quint16 k = key.StartKey;
  for (qsizetype i = 0; i < sourceLength; ++i) {
    const quint8 in = static_cast<quint8>(source[i]);
    const quint8 out = in ^ static_cast<quint8>(k >> 8);
    destination[i] = static_cast<char>(out);
    const quint8 plain = encipher ? in : out;
    const quint32 t = (plain + (k & 0xFFu)) & 0xFFu;
    k = static_cast<quint16>(t * key.Multiplier + key.Increment);
  }
  return true;
}

}  // namespace

TScramblerKey BuildScramblerKey() {
  return {build::ScramblerMultiplier, build::ScramblerIncrement, build::ScramblerStartKey};
}

bool EncryptBuffer(const char* source, qsizetype sourceLength, char* destination, qsizetype destinationLength,
                   const TScramblerKey& key) {
  return Process(true, source, sourceLength, destination, destinationLength, key);
}

bool DecryptBuffer(const char* source, qsizetype sourceLength, char* destination, qsizetype destinationLength,
                   const TScramblerKey& key) {
  return Process(false, source, sourceLength, destination, destinationLength, key);
}

bool EncryptBuffer(const char* source, qsizetype sourceLength, char* destination,
                   qsizetype destinationLength) {
  return EncryptBuffer(source, sourceLength, destination, destinationLength, BuildScramblerKey());
}

bool DecryptBuffer(const char* source, qsizetype sourceLength, char* destination,
                   qsizetype destinationLength) {
  return DecryptBuffer(source, sourceLength, destination, destinationLength, BuildScramblerKey());
}

void InvertStream(QByteArray& stream) {
  for (char& c : stream) c = static_cast<char>(~static_cast<quint8>(c));
}

QByteArray ScrambleForFile(const QByteArray& plain, const TScramblerKey& key) {
  QByteArray out(plain.size(), Qt::Uninitialized);
  EncryptBuffer(plain.constData(), plain.size(), out.data(), out.size(), key);
  InvertStream(out);
  return out;
}

QByteArray UnscrambleFromFile(const QByteArray& file, const TScramblerKey& key) {
  QByteArray inverted = file;
  InvertStream(inverted);
  QByteArray plain(inverted.size(), Qt::Uninitialized);
  DecryptBuffer(inverted.constData(), inverted.size(), plain.data(), plain.size(), key);
  return plain;
}

}  // namespace corvane::persistence
