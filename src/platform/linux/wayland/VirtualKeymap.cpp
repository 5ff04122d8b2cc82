#include "platform/linux/wayland/VirtualKeymap.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace corvane::platform::linux_ {

namespace {

struct UsKey {
  int Mac;            // macOS virtual key code
  uint32_t Evdev;     // linux/input-event-codes.h
  const char* Plain;  // keysym names, level 1 and (optional) level 2
  const char* Shifted;
};

// The keys that the protocol's key codes name, US layout. Right-hand
// modifiers are keys of their own, so that a held left and right Shift stay
// two keys on the host. Keypad keys type their digit whatever Num Lock says,
// as the partner's keypad did.
constexpr std::array kUsKeys{
    UsKey{0, 30, "a", "A"},
    UsKey{1, 31, "s", "S"},
    UsKey{2, 32, "d", "D"},
    UsKey{3, 33, "f", "F"},
    UsKey{4, 35, "h", "H"},
    UsKey{5, 34, "g", "G"},
    UsKey{6, 44, "z", "Z"},
    UsKey{7, 45, "x", "X"},
    UsKey{8, 46, "c", "C"},
    UsKey{9, 47, "v", "V"},
    UsKey{11, 48, "b", "B"},
    UsKey{12, 16, "q", "Q"},
    UsKey{13, 17, "w", "W"},
    UsKey{14, 18, "e", "E"},
    UsKey{15, 19, "r", "R"},
    UsKey{16, 21, "y", "Y"},
    UsKey{17, 20, "t", "T"},
    UsKey{18, 2, "1", "exclam"},
    UsKey{19, 3, "2", "at"},
    UsKey{20, 4, "3", "numbersign"},
    UsKey{21, 5, "4", "dollar"},
    UsKey{22, 7, "6", "asciicircum"},
    UsKey{23, 6, "5", "percent"},
    UsKey{24, 13, "equal", "plus"},
    UsKey{25, 10, "9", "parenleft"},
    UsKey{26, 8, "7", "ampersand"},
    UsKey{27, 12, "minus", "underscore"},
    UsKey{28, 9, "8", "asterisk"},
    UsKey{29, 11, "0", "parenright"},
    UsKey{30, 27, "bracketright", "braceright"},
    UsKey{31, 24, "o", "O"},
    UsKey{32, 22, "u", "U"},
    UsKey{33, 26, "bracketleft", "braceleft"},
    UsKey{34, 23, "i", "I"},
    UsKey{35, 25, "p", "P"},
    UsKey{36, 28, "Return", nullptr},
    UsKey{37, 38, "l", "L"},
    UsKey{38, 36, "j", "J"},
    UsKey{39, 40, "apostrophe", "quotedbl"},
    UsKey{40, 37, "k", "K"},
    UsKey{41, 39, "semicolon", "colon"},
    UsKey{42, 43, "backslash", "bar"},
    UsKey{43, 51, "comma", "less"},
    UsKey{44, 53, "slash", "question"},
    UsKey{45, 49, "n", "N"},
    UsKey{46, 50, "m", "M"},
    UsKey{47, 52, "period", "greater"},
    UsKey{48, 15, "Tab", "ISO_Left_Tab"},
    UsKey{49, 57, "space", nullptr},
    UsKey{50, 41, "grave", "asciitilde"},
    UsKey{51, 14, "BackSpace", nullptr},
    UsKey{53, 1, "Escape", nullptr},
    UsKey{54, 126, "Super_R", nullptr},
    UsKey{55, 125, "Super_L", nullptr},
    UsKey{56, 42, "Shift_L", nullptr},
    UsKey{57, 58, "Caps_Lock", nullptr},
    UsKey{58, 56, "Alt_L", nullptr},
    UsKey{59, 29, "Control_L", nullptr},
    UsKey{60, 54, "Shift_R", nullptr},
    UsKey{61, 100, "Alt_R", nullptr},
    UsKey{62, 97, "Control_R", nullptr},
    UsKey{64, 187, "F17", nullptr},
    UsKey{65, 83, "KP_Decimal", nullptr},
    UsKey{67, 55, "KP_Multiply", nullptr},
    UsKey{69, 78, "KP_Add", nullptr},
    UsKey{71, 69, "Num_Lock", nullptr},
    UsKey{75, 98, "KP_Divide", nullptr},
    UsKey{76, 96, "KP_Enter", nullptr},
    UsKey{78, 74, "KP_Subtract", nullptr},
    UsKey{79, 188, "F18", nullptr},
    UsKey{80, 189, "F19", nullptr},
    UsKey{81, 117, "KP_Equal", nullptr},
    UsKey{82, 82, "KP_0", nullptr},
    UsKey{83, 79, "KP_1", nullptr},
    UsKey{84, 80, "KP_2", nullptr},
    UsKey{85, 81, "KP_3", nullptr},
    UsKey{86, 75, "KP_4", nullptr},
    UsKey{87, 76, "KP_5", nullptr},
    UsKey{88, 77, "KP_6", nullptr},
    UsKey{89, 71, "KP_7", nullptr},
    UsKey{90, 190, "F20", nullptr},
    UsKey{91, 72, "KP_8", nullptr},
    UsKey{92, 73, "KP_9", nullptr},
    UsKey{93, 86, "less", "greater"},
    UsKey{96, 63, "F5", nullptr},
    UsKey{97, 64, "F6", nullptr},
    UsKey{98, 65, "F7", nullptr},
    UsKey{99, 61, "F3", nullptr},
    UsKey{100, 66, "F8", nullptr},
    UsKey{101, 67, "F9", nullptr},
    UsKey{103, 87, "F11", nullptr},
    UsKey{105, 183, "F13", nullptr},
    UsKey{106, 186, "F16", nullptr},
    UsKey{107, 184, "F14", nullptr},
    UsKey{109, 68, "F10", nullptr},
    UsKey{111, 88, "F12", nullptr},
    UsKey{113, 185, "F15", nullptr},
    UsKey{114, 110, "Insert", nullptr},
    UsKey{115, 102, "Home", nullptr},
    UsKey{116, 104, "Prior", nullptr},
    UsKey{117, 111, "Delete", nullptr},
    UsKey{118, 62, "F4", nullptr},
    UsKey{119, 107, "End", nullptr},
    UsKey{120, 60, "F2", nullptr},
    UsKey{121, 109, "Next", nullptr},
    UsKey{122, 59, "F1", nullptr},
    UsKey{123, 105, "Left", nullptr},
    UsKey{124, 106, "Right", nullptr},
    UsKey{125, 108, "Down", nullptr},
    UsKey{126, 103, "Up", nullptr},
};

constexpr uint32_t kEvdevOffset = 8;  // XKB keycode = evdev code + 8

std::string KeyName(uint32_t keycode) {
  // XKB key names hold at most four characters.
  char name[8];
  std::snprintf(name, sizeof name, "%c%u", keycode >= VirtualKeymap::kFirstSpare ? 'U' : 'K', keycode);
  return name;
}

}  // namespace

VirtualKeymap::VirtualKeymap() = default;

std::optional<uint32_t> VirtualKeymap::KeycodeOfMacKey(int macKeyCode) {
  for (const UsKey& k : kUsKeys)
    if (k.Mac == macKeyCode) return k.Evdev + kEvdevOffset;
  return std::nullopt;
}

std::optional<uint32_t> VirtualKeymap::SpareKeyFor(uint32_t keysym, const std::function<bool(uint32_t)>& held) {
  ++uses_;
  for (Spare& s : spares_)
    if (s.Keysym == keysym) {
      s.LastUse = uses_;
      return s.Keycode;
    }
  const uint32_t capacity = kLastSpare - kFirstSpare + 1;
  if (spares_.size() < capacity) {
    const uint32_t code = kFirstSpare + static_cast<uint32_t>(spares_.size());
    spares_.push_back({code, keysym, uses_});
    ++generation_;
    return code;
  }
  Spare* oldest = nullptr;
  for (Spare& s : spares_)
    if (!held(s.Keycode) && (oldest == nullptr || s.LastUse < oldest->LastUse)) oldest = &s;
  if (oldest == nullptr) return std::nullopt;
  oldest->Keysym = keysym;
  oldest->LastUse = uses_;
  ++generation_;
  return oldest->Keycode;
}

std::string VirtualKeymap::Text() const {
  std::string t;
  t.reserve(12000);
  t += "xkb_keymap {\n";
  t += "xkb_keycodes \"corvane\" {\n  minimum = 8;\n  maximum = 255;\n";
  for (const UsKey& k : kUsKeys)
    t += "  <" + KeyName(k.Evdev + kEvdevOffset) + "> = " + std::to_string(k.Evdev + kEvdevOffset) + ";\n";
  for (uint32_t code = kFirstSpare; code <= kLastSpare; ++code)
    t += "  <" + KeyName(code) + "> = " + std::to_string(code) + ";\n";
  t += "  indicator 1 = \"Caps Lock\";\n  indicator 2 = \"Num Lock\";\n};\n";
  t += "xkb_types \"corvane\" { include \"complete\" };\n";
  t += "xkb_compatibility \"corvane\" { include \"complete\" };\n";
  t += "xkb_symbols \"corvane\" {\n";
  for (const UsKey& k : kUsKeys) {
    t += "  key <" + KeyName(k.Evdev + kEvdevOffset) + "> { [ " + k.Plain;
    if (k.Shifted != nullptr) t += std::string(", ") + k.Shifted;
    t += " ] };\n";
  }
  // The character on both levels of a type that consumes Shift and Caps
  // Lock: a held Shift or a locked Caps Lock must not change what is typed.
  char sym[16];
  for (const Spare& s : spares_) {
    std::snprintf(sym, sizeof sym, "0x%x", s.Keysym);
    t += "  key <" + KeyName(s.Keycode) + "> { type = \"ALPHABETIC\", [ " + sym + ", " + sym + " ] };\n";
  }
  t += "  modifier_map Shift { <K50>, <K62> };\n";
  t += "  modifier_map Lock { <K66> };\n";
  t += "  modifier_map Control { <K37>, <K105> };\n";
  t += "  modifier_map Mod1 { <K64>, <K108> };\n";
  t += "  modifier_map Mod2 { <K77> };\n";
  t += "  modifier_map Mod4 { <K133>, <K134> };\n";
  t += "};\n};\n";
  return t;
}

}  // namespace corvane::platform::linux_
