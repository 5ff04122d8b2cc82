#pragma once

#include <QString>
#include <QStringList>

namespace corvane::platform::linux_ {

// The machine's identity: the first readable file of `candidates`, without
// its line end. Empty when none can be read.
QString ReadMachineId(const QStringList& candidates = {QStringLiteral("/etc/machine-id"),
                                                       QStringLiteral("/var/lib/dbus/machine-id")});

}  // namespace corvane::platform::linux_
