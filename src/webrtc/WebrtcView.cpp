#include "webrtc/WebrtcView.h"

#include <QMouseEvent>
#include <QPainter>

#include "core/FitRect.h"
#include "webrtc/engine/WebrtcRenderer.h"

namespace corvane::webrtc {

TWebrtcView::TWebrtcView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  lblLostConnectionInfo = new QLabel(this);
  lblLostConnectionInfo->setObjectName(QStringLiteral("lblLostConnectionInfo"));
  lblLostConnectionInfo->setAlignment(Qt::AlignCenter);
  lblLostConnectionInfo->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
  lblLostConnectionInfo->hide();
  btReconnect = new QPushButton(this);
  btReconnect->setObjectName(QStringLiteral("btReconnect"));
  btReconnect->hide();
  btConnectOther = new QPushButton(this);
  btConnectOther->setObjectName(QStringLiteral("btConnectOther"));
  btConnectOther->hide();
}

void TWebrtcView::ResetBitmap(QSize size, QColor fill) {
  if (bitmap_.size() != size) bitmap_ = QImage(size, QImage::Format_RGBA8888);
  bitmap_.fill(fill);
}

bool TWebrtcView::ShowFrame(const engine::I420Planes& frame) {
  if (!TWebrtcRenderer::ConvertI420(frame, bitmap_)) return false;
  update();
  return true;
}

void TWebrtcView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (bitmap_.isNull()) return;
  const RectF r = FitRect(width(), height(), bitmap_.width(), bitmap_.height());
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(r.X, r.Y, r.Width, r.Height), bitmap_);
}

void TWebrtcView::mousePressEvent(QMouseEvent* e) { emit MouseDown(e->button(), e->position()); }
void TWebrtcView::mouseReleaseEvent(QMouseEvent* e) { emit MouseUp(e->button(), e->position()); }
void TWebrtcView::mouseMoveEvent(QMouseEvent* e) { emit MouseMove(e->position()); }

}  // namespace corvane::webrtc
