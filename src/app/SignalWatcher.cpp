#include "app/SignalWatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace corvane::app {

namespace {
// Written by InstallHandlers only, before any signal can need them.
int g_pipe[2] = {-1, -1};
int g_watchdogSeconds = SignalWatcher::kWatchdogSeconds;
std::atomic<bool> g_watchdogArmed{false};

void Arm() {
  bool expected = false;
  // alarm() is async-signal-safe; a second signal does not push it back.
  if (g_watchdogArmed.compare_exchange_strong(expected, true))
    alarm(static_cast<unsigned>(g_watchdogSeconds));
}

void OnStopSignal(int) {
  // Nothing else is async-signal-safe enough to do here; write() may change
  // errno under the interrupted code's feet.
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
  Arm();
  errno = saved;
}

void OnWatchdog(int) {
  static const char kText[] = "corvane: the stop did not finish in time; ending now\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  _exit(SignalWatcher::kWatchdogExitCode);
}
}  // namespace

void SignalWatcher::InstallHandlers(int watchdogSeconds) {
  if (g_pipe[0] >= 0) return;
  g_watchdogSeconds = watchdogSeconds;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnWatchdog;
  sigaction(SIGALRM, &sa, nullptr);
  sa.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

void SignalWatcher::ArmWatchdog() { Arm(); }

SignalWatcher::SignalWatcher(std::function<void()> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop)) {
  InstallHandlers();
  if (g_pipe[0] < 0) return;
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char buf[16];
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
    if (onStop_) onStop_();
  });
}

SignalWatcher::~SignalWatcher() {
  // The handlers and the pipe stay: a signal from now on still waits in the
  // pipe, and an armed watchdog still ends a stop that wedges later.
  delete notifier_;
}

}  // namespace corvane::app
