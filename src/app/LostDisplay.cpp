#include "app/LostDisplay.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/SignalWatcher.h"
#include "core/CaughtError.h"
#include "platform/Platform.h"

namespace corvane::app {

namespace {
// Set once on the main thread before the loop runs; read by the hooks.
std::function<void()> g_stop;
std::thread::id g_mainThread;
std::atomic<bool> g_loopRunning{false};
std::atomic<bool> g_stopping{false};

[[noreturn]] void ParkForever() {
  for (;;) pause();
}

// Main thread only.
[[noreturn]] void StopAndExit() {
  if (g_stopping.exchange(true)) ParkForever();
  SignalWatcher::ArmWatchdog();
  qInfo() << "display: lost, stopping";
  // Whatever the stop could not do, the process ends now all the same.
  try {
    if (g_stop) g_stop();
  } catch (...) {
    qWarning().noquote() << "display: stopping failed:" << CaughtErrorText();
  }
  std::fflush(nullptr);
  // Nothing after this may run: static destructors and the rest of exit()
  // would pull the media threads' objects from under them.
  _exit(0);
}

void OnDisplayLoss() {
  if (std::this_thread::get_id() == g_mainThread) StopAndExit();
  // Another thread noticed first. It must not return into the display
  // library, so it waits here for the end the main thread brings.
  SignalWatcher::ArmWatchdog();
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [] { StopAndExit(); }, Qt::QueuedConnection);
  ParkForever();
}

void OnExit() {
  // An exit() while the loop runs was not asked for by this program: Qt
  // ends the process this way when its display connection breaks.
  if (g_loopRunning && std::this_thread::get_id() == g_mainThread) StopAndExit();
}
}  // namespace

void StopWhenDisplayLost(std::function<void()> stop) {
  g_stop = std::move(stop);
  g_mainThread = std::this_thread::get_id();
  std::atexit(&OnExit);
  platform::WatchDisplayLoss(&OnDisplayLoss);
}

void MainLoopStarts() { g_loopRunning = true; }
void MainLoopEnded() { g_loopRunning = false; }

}  // namespace corvane::app
