#pragma once

#include <functional>

#include "platform/Platform.h"
#include "ui/dialogs/DialogForm.h"

class QLabel;
class QPushButton;

namespace corvane {

// "Configure permissions": one row per facility a host uses (the display,
// input through XTEST, the microphone), each with the result of its check
// on this machine and a button that checks again and says what it found.
// Shown without blocking the main window.
class TFormPermissions : public TDialogForm {
  Q_OBJECT

 public:
  TFormPermissions(AppState& state, const platform::IPermissions& permissions, QWidget* parent = nullptr);

  // The steps every "Check again" button takes first (the main window
  // records the request and hides its permissions panel).
  std::function<void()> OnRequestAccess;

  void Button1Click();  // input (XTEST)
  void Button2Click();  // microphone
  void Button3Click();  // display

  QLabel* lblIntro;
  QLabel* lblTitle1;
  QLabel* lblText1;
  QLabel* lblCheck1;
  QPushButton* Button1;
  QLabel* lblTitle2;
  QLabel* lblText2;
  QLabel* lblCheck2;
  QPushButton* Button2;
  QLabel* lblTitle3;
  QLabel* lblText3;
  QLabel* lblCheck3;
  QPushButton* Button3;
  // What the last "Check again" found, with its time.
  QLabel* lblLastCheck;

 protected:
  void FormShow() override;

 private:
  // Runs the check of one row and shows what it found; true: available.
  bool ShowCheck(platform::Permission p, QLabel* label);
  void RequestAccess(platform::Permission p, QLabel* title, QLabel* label);
  void FitHeight();

  const platform::IPermissions& permissions_;
};

}  // namespace corvane
