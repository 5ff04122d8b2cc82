#pragma once

// Draws decoded video frames into a TWebrtcView's bitmap.

#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace corvane::webrtc {

class TWebrtcView;

// Frames drawn into a view whose Tag is 1 (the remote view). Written by the
// renderer on a streaming thread, read by the paint thread without a lock.
extern std::atomic<int> RenderedFrameCount;

// Called on the streaming thread each time RenderedFrameCount advances, so
// that the paint side can repaint on arrival instead of polling. One per
// process; pass nothing to remove it (and be sure no call is running when
// this returns).
void SetRenderedFrameListener(std::function<void()> listener);

// One decoded frame in I420: full-size Y plane, chroma planes of
// ceil(width/2) x ceil(height/2).
struct I420Planes {
  const uint8_t* Y = nullptr;
  const uint8_t* U = nullptr;
  const uint8_t* V = nullptr;
  int StrideY = 0, StrideU = 0, StrideV = 0;
  int Width = 0, Height = 0;
};

// Threads: constructed, Detach()ed and destroyed on the main thread;
// RenderFrame() runs on the decoder's streaming thread. view_ is guarded by
// mutex_ (held for one frame at most); countFrames_ is fixed at construction.
class TWebrtcRenderer {
 public:
  // `view` must outlive the renderer or be detached first.
  explicit TWebrtcRenderer(TWebrtcView* view);

  // Converts `frame` into the view's bitmap under its lock and counts it
  // when the view's Tag is 1. Returns false when nothing was drawn (no view,
  // empty frame). Streaming thread.
  bool RenderFrame(const I420Planes& frame);

  // After this the renderer never touches the view again. Main thread.
  void Detach();

  // The conversion step: makes `image` a frame-sized Format_RGBA8888 image
  // when it is not one (the size follows the stream, as a renderer's setSize
  // would), then writes every pixel with libyuv's BT.601 limited-range
  // I420-to-RGBA (bytes in memory R, G, B, A). Never writes outside `image`.
  static bool ConvertI420(const I420Planes& frame, QImage& image);

 private:
  std::mutex mutex_;
  TWebrtcView* view_;  // guarded by mutex_
  const bool countFrames_;
};

}  // namespace corvane::webrtc
