#pragma once

#include "ui/dialogs/DialogForm.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

// "Set Display Name": one box, OK (or Return) and Cancel. The caller ignores
// a confirmed name that is blank once trimmed.
class TFormDisplayName : public TDialogForm {
  Q_OBJECT

 public:
  explicit TFormDisplayName(AppState& state, QWidget* parent = nullptr);

  void Prepare(const QString& displayName);
  // The box as typed (untrimmed).
  QString Text() const;

  void Button1Click();
  void Button2Click();

  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* Button1;  // OK
  QPushButton* Button2;  // Cancel

 protected:
  void FormShow() override;
};

}  // namespace corvane
