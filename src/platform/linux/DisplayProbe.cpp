// Whether the window's display can be opened, asked before Qt tries: Qt's
// own answer to a missing display is to abort the program.

// Qt first: Xlib's macros (Status, Bool, None) break Qt's headers.
#include "platform/Platform.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace corvane::platform {

bool DisplayReachable() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const std::string platform = qpa != nullptr ? qpa : "";
  // Only the X11 platform (Qt's choice when none is named) needs the X
  // display; wayland needs its socket and the others need nothing.
  if (platform.rfind("wayland", 0) == 0) {
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    return socket != nullptr && *socket != '\0';
  }
  if (!platform.empty() && platform.rfind("xcb", 0) != 0) return true;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XCloseDisplay(d);
  return true;
}

}  // namespace corvane::platform
