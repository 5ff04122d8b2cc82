#pragma once

// Synthetic input on a wlroots compositor (sway and its kin) through its
// virtual pointer and virtual keyboard protocols. wayland-client stays inside
// the .cpp file.
//
// Threads: the poster owns its own Wayland connection, used only on the
// thread that calls it: the main thread, where the input injector hands the
// partner's input over. The connection is read without blocking after each
// request, so the compositor's few events (outputs, errors) never pile up.

#include <cstdint>
#include <memory>

#include "platform/Platform.h"

namespace corvane::platform::linux_ {

// Wheel steps on the Wayland vertical axis for a delta in Windows units:
// positive Windows deltas scroll up (away from the user), Wayland's positive
// axis scrolls down. At least one step for any non-zero delta, capped like
// the X wheel.
int WaylandWheelSteps(int delta);

// The Linux input code (BTN_*) of a button, as Wayland compositors take it.
uint32_t EvdevButton(MouseButton b);

// Whether the compositor of $WAYLAND_DISPLAY offers the virtual pointer and
// keyboard (asks it once, briefly, on a connection of its own).
bool WlrVirtualInputOffered();

class WlrInputPoster final : public IInputPoster {
 public:
  // Connects to $WAYLAND_DISPLAY on first use (or Connect()).
  WlrInputPoster();
  ~WlrInputPoster() override;
  WlrInputPoster(const WlrInputPoster&) = delete;
  WlrInputPoster& operator=(const WlrInputPoster&) = delete;

  // Connects and creates the devices if not done yet; false when there is no
  // compositor or it lacks the virtual pointer or keyboard. The devices then
  // stay for the poster's life: the compositor shows a pointer only while a
  // pointing device exists, and clients take a moment to notice a new one.
  bool Connect();

  void MouseMoved(int x, int y) override;
  void MouseDragged(int x, int y, MouseButton button) override;
  void Button(MouseButton button, bool pressed, int x, int y) override;
  void Wheel(int delta) override;
  void Key(int macKeyCode, bool released) override;
  void TypeCharacter(char16_t ch, bool pressed, int macKeyCode) override;
  void ZoomKeystroke(bool in) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace corvane::platform::linux_
