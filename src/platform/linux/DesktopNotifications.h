#pragma once

#include "platform/Platform.h"

namespace corvane::platform::linux_ {

// org.freedesktop.Notifications on the session bus. The call is sent and
// not waited for: where no service answers, the error is dropped and the
// window goes on.
class DesktopNotifications final : public INotifications {
 public:
  void Notify(const QString& appName, const QString& title, const QString& body) override;
};

}  // namespace corvane::platform::linux_
