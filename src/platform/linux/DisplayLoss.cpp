// Xlib ends the whole process with exit() when a display connection breaks,
// from whichever thread touched it (a capture thread, mostly) while the
// others run on. Its I/O error handler is the one place to step in.

// Qt first: Xlib's macros (Status, Bool, None) break Qt's headers.
#include "platform/Platform.h"

#include <X11/Xlib.h>

namespace corvane::platform {

namespace {
void (*g_onLoss)() = nullptr;

int OnIoError(Display*) {
  if (g_onLoss != nullptr) g_onLoss();
  return 0;  // not reached: the callback does not return
}
}  // namespace

void WatchDisplayLoss(void (*onLoss)()) {
  g_onLoss = onLoss;
  XSetIOErrorHandler(&OnIoError);
}

}  // namespace corvane::platform
