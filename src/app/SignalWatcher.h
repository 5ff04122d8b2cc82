#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace corvane::app {

// Turns SIGTERM and SIGINT into a call on the main thread. The signal
// handler only writes a byte to a pipe and arms the stop watchdog; the main
// loop (or any nested loop of a modal dialog) reads the pipe and runs the
// callback.
//
// The watchdog backs the orderly stop: it is alarm(), so it fires even when
// the main thread is wedged, and its handler ends the process with
// kWatchdogExitCode. A stop that does not come by signal (the display went
// away) arms it with ArmWatchdog.
class SignalWatcher : public QObject {
 public:
  static constexpr int kWatchdogSeconds = 15;
  // As timeout(1) reports a command it had to end.
  static constexpr int kWatchdogExitCode = 124;

  // Installs the handlers. Called first thing in main, so that a signal
  // during start-up is not fatal: it waits in the pipe until a watcher's
  // loop runs. Idempotent.
  static void InstallHandlers(int watchdogSeconds = kWatchdogSeconds);
  // Starts the watchdog unless it already runs. Any thread.
  static void ArmWatchdog();

  // Installs the handlers too, if main has not.
  explicit SignalWatcher(std::function<void()> onStop, QObject* parent = nullptr);
  ~SignalWatcher() override;

 private:
  std::function<void()> onStop_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace corvane::app
