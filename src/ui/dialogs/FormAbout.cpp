#include "ui/dialogs/FormAbout.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "corvane/BuildConfig.h"
#include "i18n/Format.h"

namespace corvane {

namespace {

// The product icon: a rounded square with a stylised screen and a cursor.
QPixmap ProductIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, 0, size);
  background.setColorAt(0, QColor(0x2f, 0x80, 0xed));
  background.setColorAt(1, QColor(0x1b, 0x4f, 0xa8));
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.2, size * 0.2);

  const qreal u = size / 16.0;
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(3 * u, 4 * u, 10 * u, 6.5 * u), u * 0.6, u * 0.6);
  p.drawRect(QRectF(7.25 * u, 10.5 * u, 1.5 * u, 1.5 * u));
  p.drawRoundedRect(QRectF(5 * u, 12 * u, 6 * u, 0.9 * u), u * 0.4, u * 0.4);

  QPainterPath cursor;
  cursor.moveTo(7 * u, 5.5 * u);
  cursor.lineTo(7 * u, 9.6 * u);
  cursor.lineTo(8 * u, 8.6 * u);
  cursor.lineTo(8.8 * u, 10.1 * u);
  cursor.lineTo(9.5 * u, 9.7 * u);
  cursor.lineTo(8.7 * u, 8.3 * u);
  cursor.lineTo(10 * u, 8.1 * u);
  cursor.closeSubpath();
  p.setBrush(QColor(0x1b, 0x4f, 0xa8));
  p.drawPath(cursor);
  return pixmap;
}

}  // namespace

TFormAbout::TFormAbout(AppState& state, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormAbout"), QSize(396, 284), parent) {
  imgProductIcon = MakeComponent<QLabel>(this, "imgProductIcon");
  lblProductName = MakeComponent<QLabel>(this, "lblProductName");
  lblVersion = MakeComponent<QLabel>(this, "lblVersion");
  lblLegalNotice = MakeComponent<QLabel>(this, "lblLegalNotice");
  lblCopyright = MakeComponent<QLabel>(this, "lblCopyright");
  button1 = MakeComponent<QPushButton>(this, "button1");

  imgProductIcon->setPixmap(ProductIcon(72));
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
  lblCopyright->setText(FormatS(Translate("Copyright © %s. All rights reserved."), product));
  button1->setText(Translate("OK"));
}

void TFormAbout::button1Click() { Confirm(); }

}  // namespace corvane
