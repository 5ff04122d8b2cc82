#pragma once

#include <QStringList>

#include "core/MessageBoxes.h"
#include "ui/dialogs/DialogForm.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace corvane {

// "Set Whitelist": whether only listed partner IDs may connect, and the list,
// one ID per line. The list is kept (and returned) even while switched off.
class TFormWhiteList : public TDialogForm {
  Q_OBJECT

 public:
  TFormWhiteList(AppState& state, IMessageBoxes& messages, QWidget* parent = nullptr);

  void Prepare(bool enabled, const QStringList& lines);
  bool Enabled() const;
  // The lines of the text box as typed, empty lines and blanks included; an
  // empty box has no lines.
  QStringList Lines() const;

  void btnOKClick();
  void Button1Click();
  void CheckBox1Change();

  QCheckBox* CheckBox1;
  QLabel* Label1;
  QPlainTextEdit* Memo1;
  QPushButton* btnOK;
  QPushButton* Button1;  // Cancel

 protected:
  void FormShow() override;

 private:
  IMessageBoxes& FMessages;
};

}  // namespace corvane
