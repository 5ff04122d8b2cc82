#include "ui/dialogs/ProductIcon.h"

#include <QPainter>

namespace corvane {

QPixmap ProductIconPixmap(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // corvane.svg's view box is 40 units wide.
  p.scale(size / 40.0, size / 40.0);
  const QColor blue(0x00, 0x6C, 0xC2);
  p.setPen(Qt::NoPen);
  p.setBrush(blue);
  p.drawRoundedRect(QRectF(2, 2, 36, 36), 8, 8);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(20, 20), 9, 9);
  p.setBrush(blue);
  p.drawEllipse(QPointF(20, 20), 4, 4);
  return pm;
}

QIcon ProductIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128}) icon.addPixmap(ProductIconPixmap(size));
  return icon;
}

}  // namespace corvane
