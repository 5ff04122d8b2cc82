#pragma once

#include <memory>
#include <string>

#include "platform/ScreenGrabber.h"

namespace corvane::platform {

// The X display `displayName` (empty: $DISPLAY), rectangle `area` of its
// screen, through XShm, XDamage and XFixes. Throws std::runtime_error when
// the display cannot be opened or lacks one of them.
std::unique_ptr<IScreenGrabber> CreateX11ScreenGrabber(const std::string& displayName, const DisplayInfo& area);

}  // namespace corvane::platform
