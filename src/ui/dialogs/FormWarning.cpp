#include "ui/dialogs/FormWarning.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

TFormWarning::TFormWarning(AppState& state, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormWarning"), QSize(584, 172), parent) {
  Label1 = MakeComponent<QLabel>(this, "Label1");
  chDontShowMessageAgain = MakeComponent<TWrapCheckBox>(this, "chDontShowMessageAgain");
  Button1 = MakeComponent<QPushButton>(this, "Button1");
  Label1->setWordWrap(true);
  Label1->setTextFormat(Qt::PlainText);
  Button1->setDefault(true);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(chDontShowMessageAgain, 1);
  bottom->addWidget(Button1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1, 1);
  layout->addLayout(bottom);

  connect(Button1, &QPushButton::clicked, this, &TFormWarning::Button1Click);
}

bool TFormWarning::DontShowAgain() const { return chDontShowMessageAgain->isChecked(); }

void TFormWarning::FormShow() {
  setWindowTitle(Translate("Warning!"));
  Label1->setText(Translate("Please make sure the zoom function is enabled:") + QStringLiteral("\n\n") +
                  Translate("Settings -> Accessibility -> Zoom: switch Zoom on (or press Super+Alt+8)"));
  chDontShowMessageAgain->setText(Translate("Do not show this message again"));
  chDontShowMessageAgain->setChecked(false);
  Button1->setText(Translate("OK"));
}

void TFormWarning::Button1Click() { Confirm(); }

}  // namespace corvane
