#include "ui/dialogs/FormDisplayName.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

TFormDisplayName::TFormDisplayName(AppState& state, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormDisplayName"), QSize(296, 108), parent) {
  Label1 = MakeComponent<QLabel>(this, "Label1");
  Edit1 = MakeComponent<QLineEdit>(this, "Edit1");
  Button1 = MakeComponent<QPushButton>(this, "Button1");
  Button2 = MakeComponent<QPushButton>(this, "Button2");
  Label1->setBuddy(Edit1);
  for (QPushButton* b : {Button1, Button2}) b->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(Edit1);
  layout->addStretch();
  layout->addLayout(buttons);

  connect(Edit1, &QLineEdit::returnPressed, this, &TFormDisplayName::Button1Click);
  connect(Button1, &QPushButton::clicked, this, &TFormDisplayName::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TFormDisplayName::Button2Click);
}

void TFormDisplayName::Prepare(const QString& displayName) { Edit1->setText(displayName); }

QString TFormDisplayName::Text() const { return Edit1->text(); }

void TFormDisplayName::FormShow() {
  setWindowTitle(Translate("Set Display Name"));
  Label1->setText(Translate("Your display name:"));
  Button1->setText(Translate("OK"));
  Button2->setText(Translate("Cancel"));
}

void TFormDisplayName::Button1Click() { Confirm(); }

void TFormDisplayName::Button2Click() { reject(); }

}  // namespace corvane
