#include "ui/dialogs/FormAbout.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "corvane/BuildConfig.h"
#include "i18n/Format.h"
#include "ui/dialogs/ProductIcon.h"

namespace corvane {

TFormAbout::TFormAbout(AppState& state, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormAbout"), QSize(396, 284), parent) {
  imgProductIcon = MakeComponent<QLabel>(this, "imgProductIcon");
  lblProductName = MakeComponent<QLabel>(this, "lblProductName");
  lblVersion = MakeComponent<QLabel>(this, "lblVersion");
  lblLegalNotice = MakeComponent<QLabel>(this, "lblLegalNotice");
  lblCopyright = MakeComponent<QLabel>(this, "lblCopyright");
  button1 = MakeComponent<QPushButton>(this, "button1");

  imgProductIcon->setPixmap(ProductIconPixmap(72));
  imgProductIcon->setAlignment(Qt::AlignCenter);
  QFont nameFont = lblProductName->font();
  nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
  nameFont.setBold(true);
  lblProductName->setFont(nameFont);
  for (QLabel* l : {lblProductName, lblVersion, lblLegalNotice, lblCopyright}) {
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  button1->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(button1);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(imgProductIcon);
  layout->addWidget(lblProductName);
  layout->addWidget(lblVersion);
  layout->addSpacing(8);
  layout->addWidget(lblLegalNotice);
  layout->addWidget(lblCopyright);
  layout->addStretch();
  layout->addLayout(buttons);

  connect(button1, &QPushButton::clicked, this, &TFormAbout::button1Click);
}

void TFormAbout::FormShow() {
  const QString product = QString::fromUtf8(build::ProductName);
  setWindowTitle(Translate("About"));
  lblProductName->setText(product);
  lblVersion->setText(FormatS(Translate("Version %s"), QString::fromUtf8(build::ProductVersion)));
  lblLegalNotice->setText(Translate(
      "This program is protected by copyright law. Copying or distributing it, in whole or in part, "
      "without permission is prohibited."));
  lblCopyright->setText(FormatS(Translate("Copyright © %s the %s developers. All rights reserved."),
                                QString::fromUtf8(build::CopyrightYear), product));
  button1->setText(Translate("OK"));
}

void TFormAbout::button1Click() { Confirm(); }

}  // namespace corvane
