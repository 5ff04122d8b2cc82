#pragma once

// Turns a decoded frame into the pixels a view paints.

#include <QImage>

#include "webrtc/engine/FrameSink.h"

namespace corvane::webrtc {

using engine::I420Planes;

// Pure: no thread of its own, no state.
class TWebrtcRenderer {
 public:
  // Makes `image` a frame-sized Format_RGBA8888 image when it is not one
  // (the size follows the stream, as a renderer's setSize would), then
  // writes every pixel with libyuv's BT.601 limited-range I420-to-RGBA
  // (bytes in memory R, G, B, A). Never writes outside `image`. False, with
  // `image` unchanged, for a frame without planes or size.
  static bool ConvertI420(const I420Planes& frame, QImage& image);
};

}  // namespace corvane::webrtc
