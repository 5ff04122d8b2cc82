#include "ui/dialogs/FormWhiteList.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "identity/Identity.h"

namespace corvane {

TFormWhiteList::TFormWhiteList(AppState& state, IMessageBoxes& messages, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormWhiteList"), QSize(352, 260), parent), FMessages(messages) {
  CheckBox1 = MakeComponent<TWrapCheckBox>(this, "CheckBox1");
  Label1 = MakeComponent<QLabel>(this, "Label1");
  Memo1 = MakeComponent<QPlainTextEdit>(this, "Memo1");
  btnOK = MakeComponent<QPushButton>(this, "btnOK");
  Button1 = MakeComponent<QPushButton>(this, "Button1");
  Label1->setBuddy(Memo1);
  Label1->setWordWrap(true);
  Memo1->setTabChangesFocus(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  for (QPushButton* b : {btnOK, Button1}) b->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(Button1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(CheckBox1);
  layout->addWidget(Label1);
  layout->addWidget(Memo1, 1);
  layout->addLayout(buttons);

  connect(CheckBox1, &QCheckBox::toggled, this, &TFormWhiteList::CheckBox1Change);
  connect(btnOK, &QPushButton::clicked, this, &TFormWhiteList::btnOKClick);
  connect(Button1, &QPushButton::clicked, this, &TFormWhiteList::Button1Click);
  CheckBox1Change();
}

void TFormWhiteList::Prepare(bool enabled, const QStringList& lines) {
  CheckBox1->setChecked(enabled);
  Memo1->setPlainText(lines.join(u'\n'));
  CheckBox1Change();
}

bool TFormWhiteList::Enabled() const { return CheckBox1->isChecked(); }

QStringList TFormWhiteList::Lines() const {
  const QString text = Memo1->toPlainText();
  if (text.isEmpty()) return {};
  return text.split(u'\n');
}

void TFormWhiteList::FormShow() {
  setWindowTitle(Translate("Set Whitelist"));
  CheckBox1->setText(Translate("Allow only specific partners to connect to this computer."));
  Label1->setText(Translate("Enter remote IDs, one per line:"));
  btnOK->setText(Translate("OK"));
  Button1->setText(Translate("Cancel"));
  CheckBox1Change();
}

void TFormWhiteList::CheckBox1Change() {
  const bool on = CheckBox1->isChecked();
  Label1->setEnabled(on);
  Memo1->setEnabled(on);
}

void TFormWhiteList::btnOKClick() {
  if (const QString problem = identity::ValidateWhitelist(CheckBox1->isChecked(), Memo1->toPlainText());
      !problem.isEmpty()) {
    FMessages.ShowBlocking(Translate(problem));
    return;
  }
  Confirm();
}

void TFormWhiteList::Button1Click() { reject(); }

}  // namespace corvane
