#pragma once

// The two small dialogs of the contacts-book password: setting it (or
// removing it) and typing it to open the book. Created once by the main
// window and reused; main thread only.

#include <QString>

#include "core/MessageBoxes.h"
#include "ui/dialogs/DialogForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane::ui {

// "Set Password" for the contacts book. The caller may preset the check box
// and both boxes with Prepare (otherwise they are as last left), runs exec(),
// and on Tag == 1 reads Edit1's text as typed: empty removes the password.
class TfrmPasswordSet : public TDialogForm {
  Q_OBJECT

 public:
  TfrmPasswordSet(AppState& state, IMessageBoxes& messages, QWidget* parent = nullptr);

  void Prepare(bool protect, const QString& password);
  QString Password() const;

  void btnOKClick();
  void btnCancelClick();
  void CheckBox1Change();

  QCheckBox* CheckBox1;
  QLabel* lblPassword;
  QLabel* lblConfirm;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void FormShow() override;

 private:
  IMessageBoxes& FMessages;
};

// Asks for the contacts-book password; its box is emptied on every show.
// On Tag == 1 the caller compares Password() with the stored one.
class TfrmPasswordInput : public TDialogForm {
  Q_OBJECT

 public:
  TfrmPasswordInput(AppState& state, QWidget* parent = nullptr);

  QString Password() const;

  void btnOKClick();
  void btnCancelClick();

  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void FormShow() override;
};

}  // namespace corvane::ui
