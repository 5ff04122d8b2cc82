#pragma once

// The host side of remote control: replays the input tokens a viewer sends
// ("x720y450", "L", "K16", "ca", "W-120" ...) through the platform's input
// poster. Main thread only; one message at a time.

#include <QString>
#include <optional>

#include "platform/Platform.h"
#include "remote/ProtocolNumber.h"

namespace corvane::remote {

// Windows-style virtual key code → macOS virtual key code, the protocol's key
// numbering on the host side. Besides the classic table it knows Alt (Option),
// Caps Lock and the Windows keys (Command); nothing for any other code.
std::optional<int> FindMacKeyCode(int virtualKey);
// The same with 0 for codes without a key. 0 is also the A key, so callers
// that post keys use FindMacKeyCode.
int VirtualKeyToMacKeyCode(int virtualKey);

// The key code a typed character is posted with: punctuation of the US
// layout, letters (either case), digits, tab, carriage return and space; 0
// for everything else. The character itself is what gets typed.
int TypeCharacterKeyCode(char16_t ch);

// Button event numbers of the protocol (the Windows mouse-event flags).
enum MouseEventCode : int {
  kLeftDown = 2,
  kLeftUp = 4,
  kRightDown = 8,
  kRightUp = 16,
  kMiddleDown = 32,
  kMiddleUp = 64,
  kWheel = 2048,
};

class InputInjector {
 public:
  explicit InputInjector(platform::IInputPoster& poster) : poster_(poster) {}

  // Replays one message of tokens. Throws ConversionError at a number that is
  // empty or not an integer (or a poster's std::runtime_error); whatever was
  // posted before stays posted. Unknown characters are skipped.
  void InjectInput(const QString& text);

  // The posting primitives, at (InjectedCursorX, InjectedCursorY).
  void PostMouseMove();
  void PostMouseButtonEvent(int code, int wheelDelta = 0);
  void PostKeyEvent(int macKeyCode, bool released);
  void TypeCharacter(char16_t ch, bool pressed);

  // At session set-up: a mobile partner drives the pointer with relative
  // moves, so while the cursor is still at the origin it starts in the
  // middle of the shared display.
  void PrepareForPartner(bool mobilePartner, double desktopWidth, double desktopHeight);

  // The shared display's top-left corner on the whole screen. Positions
  // (InjectedCursorX/Y) stay relative to it, as the viewer sends them; the
  // posted events add it.
  void SetDesktopOrigin(int left, int top);

  // Process-wide host state, kept between messages.
  int InjectedCursorX = 0;
  int InjectedCursorY = 0;
  bool RelativeMove = false;
  bool LeftButtonHeld = false;
  bool RightButtonHeld = false;

 private:
  platform::IInputPoster& poster_;
  int originX_ = 0;
  int originY_ = 0;
};

}  // namespace corvane::remote
