#include "platform/linux/MachineId.h"

#include <QFile>

namespace corvane::platform::linux_ {

QString ReadMachineId(const QStringList& candidates) {
  for (const QString& path : candidates) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    QByteArray line = f.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    if (!line.isEmpty()) return QString::fromLatin1(line);
  }
  return {};
}

}  // namespace corvane::platform::linux_
