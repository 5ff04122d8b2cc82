#pragma once

#include <QTimer>

namespace corvane {

// A timer with an integer tag, used by one-shot deferrals to carry an
// argument and by the long periodic handlers as a re-entrancy guard.
class TTimer : public QTimer {
 public:
  TTimer(QObject* parent, const char* name, int intervalMs) : QTimer(parent) {
    setObjectName(QString::fromLatin1(name));
    setInterval(intervalMs);
  }
  int Tag = 0;

  void SetEnabled(bool on) {
    if (on)
      start();
    else
      stop();
  }
  bool Enabled() const { return isActive(); }
};

// Sets a timer's tag to 1 for the life of a handler and back to 0 at its
// end, also when the handler throws.
class TagGuard {
 public:
  explicit TagGuard(TTimer& t) : t_(t) { t_.Tag = 1; }
  ~TagGuard() { t_.Tag = 0; }
  TagGuard(const TagGuard&) = delete;
  TagGuard& operator=(const TagGuard&) = delete;

 private:
  TTimer& t_;
};

}  // namespace corvane
