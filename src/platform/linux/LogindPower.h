#pragma once

#include "platform/Platform.h"

namespace corvane::platform::linux_ {

// Restart and power-off through systemd-logind on the system bus.
class LogindPower final : public IPower {
 public:
  bool Restart() override;
  bool PowerOff() override;
};

}  // namespace corvane::platform::linux_
