#pragma once

// The keymap that a virtual keyboard hands to a Wayland compositor: a US
// layout on the keys' usual evdev codes, plus spare keys that each type one
// character the layout lacks. A Wayland compositor sends a changed keymap to
// its clients ahead of the next key, in order, so a spare key can be given a
// new character at any time without the race an X keyboard mapping has.
// Pure: builds XKB keymap text, does no I/O.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform::linux_ {

class VirtualKeymap {
 public:
  // XKB keycodes (evdev code + 8) lent to characters; the layout's own keys
  // all lie below.
  static constexpr uint32_t kFirstSpare = 200;
  static constexpr uint32_t kLastSpare = 255;

  VirtualKeymap();

  // The XKB keycode of the key a macOS virtual key code names on a US
  // keyboard; nothing for codes without such a key.
  static std::optional<uint32_t> KeycodeOfMacKey(int macKeyCode);

  // A spare key that types `keysym` on every shift level. The same keysym
  // keeps its key. A new one takes a free spare key or else the one used
  // longest ago that `held` (asked per keycode) says is not down; then the
  // keymap text changes (Generation() grows). Nothing when every spare key
  // is held.
  std::optional<uint32_t> SpareKeyFor(uint32_t keysym, const std::function<bool(uint32_t)>& held);

  // Grows with every change of Text().
  uint64_t Generation() const { return generation_; }
  // The whole keymap in XKB text form (XKB_KEYMAP_FORMAT_TEXT_V1). Types and
  // compatibility come from the compositor's standard XKB data.
  std::string Text() const;

 private:
  struct Spare {
    uint32_t Keycode;
    uint32_t Keysym;
    uint64_t LastUse;
  };
  std::vector<Spare> spares_;
  uint64_t uses_ = 0;
  uint64_t generation_ = 1;
};

}  // namespace corvane::platform::linux_
