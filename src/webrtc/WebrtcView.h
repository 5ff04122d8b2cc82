#pragma once

#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QWidget>

namespace corvane::webrtc {

// A video view: draws its bitmap scaled to fit (aspect ratio kept, centred,
// black bars). The remote view also carries the "No signal." overlay.
//
// Threads: the bitmap is written by the renderer on a media thread and
// painted on the main thread; both go through LockBitmap(). Everything else
// is main-thread only.
class TWebrtcView : public QWidget {
  Q_OBJECT
 public:
  explicit TWebrtcView(QWidget* parent = nullptr);

  int Tag = 0;
  QLabel* lblLostConnectionInfo = nullptr;
  QPushButton* btReconnect = nullptr;
  // Below btReconnect when it offers a retry: "Connect..." to another ID.
  QPushButton* btConnectOther = nullptr;

  // Main thread: resize the bitmap and fill it with one colour.
  void ResetBitmap(QSize size, QColor fill);
  QSize BitmapSize() const;

  // Gives exclusive access to the bitmap for the life of the returned lock.
  struct BitmapAccess {
    QMutexLocker<QMutex> Lock;
    QImage& Image;
  };
  BitmapAccess LockBitmap() { return {QMutexLocker<QMutex>(&bitmapMutex_), bitmap_}; }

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
  mutable QMutex bitmapMutex_;
  QImage bitmap_;  // guarded by bitmapMutex_
};

}  // namespace corvane::webrtc
