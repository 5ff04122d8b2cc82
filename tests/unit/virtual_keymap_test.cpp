// The virtual keyboard's keymap, compiled by xkbcommon as a compositor does:
// the layout's keys type what a US keyboard types, and characters the layout
// lacks get spare keys that type them whatever the modifiers.

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>
#include <string>

#include "platform/linux/XTestInputPoster.h"
#include "platform/linux/wayland/VirtualKeymap.h"
#include "platform/linux/wayland/WlrInputPoster.h"

namespace corvane::platform::linux_ {
namespace {

struct Compiled {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> Context{xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                    xkb_context_unref};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> Keymap{nullptr, xkb_keymap_unref};
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> State{nullptr, xkb_state_unref};

  explicit Compiled(const VirtualKeymap& km) {
    const std::string text = km.Text();
    Keymap.reset(xkb_keymap_new_from_string(Context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (Keymap) State.reset(xkb_state_new(Keymap.get()));
  }
  std::string Utf8(uint32_t keycode) const {
    char buf[16] = {};
    xkb_state_key_get_utf8(State.get(), keycode, buf, sizeof buf);
    return buf;
  }
  void Press(uint32_t keycode, bool down) { xkb_state_update_key(State.get(), keycode, down ? XKB_KEY_DOWN : XKB_KEY_UP); }
};

uint32_t MacKey(int mac) { return VirtualKeymap::KeycodeOfMacKey(mac).value(); }

TEST(VirtualKeymap, LayoutKeysTypeTheirUsCharactersOnBothLevels) {
  VirtualKeymap km;
  Compiled c(km);
  ASSERT_TRUE(c.State) << km.Text();
  struct Case {
    int Mac;
    const char* Plain;
    const char* Shifted;
  };
  const Case cases[] = {{0, "a", "A"}, {18, "1", "!"}, {24, "=", "+"}, {50, "`", "~"},
                        {42, "\\", "|"}, {49, " ", " "}, {82, "0", "0"}};
  for (const Case& k : cases) {
    EXPECT_EQ(c.Utf8(MacKey(k.Mac)), k.Plain) << "mac " << k.Mac;
    c.Press(MacKey(56), true);  // left Shift
    EXPECT_EQ(c.Utf8(MacKey(k.Mac)), k.Shifted) << "mac " << k.Mac;
    c.Press(MacKey(56), false);
  }
  // Every modifier the protocol names reaches its modifier.
  struct Mod {
    int Mac;
    const char* Name;
  };
  for (const Mod& m : {Mod{56, XKB_MOD_NAME_SHIFT}, Mod{60, XKB_MOD_NAME_SHIFT}, Mod{59, XKB_MOD_NAME_CTRL},
                       Mod{62, XKB_MOD_NAME_CTRL}, Mod{58, XKB_MOD_NAME_ALT}, Mod{61, XKB_MOD_NAME_ALT},
                       Mod{55, XKB_MOD_NAME_LOGO}, Mod{54, XKB_MOD_NAME_LOGO}}) {
    c.Press(MacKey(m.Mac), true);
    EXPECT_EQ(xkb_state_mod_name_is_active(c.State.get(), m.Name, XKB_STATE_MODS_DEPRESSED), 1) << "mac " << m.Mac;
    c.Press(MacKey(m.Mac), false);
  }
  EXPECT_FALSE(VirtualKeymap::KeycodeOfMacKey(52).has_value());  // no key has that code
}

TEST(VirtualKeymap, CharactersNotOnTheLayoutGetKeysThatTypeThemWhateverTheModifiers) {
  VirtualKeymap km;
  const auto none = [](uint32_t) { return false; };
  const std::u16string text = u"é€ΩЖ";
  std::set<uint32_t> keys;
  for (char16_t ch : text) {
    const uint64_t before = km.Generation();
    const auto code = km.SpareKeyFor(static_cast<uint32_t>(CharacterToKeysym(ch).value()), none);
    ASSERT_TRUE(code.has_value());
    EXPECT_GT(km.Generation(), before);
    keys.insert(*code);
  }
  EXPECT_EQ(keys.size(), text.size());

  Compiled c(km);
  ASSERT_TRUE(c.State) << km.Text();
  const char* expected[] = {"é", "€", "Ω", "Ж"};
  int i = 0;
  for (uint32_t code : keys) {
    EXPECT_EQ(c.Utf8(code), expected[i]);
    c.Press(MacKey(56), true);  // Shift held: still the same character, not its capital
    EXPECT_EQ(c.Utf8(code), expected[i]);
    c.Press(MacKey(56), false);
    ++i;
  }
  // Caps Lock locked: still the same character.
  c.Press(MacKey(57), true);
  c.Press(MacKey(57), false);
  EXPECT_EQ(c.Utf8(*keys.begin()), "é");

  // A character typed again keeps its key and the keymap stays as it is.
  const uint64_t gen = km.Generation();
  EXPECT_EQ(km.SpareKeyFor(0xe9, none), *keys.begin());
  EXPECT_EQ(km.Generation(), gen);
}

TEST(VirtualKeymap, WhenEverySpareKeyIsTakenTheOldestKeyNotHeldIsReused) {
  VirtualKeymap km;
  const uint32_t capacity = VirtualKeymap::kLastSpare - VirtualKeymap::kFirstSpare + 1;
  const auto none = [](uint32_t) { return false; };
  for (uint32_t i = 0; i < capacity; ++i) ASSERT_TRUE(km.SpareKeyFor(0x1000400 + i, none).has_value());
  km.SpareKeyFor(0x1000400, none);  // the first is used again: now the second is the oldest

  const uint32_t second = VirtualKeymap::kFirstSpare + 1;
  const uint32_t third = VirtualKeymap::kFirstSpare + 2;
  // The second is held down (its character not yet released): the third goes.
  const auto code = km.SpareKeyFor(0x1000500, [&](uint32_t k) { return k == second; });
  EXPECT_EQ(code, third);
  Compiled c(km);
  ASSERT_TRUE(c.State);
  char buf[8] = {};
  xkb_keysym_to_utf8(0x1000500, buf, sizeof buf);
  EXPECT_EQ(c.Utf8(third), buf);

  EXPECT_FALSE(km.SpareKeyFor(0x1000600, [](uint32_t) { return true; }).has_value());
}

TEST(VirtualKeymap, WheelDeltasBecomeStepsOnTheWaylandAxis) {
  struct Case {
    int Delta, Steps;
  };
  for (const Case& c : {Case{120, -1}, Case{-120, 1}, Case{360, -3}, Case{30, -1}, Case{-1, 1}, Case{0, 0},
                        Case{1 << 30, -kMaxWheelNotches}})
    EXPECT_EQ(WaylandWheelSteps(c.Delta), c.Steps) << c.Delta;
}

}  // namespace
}  // namespace corvane::platform::linux_
