#include "ui/dialogs/FormPassword.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "identity/Identity.h"

namespace corvane {

TFormPassword::TFormPassword(AppState& state, IMessageBoxes& messages, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormPassword"), QSize(324, 148), parent), FMessages(messages) {
  CheckBox1 = MakeComponent<TWrapCheckBox>(this, "CheckBox1");
  Label101 = MakeComponent<QLabel>(this, "Label101");
  Label1 = MakeComponent<QLabel>(this, "Label1");
  edtPsw = MakeComponent<QLineEdit>(this, "edtPsw");
  edtConfirm = MakeComponent<QLineEdit>(this, "edtConfirm");
  btnOK = MakeComponent<QPushButton>(this, "btnOK");
  Button1 = MakeComponent<QPushButton>(this, "Button1");

  for (QLineEdit* box : {edtPsw, edtConfirm}) {
    box->setEchoMode(QLineEdit::Password);
    connect(box, &QLineEdit::returnPressed, this, &TFormPassword::btnOKClick);
  }
  // Return is handled by the boxes themselves; no button may take it as well.
  for (QPushButton* b : {btnOK, Button1}) b->setAutoDefault(false);
  Label101->setBuddy(edtPsw);
  Label1->setBuddy(edtConfirm);

  auto* grid = new QGridLayout;
  grid->addWidget(Label101, 0, 0);
  grid->addWidget(edtPsw, 0, 1);
  grid->addWidget(Label1, 1, 0);
  grid->addWidget(edtConfirm, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(Button1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(CheckBox1);
  layout->addLayout(grid);
  layout->addStretch();
  layout->addLayout(buttons);

  connect(CheckBox1, &QCheckBox::toggled, this, &TFormPassword::CheckBox1Change);
  connect(btnOK, &QPushButton::clicked, this, &TFormPassword::btnOKClick);
  connect(Button1, &QPushButton::clicked, this, &TFormPassword::Button1Click);
  CheckBox1Change();
}

void TFormPassword::Prepare(bool useRandom, const QString& staticPassword) {
  CheckBox1->setChecked(useRandom);
  const QString text = useRandom ? QString() : staticPassword;
  edtPsw->setText(text);
  edtConfirm->setText(text);
  CheckBox1Change();
}

bool TFormPassword::RandomChecked() const { return CheckBox1->isChecked(); }

QString TFormPassword::TypedPassword() const { return edtPsw->text().trimmed(); }

void TFormPassword::FormShow() {
  setWindowTitle(Translate("Set Password"));
  CheckBox1->setText(Translate("Generate random password every time"));
  Label101->setText(Translate("Static Password:"));
  Label1->setText(Translate("Confirm:"));
  btnOK->setText(Translate("OK"));
  Button1->setText(Translate("Cancel"));
  CheckBox1Change();
}

void TFormPassword::CheckBox1Change() {
  const bool typed = !CheckBox1->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(Label101), static_cast<QWidget*>(Label1),
                     static_cast<QWidget*>(edtPsw), static_cast<QWidget*>(edtConfirm)}) {
    w->setEnabled(typed);
  }
}

void TFormPassword::btnOKClick() {
  if (!CheckBox1->isChecked()) {
    const QString problem = identity::ValidateStaticPassword(edtPsw->text(), edtConfirm->text());
    if (!problem.isEmpty()) {
      FMessages.ShowBlocking(Translate(problem));
      return;
    }
  }
  Confirm();
}

void TFormPassword::Button1Click() { reject(); }

}  // namespace corvane
