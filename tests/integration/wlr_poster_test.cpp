// The wlroots input poster against a real compositor: a headless sway
// started here, with a full-screen Qt window of this test on it (Qt as a
// Wayland client) that receives what the poster sends.

#include <gtest/gtest.h>

#include <QApplication>

#include "HeadlessSway.h"
#include "WaylandProbe.h"
#include "platform/linux/wayland/WlrInputPoster.h"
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

class WlrPoster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sway_ = new testing::HeadlessSway;
    if (!sway_->Start()) return;
    app_ = testing::StartWaylandApp(sway_->Socket(), sway_->RuntimeDir(), "wlr_poster_test");

    // The devices first: the seat has no keyboard or pointer before them,
    // and the window's client binds them as they appear.
    poster_ = new WlrInputPoster;
    connected_ = poster_->Connect();

    surface_ = new ProbeWindow;
    edit_ = surface_->Edit;
    ready_ = surface_->ShowFullScreen(1920);
  }
  static void TearDownTestSuite() {
    delete poster_;
    delete surface_;
    delete app_;
    if (sway_ != nullptr) sway_->Stop();
    delete sway_;
  }
  void SetUp() override {
    ASSERT_NE(app_, nullptr) << "sway could not be started: " << sway_->Error();
    ASSERT_TRUE(connected_) << "no virtual pointer and keyboard";
    ASSERT_TRUE(ready_) << "the window never covered the output";
  }

  static bool MoveUntilSeen(QPoint p) { return testing::MoveUntilSeen(*poster_, *surface_, p); }

  static inline testing::HeadlessSway* sway_ = nullptr;
  static inline QApplication* app_ = nullptr;
  static inline ProbeWindow* surface_ = nullptr;
  static inline QLineEdit* edit_ = nullptr;
  static inline WlrInputPoster* poster_ = nullptr;
  static inline bool connected_ = false, ready_ = false;
};

TEST_F(WlrPoster, PointerGoesExactlyWhereItIsSent) {
  for (const QPoint p : {QPoint(500, 300), QPoint(1500, 900), QPoint(100, 50), QPoint(1919, 1079)})
    EXPECT_TRUE(MoveUntilSeen(p)) << p.x() << "," << p.y() << " seen as " << surface_->Last.x() << ","
                                  << surface_->Last.y();
  // Through the injector, as a partner's tokens arrive: absolute, then relative.
  remote::InputInjector injector(*poster_);
  injector.InjectInput(QStringLiteral("x200y210X-10Y5"));
  EXPECT_TRUE(WaitFor([] { return surface_->Last == QPoint(190, 215); }))
      << surface_->Last.x() << "," << surface_->Last.y();
}

TEST_F(WlrPoster, ButtonsAndWheelArrive) {
  ASSERT_TRUE(MoveUntilSeen({960, 700}));
  surface_->Pressed.clear();
  surface_->Released.clear();
  poster_->Button(MouseButton::Right, true, 960, 700);
  poster_->Button(MouseButton::Right, false, 960, 700);
  poster_->Button(MouseButton::Left, true, 961, 700);
  poster_->Button(MouseButton::Left, false, 961, 700);
  EXPECT_TRUE(WaitFor([] { return surface_->Released.size() == 2; }));
  EXPECT_EQ(surface_->Pressed, (QList<Qt::MouseButton>{Qt::RightButton, Qt::LeftButton}));
  EXPECT_EQ(surface_->Last, QPoint(961, 700));

  surface_->Up = surface_->Down = 0;
  poster_->Wheel(-240);
  EXPECT_TRUE(WaitFor([] { return surface_->Down >= 1; }));
  poster_->Wheel(120);
  EXPECT_TRUE(WaitFor([] { return surface_->Up >= 1; }));
}

TEST_F(WlrPoster, TypedTextArrivesWhateverTheLayoutLacks) {
  // A click in the line edit gives it the focus, as a partner would.
  const QPoint p = edit_->mapTo(surface_, edit_->rect().center());
  ASSERT_TRUE(MoveUntilSeen(p));
  poster_->Button(MouseButton::Left, true, p.x(), p.y());
  poster_->Button(MouseButton::Left, false, p.x(), p.y());
  ASSERT_TRUE(WaitFor([] { return edit_->hasFocus() && surface_->isActiveWindow(); }));
  edit_->clear();

  // a and B are on the layout (B on the shifted level); ë, € and 中 are not
  // and go through spare keys. Through the injector, several characters in
  // one message with no event processing in between.
  remote::InputInjector injector(*poster_);
  injector.InjectInput(QStringLiteral("cac\u0042c\u00ebc\u20acc\u4e2d"));
  const QString want = QStringLiteral("aB\u00eb\u20ac\u4e2d");
  EXPECT_TRUE(WaitFor([&] { return edit_->text() == want; })) << edit_->text().toStdString();

  // A held Shift does not turn a typed lower-case letter or ë into capitals.
  poster_->Key(56, false);
  injector.InjectInput(QStringLiteral("cxc\u00eb"));
  poster_->Key(56, true);
  EXPECT_TRUE(WaitFor([&] { return edit_->text() == want + QStringLiteral("x\u00eb"); }))
      << edit_->text().toStdString();

  // Ctrl+A through plain key events selects everything.
  poster_->Key(59, false);
  poster_->Key(0, false);
  poster_->Key(0, true);
  poster_->Key(59, true);
  EXPECT_TRUE(WaitFor([&] { return edit_->selectedText() == edit_->text(); })) << edit_->selectedText().toStdString();
}

}  // namespace
}  // namespace corvane::platform::linux_
