#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace corvane::testing {

// Runs `fill` on a modal dialog once it is up and has set itself up; call it
// before the code that runs the dialog's exec().
inline void WhenShown(QWidget* dialog, std::function<void()> fill) {
  QTimer::singleShot(10, dialog, [dialog, fill] {
    if (!dialog->isVisible()) return WhenShown(dialog, fill);
    QCoreApplication::processEvents();
    fill();
  });
}

}  // namespace corvane::testing
