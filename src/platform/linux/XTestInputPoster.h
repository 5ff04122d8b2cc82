#pragma once

// Synthetic input on an X11 display through the XTest extension. Xlib stays
// inside the .cpp file: its headers define Status, Bool and None, which
// clash with Qt and the rest of the code.

#include <memory>
#include <optional>

#include "platform/Platform.h"

namespace corvane::platform::linux_ {

// Protocol key codes are macOS virtual key codes; this is the X keysym of the
// key each one names on a US keyboard, or nothing for codes without a key.
std::optional<unsigned long> MacKeyCodeToKeysym(int macKeyCode);

// A wheel delta in Windows units as notches of the X wheel buttons: positive
// (away from the user) is button 4, negative button 5. Every non-zero delta
// gives at least one notch; a runaway delta is capped so that one token cannot
// keep the host busy clicking.
struct WheelClicks {
  int XButton = 0;  // 4 up, 5 down, 0 none
  int Count = 0;
};
WheelClicks WheelNotches(int delta);
inline constexpr int kMaxWheelNotches = 100;

// The keysym that types a UTF-16 unit (Latin-1 directly, everything else as
// a Unicode keysym), or nothing for control characters and surrogates.
std::optional<unsigned long> CharacterToKeysym(char16_t ch);

// Main thread only. Opens its own connection to $DISPLAY on first use (or on
// Connect()); every primitive throws std::runtime_error when there is no
// display or it lacks XTest.
class XTestInputPoster final : public IInputPoster {
 public:
  explicit XTestInputPoster(const char* displayName = nullptr);
  ~XTestInputPoster() override;
  XTestInputPoster(const XTestInputPoster&) = delete;
  XTestInputPoster& operator=(const XTestInputPoster&) = delete;

  // Opens the display if not yet open; false when it cannot be opened or has
  // no XTest extension.
  bool Connect();

  void MouseMoved(int x, int y) override;
  void MouseDragged(int x, int y, MouseButton button) override;
  void Button(MouseButton button, bool pressed, int x, int y) override;
  void Wheel(int delta) override;
  void Key(int macKeyCode, bool released) override;
  void TypeCharacter(char16_t ch, bool pressed, int macKeyCode) override;
  void ZoomKeystroke(bool in) override;

  // Puts back every key borrowed for characters the keymap lacks. Runs by
  // itself about 20 ms after the borrowing when an event loop runs.
  void RestoreBorrowedKeys();
  // Keys currently lent to characters the keymap lacks.
  int BorrowedKeyCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace corvane::platform::linux_
