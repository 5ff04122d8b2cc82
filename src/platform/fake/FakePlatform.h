#pragma once

// Recording fakes of the platform interfaces for tests: each remembers what
// it was told and answers with what the test set.

#include <QString>
#include <QStringList>
#include <vector>

#include "platform/Platform.h"

namespace corvane::platform::fake {

class FakeScreenInfo final : public IScreenInfo {
 public:
  ScreenSize Main{1440, 900, 1};
  std::vector<DisplayInfo> List{{QStringLiteral("Screen0"), 0, 0, 1440, 900, true}};
  ScreenSize MainScreen() const override { return Main; }
  std::vector<DisplayInfo> Displays() const override { return List; }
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
  QStringList Opened;
  bool OpenUrl(const QString& url) override {
    Opened << url;
    return true;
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

class FakePermissions final : public IPermissions {
 public:
  std::vector<Permission> Requested;
  bool Preflight(Permission) const override { return true; }
  void Request(Permission p) override { Requested.push_back(p); }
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
  FakePlatform();
};

}  // namespace corvane::platform::fake
