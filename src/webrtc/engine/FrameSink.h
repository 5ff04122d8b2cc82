#pragma once

// Where a viewer session's decoded video goes: the session owns one sink,
// its decoder hands every frame to it, and whoever shows the partner's
// screen takes the newest one from it. Nothing else of the engine knows
// about views, and nothing in it is process-wide.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "webrtc/engine/FrameMailbox.h"

namespace corvane::webrtc::engine {

// One decoded frame in I420: full-size Y plane, chroma planes of
// ceil(width/2) x ceil(height/2).
struct I420Planes {
  const uint8_t* Y = nullptr;
  const uint8_t* U = nullptr;
  const uint8_t* V = nullptr;
  int StrideY = 0, StrideU = 0, StrideV = 0;
  int Width = 0, Height = 0;
};

// A frame as the decoder left it, with what keeps its planes readable (the
// decoder's buffer, mapped) for as long as the frame lives. Moved, never
// copied: a 1080p picture is 3 MB.
struct DecodedFrame {
  I420Planes Planes;
  std::shared_ptr<const void> Hold;
};

// Threads: Deliver() runs on the decoder's streaming thread; TakeNewest()
// and Close() on the main thread; counts from anywhere. The hand-over
// between them is the mailbox and nothing else.
class FrameSink {
 public:
  // `frameWaiting` runs on the decoder's thread each time a frame arrives
  // in an empty mailbox; it must only post (never wait). It is not called
  // again until the waiting frame was taken.
  explicit FrameSink(std::function<void()> frameWaiting) : frameWaiting_(std::move(frameWaiting)) {}

  // Decoder thread. Frames without planes are ignored.
  void Deliver(DecodedFrame frame);

  // The newest frame, or none. Never waits.
  std::optional<DecodedFrame> TakeNewest() { return mailbox_.Take(); }

  // No frame is taken in, or called about, after this; a waiting one is
  // let go.
  void Close() { mailbox_.Close(); }

  // Delivered: frames that reached the sink; Dropped: those a newer one
  // replaced before they were shown; Taken: those handed out to be shown.
  LatestFrameMailbox<DecodedFrame>::Counts Counts() const { return mailbox_.GetCounts(); }

 private:
  const std::function<void()> frameWaiting_;
  LatestFrameMailbox<DecodedFrame> mailbox_;
};

}  // namespace corvane::webrtc::engine
