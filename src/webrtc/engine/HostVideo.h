#pragma once

// The host's screen as VP8: one capture and one encoder per host, shared by
// every viewer. The capture thread grabs the shared display when it changed
// (at most MaxFramesPerSecond times a second; on a still screen once a
// second), converts
// BGRx to I420 with libyuv and hands the frame to the encoder's pipeline
// (appsrc ! vp8enc ! appsink). Each encoded frame goes, by reference, into
// the appsrc of every viewer's session; each session keeps its own pipeline
// (payloader, webrtcbin), so ending one never touches another.
//
// Threads. Create, the destructor, AddViewer, RemoveViewer and
// SetViewerBitrate run on the main thread. The capture thread owns the
// grabber and the pacer. The encoder's streaming thread fans frames out
// under `viewersMutex_`, and applies the bitrate the main thread asked for
// (`wantedBitrate_`) before its next frame: the encoder's properties are
// locked while it encodes, and a main thread that set them itself would
// wait for that (a new 1080p encoder's first frame takes a few hundred
// milliseconds). RequestKeyFrame may be called from any thread.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ScreenGrabber.h"

typedef struct _GstElement GstElement;

namespace corvane::webrtc::engine {

class HostVideo {
 public:
  struct Options {
    int MaxFramesPerSecond = 30;  // on a busy screen; changes beyond it are merged
    int StartBitrate = 3'000'000;  // bit/s, also the highest the encoder is given
  };

  // Starts the encoder and the capture thread. Throws std::runtime_error when
  // GStreamer lacks an element. Main thread.
  static std::shared_ptr<HostVideo> Create(std::unique_ptr<platform::IScreenGrabber> grabber, Options options);
  // Stops the capture thread and the encoder. Main thread.
  ~HostVideo();
  HostVideo(const HostVideo&) = delete;
  HostVideo& operator=(const HostVideo&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }

  // A viewer's session: encoded frames go into `appsrc` (caps video/x-vp8)
  // from now on; the session asks for a key frame once its connection is
  // up. Returns the viewer's key.
  int AddViewer(GstElement* appsrc);
  void RemoveViewer(int key);

  // The next frame is a key frame, and it is grabbed at once (within the
  // rate limit) rather than at the next change. A partner's requests (after
  // a loss) are served at most once a second. Any thread.
  void RequestKeyFrame(bool fromPartner = false);

  // The bitrate a viewer's link can take; the encoder follows the lowest
  // of them, never above the start bitrate. Main thread.
  void SetViewerBitrate(int key, int bitsPerSecond);
  int TargetBitrate() const { return target_; }
  int StartBitrate() const { return options_.StartBitrate; }

  // Screens grabbed so far, and the bytes the encoder made of them. Any
  // thread.
  int FramesGrabbed() const { return grabbed_.load(); }
  long long EncodedBytes() const { return encodedBytes_.load(); }

 private:
  HostVideo(std::unique_ptr<platform::IScreenGrabber> grabber, Options options);
  void Build();
  void CaptureLoop();
  void PushFrame(const platform::GrabbedFrame& frame, bool keyFrame);
  void ApplyBitrate();
  friend struct HostVideoCallbacks;  // GStreamer's callbacks, in the .cpp

  const Options options_;
  std::unique_ptr<platform::IScreenGrabber> grabber_;  // capture thread, after Create
  const int width_;
  const int height_;
  GstElement* pipeline_ = nullptr;  // owned reference
  GstElement* source_ = nullptr;    // owned reference; the encoder's appsrc
  GstElement* encoder_ = nullptr;   // owned reference

  std::mutex viewersMutex_;
  std::map<int, GstElement*> viewers_;  // guarded; owned references to the viewers' appsrcs
  std::map<int, int> viewerBitrates_;   // main thread
  int nextKey_ = 1;                     // main thread
  int target_ = 0;                      // main thread
  std::atomic<int> wantedBitrate_{0};   // written on the main thread, applied by the encoder's thread
  int appliedBitrate_ = 0;              // the encoder's streaming thread

  std::atomic<bool> stop_{false};
  std::atomic<bool> keyFrameWanted_{false};
  std::atomic<int> grabbed_{0};
  std::atomic<long long> encodedBytes_{0};
  std::atomic<long long> lastPartnerKeyFrame_{0};  // steady_clock ticks
  std::thread capture_;
};

}  // namespace corvane::webrtc::engine
