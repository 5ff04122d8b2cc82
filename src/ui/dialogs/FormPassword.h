#pragma once

#include <QString>

#include "core/MessageBoxes.h"
#include "ui/dialogs/DialogForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

// "Set Password": random password on every start, or a static one typed twice.
// The caller fills it with Prepare, runs exec(), and on Tag == 1 reads
// RandomChecked() and TypedPassword(); applying and saving is the caller's.
class TFormPassword : public TDialogForm {
  Q_OBJECT

 public:
  TFormPassword(AppState& state, IMessageBoxes& messages, QWidget* parent = nullptr);

  // Ticks the check box for random mode and empties both boxes; in static mode
  // puts the current password into both.
  void Prepare(bool useRandom, const QString& staticPassword);
  bool RandomChecked() const;
  // The password of the first box without leading and trailing blanks: what
  // is stored when the dialog was confirmed in static mode.
  QString TypedPassword() const;

  // Component handlers.
  void btnOKClick();
  void Button1Click();
  void CheckBox1Change();

  QCheckBox* CheckBox1;
  QLabel* Label101;
  QLabel* Label1;
  QLineEdit* edtPsw;
  QLineEdit* edtConfirm;
  QPushButton* btnOK;
  QPushButton* Button1;

 protected:
  void FormShow() override;

 private:
  IMessageBoxes& FMessages;
};

}  // namespace corvane
