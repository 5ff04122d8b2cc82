#pragma once

#include <functional>

#include "ui/dialogs/DialogForm.h"

class QLabel;
class QPushButton;
class QTimer;

namespace corvane::conversation {

// The small "talk" window: open, this side's microphone is on; its status
// text counts the seconds with dots. Closing it ("Stop", the close box,
// Escape) switches the microphone off again through OnClose. Created once,
// above other windows, never modal; the caption is set by whoever opens it.
class TFormSpeak : public TDialogForm {
  Q_OBJECT

 public:
  explicit TFormSpeak(AppState& state, QWidget* parent = nullptr);

  // The window was closed (not called while the application stops).
  std::function<void()> OnClose;

  void Timer1Timer();
  void Button1Click();

  QLabel* Label100;
  QPushButton* Button1;
  QTimer* Timer1;

 public slots:
  void done(int result) override;

 protected:
  void FormShow() override;
};

}  // namespace corvane::conversation
