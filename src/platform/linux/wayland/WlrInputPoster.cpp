#include "platform/linux/wayland/WlrInputPoster.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/XTestInputPoster.h"
#include "platform/linux/wayland/VirtualKeymap.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace corvane::platform::linux_ {

int WaylandWheelSteps(int delta) {
  const WheelClicks w = WheelNotches(delta);
  return w.XButton == 4 ? -w.Count : w.Count;
}

uint32_t EvdevButton(MouseButton b) {
  switch (b) {
    case MouseButton::Left:
      return BTN_LEFT;
    case MouseButton::Middle:
      return BTN_MIDDLE;
    case MouseButton::Right:
      break;
  }
  return BTN_RIGHT;
}

namespace {

// What a wheel step is worth on the continuous axis: the value libinput
// gives a mouse wheel notch, which clients that ignore steps scroll by.
constexpr double kAxisPerStep = 15.0;

uint32_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Output {
  wl_output* Proxy = nullptr;
  int X = 0, Y = 0;
  int ModeWidth = 0, ModeHeight = 0;
  int Scale = 1;
  bool Sideways = false;  // turned by 90 or 270 degrees
};

// The ordinal of a keymap's modifier serialisation, to send it only when it
// changed.
struct Mods {
  uint32_t Depressed = 0, Latched = 0, Locked = 0, Group = 0;
  bool operator==(const Mods&) const = default;
};

}  // namespace

struct WlrInputPoster::Impl {
  wl_display* Display = nullptr;
  wl_registry* Registry = nullptr;
  wl_seat* Seat = nullptr;
  zwlr_virtual_pointer_manager_v1* PointerManager = nullptr;
  zwp_virtual_keyboard_manager_v1* KeyboardManager = nullptr;
  zwlr_virtual_pointer_v1* Pointer = nullptr;
  zwp_virtual_keyboard_v1* Keyboard = nullptr;
  std::vector<std::unique_ptr<Output>> Outputs;
  bool Failed = false;

  VirtualKeymap Keymap;
  uint64_t SentGeneration = 0;
  xkb_context* Xkb = nullptr;
  xkb_keymap* XkbKeymap = nullptr;
  xkb_state* State = nullptr;
  std::optional<Mods> SentMods;
  std::vector<uint32_t> Down;  // XKB keycodes we hold pressed
  struct Typed {
    char16_t Ch;
    uint32_t Keycode;
  };
  std::vector<Typed> TypedDown;

  static void Global(void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
    auto* self = static_cast<Impl*>(data);
    const std::string i = iface;
    if (i == wl_seat_interface.name && self->Seat == nullptr) {
      self->Seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
    } else if (i == zwlr_virtual_pointer_manager_v1_interface.name) {
      self->PointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
          wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (i == zwp_virtual_keyboard_manager_v1_interface.name) {
      self->KeyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (i == wl_output_interface.name) {
      auto out = std::make_unique<Output>();
      out->Proxy = static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, std::min(version, 2u)));
      wl_output_add_listener(out->Proxy, &kOutputListener, out.get());
      self->Outputs.push_back(std::move(out));
    }
  }
  static void GlobalRemove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener{Global, GlobalRemove};

  static void OutputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                             const char*, int32_t transform) {
    auto* o = static_cast<Output*>(data);
    o->X = x;
    o->Y = y;
    o->Sideways = transform % 2 == 1;  // 90, 270 and their flipped forms
  }
  static void OutputMode(void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
    auto* o = static_cast<Output*>(data);
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    o->ModeWidth = w;
    o->ModeHeight = h;
  }
  static void OutputDone(void*, wl_output*) {}
  static void OutputScale(void* data, wl_output*, int32_t factor) {
    static_cast<Output*>(data)->Scale = std::max(1, factor);
  }
  static void OutputText(void*, wl_output*, const char*) {}  // name and description: version 4, not bound
  static constexpr wl_output_listener kOutputListener{OutputGeometry, OutputMode, OutputDone,
                                                      OutputScale,    OutputText, OutputText};

  // The bounding box of all outputs in compositor coordinates: what the
  // compositor spreads an absolute motion over.
  struct Box {
    int Left = 0, Top = 0, Width = 0, Height = 0;
  };
  Box Layout() const {
    bool any = false;
    int l = 0, t = 0, r = 0, b = 0;
    for (const auto& o : Outputs) {
      int w = o->ModeWidth / o->Scale, h = o->ModeHeight / o->Scale;
      if (o->Sideways) std::swap(w, h);
      if (w <= 0 || h <= 0) continue;
      if (!any) {
        l = o->X, t = o->Y, r = o->X + w, b = o->Y + h;
        any = true;
      } else {
        l = std::min(l, o->X), t = std::min(t, o->Y), r = std::max(r, o->X + w), b = std::max(b, o->Y + h);
      }
    }
    return {l, t, r - l, b - t};
  }

  void Check() {
    if (Display == nullptr) throw std::runtime_error("no Wayland compositor with virtual input devices");
    if (wl_display_get_error(Display) != 0) {
      Failed = true;
      throw std::runtime_error("the Wayland compositor closed the input connection");
    }
  }

  // Sends what is queued and handles whatever the compositor sent, never
  // waiting for it.
  void Pump() {
    Check();
    while (wl_display_prepare_read(Display) != 0) wl_display_dispatch_pending(Display);
    wl_display_flush(Display);
    pollfd p{wl_display_get_fd(Display), POLLIN, 0};
    if (poll(&p, 1, 0) > 0)
      wl_display_read_events(Display);
    else
      wl_display_cancel_read(Display);
    wl_display_dispatch_pending(Display);
    Check();
  }

  // Hands the current keymap to the compositor and follows it in our own
  // state, carrying the modifiers over.
  void UploadKeymap() {
    const std::string text = Keymap.Text();
    xkb_keymap* km = xkb_keymap_new_from_string(Xkb, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (km == nullptr) throw std::runtime_error("the virtual keyboard's keymap does not compile");
    xkb_state* st = xkb_state_new(km);
    if (State != nullptr) {
      // The held keys pressed again, so that their later release clears
      // their modifiers; latched and locked modifiers as they were.
      for (uint32_t code : Down) xkb_state_update_key(st, code, XKB_KEY_DOWN);
      xkb_state_update_mask(st, xkb_state_serialize_mods(st, XKB_STATE_MODS_DEPRESSED),
                            xkb_state_serialize_mods(State, XKB_STATE_MODS_LATCHED),
                            xkb_state_serialize_mods(State, XKB_STATE_MODS_LOCKED), 0, 0,
                            xkb_state_serialize_layout(State, XKB_STATE_LAYOUT_EFFECTIVE));
      xkb_state_unref(State);
      xkb_keymap_unref(XkbKeymap);
    }
    XkbKeymap = km;
    State = st;

    const int fd = memfd_create("corvane-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) throw std::runtime_error("no memory file for the keymap");
    const size_t size = text.size() + 1;  // the compositor reads it as a C string
    size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd, text.c_str() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fd);
        throw std::runtime_error("the keymap could not be written");
      }
      done += static_cast<size_t>(n);
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    zwp_virtual_keyboard_v1_keymap(Keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
    close(fd);  // the request carries a duplicate
    SentGeneration = Keymap.Generation();
    SentMods.reset();  // a new keymap resets the compositor's modifier state
    SendMods();
  }

  void SendMods() {
    const Mods m{xkb_state_serialize_mods(State, XKB_STATE_MODS_DEPRESSED),
                 xkb_state_serialize_mods(State, XKB_STATE_MODS_LATCHED),
                 xkb_state_serialize_mods(State, XKB_STATE_MODS_LOCKED),
                 xkb_state_serialize_layout(State, XKB_STATE_LAYOUT_EFFECTIVE)};
    if (SentMods && *SentMods == m) return;
    zwp_virtual_keyboard_v1_modifiers(Keyboard, m.Depressed, m.Latched, m.Locked, m.Group);
    SentMods = m;
  }

  bool Held(uint32_t code) const { return std::find(Down.begin(), Down.end(), code) != Down.end(); }

  // The compositor takes no modifiers from a virtual keyboard's keys: the
  // client computes them and says so after each key.
  void SendKey(uint32_t keycode, bool down) {
    if (down == Held(keycode)) return;  // no second press, no release of a key that is up
    if (down)
      Down.push_back(keycode);
    else
      Down.erase(std::find(Down.begin(), Down.end(), keycode));
    zwp_virtual_keyboard_v1_key(Keyboard, NowMs(), keycode - 8,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(State, keycode, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    SendMods();
  }

  // A key of the layout that types `sym` with the modifiers as they are now.
  uint32_t LayoutKeyFor(uint32_t sym) const {
    for (uint32_t code = 8; code < VirtualKeymap::kFirstSpare; ++code)
      if (xkb_state_key_get_one_sym(State, code) == sym) return code;
    return 0;
  }

  void Move(int x, int y) {
    const Box box = Layout();
    if (box.Width <= 0 || box.Height <= 0) return;  // no output to point at
    const int px = std::clamp(x - box.Left, 0, box.Width - 1);
    const int py = std::clamp(y - box.Top, 0, box.Height - 1);
    zwlr_virtual_pointer_v1_motion_absolute(Pointer, NowMs(), static_cast<uint32_t>(px), static_cast<uint32_t>(py),
                                            static_cast<uint32_t>(box.Width), static_cast<uint32_t>(box.Height));
  }

  void Close() {
    if (Display == nullptr) return;
    if (Keyboard != nullptr && wl_display_get_error(Display) == 0) {
      while (!Down.empty()) SendKey(Down.back(), false);
    }
    if (Keyboard != nullptr) zwp_virtual_keyboard_v1_destroy(Keyboard);
    if (Pointer != nullptr) zwlr_virtual_pointer_v1_destroy(Pointer);
    if (KeyboardManager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(KeyboardManager);
    if (PointerManager != nullptr) zwlr_virtual_pointer_manager_v1_destroy(PointerManager);
    for (auto& o : Outputs) wl_output_destroy(o->Proxy);
    if (Seat != nullptr) wl_seat_destroy(Seat);
    if (Registry != nullptr) wl_registry_destroy(Registry);
    wl_display_roundtrip(Display);  // the releases reach the compositor before we leave
    wl_display_disconnect(Display);
    Display = nullptr;
    if (State != nullptr) xkb_state_unref(State);
    if (XkbKeymap != nullptr) xkb_keymap_unref(XkbKeymap);
    if (Xkb != nullptr) xkb_context_unref(Xkb);
    State = nullptr, XkbKeymap = nullptr, Xkb = nullptr;
  }
};

bool WlrVirtualInputOffered() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return false;
  struct Found {
    bool Pointer = false, Keyboard = false;
  } found;
  static constexpr wl_registry_listener kListener{
      [](void* data, wl_registry*, uint32_t, const char* iface, uint32_t) {
        auto* f = static_cast<Found*>(data);
        const std::string i = iface;
        f->Pointer |= i == zwlr_virtual_pointer_manager_v1_interface.name;
        f->Keyboard |= i == zwp_virtual_keyboard_manager_v1_interface.name;
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, &found);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return found.Pointer && found.Keyboard;
}

WlrInputPoster::WlrInputPoster() : d_(std::make_unique<Impl>()) {}

WlrInputPoster::~WlrInputPoster() { d_->Close(); }

bool WlrInputPoster::Connect() {
  if (d_->Display != nullptr) return true;
  if (d_->Failed) return false;
  d_->Failed = true;  // until everything below worked; not retried for this run
  d_->Display = wl_display_connect(nullptr);
  if (d_->Display == nullptr) return false;
  d_->Registry = wl_display_get_registry(d_->Display);
  wl_registry_add_listener(d_->Registry, &Impl::kRegistryListener, d_.get());
  // Two rounds: the globals, then the outputs' first description.
  if (wl_display_roundtrip(d_->Display) < 0 || wl_display_roundtrip(d_->Display) < 0 || d_->Seat == nullptr ||
      d_->PointerManager == nullptr || d_->KeyboardManager == nullptr) {
    d_->Close();
    return false;
  }
  d_->Xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (d_->Xkb == nullptr) {
    d_->Close();
    return false;
  }
  d_->Pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(d_->PointerManager, d_->Seat);
  d_->Keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(d_->KeyboardManager, d_->Seat);
  try {
    d_->UploadKeymap();
  } catch (const std::runtime_error&) {
    d_->Close();
    return false;
  }
  if (wl_display_roundtrip(d_->Display) < 0) {
    d_->Close();
    return false;
  }
  d_->Failed = false;
  return true;
}

void WlrInputPoster::MouseMoved(int x, int y) {
  Connect();
  d_->Check();
  d_->Move(x, y);
  zwlr_virtual_pointer_v1_frame(d_->Pointer);
  d_->Pump();
}

// Wayland has no drag event of its own: a motion while a button is held is one.
void WlrInputPoster::MouseDragged(int x, int y, MouseButton) { MouseMoved(x, y); }

void WlrInputPoster::Button(MouseButton button, bool pressed, int x, int y) {
  Connect();
  d_->Check();
  d_->Move(x, y);
  zwlr_virtual_pointer_v1_frame(d_->Pointer);
  zwlr_virtual_pointer_v1_button(d_->Pointer, NowMs(), EvdevButton(button),
                                 pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(d_->Pointer);
  d_->Pump();
}

void WlrInputPoster::Wheel(int delta) {
  Connect();
  d_->Check();
  const int steps = WaylandWheelSteps(delta);
  if (steps == 0) return;
  zwlr_virtual_pointer_v1_axis_source(d_->Pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_axis_discrete(d_->Pointer, NowMs(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                        wl_fixed_from_double(steps * kAxisPerStep), steps);
  zwlr_virtual_pointer_v1_frame(d_->Pointer);
  d_->Pump();
}

void WlrInputPoster::Key(int macKeyCode, bool released) {
  Connect();
  d_->Check();
  const auto code = VirtualKeymap::KeycodeOfMacKey(macKeyCode);
  if (!code) return;
  d_->SendKey(*code, !released);
  d_->Pump();
}

void WlrInputPoster::TypeCharacter(char16_t ch, bool pressed, int) {
  Connect();
  d_->Check();
  if (!pressed) {
    auto it = std::find_if(d_->TypedDown.begin(), d_->TypedDown.end(),
                           [&](const Impl::Typed& t) { return t.Ch == ch; });
    if (it == d_->TypedDown.end()) return;
    const uint32_t code = it->Keycode;
    d_->TypedDown.erase(it);
    d_->SendKey(code, false);
    d_->Pump();
    return;
  }
  const auto sym = CharacterToKeysym(ch);
  if (!sym) return;
  uint32_t code = d_->LayoutKeyFor(static_cast<uint32_t>(*sym));
  if (code == 0 || d_->Held(code)) {
    const auto spare = d_->Keymap.SpareKeyFor(static_cast<uint32_t>(*sym), [&](uint32_t k) { return d_->Held(k); });
    if (!spare) return;  // every spare key is held down: the character is lost
    code = *spare;
    if (d_->Keymap.Generation() != d_->SentGeneration) d_->UploadKeymap();
  }
  d_->SendKey(code, true);
  d_->TypedDown.push_back({ch, code});
  d_->Pump();
}

void WlrInputPoster::ZoomKeystroke(bool in) {
  Connect();
  d_->Check();
  const uint32_t super = *VirtualKeymap::KeycodeOfMacKey(55);
  const uint32_t alt = *VirtualKeymap::KeycodeOfMacKey(58);
  const uint32_t key = *VirtualKeymap::KeycodeOfMacKey(in ? 24 : 27);  // = and -
  for (uint32_t k : {super, alt, key}) d_->SendKey(k, true);
  for (uint32_t k : {key, alt, super}) d_->SendKey(k, false);
  d_->Pump();
}

}  // namespace corvane::platform::linux_
