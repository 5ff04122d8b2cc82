#pragma once

// The stream scrambler of the settings and contacts files. A 16-bit running
// key starts at StartKey; every output byte is the input byte XOR the key's
// high byte, and the key then becomes
//   ((plain byte + (key AND 0xFF)) AND 0xFF) * Multiplier + Increment  (mod 65536),
// always with the plain byte, so deciphering with the same key gives back the
// plain bytes exactly. A file holds the enciphered bytes complemented.
// This hides the bytes from a casual look; it is not encryption.

#include <QByteArray>
#include <QtGlobal>

namespace corvane::persistence {

struct TScramblerKey {
  quint16 Multiplier = 0;
  quint16 Increment = 0;
  quint16 StartKey = 0;
};

// The build's key (corvane::build::Scrambler*), shared by every file.
TScramblerKey BuildScramblerKey();

// Process the whole source into the destination. False, with the destination
// untouched, when the lengths differ (or are negative). Source and destination
// may be the same buffer.
bool EncryptBuffer(const char* source, qsizetype sourceLength, char* destination, qsizetype destinationLength,
                   const TScramblerKey& key);
bool DecryptBuffer(const char* source, qsizetype sourceLength, char* destination, qsizetype destinationLength,
                   const TScramblerKey& key);
bool EncryptBuffer(const char* source, qsizetype sourceLength, char* destination,
                   qsizetype destinationLength);
bool DecryptBuffer(const char* source, qsizetype sourceLength, char* destination,
                   qsizetype destinationLength);

// Complements every byte.
void InvertStream(QByteArray& stream);

// Plain bytes -> file bytes (encipher, then complement) and back.
QByteArray ScrambleForFile(const QByteArray& plain, const TScramblerKey& key = BuildScramblerKey());
QByteArray UnscrambleFromFile(const QByteArray& file, const TScramblerKey& key = BuildScramblerKey());

}  // namespace corvane::persistence
