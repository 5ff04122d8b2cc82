#pragma once

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "webrtc/engine/FrameSink.h"

namespace corvane::webrtc {

// A video view: draws its bitmap scaled to fit (aspect ratio kept, centred,
// black bars). The remote view also carries the "No signal." overlay.
//
// Threads: main thread only. Decoded frames reach it through the session's
// frame sink, which the main thread empties (see engine/FrameSink.h).
class TWebrtcView : public QWidget {
  Q_OBJECT
 public:
  explicit TWebrtcView(QWidget* parent = nullptr);

  int Tag = 0;
  QLabel* lblLostConnectionInfo = nullptr;
  QPushButton* btReconnect = nullptr;
  // Below btReconnect when it offers a retry: "Connect..." to another ID.
  QPushButton* btConnectOther = nullptr;

  // Resize the bitmap and fill it with one colour.
  void ResetBitmap(QSize size, QColor fill);
  QSize BitmapSize() const { return bitmap_.size(); }
  const QImage& Bitmap() const { return bitmap_; }

  // Draws a decoded frame into the bitmap (its size follows the frame's)
  // and schedules a repaint; frames shown before the repaint runs cost one
  // conversion each and a single paint. False when the frame was empty.
  bool ShowFrame(const engine::I420Planes& frame);

 signals:
  void MouseDown(Qt::MouseButton button, QPointF pos);
  void MouseUp(Qt::MouseButton button, QPointF pos);
  void MouseMove(QPointF pos);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  // Tab and Backtab belong to the partner's screen, not to focus moves.
  bool focusNextPrevChild(bool) override { return false; }

 private:
  QImage bitmap_;
};

}  // namespace corvane::webrtc
