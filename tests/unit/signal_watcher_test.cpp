// SIGTERM handling of the application, each case in a child process of its
// own (a death test): the handlers are process-wide.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>

#include "app/SignalWatcher.h"

using corvane::app::SignalWatcher;

namespace {

int RunLoop(std::function<void()> onStop) {
  static int argc = 1;
  static char name[] = "signal_watcher_test";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  SignalWatcher watcher(std::move(onStop));
  // Bounded: a signal that is never served fails the case.
  QTimer::singleShot(20000, [] { QCoreApplication::exit(7); });
  return QCoreApplication::exec();
}

class SignalWatcherDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SignalWatcherDeathTest, ASignalBeforeTheLoopWaitsForIt) {
  // Installed first thing, the handler keeps a SIGTERM of the start-up from
  // ending the process; the stop runs once the loop does.
  EXPECT_EXIT(
      {
        SignalWatcher::InstallHandlers();
        raise(SIGTERM);
        std::_Exit(RunLoop([] { QCoreApplication::exit(0); }));
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SignalWatcherDeathTest, AWedgedStopIsEndedByTheWatchdog) {
  // The stop never returns to the loop: the watchdog, not the loop, ends
  // the process.
  EXPECT_EXIT(
      {
        SignalWatcher::InstallHandlers(1);
        raise(SIGTERM);
        std::_Exit(RunLoop([] {
          for (;;) pause();
        }));
      },
      ::testing::ExitedWithCode(SignalWatcher::kWatchdogExitCode), "stop did not finish in time");
}

TEST_F(SignalWatcherDeathTest, TheHandlerLeavesErrnoAlone) {
  // With the pipe full, the handler's write fails with EAGAIN; the code it
  // interrupted must still see its own errno.
  EXPECT_EXIT(
      {
        SignalWatcher::InstallHandlers(60);
        for (int i = 0; i < (1 << 17); ++i) raise(SIGINT);
        errno = EDOM;
        raise(SIGINT);
        std::_Exit(errno == EDOM ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
