#pragma once

// What the application takes from the operating system, as small
// interfaces. linux/ implements them for X11; fake/ records what it was told
// so that tests never touch the real machine.

#include <QString>
#include <QStringList>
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
  QString Name;  // the system's own name of the output, for logs
  int Left = 0, Top = 0, Width = 0, Height = 0;  // pixels, global coordinates
  bool Primary = false;
};

class IScreenInfo {
 public:
  virtual ~IScreenInfo() = default;
  virtual ScreenSize MainScreen() const = 0;
  // Active displays, the main one first.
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

enum class Permission { Accessibility, ScreenRecording, Microphone };

class IPermissions {
 public:
  virtual ~IPermissions() = default;
  virtual bool Preflight(Permission p) const = 0;
  virtual void Request(Permission p) = 0;
};

// The facilities of one platform, owned together.
struct Platform {
  std::unique_ptr<IScreenInfo> Screen;
  std::unique_ptr<ISystemInfo> System;
  std::unique_ptr<IProcessActivity> Activity;
  std::unique_ptr<IUrlOpener> Urls;
  std::unique_ptr<ILoginItem> LoginItem;
  std::unique_ptr<IPower> Power;
  std::unique_ptr<IPermissions> Permissions;
};

// The platform this build runs on. Needs a QGuiApplication for the screen.
std::unique_ptr<Platform> CreateNativePlatform();

}  // namespace corvane::platform
