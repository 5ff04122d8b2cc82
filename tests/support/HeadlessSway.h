#pragma once

// A headless sway for tests, run as the unprivileged user `nobody` (sway
// refuses to run as root; root may still use its socket). No GPU: pixman
// renders, one 1920x1080 output, no input devices of its own.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <string>

#include <unistd.h>

#include "NobodySession.h"

namespace corvane::testing {

class HeadlessSway : public NobodySession {
 public:
  bool Start() {
    if (!MakeFolders("sway")) return false;
    const std::string config = home_ + "/sway.config";
    QFile f(QString::fromStdString(config));
    if (!f.open(QIODevice::WriteOnly)) return Fail("cannot write the sway config");
    f.write("output * mode 1920x1080\n"
            "xwayland disable\n"
            "default_border none\n"
            "focus_follows_mouse no\n");
    f.close();
    chown(config.c_str(), kNobody, kNobody);

    if (!Spawn({"sway", "-c", config}, "sway",
               {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"}))
      return false;
    // Up once its socket exists.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
      const QStringList sockets =
          QDir(QString::fromStdString(runtime_)).entryList({QStringLiteral("wayland-*")}, QDir::System);
      for (const QString& s : sockets)
        if (!s.endsWith(QStringLiteral(".lock"))) {
          socket_ = runtime_ + "/" + s.toStdString();
          return true;
        }
      if (LastExited()) return Fail("sway exited; its log: " + LogOf("sway"));
      usleep(20000);
    }
    return Fail("sway made no socket within 30 s; its log: " + LogOf("sway"));
  }

  // An absolute path, which WAYLAND_DISPLAY accepts.
  const std::string& Socket() const { return socket_; }

 private:
  std::string socket_;
};

}  // namespace corvane::testing
