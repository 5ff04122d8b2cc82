// Input and the screen cast through mutter's own remote-desktop interfaces,
// with no dialog: a headless mutter with its own bus and PipeWire started
// here, and a full-screen Qt window of this test on it (Qt as a Wayland
// client) that receives what the poster sends.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <memory>
#include <thread>

#include "HeadlessMutter.h"
#include "WaylandProbe.h"
#include "platform/ScreenGrabber.h"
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
    // Input goes only through a running session (the capture's, in the
    // program); these tests keep this one up for their input.
    if (available_) {
      try {
        session_->Start();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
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

// Whether mutter still has the remote-desktop session at `path`: its object
// answers on the bus only while the session lives.
bool SessionOnBus(const QString& path) {
  if (path.isEmpty()) return false;
  QDBusMessage m = QDBusMessage::createMethodCall(
      QStringLiteral("org.gnome.Mutter.RemoteDesktop"), path, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  m.setArguments({QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("SessionId")});
  return QDBusConnection::sessionBus().call(m).type() == QDBusMessage::ReplyMessage;
}

// As the host video ends it: on a thread of its own.
void DestroyOnAnotherThread(std::unique_ptr<IScreenGrabber> grabber) {
  std::thread([g = std::move(grabber)]() mutable { g.reset(); }).join();
}

bool FrameArrives(IScreenGrabber& grabber) {
  GrabbedFrame frame;
  return WaitFor([&] {
    grabber.WaitForChange(std::chrono::milliseconds(50));
    return grabber.Grab(frame) && frame.Width == 1920 && frame.Height == 1080;
  }, 30000);
}

TEST_F(MutterRemote, TheCaptureSessionLastsAsLongAsAGrabberReadsIt) {
  auto session = std::make_shared<MutterSession>();
  const std::unique_ptr<IScreenCapture> capture = CreateMutterScreenCapture(session);
  const DisplayInfo monitor{QStringLiteral("Meta-0"), 0, 0, 1920, 1080, true};

  std::unique_ptr<IScreenGrabber> first = capture->Open(monitor);
  const QString firstPath = session->SessionPath();
  ASSERT_TRUE(SessionOnBus(firstPath));
  ASSERT_TRUE(FrameArrives(*first));

  // The last partner leaves and a new one comes at once: the new Open runs
  // before the old grabber's release reaches the main thread, and that
  // release must not stop the session the new grabber reads.
  DestroyOnAnotherThread(std::move(first));
  std::unique_ptr<IScreenGrabber> second = capture->Open(monitor);
  QCoreApplication::processEvents();  // the queued release runs
  ASSERT_TRUE(session->Running());
  const QString secondPath = session->SessionPath();
  EXPECT_TRUE(SessionOnBus(secondPath));
  EXPECT_TRUE(FrameArrives(*second)) << "the stream of the new grabber stopped";

  // Nobody watches any more: mutter's session goes, and with it the cast
  // and the input devices.
  DestroyOnAnotherThread(std::move(second));
  EXPECT_TRUE(WaitFor([&] { return !SessionOnBus(secondPath); }, 30000))
      << "mutter still has the session after its last grabber went";
  EXPECT_FALSE(session->Running());
  EXPECT_THROW(MutterInputPoster(session).MouseMoved(10, 10), std::runtime_error)
      << "input started a session that nothing would stop";
  EXPECT_FALSE(session->Running());

  // The next partner gets a session of its own.
  std::unique_ptr<IScreenGrabber> third = capture->Open(monitor);
  EXPECT_TRUE(SessionOnBus(session->SessionPath()));
  EXPECT_NE(session->SessionPath().toStdString(), secondPath.toStdString());
  EXPECT_TRUE(FrameArrives(*third));
  const QString thirdPath = session->SessionPath();
  DestroyOnAnotherThread(std::move(third));
  EXPECT_TRUE(WaitFor([&] { return !SessionOnBus(thirdPath); }, 30000));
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
