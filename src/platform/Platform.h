#pragma once

// What the application takes from the operating system, as small
// interfaces. linux/ implements them for X11; fake/ records what it was told
// so that tests never touch the real machine.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::platform {

struct ScreenSize {
  double Width = 0;   // points
  double Height = 0;  // points
  double Scale = 1;   // device pixels per point
};

struct DisplayInfo {
  QString Name;                                  // the system's own name of the output, for logs
  int Left = 0, Top = 0, Width = 0, Height = 0;  // pixels, global coordinates
  bool Primary = false;
};

class IScreenInfo {
 public:
  virtual ~IScreenInfo() = default;
  virtual ScreenSize MainScreen() const = 0;
  // Active displays, the main one first. The main one is what a host shares:
  // its size goes to viewers, it is what is captured, and viewers' pointer
  // positions are relative to its top-left corner.
  virtual std::vector<DisplayInfo> Displays() const = 0;
};

class ISystemInfo {
 public:
  virtual ~ISystemInfo() = default;
  // Stable for a machine, different between machines; empty when unknown.
  virtual QString HardwareSerial() const = 0;
  virtual QString HostName() const = 0;
  // Most preferred first, in BCP 47 form ("pt-BR", "de").
  virtual QStringList PreferredLanguages() const = 0;
};

// Keeps the system from throttling the process while it waits for partners.
class IProcessActivity {
 public:
  virtual ~IProcessActivity() = default;
  virtual void BeginBackgroundActivity(const QString& reason) = 0;
};

class IUrlOpener {
 public:
  virtual ~IUrlOpener() = default;
  virtual bool OpenUrl(const QString& url) = 0;
};

// Start at login ("Automatic start").
class ILoginItem {
 public:
  virtual ~ILoginItem() = default;
  virtual bool Create(const QString& executablePath) = 0;
  virtual bool Remove() = 0;
};

// Restart and shut-down of the whole computer.
class IPower {
 public:
  virtual ~IPower() = default;
  virtual bool Restart() = 0;
  virtual bool PowerOff() = 0;
};

enum class MouseButton { Left, Right, Middle };

// Synthetic input on the host: what the partner's mouse and keyboard tokens
// become. Positions are global desktop coordinates of the main display;
// key codes are macOS virtual key codes (the protocol's key numbering), which
// each platform translates into its own keys. A primitive that cannot reach
// the system throws std::runtime_error.
class IInputPoster {
 public:
  virtual ~IInputPoster() = default;
  virtual void MouseMoved(int x, int y) = 0;
  // A move while a button is held.
  virtual void MouseDragged(int x, int y, MouseButton button) = 0;
  // Moves the pointer to (x, y) first, then presses or releases the button.
  virtual void Button(MouseButton button, bool pressed, int x, int y) = 0;
  // Windows wheel units: 120 per notch, positive away from the user.
  virtual void Wheel(int delta) = 0;
  virtual void Key(int macKeyCode, bool released) = 0;
  // Types one UTF-16 unit as it was sent, whatever the local keyboard layout;
  // macKeyCode is the key that would type it on a US keyboard (0 if none).
  virtual void TypeCharacter(char16_t ch, bool pressed, int macKeyCode) = 0;
  // The desktop's zoom-in or zoom-out shortcut.
  virtual void ZoomKeystroke(bool in) = 0;
};

class IScreenGrabber;  // platform/ScreenGrabber.h

// Opens the capture of the shared display while a partner watches.
// Main thread; the grabber it returns then lives on the capture thread.
class IScreenCapture {
 public:
  virtual ~IScreenCapture() = default;
  // Rectangle `area` of the screen, in the coordinates of IScreenInfo::
  // Displays(). Throws std::runtime_error when the screen cannot be read.
  virtual std::unique_ptr<IScreenGrabber> Open(const DisplayInfo& area) = 0;

  // Main thread: the screen that an Open promised turned out unavailable
  // later (the desktop's user refused its dialog, the desktop ended the
  // cast); the grabber shows nothing. `why` is an English text the caller
  // translates.
  std::function<void(const QString& why)> OnUnavailable;
};

enum class Permission { Accessibility, ScreenRecording, Microphone };

// Whether what a permission stands for works on this machine right now.
struct PermissionCheck {
  bool Granted = false;
  // When not granted: what to install or start, an English text that the
  // caller translates; "%s" stands for the product name.
  QString Remedy;
};

// Which kind of desktop the permission rows describe, for their texts.
enum class PermissionDesktop { X11, Wayland };

// What hosting needs from the system: posting input (Accessibility),
// reading the screen (Screen Recording), an audio source (Microphone).
// X11 has no permission prompts: its rows are checked only. A Wayland
// desktop may ask its user through a dialog of its own. Main thread.
class IPermissions {
 public:
  virtual ~IPermissions() = default;
  virtual PermissionCheck Check(Permission p) const = 0;
  virtual PermissionDesktop Desktop() const { return PermissionDesktop::X11; }
  // A remark on the permission whatever the check finds (an English text the
  // caller translates; "%s" is the product name), such as a desktop that
  // cannot remember it; empty when there is none.
  virtual QString Note(Permission) const { return {}; }
  // Whether the desktop asks its user for `p` through a request of its own.
  virtual bool CanRequest(Permission) const { return false; }
  // Starts that request; `done` gets what came of it, later, on the main
  // thread (Remedy then says why it was not granted). Where there is no
  // request, `done` gets the check at once.
  virtual void Request(Permission p, std::function<void(PermissionCheck)> done) { done(Check(p)); }
  // Whether the desktop asks its user before every session, unable to
  // remember the screen permission: an unattended host cannot serve then.
  virtual bool AsksBeforeEverySession() const { return false; }
};

// Desktop notifications: a short note that the person at this computer
// sees even when the window is hidden. Where the session has no
// notification service nothing appears and nothing is waited for.
class INotifications {
 public:
  virtual ~INotifications() = default;
  virtual void Notify(const QString& appName, const QString& title, const QString& body) = 0;
};

// Whether a copy can host without it: the microphone only serves the voice
// conversation, so its absence is a note, never a reason to ask.
inline bool NeededToHost(Permission p) { return p != Permission::Microphone; }

// The facilities of one platform, owned together.
struct Platform {
  std::unique_ptr<IScreenInfo> Screen;
  std::unique_ptr<ISystemInfo> System;
  std::unique_ptr<IProcessActivity> Activity;
  std::unique_ptr<IUrlOpener> Urls;
  std::unique_ptr<ILoginItem> LoginItem;
  std::unique_ptr<IPower> Power;
  std::unique_ptr<IPermissions> Permissions;
  std::unique_ptr<IInputPoster> Input;
  std::unique_ptr<IScreenCapture> Capture;
  std::unique_ptr<INotifications> Notifications;
};

// The platform this build runs on. Needs a QGuiApplication for the screen.
// audioSourceReachable answers the Microphone check (the media engine knows
// how it records sound); without it that check fails.
std::unique_ptr<Platform> CreateNativePlatform(std::function<bool()> audioSourceReachable = {});

// What CreateNativePlatform's System answers, for use before any
// QGuiApplication exists.
std::unique_ptr<ISystemInfo> CreateNativeSystemInfo();

// Whether the display the window would open is there. Asked before the
// QGuiApplication is made: Qt aborts a program whose display it cannot
// open, and the user should read why instead. A platform other than the
// desktop's own (QT_QPA_PLATFORM=offscreen, say) needs no display.
bool DisplayReachable();

// Before the QGuiApplication: Qt's windows go to the windowing system the
// platform serves (a native Wayland client in a Wayland session), unless
// QT_QPA_PLATFORM already says where.
void UseNativeWindowSystem();

// Before the QGuiApplication: without a session bus address libdbus would
// "autolaunch" a bus by forking this already threaded process, and the child
// can hang before it runs anything (a lock another thread held at the fork),
// leaving the window's first D-Bus call (accessibility) waiting for ever.
// The address the desktop's user bus has is named instead; where there is
// none, D-Bus calls fail at once.
void NameSessionBus();

// Before any thread starts: keeps the heap of a process with many media
// threads from holding memory it freed. Every thread that allocates would
// otherwise get a heap (arena) of its own, up to eight per core, each
// keeping its freed pages; and a freed frame buffer would raise the size
// above which blocks are mapped apart, so later frames stay on a heap that
// never shrinks. Measured on a 1080p host in a session: 180 MB resident
// before, 156 MB after.
void LimitHeapGrowth();

// Calls onLoss when a connection of this process to the display breaks (the
// display server went away: a logout). It runs on whichever thread noticed,
// from inside the display library, and must not return: the library would
// end the process there and then. Install after the QGuiApplication, whose
// own handler it replaces.
void WatchDisplayLoss(void (*onLoss)());

}  // namespace corvane::platform
