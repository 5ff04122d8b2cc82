#pragma once

// Recording fakes of the platform interfaces for tests: each remembers what
// it was told and answers with what the test set.

#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Platform.h"
#include "platform/ScreenGrabber.h"

namespace corvane::platform::fake {

class FakeScreenInfo final : public IScreenInfo {
 public:
  ScreenSize Main{1440, 900, 1};
  std::vector<DisplayInfo> List{{QStringLiteral("Screen0"), 0, 0, 1440, 900, true}};
  ScreenSize MainScreen() const override { return Main; }
  std::vector<DisplayInfo> Displays() const override { return List; }
};

// A screen of one colour. SetColour() is a change the grabber reports;
// Grabs counts the pictures taken. Thread-safe.
class FakeScreenGrabber final : public IScreenGrabber {
 public:
  FakeScreenGrabber(int width, int height, uint32_t bgrx) : width_(width), height_(height), colour_(bgrx) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void SetColour(uint32_t bgrx);
  bool WaitForChange(std::chrono::milliseconds timeout) override;
  bool Grab(GrabbedFrame& frame) override;
  void Interrupt() override;
  std::atomic<int> Grabs{0};

 private:
  const int width_, height_;
  std::mutex mutex_;
  std::condition_variable cv_;
  uint32_t colour_;         // guarded
  bool changed_ = false;    // guarded
  bool interrupted_ = false;  // guarded
  std::vector<uint32_t> pixels_;  // capture thread
};

// Opens a FakeScreenGrabber of the requested size in Colour and records
// each requested rectangle; Last is the grabber opened last (owned by
// whoever opened it).
class FakeScreenCapture final : public IScreenCapture {
 public:
  uint32_t Colour = 0xff336699;
  std::vector<DisplayInfo> Opened;
  FakeScreenGrabber* Last = nullptr;
  std::unique_ptr<IScreenGrabber> Open(const DisplayInfo& area) override;
};

class FakeSystemInfo final : public ISystemInfo {
 public:
  QString Serial = QStringLiteral("FAKE-SERIAL-0001");
  QString Host = QStringLiteral("testhost");
  QStringList Languages{QStringLiteral("en-US")};
  QString HardwareSerial() const override { return Serial; }
  QString HostName() const override { return Host; }
  QStringList PreferredLanguages() const override { return Languages; }
};

class FakeProcessActivity final : public IProcessActivity {
 public:
  QStringList Reasons;
  void BeginBackgroundActivity(const QString& reason) override { Reasons << reason; }
};

class FakeUrlOpener final : public IUrlOpener {
 public:
  bool Succeed = true;  // false: as if no browser could be started
  QStringList Opened;
  bool OpenUrl(const QString& url) override {
    Opened << url;
    return Succeed;
  }
};

class FakeLoginItem final : public ILoginItem {
 public:
  bool Succeed = true;
  QStringList Calls;
  bool Create(const QString& path) override {
    Calls << QStringLiteral("create ") + path;
    return Succeed;
  }
  bool Remove() override {
    Calls << QStringLiteral("remove");
    return Succeed;
  }
};

class FakePower final : public IPower {
 public:
  bool Succeed = true;
  QStringList Calls;
  bool Restart() override {
    Calls << QStringLiteral("restart");
    return Succeed;
  }
  bool PowerOff() override {
    Calls << QStringLiteral("poweroff");
    return Succeed;
  }
};

// Every check passes unless the test put a result into Results.
class FakePermissions final : public IPermissions {
 public:
  std::map<Permission, PermissionCheck> Results;
  mutable std::vector<Permission> Checked;
  PermissionCheck Check(Permission p) const override {
    Checked.push_back(p);
    const auto it = Results.find(p);
    return it == Results.end() ? PermissionCheck{true, {}} : it->second;
  }
  // A Wayland-like desktop: its rows, notes and requests.
  PermissionDesktop Kind = PermissionDesktop::X11;
  std::map<Permission, QString> Notes;
  std::vector<Permission> Requestable;
  bool AsksEverySession = false;
  // Requests started and not answered yet; a test answers them.
  std::vector<std::pair<Permission, std::function<void(PermissionCheck)>>> Pending;
  PermissionDesktop Desktop() const override { return Kind; }
  QString Note(Permission p) const override {
    const auto it = Notes.find(p);
    return it == Notes.end() ? QString() : it->second;
  }
  bool CanRequest(Permission p) const override {
    return std::find(Requestable.begin(), Requestable.end(), p) != Requestable.end();
  }
  void Request(Permission p, std::function<void(PermissionCheck)> done) override {
    if (!CanRequest(p)) return done(Check(p));
    Pending.emplace_back(p, std::move(done));
  }
  bool AsksBeforeEverySession() const override { return AsksEverySession; }
};

// Records every primitive as one line: "move 100 200", "drag left 5 6",
// "button left down at 100 200", "wheel -120", "key 56 down",
// "type a down code 0", "zoom in".
class FakeInputPoster final : public IInputPoster {
 public:
  QStringList Calls;
  void MouseMoved(int x, int y) override { Calls << QStringLiteral("move %1 %2").arg(x).arg(y); }
  void MouseDragged(int x, int y, MouseButton b) override {
    Calls << QStringLiteral("drag %1 %2 %3").arg(Name(b)).arg(x).arg(y);
  }
  void Button(MouseButton b, bool pressed, int x, int y) override {
    Calls << QStringLiteral("button %1 %2 at %3 %4").arg(Name(b), Dir(pressed)).arg(x).arg(y);
  }
  void Wheel(int delta) override { Calls << QStringLiteral("wheel %1").arg(delta); }
  void Key(int macKeyCode, bool released) override {
    Calls << QStringLiteral("key %1 %2").arg(macKeyCode).arg(Dir(!released));
  }
  void TypeCharacter(char16_t ch, bool pressed, int macKeyCode) override {
    Calls << QStringLiteral("type %1 %2 code %3").arg(QChar(ch)).arg(Dir(pressed)).arg(macKeyCode);
  }
  void ZoomKeystroke(bool in) override {
    Calls << (in ? QStringLiteral("zoom in") : QStringLiteral("zoom out"));
  }

 private:
  static QString Name(MouseButton b) {
    switch (b) {
      case MouseButton::Left:
        return QStringLiteral("left");
      case MouseButton::Right:
        return QStringLiteral("right");
      case MouseButton::Middle:
        break;
    }
    return QStringLiteral("middle");
  }
  static QString Dir(bool down) { return down ? QStringLiteral("down") : QStringLiteral("up"); }
};

struct FakeNotice {
  QString AppName, Title, Body;
};
class FakeNotifications final : public INotifications {
 public:
  std::vector<FakeNotice> Shown;
  void Notify(const QString& appName, const QString& title, const QString& body) override {
    Shown.push_back({appName, title, body});
  }
};

// A Platform whose members are the fakes above; the typed pointers stay
// valid as long as the Platform lives.
struct FakePlatform {
  Platform P;
  FakeScreenInfo* Screen;
  FakeSystemInfo* System;
  FakeProcessActivity* Activity;
  FakeUrlOpener* Urls;
  FakeLoginItem* LoginItem;
  FakePower* Power;
  FakePermissions* Permissions;
  FakeInputPoster* Input;
  FakeScreenCapture* Capture;
  FakeNotifications* Notifications;
  FakePlatform();
};

}  // namespace corvane::platform::fake
