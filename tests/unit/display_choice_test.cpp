#include <gtest/gtest.h>

#include "platform/DisplayChoice.h"

using corvane::platform::ChooseSharedDisplay;
using corvane::platform::DisplayInfo;

namespace {

// Two monitors side by side, the main one first, as the platform lists them.
const std::vector<DisplayInfo> kTwo = {
    {QStringLiteral("HDMI-1"), 0, 0, 1920, 1080, true},
    {QStringLiteral("DP-2"), 1920, 0, 1280, 1024, false},
};

TEST(SharedDisplay, TheSettingChoosesElseTheSingleScreenRuleHolds) {
  const struct {
    const char* what;
    std::vector<DisplayInfo> displays;
    int source;
    const char* wanted;
    const char* expected;  // name; "" for no display
  } cases[] = {
      {"nothing set: the main display", kTwo, 0, "", "HDMI-1"},
      {"nothing set, the capture source names the second", kTwo, 1, "", "DP-2"},
      {"a source beyond the list: the main display", kTwo, 5, "", "HDMI-1"},
      {"a negative source: the main display", kTwo, -1, "", "HDMI-1"},
      {"by output name", kTwo, 0, "DP-2", "DP-2"},
      {"by output name, case and blanks ignored", kTwo, 0, " dp-2 ", "DP-2"},
      {"the setting wins over the source", kTwo, 1, "HDMI-1", "HDMI-1"},
      {"by number", kTwo, 0, "1", "DP-2"},
      {"number 0 is the main display", kTwo, 1, "0", "HDMI-1"},
      {"a number beyond the list falls back", kTwo, 0, "2", "HDMI-1"},
      {"a name no output has falls back", kTwo, 1, "HDMI-9", "DP-2"},
      {"one display, another wanted", {kTwo[0]}, 0, "DP-2", "HDMI-1"},
      {"an output named like a number is taken by its name",
       {{QStringLiteral("HDMI-1"), 0, 0, 800, 600, true}, {QStringLiteral("0"), 800, 0, 800, 600, false}},
       0,
       "0",
       "0"},
      {"no displays", {}, 0, "DP-2", ""},
  };
  for (const auto& c : cases) {
    const DisplayInfo d = ChooseSharedDisplay(c.displays, c.source, QString::fromLatin1(c.wanted));
    EXPECT_EQ(d.Name.toStdString(), c.expected) << c.what;
  }
  // The whole geometry comes along, not only the name: it sizes the
  // picture and places the partner's pointer.
  const DisplayInfo second = ChooseSharedDisplay(kTwo, 0, QStringLiteral("DP-2"));
  EXPECT_EQ(second.Left, 1920);
  EXPECT_EQ(second.Width, 1280);
  EXPECT_EQ(second.Height, 1024);
}

}  // namespace
