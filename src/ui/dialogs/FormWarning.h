#pragma once

#include "ui/dialogs/DialogForm.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace corvane {

// Shown once per run when a partner first zooms this host's screen: how to
// switch on the system's zoom shortcuts, with a way to never see it again.
class TFormWarning : public TDialogForm {
  Q_OBJECT

 public:
  explicit TFormWarning(AppState& state, QWidget* parent = nullptr);

  // Whether "Do not show this message again" was ticked when it closed.
  bool DontShowAgain() const;

  void Button1Click();

  QLabel* Label1;
  QCheckBox* chDontShowMessageAgain;
  QPushButton* Button1;  // OK

 protected:
  void FormShow() override;
};

}  // namespace corvane
