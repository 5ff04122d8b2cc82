#pragma once

// The test's own side of a compositor session: this process as a Qt Wayland
// client with one full-screen window that records what reaches it, so that
// what an input poster sends can be checked where a user's program would
// receive it.

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <string>

#include <unistd.h>

#include "platform/Platform.h"

namespace corvane::testing {

// Runs the event loop until done() holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& done, int deadlineMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > deadlineMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(2000);
  }
  return true;
}

// The application, as a client of the compositor at socket. Once per process:
// Qt keeps argc and argv.
inline QApplication* StartWaylandApp(const std::string& socket, const std::string& runtimeDir,
                                     const char* name) {
  setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "wayland");  // the test environment asks for offscreen
  static int argc = 1;
  static std::string argv0;
  static char* argv[] = {nullptr, nullptr};
  argv0 = name;
  argv[0] = argv0.data();
  return new QApplication(argc, argv);
}

// A window with a line edit to type into. What it sees of the pointer,
// whichever of its widgets is under it, is read at the window, before the
// widgets, in window coordinates (full screen: the output's).
class ProbeWindow : public QWidget {
 public:
  QLineEdit* const Edit = new QLineEdit;
  QPoint Last{-1, -1};
  QList<Qt::MouseButton> Pressed, Released;
  int Up = 0, Down = 0;

  ProbeWindow() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Edit);
    layout->addStretch();
  }

  // Whether the window came to cover an output of this width.
  bool ShowFullScreen(int width) {
    showFullScreen();
    windowHandle()->installEventFilter(this);
    return WaitFor([&] { return windowHandle()->isExposed() && this->width() == width; });
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Enter:  // a pointer that arrives where it already is sends no motion
        Last = static_cast<QEnterEvent*>(e)->scenePosition().toPoint();
        break;
      case QEvent::MouseMove:
        Last = static_cast<QMouseEvent*>(e)->scenePosition().toPoint();
        break;
      case QEvent::MouseButtonPress:
        Last = static_cast<QMouseEvent*>(e)->scenePosition().toPoint();
        Pressed << static_cast<QMouseEvent*>(e)->button();
        break;
      case QEvent::MouseButtonRelease:
        Released << static_cast<QMouseEvent*>(e)->button();
        break;
      case QEvent::Wheel:
        (static_cast<QWheelEvent*>(e)->angleDelta().y() > 0 ? Up : Down)++;
        break;
      default:
        break;
    }
    return false;
  }
};

// A new pointing device is seen by clients a moment after it appears: moves
// are repeated until the window reports the position.
inline bool MoveUntilSeen(platform::IInputPoster& poster, const ProbeWindow& window, QPoint p) {
  return WaitFor([&] {
    poster.MouseMoved(p.x(), p.y());
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    return window.Last == p;
  });
}

}  // namespace corvane::testing
