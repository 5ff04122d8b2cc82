#include "webrtc/engine/WebrtcRenderer.h"

#include <libyuv/convert_argb.h>

namespace corvane::webrtc {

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

}  // namespace corvane::webrtc
