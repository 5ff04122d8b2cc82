// The XTest input poster against a real X server: an Xvfb display started
// here, with a Qt window on it that receives what the poster sends.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Xvfb.h"
#include "platform/linux/XTestInputPoster.h"
#include "remote/InputInjector.h"

extern char** environ;

// Qt's xcb platform opens a D-Bus connection (accessibility, theme) whose
// buffers libdbus keeps for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace corvane::platform::linux_ {
namespace {

// Processes events until `done` holds or the deadline passes.
bool WaitFor(const std::function<bool()>& done, int deadlineMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > deadlineMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(2000);
  }
  return true;
}

class WheelCounter : public QWidget {
 public:
  int Up = 0, Down = 0;

 protected:
  void wheelEvent(QWheelEvent* e) override {
    (e->angleDelta().y() > 0 ? Up : Down)++;
    e->accept();
  }
};

class XTestPoster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::Xvfb;
    if (!server_->Start()) return;
    setenv("DISPLAY", server_->Display().c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");  // the test environment asks for offscreen
    static int argc = 1;
    static char name[] = "xtest_poster_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);

    window_ = new QWidget;
    window_->setGeometry(100, 100, 400, 300);
    auto* layout = new QVBoxLayout(window_);
    edit_ = new QLineEdit;
    other_ = new QLineEdit;
    wheel_ = new WheelCounter;
    wheel_->setMinimumHeight(150);
    layout->addWidget(edit_);
    layout->addWidget(other_);
    layout->addWidget(wheel_);
    window_->show();
    window_->activateWindow();
    ready_ = WaitFor([] { return window_->windowHandle()->isExposed() && window_->isActiveWindow(); }, 10000);
    poster_ = new XTestInputPoster;
  }
  static void TearDownTestSuite() {
    delete poster_;
    delete window_;
    delete app_;
    server_->Stop();
    delete server_;
  }
  void SetUp() override {
    ASSERT_NE(app_, nullptr) << "Xvfb could not be started: " << server_->Error();
    ASSERT_TRUE(ready_) << "the window never became active";
    ASSERT_TRUE(poster_->Connect());
  }

  static QPoint CentreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }
  void Click(QWidget* w) {
    const QPoint p = CentreOf(w);
    poster_->Button(MouseButton::Left, true, p.x(), p.y());
    poster_->Button(MouseButton::Left, false, p.x(), p.y());
  }
  void Type(char16_t ch) {
    poster_->TypeCharacter(ch, true, 0);
    poster_->TypeCharacter(ch, false, 0);
  }

  static inline testing::Xvfb* server_ = nullptr;
  static inline QApplication* app_ = nullptr;
  static inline QWidget* window_ = nullptr;
  static inline QLineEdit* edit_ = nullptr;
  static inline QLineEdit* other_ = nullptr;
  static inline WheelCounter* wheel_ = nullptr;
  static inline XTestInputPoster* poster_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(XTestPoster, MovesThePointerExactly) {
  poster_->MouseMoved(123, 456);
  EXPECT_TRUE(WaitFor([] { return QCursor::pos() == QPoint(123, 456); }))
      << QCursor::pos().x() << "," << QCursor::pos().y();
  remote::InputInjector injector(*poster_);
  injector.InjectInput(QStringLiteral("x200y210X-10Y5"));
  EXPECT_TRUE(WaitFor([] { return QCursor::pos() == QPoint(190, 215); }));
}

TEST_F(XTestPoster, ClickFocusesAndTypingReachesTheLineEdit) {
  other_->setFocus();
  ASSERT_TRUE(WaitFor([] { return other_->hasFocus(); }));
  Click(edit_);
  ASSERT_TRUE(WaitFor([] { return edit_->hasFocus(); }));
  edit_->clear();

  // a and B are on the keymap (B on the shifted level); ë and € are not and
  // go through a borrowed key.
  for (char16_t ch : {u'a', u'B', u'\u00eb', u'\u20ac'}) Type(ch);
  const QString want = QStringLiteral("aB\u00eb\u20ac");
  EXPECT_TRUE(WaitFor([&] { return edit_->text() == want; })) << edit_->text().toStdString();
  EXPECT_TRUE(WaitFor([] { return poster_->BorrowedKeyCount() == 0; })) << "borrowed keys never given back";

  // Several such characters in one message, with no event processing in
  // between, each on its own borrowed key.
  remote::InputInjector injector(*poster_);
  injector.InjectInput(QStringLiteral("c\u00ebc\u20acc\u00fcc\u4e2d"));
  const QString more = want + QStringLiteral("\u00eb\u20ac\u00fc\u4e2d");
  EXPECT_TRUE(WaitFor([&] { return edit_->text() == more; })) << edit_->text().toStdString();
  EXPECT_TRUE(WaitFor([] { return poster_->BorrowedKeyCount() == 0; }));
  edit_->setText(want);

  // Ctrl+A through plain key events selects everything.
  poster_->Key(59, false);
  poster_->Key(0, false);
  poster_->Key(0, true);
  poster_->Key(59, true);
  EXPECT_TRUE(WaitFor([&] { return edit_->selectedText() == want; })) << edit_->selectedText().toStdString();
}

TEST_F(XTestPoster, WheelDeltaInWindowsUnitsGivesNotches) {
  const QPoint p = CentreOf(wheel_);
  poster_->MouseMoved(p.x(), p.y());
  ASSERT_TRUE(WaitFor([&] { return QCursor::pos() == p; }));
  wheel_->Up = wheel_->Down = 0;
  poster_->Wheel(-240);
  EXPECT_TRUE(WaitFor([] { return wheel_->Down >= 2; }));
  poster_->Wheel(120);
  EXPECT_TRUE(WaitFor([] { return wheel_->Up >= 1; }));
  QApplication::processEvents();
  EXPECT_EQ(wheel_->Down, 2);
  EXPECT_EQ(wheel_->Up, 1);
}

}  // namespace
}  // namespace corvane::platform::linux_
