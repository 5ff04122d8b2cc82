#include "webrtc/engine/WebrtcRenderer.h"

#include <libyuv/convert_argb.h>

#include <QDebug>

#include "webrtc/WebrtcView.h"

namespace corvane::webrtc {

std::atomic<int> RenderedFrameCount{0};

namespace {
std::mutex listenerMutex;
std::function<void()> listener;  // guarded by listenerMutex
}  // namespace

void SetRenderedFrameListener(std::function<void()> l) {
  std::lock_guard lock(listenerMutex);
  listener = std::move(l);
}

TWebrtcRenderer::TWebrtcRenderer(TWebrtcView* view)
    : view_(view), countFrames_(view != nullptr && view->Tag == 1) {}

bool TWebrtcRenderer::ConvertI420(const I420Planes& frame, QImage& image) {
  if (frame.Y == nullptr || frame.U == nullptr || frame.V == nullptr || frame.Width <= 0 || frame.Height <= 0)
    return false;
  if (image.width() != frame.Width || image.height() != frame.Height ||
      image.format() != QImage::Format_RGBA8888) {
    image = QImage(frame.Width, frame.Height, QImage::Format_RGBA8888);
    if (image.isNull()) return false;  // allocation failed: drop the frame
  }
  // libyuv's "ABGR" is little-endian word order: bytes R, G, B, A in memory,
  // which is exactly Format_RGBA8888.
  return libyuv::I420ToABGR(frame.Y, frame.StrideY, frame.U, frame.StrideU, frame.V, frame.StrideV,
                            image.bits(), static_cast<int>(image.bytesPerLine()), frame.Width,
                            frame.Height) == 0;
}

bool TWebrtcRenderer::RenderFrame(const I420Planes& frame) {
  std::lock_guard lock(mutex_);
  if (view_ == nullptr) return false;
  bool drawn = false;
  {
    auto access = view_->LockBitmap();
    drawn = ConvertI420(frame, access.Image);
  }
  if (drawn && countFrames_) {
    const int count = RenderedFrameCount.fetch_add(1, std::memory_order_relaxed) + 1;
    qDebug().noquote() << QStringLiteral("rendered_frame cnt:%1 %2x%3").arg(count).arg(frame.Width).arg(frame.Height);
    std::lock_guard wake(listenerMutex);
    if (listener) listener();
  }
  return drawn;
}

void TWebrtcRenderer::Detach() {
  std::lock_guard lock(mutex_);
  view_ = nullptr;
}

}  // namespace corvane::webrtc
