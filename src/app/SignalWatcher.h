#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace corvane::app {

// Turns SIGTERM and SIGINT into a call on the main thread. The signal
// handler only writes a byte to a pipe; the main loop (or any nested loop of
// a modal dialog) reads it and runs the callback.
class SignalWatcher : public QObject {
 public:
  explicit SignalWatcher(std::function<void()> onStop, QObject* parent = nullptr);
  ~SignalWatcher() override;

 private:
  std::function<void()> onStop_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace corvane::app
