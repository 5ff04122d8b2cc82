#include "remote/InputInjector.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/Rounding.h"
#include "remote/SessionControl.h"

namespace corvane::remote {

namespace {

constexpr std::array<int, 10> kDigits{29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
constexpr std::array<int, 26> kLetters{0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                       45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
constexpr std::array<int, 10> kKeypadDigits{82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
constexpr std::array<int, 20> kFunctionKeys{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                            103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool IsNumberChar(QChar c) { return c == u'-' || IsDigit(c); }

// Positions add up from relative moves; keep them inside int instead of
// overflowing. The system limits the pointer to the displays anyway.
int AddSaturated(int a, int b) {
  const long long s = static_cast<long long>(a) + b;
  return static_cast<int>(
      std::clamp<long long>(s, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Collects the characters of one number; inactive until its letter comes.
struct Collector {
  bool Active = false;
  QString Text;
  void Start() {
    Active = true;
    Text.clear();
  }
};

}  // namespace

std::optional<int> FindMacKeyCode(int vk) {
  if (vk >= 48 && vk <= 57) return kDigits[vk - 48];
  if (vk >= 65 && vk <= 90) return kLetters[vk - 65];
  if (vk >= 96 && vk <= 105) return kKeypadDigits[vk - 96];
  if (vk >= 112 && vk <= 131) return kFunctionKeys[vk - 112];
  switch (vk) {
    case 8:
      return 51;
    case 9:
      return 48;
    case 13:
      return 36;
    case 16:
    case 160:
      return 56;
    case 161:
      return 60;
    case 17:
    case 162:
      return 59;
    case 163:
      return 62;
    case 27:
      return 53;
    case 32:
      return 49;
    case 33:
      return 116;
    case 34:
      return 121;
    case 35:
      return 119;
    case 36:
      return 115;
    case 37:
      return 123;
    case 38:
      return 126;
    case 39:
      return 124;
    case 40:
      return 125;
    case 45:
      return 114;
    case 46:
      return 117;
    case 106:
      return 67;
    case 107:
      return 69;
    case 109:
      return 78;
    case 110:
      return 65;
    case 111:
      return 75;
    case 144:
      return 71;
    case 186:
      return 41;
    case 187:
      return 24;
    case 188:
      return 43;
    case 189:
      return 27;
    case 190:
      return 47;
    case 191:
      return 44;
    case 192:
      return 50;
    case 219:
      return 33;
    case 220:
      return 42;
    case 221:
      return 30;
    case 222:
      return 39;
    case 223:
      return 10;
    case 226:
      return 93;
    // Keys the classic table lacks. Without them they would post code 0,
    // which is the A key.
    case 18:   // Alt
    case 164:  // left Alt
      return 58;
    case 165:  // right Alt
      return 61;
    case 20:  // Caps Lock
      return 57;
    case 91:  // left Windows key
      return 55;
    case 92:  // right Windows key
      return 54;
    default:
      return std::nullopt;
  }
}

int VirtualKeyToMacKeyCode(int vk) { return FindMacKeyCode(vk).value_or(0); }

int TypeCharacterKeyCode(char16_t ch) {
  switch (ch) {
    case u'\'':
      return 39;
    case u'*':
      return 67;
    case u'+':
      return 69;
    case u',':
      return 43;
    case u'-':
    case u'_':
      return 27;
    case u'.':
      return 47;
    case u'/':
      return 44;
    case u';':
      return 41;
    case u'=':
      return 24;
    case u'[':
      return 33;
    case u'\\':
      return 42;
    case u']':
      return 30;
    case u'~':
      return 50;
    default:
      break;
  }
  if (ch >= u'a' && ch <= u'z') return VirtualKeyToMacKeyCode(ch - u'a' + u'A');
  if (ch == u'\t' || ch == u'\r' || ch == u' ' || (ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'Z'))
    return VirtualKeyToMacKeyCode(ch);
  return 0;
}

void InputInjector::InjectInput(const QString& text) {
  bool literal = false;
  bool keyUp = false;
  Collector key, x, y, wheel;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar ch = text[i];
    const bool last = i + 1 == n;
    const QChar next = last ? QChar() : text[i + 1];

    if (literal) {
      literal = false;
      TypeCharacter(ch.unicode(), true);
      TypeCharacter(ch.unicode(), false);
      continue;
    }
    if (ch == u'c' || ch == u'C') {
      literal = true;
      continue;
    }
    if (ch == u'k' || ch == u'K') {
      keyUp = ch == u'k';
      key.Start();
      continue;
    }
    if (key.Active && IsDigit(ch)) {
      key.Text += ch;
      if (last || !IsDigit(next)) {
        const int code = ProtocolIntOrThrow(key.Text);
        key.Active = false;
        // A key without a counterpart on the host is skipped rather than
        // posted as code 0.
        if (const auto mac = FindMacKeyCode(code)) PostKeyEvent(*mac, keyUp);
      }
      continue;
    }
    if (ch == u'x' || ch == u'X') {
      x.Start();
      y.Active = false;
      RelativeMove = ch == u'X';
      continue;
    }
    if (ch == u'y' || ch == u'Y') {
      y.Start();
      continue;
    }
    switch (ch.unicode()) {
      case u'L':
        PostMouseButtonEvent(kLeftDown);
        LeftButtonHeld = true;
        continue;
      case u'l':
        PostMouseButtonEvent(kLeftUp);
        LeftButtonHeld = false;
        continue;
      case u'R':
        PostMouseButtonEvent(kRightDown);
        RightButtonHeld = true;
        continue;
      case u'r':
        PostMouseButtonEvent(kRightUp);
        RightButtonHeld = false;
        continue;
      case u'M':
        PostMouseButtonEvent(kMiddleDown);
        continue;
      case u'm':
        PostMouseButtonEvent(kMiddleUp);
        continue;
      case u'W':
        wheel.Start();
        continue;
      default:
        break;
    }
    if (wheel.Active) {
      if (IsNumberChar(ch)) wheel.Text += ch;
      if (last || !IsNumberChar(next)) {
        const int delta = ProtocolIntOrThrow(wheel.Text);
        PostMouseButtonEvent(kWheel, delta);
        wheel.Active = false;
      }
    } else if (y.Active) {
      if (IsNumberChar(ch)) y.Text += ch;
      if ((last && !x.Text.isEmpty() && !y.Text.isEmpty()) || (!last && !IsNumberChar(next))) {
        const int dx = ProtocolIntOrThrow(x.Text);
        const int dy = ProtocolIntOrThrow(y.Text);
        if (RelativeMove) {
          InjectedCursorX = AddSaturated(InjectedCursorX, dx);
          InjectedCursorY = AddSaturated(InjectedCursorY, dy);
        } else {
          InjectedCursorX = dx;
          InjectedCursorY = dy;
        }
        PostMouseMove();
        x.Active = false;
        y.Active = false;
      }
    } else if (x.Active) {
      if (IsNumberChar(ch)) x.Text += ch;
    }
  }
}

namespace {
// The shared display's corner plus a position on it, saturating.
int Offset(int origin, int v) {
  return int(std::clamp<long long>(static_cast<long long>(origin) + v, std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max()));
}
}  // namespace

void InputInjector::SetDesktopOrigin(int left, int top) {
  originX_ = left;
  originY_ = top;
}

void InputInjector::PostMouseMove() {
  const int px = Offset(originX_, InjectedCursorX), py = Offset(originY_, InjectedCursorY);
  if (LeftButtonHeld)
    poster_.MouseDragged(px, py, platform::MouseButton::Left);
  else if (RightButtonHeld)
    poster_.MouseDragged(px, py, platform::MouseButton::Right);
  else
    poster_.MouseMoved(px, py);
}

void InputInjector::PostMouseButtonEvent(int code, int wheelDelta) {
  using platform::MouseButton;
  const int px = Offset(originX_, InjectedCursorX), py = Offset(originY_, InjectedCursorY);
  switch (code) {
    case kLeftDown:
      return poster_.Button(MouseButton::Left, true, px, py);
    case kLeftUp:
      return poster_.Button(MouseButton::Left, false, px, py);
    case kRightDown:
      return poster_.Button(MouseButton::Right, true, px, py);
    case kRightUp:
      return poster_.Button(MouseButton::Right, false, px, py);
    case kMiddleDown:
      return poster_.Button(MouseButton::Middle, true, px, py);
    case kMiddleUp:
      return poster_.Button(MouseButton::Middle, false, px, py);
    case kWheel:
      return poster_.Wheel(wheelDelta);
    default:
      return;
  }
}

void InputInjector::PostKeyEvent(int macKeyCode, bool released) { poster_.Key(macKeyCode, released); }

void InputInjector::TypeCharacter(char16_t ch, bool pressed) {
  poster_.TypeCharacter(ch, pressed, TypeCharacterKeyCode(ch));
}

void InputInjector::PrepareForPartner(bool mobilePartner, double desktopWidth, double desktopHeight) {
  if (!mobilePartner) return;
  if (static_cast<long long>(InjectedCursorX) + InjectedCursorY != 0) return;
  InjectedCursorX = RoundHalfEven(desktopWidth / 2);
  InjectedCursorY = RoundHalfEven(desktopHeight / 2);
}

}  // namespace corvane::remote
