#include "platform/linux/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDebug>
#include <QStringList>
#include <QVariantMap>

namespace corvane::platform::linux_ {

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Shown until the desktop's own default time runs out.
constexpr int kDesktopDefaultTimeout = -1;
}  // namespace

void DesktopNotifications::Notify(const QString& appName, const QString& title, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // A service that is neither running nor startable by the bus would only
  // produce an error later: nothing is sent.
  QDBusConnectionInterface* names = bus.interface();
  if (names == nullptr) return;
  const QString service = QString::fromLatin1(kService);
  if (!names->isServiceRegistered(service).value() && !names->activatableServiceNames().value().contains(service))
    return;
  QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(kPath), service,
                                                     QStringLiteral("Notify"));
  call << appName << 0u << QStringLiteral("corvane") << title << body << QStringList() << QVariantMap()
       << kDesktopDefaultTimeout;
  if (!bus.send(call)) qInfo().noquote() << "notice: not sent:" << bus.lastError().message();
}

}  // namespace corvane::platform::linux_
