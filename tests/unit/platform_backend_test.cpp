#include <gtest/gtest.h>

#include "platform/Backend.h"

using corvane::SessionEnvironment;
using corvane::platform::Backend;
using corvane::platform::ChooseBackend;

namespace {

struct Case {
  const char* what;
  SessionEnvironment env;  // WAYLAND_DISPLAY, XDG_SESSION_TYPE, CORVANE_PLATFORM, CORVANE_WAYLAND_SCREEN
  Backend expected;
};

TEST(BackendChoice, FollowsTheSessionUnlessForced) {
  const Case cases[] = {
      {"Wayland session", {"wayland-0", "wayland", "", ""}, Backend::Wayland},
      {"X11 session", {"", "x11", "", ""}, Backend::X11},
      {"X11 session with a nested compositor's socket", {"wayland-1", "x11", "", ""}, Backend::X11},
      {"Wayland type but no socket to reach", {"", "wayland", "", ""}, Backend::X11},
      {"no session type, a Wayland socket", {"wayland-1", "", "", ""}, Backend::Wayland},
      {"tty session running a compositor by hand", {"wayland-1", "tty", "", ""}, Backend::Wayland},
      {"nothing known", {"", "", "", ""}, Backend::X11},
      {"session type in capitals", {"wayland-0", "Wayland", "", ""}, Backend::Wayland},
      {"forced to X11 in a Wayland session", {"wayland-0", "wayland", "x11", ""}, Backend::X11},
      {"forced to Wayland in an X11 session", {"", "x11", "wayland", ""}, Backend::Wayland},
      {"forcing ignores case and blanks", {"", "x11", " WAYLAND ", ""}, Backend::Wayland},
      {"an unknown forced value is ignored", {"wayland-0", "wayland", "mir", ""}, Backend::Wayland},
      {"an empty forced value is ignored", {"", "x11", "", ""}, Backend::X11},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseBackend(c.env), c.expected) << c.what;
}

TEST(BackendChoice, WaylandTakesMutterWhereOfferedUnlessThePortalIsForced) {
  using corvane::platform::ChooseWaylandWay;
  using corvane::platform::WaylandWay;
  const struct {
    const char* what;
    bool mutter;
    const char* forced;
    WaylandWay expected;
  } cases[] = {
      {"GNOME", true, "", WaylandWay::Mutter},
      {"GNOME, portal forced", true, "portal", WaylandWay::Portal},
      {"GNOME, forcing ignores case and blanks", true, " Portal ", WaylandWay::Portal},
      {"GNOME, mutter named", true, "mutter", WaylandWay::Mutter},
      {"GNOME, an unknown value is ignored", true, "pipewire", WaylandWay::Mutter},
      {"no mutter", false, "", WaylandWay::Portal},
      {"no mutter, mutter named: there is none to use", false, "mutter", WaylandWay::Portal},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseWaylandWay(c.mutter, QString::fromLatin1(c.forced)), c.expected) << c.what;
}

TEST(BackendChoice, QtPluginMatchesTheBackend) {
  EXPECT_STREQ(corvane::platform::QtPlatformFor(Backend::Wayland), "wayland");
  EXPECT_STREQ(corvane::platform::QtPlatformFor(Backend::X11), "xcb");
}

}  // namespace
