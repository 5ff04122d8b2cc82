#pragma once

// The partners that connected to this copy successfully, which a lock
// against strangers never holds. Kept beside "set.dt" in a file of its own,
// "partners.dt", so that the settings file keeps its format for older copies
// and for corvane-settings: one partner ID a line, connected longest ago
// first, plain ASCII, mode 0600. IDs only: no password is ever kept here.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace corvane::persistence {

inline constexpr char KnownPartnersFileName[] = "partners.dt";

QByteArray SerializeKnownPartners(const QStringList& ids);
// Lines that cannot be IDs are skipped; the rest are kept in order.
QStringList ParseKnownPartners(const QByteArray& bytes);

// An empty list when the file is missing or unreadable.
QStringList LoadKnownPartners(const QString& dataFolder);
// Atomic, like the settings save. Creates the data folder (0700) if needed.
bool SaveKnownPartners(const QString& dataFolder, const QStringList& ids);

}  // namespace corvane::persistence
