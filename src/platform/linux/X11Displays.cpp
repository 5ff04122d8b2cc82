#include <QString>

#include "platform/linux/X11Displays.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace corvane::platform::linux_ {

std::vector<DisplayInfo> X11Displays(const char* displayName) {
  std::vector<DisplayInfo> out;
  Display* dpy = XOpenDisplay(displayName);
  if (dpy == nullptr) return out;
  int event = 0, error = 0, count = 0;
  XRRMonitorInfo* monitors = nullptr;
  if (XRRQueryExtension(dpy, &event, &error)) monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    char* name = m.name != 0 ? XGetAtomName(dpy, m.name) : nullptr;
    DisplayInfo d{QString::fromUtf8(name != nullptr ? name : ""), m.x, m.y, m.width, m.height, m.primary != 0};
    if (name != nullptr) XFree(name);
    if (d.Width <= 0 || d.Height <= 0) continue;
    if (d.Primary)
      out.insert(out.begin(), d);
    else
      out.push_back(d);
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  if (out.empty()) {
    const int s = DefaultScreen(dpy);
    out.push_back({QStringLiteral("screen"), 0, 0, DisplayWidth(dpy, s), DisplayHeight(dpy, s), true});
  }
  out.front().Primary = true;
  XCloseDisplay(dpy);
  return out;
}

}  // namespace corvane::platform::linux_
