#pragma once

// The permission rows on X11: X asks no permission for synthetic input or
// for reading the screen, so each row checks that the facility works.
// Xlib stays inside the .cpp file (its macros clash with Qt).

#include <functional>

#include "platform/Platform.h"

namespace corvane::platform::linux_ {

class X11Permissions final : public IPermissions {
 public:
  // displayName null: $DISPLAY. audioSourceReachable: see CreateNativePlatform.
  explicit X11Permissions(std::function<bool()> audioSourceReachable, const char* displayName = nullptr);
  PermissionCheck Check(Permission p) const override;

 private:
  std::function<bool()> audioSourceReachable_;
  const char* displayName_;
};

}  // namespace corvane::platform::linux_
