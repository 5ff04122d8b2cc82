#pragma once

// The registration secret: proof towards the signaling server that this copy
// owns its ID. The server binds an ID to the first secret it sees with it and
// from then on refuses the ID to anyone without that secret.
//
// The secret is kept beside "set.dt" in a file of its own, "reg.dt", so that
// the settings file keeps its format: the ID and the secret, one line each,
// plain ASCII, mode 0600 in the 0700 data folder. The file names the ID it
// belongs to, so a copy whose ID changed (settings from another machine, a
// refused ID) never offers an old secret with a new ID.
//
// The secret is never logged or shown.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace corvane::persistence {

inline constexpr char RegistrationFileName[] = "reg.dt";

struct TRegistration {
  QString ID;
  QString Secret;
};

// The file's bytes, and back; nullopt for anything but two non-empty
// printable ASCII lines.
QByteArray SerializeRegistration(const TRegistration& r);
std::optional<TRegistration> ParseRegistration(const QByteArray& bytes);

std::optional<TRegistration> LoadRegistration(const QString& dataFolder);
// Atomic, like the settings save. Creates the data folder (0700) if needed.
bool SaveRegistration(const QString& dataFolder, const TRegistration& r);

// The secret for `id`: the stored one when the file belongs to `id`,
// otherwise a new one from `generate`, saved at once (before it is ever
// sent, so that a crash cannot lose a secret the server has bound). Empty
// when a new secret cannot be saved: the copy then joins without one.
QString RegistrationSecretFor(const QString& dataFolder, const QString& id,
                              const std::function<QString()>& generate);

}  // namespace corvane::persistence
