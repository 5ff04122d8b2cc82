#include "ui/contacts/PasswordDialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "identity/Identity.h"

namespace corvane::ui {

namespace {

// OK and Cancel at the bottom right. Return is handled by the boxes
// themselves, so neither button may take it as well.
QHBoxLayout* ButtonRow(QPushButton* ok, QPushButton* cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (QPushButton* b : {ok, cancel}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  return row;
}

}  // namespace

TfrmPasswordSet::TfrmPasswordSet(AppState& state, IMessageBoxes& messages, QWidget* parent)
    : TDialogForm(state, QStringLiteral("frmPasswordSet"), QSize(324, 148), parent), FMessages(messages) {
  CheckBox1 = MakeComponent<TWrapCheckBox>(this, "CheckBox1");
  lblPassword = MakeComponent<QLabel>(this, "lblPassword");
  lblConfirm = MakeComponent<QLabel>(this, "lblConfirm");
  Edit1 = MakeComponent<QLineEdit>(this, "Edit1");
  Edit2 = MakeComponent<QLineEdit>(this, "Edit2");
  btnOK = MakeComponent<QPushButton>(this, "btnOK");
  btnCancel = MakeComponent<QPushButton>(this, "btnCancel");

  for (QLineEdit* box : {Edit1, Edit2}) {
    box->setEchoMode(QLineEdit::Password);
    connect(box, &QLineEdit::returnPressed, this, &TfrmPasswordSet::btnOKClick);
  }
  lblPassword->setBuddy(Edit1);
  lblConfirm->setBuddy(Edit2);

  auto* grid = new QGridLayout;
  grid->addWidget(lblPassword, 0, 0);
  grid->addWidget(Edit1, 0, 1);
  grid->addWidget(lblConfirm, 1, 0);
  grid->addWidget(Edit2, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(CheckBox1);
  layout->addLayout(grid);
  layout->addStretch();
  layout->addLayout(ButtonRow(btnOK, btnCancel));

  connect(CheckBox1, &QCheckBox::toggled, this, &TfrmPasswordSet::CheckBox1Change);
  connect(btnOK, &QPushButton::clicked, this, &TfrmPasswordSet::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmPasswordSet::btnCancelClick);
  CheckBox1Change();
}

void TfrmPasswordSet::Prepare(bool protect, const QString& password) {
  CheckBox1->setChecked(protect);
  Edit1->setText(password);
  Edit2->setText(password);
  CheckBox1Change();
}

QString TfrmPasswordSet::Password() const { return Edit1->text(); }

void TfrmPasswordSet::FormShow() {
  setWindowTitle(Translate(QStringLiteral("Set Password")));
  CheckBox1->setText(Translate(QStringLiteral("Password for Contacts Book")) + QLatin1Char(':'));
  lblPassword->setText(Translate(QStringLiteral("Password:")));
  lblConfirm->setText(Translate(QStringLiteral("Confirm:")));
  btnOK->setText(Translate(QStringLiteral("OK")));
  btnCancel->setText(Translate(QStringLiteral("Cancel")));
  CheckBox1Change();
}

void TfrmPasswordSet::CheckBox1Change() {
  const bool on = CheckBox1->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{lblPassword, lblConfirm, Edit1, Edit2}) w->setEnabled(on);
}

void TfrmPasswordSet::btnOKClick() {
  if (CheckBox1->isChecked()) {
    // The same rules as the host's static password.
    const QString problem = identity::ValidateStaticPassword(Edit1->text(), Edit2->text());
    if (!problem.isEmpty()) {
      FMessages.ShowBlocking(Translate(problem));
      return;
    }
  } else {
    Edit1->clear();
    Edit2->clear();
  }
  Confirm();
}

void TfrmPasswordSet::btnCancelClick() { reject(); }

TfrmPasswordInput::TfrmPasswordInput(AppState& state, QWidget* parent)
    : TDialogForm(state, QStringLiteral("frmPasswordInput"), QSize(300, 110), parent) {
  Label1 = MakeComponent<QLabel>(this, "Label1");
  Edit1 = MakeComponent<QLineEdit>(this, "Edit1");
  btnOK = MakeComponent<QPushButton>(this, "btnOK");
  btnCancel = MakeComponent<QPushButton>(this, "btnCancel");
  Edit1->setEchoMode(QLineEdit::Password);
  Label1->setBuddy(Edit1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(Edit1);
  layout->addStretch();
  layout->addLayout(ButtonRow(btnOK, btnCancel));

  connect(Edit1, &QLineEdit::returnPressed, this, &TfrmPasswordInput::btnOKClick);
  connect(btnOK, &QPushButton::clicked, this, &TfrmPasswordInput::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmPasswordInput::btnCancelClick);
}

QString TfrmPasswordInput::Password() const { return Edit1->text(); }

void TfrmPasswordInput::FormShow() {
  setWindowTitle(Translate(QStringLiteral("Contacts")));
  Label1->setText(Translate(QStringLiteral("Please enter your password")));
  btnOK->setText(Translate(QStringLiteral("OK")));
  btnCancel->setText(Translate(QStringLiteral("Cancel")));
  Edit1->clear();
  Edit1->setFocus(Qt::OtherFocusReason);
}

void TfrmPasswordInput::btnOKClick() { Confirm(); }

void TfrmPasswordInput::btnCancelClick() { reject(); }

}  // namespace corvane::ui
