#include "platform/linux/LogindPower.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace corvane::platform::linux_ {

namespace {
bool CallLogind(const char* method) {
  QDBusMessage m = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QString::fromLatin1(method));
  m << false;  // not interactive: no polkit prompt on a machine nobody watches
  const QDBusMessage reply = QDBusConnection::systemBus().call(m, QDBus::Block, 10000);
  return reply.type() == QDBusMessage::ReplyMessage;
}
}  // namespace

bool LogindPower::Restart() { return CallLogind("Reboot"); }
bool LogindPower::PowerOff() { return CallLogind("PowerOff"); }

}  // namespace corvane::platform::linux_
