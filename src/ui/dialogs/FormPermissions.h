#pragma once

#include <functional>

#include "platform/Platform.h"
#include "ui/dialogs/DialogForm.h"

class QLabel;
class QPushButton;

namespace corvane {

// "Configure permissions": one row per facility a host uses (the screen,
// input, the microphone), each with the result of its check on this machine
// and a button: "Request access" where the desktop asks its user through a
// dialog of its own (the screen of a Wayland desktop through its portal),
// otherwise "Check again", which looks again and says what it found. Shown
// without blocking the main window.
class TFormPermissions : public TDialogForm {
  Q_OBJECT

 public:
  TFormPermissions(AppState& state, platform::IPermissions& permissions, QWidget* parent = nullptr);

  // The steps every button of the rows takes first (the main window
  // records the request and hides its permissions panel).
  std::function<void()> OnRequestAccess;

  void Button1Click();  // input
  void Button2Click();  // microphone
  void Button3Click();  // screen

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
  // What the last button found or asked, with its time.
  QLabel* lblLastCheck;

 protected:
  void FormShow() override;

 private:
  // Runs the check of one row and shows what it found; true: available.
  bool ShowCheck(platform::Permission p, QLabel* label);
  bool ShowResult(platform::Permission p, const platform::PermissionCheck& c, QLabel* label);
  void RequestAccess(platform::Permission p, QLabel* title, QLabel* label, QPushButton* button);
  void FitHeight();

  platform::IPermissions& permissions_;
};

}  // namespace corvane
