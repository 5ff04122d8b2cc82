// Qt first: Xlib's macros (Bool, Status, None) must not reach Qt headers.
#include <QCoreApplication>
#include <QTimer>

#include "platform/linux/XTestInputPoster.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace corvane::platform::linux_ {

namespace {

struct MacKey {
  int Mac;
  KeySym Sym;
};

// US layout, the key each macOS code names. Right-hand modifiers keep their
// side so that a held left and right Shift are two keys on the host too.
constexpr std::array kMacKeys{
    MacKey{0, XK_a},
    MacKey{1, XK_s},
    MacKey{2, XK_d},
    MacKey{3, XK_f},
    MacKey{4, XK_h},
    MacKey{5, XK_g},
    MacKey{6, XK_z},
    MacKey{7, XK_x},
    MacKey{8, XK_c},
    MacKey{9, XK_v},
    MacKey{10, XK_section},
    MacKey{11, XK_b},
    MacKey{12, XK_q},
    MacKey{13, XK_w},
    MacKey{14, XK_e},
    MacKey{15, XK_r},
    MacKey{16, XK_y},
    MacKey{17, XK_t},
    MacKey{18, XK_1},
    MacKey{19, XK_2},
    MacKey{20, XK_3},
    MacKey{21, XK_4},
    MacKey{22, XK_6},
    MacKey{23, XK_5},
    MacKey{24, XK_equal},
    MacKey{25, XK_9},
    MacKey{26, XK_7},
    MacKey{27, XK_minus},
    MacKey{28, XK_8},
    MacKey{29, XK_0},
    MacKey{30, XK_bracketright},
    MacKey{31, XK_o},
    MacKey{32, XK_u},
    MacKey{33, XK_bracketleft},
    MacKey{34, XK_i},
    MacKey{35, XK_p},
    MacKey{36, XK_Return},
    MacKey{37, XK_l},
    MacKey{38, XK_j},
    MacKey{39, XK_apostrophe},
    MacKey{40, XK_k},
    MacKey{41, XK_semicolon},
    MacKey{42, XK_backslash},
    MacKey{43, XK_comma},
    MacKey{44, XK_slash},
    MacKey{45, XK_n},
    MacKey{46, XK_m},
    MacKey{47, XK_period},
    MacKey{48, XK_Tab},
    MacKey{49, XK_space},
    MacKey{50, XK_grave},
    MacKey{51, XK_BackSpace},
    MacKey{53, XK_Escape},
    MacKey{54, XK_Super_R},
    MacKey{55, XK_Super_L},
    MacKey{56, XK_Shift_L},
    MacKey{57, XK_Caps_Lock},
    MacKey{58, XK_Alt_L},
    MacKey{59, XK_Control_L},
    MacKey{60, XK_Shift_R},
    MacKey{61, XK_Alt_R},
    MacKey{62, XK_Control_R},
    MacKey{64, XK_F17},
    MacKey{65, XK_KP_Decimal},
    MacKey{67, XK_KP_Multiply},
    MacKey{69, XK_KP_Add},
    MacKey{71, XK_Num_Lock},
    MacKey{75, XK_KP_Divide},
    MacKey{76, XK_KP_Enter},
    MacKey{78, XK_KP_Subtract},
    MacKey{79, XK_F18},
    MacKey{80, XK_F19},
    MacKey{81, XK_KP_Equal},
    MacKey{82, XK_KP_0},
    MacKey{83, XK_KP_1},
    MacKey{84, XK_KP_2},
    MacKey{85, XK_KP_3},
    MacKey{86, XK_KP_4},
    MacKey{87, XK_KP_5},
    MacKey{88, XK_KP_6},
    MacKey{89, XK_KP_7},
    MacKey{90, XK_F20},
    MacKey{91, XK_KP_8},
    MacKey{92, XK_KP_9},
    MacKey{93, XK_less},
    MacKey{96, XK_F5},
    MacKey{97, XK_F6},
    MacKey{98, XK_F7},
    MacKey{99, XK_F3},
    MacKey{100, XK_F8},
    MacKey{101, XK_F9},
    MacKey{103, XK_F11},
    MacKey{105, XK_F13},
    MacKey{106, XK_F16},
    MacKey{107, XK_F14},
    MacKey{109, XK_F10},
    MacKey{111, XK_F12},
    MacKey{113, XK_F15},
    MacKey{114, XK_Insert},
    MacKey{115, XK_Home},
    MacKey{116, XK_Prior},
    MacKey{117, XK_Delete},
    MacKey{118, XK_F4},
    MacKey{119, XK_End},
    MacKey{120, XK_F2},
    MacKey{121, XK_Next},
    MacKey{122, XK_F1},
    MacKey{123, XK_Left},
    MacKey{124, XK_Right},
    MacKey{125, XK_Down},
    MacKey{126, XK_Up},
};

// The X protocol carries coordinates as 16-bit values; anything outside would
// wrap around to an unrelated position.
int ClampCoordinate(int v) { return std::clamp(v, -32768, 32767); }

unsigned XButtonOf(MouseButton b) {
  switch (b) {
    case MouseButton::Left:
      return 1;
    case MouseButton::Middle:
      return 2;
    case MouseButton::Right:
      break;
  }
  return 3;
}

// How long a borrowed key keeps its temporary keysym after its last use:
// clients re-read the keymap when they handle the mapping notification, and a
// busy client may do that well after the key event reached it; restored
// earlier, it reads the old keysym for the key and the character is lost. A
// spare key costs nothing while it is borrowed, so the hold is generous.
constexpr int kBorrowMs = 1000;
// The wait before borrowed keys are taken back at once (every spare key is
// borrowed, no event loop runs the timer, or the poster goes away): short,
// since it blocks the caller.
constexpr int kReclaimMs = 20;

}  // namespace

std::optional<unsigned long> MacKeyCodeToKeysym(int macKeyCode) {
  for (const MacKey& k : kMacKeys)
    if (k.Mac == macKeyCode) return k.Sym;
  return std::nullopt;
}

WheelClicks WheelNotches(int delta) {
  if (delta == 0) return {};
  const long long magnitude = delta < 0 ? -static_cast<long long>(delta) : delta;
  const long long notches = std::clamp<long long>(magnitude / 120, 1, kMaxWheelNotches);
  return {delta > 0 ? 4 : 5, static_cast<int>(notches)};
}

std::optional<unsigned long> CharacterToKeysym(char16_t ch) {
  switch (ch) {
    case u'\b':
      return XK_BackSpace;
    case u'\t':
      return XK_Tab;
    case u'\n':
    case u'\r':
      return XK_Return;
    case 0x1b:
      return XK_Escape;
    case 0x7f:
      return XK_Delete;
    default:
      break;
  }
  if (ch < 0x20 || (ch >= 0x80 && ch < 0xa0)) return std::nullopt;  // control characters
  if (ch >= 0xd800 && ch <= 0xdfff) return std::nullopt;            // half of a pair types nothing
  if (ch <= 0xff) return static_cast<unsigned long>(ch);
  return 0x1000000UL | ch;
}

struct XTestInputPoster::Impl {
  std::string Name;
  bool HasName = false;
  Display* Dpy = nullptr;
  bool Failed = false;

  struct Borrowed {
    KeyCode Code;
    std::vector<KeySym> Original;
    int PerCode;
    bool Held;
  };
  std::vector<Borrowed> Borrows;
  // Keys pressed for a typed character, released with it.
  struct Typed {
    char16_t Ch;
    std::vector<KeyCode> Keys;
  };
  std::vector<Typed> TypedDown;
  std::unique_ptr<QTimer> RestoreTimer;

  Display* D() {
    if (Dpy == nullptr) throw std::runtime_error("no X display with the XTest extension");
    return Dpy;
  }

  // Mapping notifications reach every client whether it asked or not; read
  // them so that they do not pile up in our queue.
  void Drain() {
    while (XPending(Dpy) > 0) {
      XEvent e;
      XNextEvent(Dpy, &e);
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
    }
  }

  unsigned ModifierState() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(Dpy, DefaultRootWindow(Dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return mask;
  }

  void FakeKey(KeyCode code, bool down) { XTestFakeKeyEvent(Dpy, code, down ? True : False, CurrentTime); }

  // A keycode without keysyms that nobody borrowed yet; 0 if there is none.
  KeyCode FindSpareKey() {
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(Dpy, &minCode, &maxCode);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(Dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &per);
    if (map == nullptr) return 0;
    KeyCode found = 0;
    for (int code = maxCode; code >= minCode && found == 0; --code) {
      const KeySym* row = map + static_cast<long>(code - minCode) * per;
      const bool empty = std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; });
      const bool taken =
          std::any_of(Borrows.begin(), Borrows.end(), [&](const Borrowed& b) { return b.Code == code; });
      if (empty && !taken) found = static_cast<KeyCode>(code);
    }
    XFree(map);
    return found;
  }

  KeyCode Borrow(KeySym sym) {
    KeyCode code = FindSpareKey();
    if (code == 0 && !Borrows.empty()) {
      // Every spare key is in use by a character typed moments ago: give the
      // clients their time, then take the keys back.
      XSync(Dpy, False);
      usleep(kReclaimMs * 1000);
      RestoreAll();
      code = FindSpareKey();
    }
    if (code == 0) return 0;
    int per = 0;
    KeySym* original = XGetKeyboardMapping(Dpy, code, 1, &per);
    Borrowed b{code, {}, per, true};
    if (original != nullptr) {
      b.Original.assign(original, original + per);
      XFree(original);
    }
    KeySym both[2] = {sym, sym};  // the same keysym with and without Shift
    XChangeKeyboardMapping(Dpy, code, 2, both, 1);
    XSync(Dpy, False);
    Drain();
    Borrows.push_back(std::move(b));
    return code;
  }

  void RestoreAll() {
    bool changed = false;
    for (auto it = Borrows.begin(); it != Borrows.end();) {
      if (it->Held) {
        ++it;
        continue;
      }
      if (it->PerCode > 0 && !it->Original.empty())
        XChangeKeyboardMapping(Dpy, it->Code, it->PerCode, it->Original.data(), 1);
      changed = true;
      it = Borrows.erase(it);
    }
    if (changed) {
      XSync(Dpy, False);
      Drain();
    }
  }

  void ScheduleRestore() {
    if (QCoreApplication::instance() == nullptr) {
      XSync(Dpy, False);
      usleep(kReclaimMs * 1000);
      RestoreAll();
      return;
    }
    if (!RestoreTimer) {
      RestoreTimer = std::make_unique<QTimer>();
      RestoreTimer->setSingleShot(true);
      RestoreTimer->setInterval(kBorrowMs);
      QObject::connect(RestoreTimer.get(), &QTimer::timeout, [this] {
        if (Dpy != nullptr) RestoreAll();
      });
    }
    RestoreTimer->start();  // restarted: fires when the newest borrowing is old enough
  }
};

XTestInputPoster::XTestInputPoster(const char* displayName) : d_(std::make_unique<Impl>()) {
  if (displayName != nullptr) {
    d_->Name = displayName;
    d_->HasName = true;
  }
}

XTestInputPoster::~XTestInputPoster() {
  if (d_->Dpy == nullptr) return;
  for (const auto& t : d_->TypedDown)
    for (auto k = t.Keys.rbegin(); k != t.Keys.rend(); ++k) d_->FakeKey(*k, false);
  for (auto& b : d_->Borrows) b.Held = false;
  if (!d_->Borrows.empty()) {
    XSync(d_->Dpy, False);
    usleep(kReclaimMs * 1000);
    d_->RestoreAll();
  }
  d_->RestoreTimer.reset();
  XCloseDisplay(d_->Dpy);
}

bool XTestInputPoster::Connect() {
  if (d_->Dpy != nullptr) return true;
  if (d_->Failed) return false;
  Display* dpy = XOpenDisplay(d_->HasName ? d_->Name.c_str() : nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  if (dpy != nullptr && !XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    XCloseDisplay(dpy);
    dpy = nullptr;
  }
  // Not retried: a host without a display stays without one for this run.
  d_->Failed = dpy == nullptr;
  d_->Dpy = dpy;
  return dpy != nullptr;
}

void XTestInputPoster::MouseMoved(int x, int y) {
  Connect();
  XTestFakeMotionEvent(d_->D(), -1, ClampCoordinate(x), ClampCoordinate(y), CurrentTime);
  XFlush(d_->Dpy);
}

// X has no separate drag event: a motion while the button is down is one.
void XTestInputPoster::MouseDragged(int x, int y, MouseButton) { MouseMoved(x, y); }

void XTestInputPoster::Button(MouseButton button, bool pressed, int x, int y) {
  Connect();
  Display* dpy = d_->D();
  XTestFakeMotionEvent(dpy, -1, ClampCoordinate(x), ClampCoordinate(y), CurrentTime);
  XTestFakeButtonEvent(dpy, XButtonOf(button), pressed ? True : False, CurrentTime);
  XFlush(dpy);
}

void XTestInputPoster::Wheel(int delta) {
  Connect();
  Display* dpy = d_->D();
  const WheelClicks w = WheelNotches(delta);
  for (int i = 0; i < w.Count; ++i) {
    XTestFakeButtonEvent(dpy, static_cast<unsigned>(w.XButton), True, CurrentTime);
    XTestFakeButtonEvent(dpy, static_cast<unsigned>(w.XButton), False, CurrentTime);
  }
  XFlush(dpy);
}

void XTestInputPoster::Key(int macKeyCode, bool released) {
  Connect();
  Display* dpy = d_->D();
  const auto sym = MacKeyCodeToKeysym(macKeyCode);
  if (!sym) return;
  const KeyCode code = XKeysymToKeycode(dpy, *sym);
  if (code == 0) return;  // this keyboard has no such key
  d_->FakeKey(code, !released);
  XFlush(dpy);
}

void XTestInputPoster::TypeCharacter(char16_t ch, bool pressed, int) {
  Connect();
  Display* dpy = d_->D();
  if (!pressed) {
    auto it = std::find_if(d_->TypedDown.begin(), d_->TypedDown.end(),
                           [&](const Impl::Typed& t) { return t.Ch == ch; });
    if (it == d_->TypedDown.end()) return;
    for (auto k = it->Keys.rbegin(); k != it->Keys.rend(); ++k) d_->FakeKey(*k, false);
    bool borrowed = false;
    for (auto& b : d_->Borrows)
      if (!it->Keys.empty() && b.Code == it->Keys.back() && b.Held) {
        b.Held = false;
        borrowed = true;
      }
    d_->TypedDown.erase(it);
    XFlush(dpy);
    if (borrowed) d_->ScheduleRestore();
    return;
  }

  const auto sym = CharacterToKeysym(ch);
  if (!sym) return;
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(dpy, &minCode, &maxCode);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &per);
  KeyCode plain = 0, shifted = 0;
  if (map != nullptr) {
    for (int code = minCode; code <= maxCode && plain == 0; ++code) {
      const KeySym* row = map + static_cast<long>(code - minCode) * per;
      if (per > 0 && row[0] == *sym) plain = static_cast<KeyCode>(code);
      if (per > 1 && row[1] == *sym && shifted == 0) shifted = static_cast<KeyCode>(code);
    }
    XFree(map);
  }
  // Use the keyboard's own key only when the held modifiers leave no doubt
  // about the level it types; otherwise borrow a key that types the
  // character on both levels.
  const unsigned mods = d_->ModifierState() & (ShiftMask | LockMask | Mod5Mask);
  Impl::Typed typed{ch, {}};
  if (plain != 0 && mods == 0) {
    typed.Keys = {plain};
  } else if (shifted != 0 && mods == ShiftMask) {
    typed.Keys = {shifted};
  } else if (shifted != 0 && mods == 0 && XKeysymToKeycode(dpy, XK_Shift_L) != 0) {
    typed.Keys = {XKeysymToKeycode(dpy, XK_Shift_L), shifted};
  } else {
    const KeyCode spare = d_->Borrow(*sym);
    if (spare == 0) return;  // a keymap without a free key: the character is lost
    typed.Keys = {spare};
  }
  for (KeyCode k : typed.Keys) d_->FakeKey(k, true);
  d_->TypedDown.push_back(std::move(typed));
  XFlush(dpy);
}

void XTestInputPoster::ZoomKeystroke(bool in) {
  Connect();
  Display* dpy = d_->D();
  const KeyCode super = XKeysymToKeycode(dpy, XK_Super_L);
  const KeyCode alt = XKeysymToKeycode(dpy, XK_Alt_L);
  const KeyCode key = XKeysymToKeycode(dpy, in ? XK_equal : XK_minus);
  if (super == 0 || alt == 0 || key == 0) return;
  for (KeyCode k : {super, alt, key}) d_->FakeKey(k, true);
  for (KeyCode k : {key, alt, super}) d_->FakeKey(k, false);
  XFlush(dpy);
}

void XTestInputPoster::RestoreBorrowedKeys() {
  if (d_->Dpy != nullptr) d_->RestoreAll();
}

int XTestInputPoster::BorrowedKeyCount() const { return static_cast<int>(d_->Borrows.size()); }

}  // namespace corvane::platform::linux_
