#pragma once

// Screen and input through mutter's own remote-desktop and screen-cast D-Bus
// interfaces (GNOME). They serve any program in the user's session without a
// dialog, which is what an unattended host needs; the desktop portal asks the
// user on every start.
//
// Threads: everything here runs on the main thread, which owns the session
// bus connection. Input is handed over where the input injector calls the
// poster; it reaches mutter as method calls that are sent without waiting for
// answers, in order, on that one connection. The one exception is the end of
// a capture's grabber, which may come on any thread: it reaches the session
// through ReleaseOnMainThread() in MutterRemoteDesktop.cpp.

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "platform/Platform.h"

namespace corvane::platform::linux_ {

// Whether mutter offers its remote-desktop interface on the session bus.
bool MutterRemoteDesktopAvailable();

// One remote-desktop session with a screen cast of one monitor. The screen
// capture starts it and holds it while a grabber reads it; when the last
// holder lets go it stops, and mutter closes the cast and the input devices
// with it. A later start makes a new session. Input needs a running session:
// a partner's input only comes while its session captures the screen.
class MutterSession final : public QObject {
  Q_OBJECT

 public:
  // `connector`: the monitor to cast (mutter's connector name, "Meta-0");
  // empty means the primary monitor.
  explicit MutterSession(QString connector = {});
  ~MutterSession() override;

  // Creates and starts the session if it is not running, waiting at most
  // `timeoutMs` for mutter's stream. Throws std::runtime_error when mutter
  // refuses or does not answer.
  void Start(int timeoutMs = 10000);
  bool Running() const { return running_; }
  // mutter's object of the running session; empty when none runs.
  const QString& SessionPath() const { return remotePath_; }

  // The capture's hold: the session stays up while at least one is taken.
  // Release() of the last one stops it.
  void Hold() { ++holders_; }
  void Release();
  // The PipeWire node of the cast, on the user's default PipeWire daemon.
  uint32_t Node() const { return node_; }

  // The monitor to cast from the next start on; a running session of
  // another monitor stops.
  void SetConnector(const QString& connector);

  // Where the cast monitor's top-left corner lies in the coordinates that
  // input positions use; positions are sent relative to it.
  void SetOrigin(int left, int top);

  // Send the event; throw std::runtime_error when no session runs.
  void MotionAbsolute(int x, int y);
  void Button(uint32_t evdevButton, bool pressed);
  // Vertical steps, Wayland's direction (positive scrolls down).
  void AxisSteps(int steps);
  void Keysym(uint32_t keysym, bool pressed);

 private Q_SLOTS:
  void OnStreamAdded(uint32_t node);
  void OnClosed();

 private:
  void Send(const QString& method, const QList<QVariant>& args);
  void SendInput(const QString& method, const QList<QVariant>& args);
  void Stop();

  QString connector_;
  QString remotePath_;  // org.gnome.Mutter.RemoteDesktop.Session
  QString castPath_;    // org.gnome.Mutter.ScreenCast.Session
  QString streamPath_;  // org.gnome.Mutter.ScreenCast.Stream
  uint32_t node_ = 0;
  bool running_ = false;
  int originLeft_ = 0, originTop_ = 0;
  int holders_ = 0;
};

// The screen through `session`, which also carries the input, so that
// pointer positions are relative to the very stream the viewer sees. Each
// grabber it opens holds the session until the grabber is destroyed.
std::unique_ptr<IScreenCapture> CreateMutterScreenCapture(std::shared_ptr<MutterSession> session);

// Input through a mutter session (created elsewhere and shared with the
// screen capture).
class MutterInputPoster final : public IInputPoster {
 public:
  explicit MutterInputPoster(std::shared_ptr<MutterSession> session);
  ~MutterInputPoster() override;

  void MouseMoved(int x, int y) override;
  void MouseDragged(int x, int y, MouseButton button) override;
  void Button(MouseButton button, bool pressed, int x, int y) override;
  void Wheel(int delta) override;
  void Key(int macKeyCode, bool released) override;
  void TypeCharacter(char16_t ch, bool pressed, int macKeyCode) override;
  void ZoomKeystroke(bool in) override;

 private:
  std::shared_ptr<MutterSession> session_;
  struct Typed {
    char16_t Ch;
    uint32_t Keysym;
  };
  std::vector<Typed> typedDown_;
  std::vector<uint32_t> keysDown_;  // keysyms pressed through Key()
};

}  // namespace corvane::platform::linux_
