// Input and the screen cast through mutter's own remote-desktop interfaces,
// with no dialog: a headless mutter with its own bus and PipeWire started
// here, and a full-screen Qt window of this test on it (Qt as a Wayland
// client) that receives what the poster sends.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <memory>

#include "HeadlessMutter.h"
#include "WaylandProbe.h"
#include "platform/linux/wayland/MutterRemoteDesktop.h"
#include "remote/InputInjector.h"

// Qt opens a D-Bus connection (accessibility, theme) whose buffers libdbus
// keeps for the life of the process; Qt's Wayland client leaves its
// protocol objects, and the selection a select-all put on the clipboard, to
// the process's end.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libQt6WaylandClient.so\nleak:wayland-shell-integration/libxdg-shell.so\n"
         "leak:QClipboard::setText\n";
}

namespace corvane::platform::linux_ {
namespace {

using testing::ProbeWindow;
using testing::WaitFor;

class MutterRemote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mutter_ = new testing::HeadlessMutter;
    if (!mutter_->Start()) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", mutter_->BusAddress().c_str(), 1);
    app_ = testing::StartWaylandApp(mutter_->WaylandSocket(), mutter_->RuntimeDir(), "mutter_session_test");
    // mutter takes its bus names once it is up.
    available_ = WaitFor([] { return MutterRemoteDesktopAvailable(); }, 30000);

    surface_ = new ProbeWindow;
    edit_ = surface_->Edit;
    ready_ = surface_->ShowFullScreen(1920);

    session_ = std::make_shared<MutterSession>();
    poster_ = new MutterInputPoster(session_);
  }
  static void TearDownTestSuite() {
    delete poster_;
    session_.reset();
    delete surface_;
    delete app_;
    if (mutter_ != nullptr) mutter_->Stop();
    delete mutter_;
  }
  void SetUp() override {
    ASSERT_NE(app_, nullptr) << "mutter could not be started: " << mutter_->Error();
    ASSERT_TRUE(available_) << "mutter's remote desktop never appeared on the bus";
    ASSERT_TRUE(ready_) << "the window never covered the monitor";
  }

  static bool MoveUntilSeen(QPoint p) { return testing::MoveUntilSeen(*poster_, *surface_, p); }

  static inline testing::HeadlessMutter* mutter_ = nullptr;
  static inline QApplication* app_ = nullptr;
  static inline ProbeWindow* surface_ = nullptr;
  static inline QLineEdit* edit_ = nullptr;
  static inline std::shared_ptr<MutterSession> session_;
  static inline MutterInputPoster* poster_ = nullptr;
  static inline bool available_ = false, ready_ = false;
};

TEST_F(MutterRemote, SessionStartsWithoutADialogAndItsStreamCarriesTheMonitor) {
  ASSERT_NO_THROW(session_->Start());
  ASSERT_TRUE(session_->Running());
  ASSERT_NE(session_->Node(), 0u);
  // The node is a live stream of the whole monitor: one frame of it, read
  // by PipeWire's own GStreamer source while this session holds it open.
  QProcess gst;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), QString::fromStdString(mutter_->RuntimeDir()));
  gst.setProcessEnvironment(env);
  gst.start(QStringLiteral("gst-launch-1.0"),
            {QStringLiteral("-q"), QStringLiteral("pipewiresrc"), QStringLiteral("path=%1").arg(session_->Node()),
             QStringLiteral("num-buffers=1"), QStringLiteral("!"), QStringLiteral("videoconvert"),
             QStringLiteral("!"), QStringLiteral("video/x-raw,format=RGB"), QStringLiteral("!"),
             QStringLiteral("fdsink")});
  ASSERT_TRUE(WaitFor([&] { return gst.state() == QProcess::NotRunning; }, 30000)) << "no frame came";
  EXPECT_EQ(gst.exitCode(), 0) << gst.readAllStandardError().toStdString();
  EXPECT_EQ(gst.readAllStandardOutput().size(), 1920 * 1080 * 3);
}

TEST_F(MutterRemote, PointerGoesWhereItIsSentAndClicks) {
  for (const QPoint p : {QPoint(500, 300), QPoint(1500, 900), QPoint(100, 50)})
    EXPECT_TRUE(MoveUntilSeen(p)) << p.x() << "," << p.y() << " seen as " << surface_->Last.x() << ","
                                  << surface_->Last.y();
  remote::InputInjector injector(*poster_);
  injector.InjectInput(QStringLiteral("x200y210X-10Y5"));
  EXPECT_TRUE(WaitFor([] { return surface_->Last == QPoint(190, 215); }))
      << surface_->Last.x() << "," << surface_->Last.y();

  surface_->Pressed.clear();
  poster_->Button(MouseButton::Right, true, 960, 700);
  poster_->Button(MouseButton::Right, false, 960, 700);
  EXPECT_TRUE(WaitFor([] { return surface_->Pressed == QList<Qt::MouseButton>{Qt::RightButton}; }));
  EXPECT_EQ(surface_->Last, QPoint(960, 700));

  surface_->Up = surface_->Down = 0;
  poster_->Wheel(-240);
  EXPECT_TRUE(WaitFor([] { return surface_->Down >= 1; }));
  poster_->Wheel(120);
  EXPECT_TRUE(WaitFor([] { return surface_->Up >= 1; }));
}

TEST_F(MutterRemote, TypedTextArrives) {
  const QPoint p = edit_->mapTo(surface_, edit_->rect().center());
  ASSERT_TRUE(MoveUntilSeen(p));
  poster_->Button(MouseButton::Left, true, p.x(), p.y());
  poster_->Button(MouseButton::Left, false, p.x(), p.y());
  ASSERT_TRUE(WaitFor([] { return edit_->hasFocus() && surface_->isActiveWindow(); }));
  edit_->clear();

  // Characters of the host's layout, B and ! on its shifted level: mutter
  // finds their keys and the level itself. (mutter 43 drops characters its
  // keymap lacks, "No keycode found for keyval".)
  remote::InputInjector injector(*poster_);
  injector.InjectInput(QStringLiteral("cac\u0042c1c!c "));
  const QString want = QStringLiteral("aB1! ");
  EXPECT_TRUE(WaitFor([&] { return edit_->text() == want; })) << edit_->text().toStdString();

  poster_->Key(59, false);
  poster_->Key(0, false);
  poster_->Key(0, true);
  poster_->Key(59, true);
  EXPECT_TRUE(WaitFor([&] { return edit_->selectedText() == want; })) << edit_->selectedText().toStdString();
}

}  // namespace
}  // namespace corvane::platform::linux_
