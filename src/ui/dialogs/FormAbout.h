#pragma once

#include "ui/dialogs/DialogForm.h"

class QLabel;
class QPushButton;

namespace corvane {

// The product icon, name, version, legal notice and copyright.
class TFormAbout : public TDialogForm {
  Q_OBJECT

 public:
  explicit TFormAbout(AppState& state, QWidget* parent = nullptr);

  void button1Click();

  QLabel* imgProductIcon;
  QLabel* lblProductName;
  QLabel* lblVersion;
  QLabel* lblLegalNotice;
  QLabel* lblCopyright;
  QPushButton* button1;  // OK

 protected:
  void FormShow() override;
};

}  // namespace corvane
