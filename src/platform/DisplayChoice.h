#pragma once

// Which display a host shares when it has several. Pure: the caller lists
// the displays and reads the setting.

#include <QString>
#include <vector>

#include "platform/Platform.h"

namespace corvane::platform {

// `wanted` (CORVANE_MONITOR) names the display by the system's name of its
// output ("HDMI-1", "Meta-1", case ignored) or by its number in `displays`
// ("1": the second, the one called "Screen 1"). Empty, or naming no display
// there is, leaves the single-screen rule: the display `sourceIndex` names
// (the capture source's index among the displays), else the first one, the
// main display. No displays: an empty DisplayInfo.
DisplayInfo ChooseSharedDisplay(const std::vector<DisplayInfo>& displays, int sourceIndex,
                                const QString& wanted);

}  // namespace corvane::platform
