#include "webrtc/engine/HostVideo.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <libyuv/convert.h>

#include <QDebug>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/StepLog.h"
#include "webrtc/engine/CapturePacer.h"
#include "webrtc/engine/GstRuntime.h"

namespace corvane::webrtc::engine {

namespace {
constexpr std::chrono::milliseconds kStillRepeat{1000};
constexpr std::chrono::milliseconds kPartnerKeyFrameGap{1000};
}

struct HostVideoCallbacks {
  // Any thread that posts on the encoder's bus: errors are logged, nothing
  // is kept (an unwatched bus would hold every message forever).
  static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gst_message_parse_error(message, &err, nullptr);
      qWarning().noquote() << "video encoder:" << (err != nullptr ? err->message : "error");
      if (err != nullptr) g_error_free(err);
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
  }

  // Encoder's streaming thread, before the encoder takes a frame (and its
  // lock): the bitrate the main thread asked for last.
  static GstPadProbeReturn OnEncoderInput(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto& self = *static_cast<HostVideo*>(data);
    const int wanted = self.wantedBitrate_.load();
    if (wanted > 0 && wanted != self.appliedBitrate_) {
      g_object_set(self.encoder_, "target-bitrate", wanted, nullptr);
      self.appliedBitrate_ = wanted;
    }
    return GST_PAD_PROBE_OK;
  }

  // Encoder's streaming thread: one encoded frame to every viewer.
  static GstFlowReturn OnEncoded(GstAppSink* sink, gpointer data) {
    auto& self = *static_cast<HostVideo*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_EOS;
    if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
      self.encodedBytes_ += static_cast<long long>(gst_buffer_get_size(buffer));
      std::lock_guard lock(self.viewersMutex_);
      for (auto& [key, appsrc] : self.viewers_) {
        // The data is shared; the times are the encoder pipeline's, which
        // mean nothing in a session that started later: the session's
        // appsrc stamps its own.
        GstBuffer* copy = gst_buffer_copy(buffer);
        GST_BUFFER_PTS(copy) = GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), copy);
      }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
};

HostVideo::HostVideo(std::unique_ptr<platform::IScreenGrabber> grabber, Options options)
    : options_(options),
      grabber_(std::move(grabber)),
      width_(grabber_->Width()),
      height_(grabber_->Height()),
      target_(options.StartBitrate),
      appliedBitrate_(options.StartBitrate) {}

std::shared_ptr<HostVideo> HostVideo::Create(std::unique_ptr<platform::IScreenGrabber> grabber, Options options) {
  std::string error;
  if (!GstRuntime::Init(&error)) throw std::runtime_error("GStreamer: " + error);
  if (!grabber || grabber->Width() <= 0 || grabber->Height() <= 0) throw std::runtime_error("nothing to capture");
  std::shared_ptr<HostVideo> v(new HostVideo(std::move(grabber), options));
  v->Build();
  v->capture_ = std::thread([raw = v.get()] { raw->CaptureLoop(); });
  return v;
}

void HostVideo::Build() {
  // Real-time screen settings, chosen by measuring vp8enc on this kind of
  // machine (bench/vp8_settings.cpp); GStreamer's defaults (1 s deadline,
  // 256 kbit/s) are slow and blocky.
  // - One thread: on two busy cores libvpx's threads spin waiting for each
  //   other; a 1080p screen changing everywhere cost 107 ms of CPU a frame
  //   with two threads against 11.5 ms with one (69 ms with two token
  //   partitions). vp8dec gained nothing from the partitions either.
  // - cpu-used 8: 4 costs a third more CPU; 16 saves a tenth but spends
  //   fewer bits on scrolled text.
  // - static-threshold 100, libvpx's value for screens: above it saves
  //   little, below it costs more on a still picture.
  // - Key frames only when asked (a viewer joins or lost one): one placed
  //   by the encoder would flood a slow link for nothing. A key frame takes
  //   at most 0.3 s of the bitrate, whatever the frame rate: its share of
  //   one frame's budget grows with the rate.
  // The queue in front of the encoder holds two frames and drops the
  // oldest: a late encoder never slows capture.
  const int fps = std::max(1, options_.MaxFramesPerSecond);
  const std::string description =
      "appsrc name=src is-live=true format=time do-timestamp=true max-buffers=2 leaky-type=downstream"
      " ! vp8enc name=encoder deadline=1 cpu-used=8 threads=1 end-usage=cbr lag-in-frames=0"
      " static-threshold=100 keyframe-mode=disabled buffer-size=1000 buffer-initial-size=500"
      " buffer-optimal-size=600 error-resilient=default max-intra-bitrate=" +
      std::to_string(30 * fps) + " target-bitrate=" + std::to_string(options_.StartBitrate) +
      " ! appsink name=sink sync=false";
  GError* err = nullptr;
  pipeline_ = gst_parse_launch(description.c_str(), &err);
  if (pipeline_ == nullptr || err != nullptr) {
    std::string why = err != nullptr && err->message != nullptr ? err->message : "missing element";
    if (err != nullptr) g_error_free(err);
    if (pipeline_ != nullptr) gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    throw std::runtime_error("cannot build the video encoder: " + why);
  }
  gst_object_ref_sink(pipeline_);
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, &HostVideoCallbacks::OnBusMessage, nullptr, nullptr);
  gst_object_unref(bus);
  source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
  encoder_ = gst_bin_get_by_name(GST_BIN(pipeline_), "encoder");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width_,
                                      "height", G_TYPE_INT, height_, "framerate", GST_TYPE_FRACTION,
                                      options_.MaxFramesPerSecond, 1, nullptr);
  gst_app_src_set_caps(GST_APP_SRC(source_), caps);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &HostVideoCallbacks::OnEncoded;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  gst_object_unref(sink);
  GstPad* input = gst_element_get_static_pad(encoder_, "sink");
  gst_pad_add_probe(input, GST_PAD_PROBE_TYPE_BUFFER, &HostVideoCallbacks::OnEncoderInput, this, nullptr);
  gst_object_unref(input);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    throw std::runtime_error("cannot start the video encoder");
}

HostVideo::~HostVideo() {
  stop_ = true;
  if (grabber_) grabber_->Interrupt();
  if (capture_.joinable()) capture_.join();
  if (pipeline_ != nullptr) gst_element_set_state(pipeline_, GST_STATE_NULL);
  for (auto& [key, appsrc] : viewers_) gst_object_unref(appsrc);
  if (encoder_ != nullptr) gst_object_unref(encoder_);
  if (source_ != nullptr) gst_object_unref(source_);
  if (pipeline_ != nullptr) gst_object_unref(pipeline_);
}

int HostVideo::AddViewer(GstElement* appsrc) {
  const int key = nextKey_++;
  {
    std::lock_guard lock(viewersMutex_);
    viewers_[key] = GST_ELEMENT(gst_object_ref(appsrc));
  }
  viewerBitrates_[key] = options_.StartBitrate;
  ApplyBitrate();
  return key;
}

void HostVideo::RemoveViewer(int key) {
  GstElement* appsrc = nullptr;
  {
    std::lock_guard lock(viewersMutex_);
    auto it = viewers_.find(key);
    if (it == viewers_.end()) return;
    appsrc = it->second;
    viewers_.erase(it);
  }
  gst_object_unref(appsrc);
  viewerBitrates_.erase(key);
  ApplyBitrate();
}

void HostVideo::RequestKeyFrame(bool fromPartner) {
  if (fromPartner) {
    // On a lossy link every viewer's depayloader asks again until the key
    // frame is through; one a second is all the link can carry anyway.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto last = lastPartnerKeyFrame_.load();
    if (now - last < std::chrono::duration_cast<std::chrono::steady_clock::duration>(kPartnerKeyFrameGap).count())
      return;
    lastPartnerKeyFrame_ = now;
  }
  keyFrameWanted_ = true;
  grabber_->Interrupt();
}

void HostVideo::SetViewerBitrate(int key, int bitsPerSecond) {
  auto it = viewerBitrates_.find(key);
  if (it == viewerBitrates_.end()) return;
  it->second = std::clamp(bitsPerSecond, 1, options_.StartBitrate);
  ApplyBitrate();
}

void HostVideo::ApplyBitrate() {
  int lowest = options_.StartBitrate;
  for (const auto& [key, bps] : viewerBitrates_) lowest = std::min(lowest, bps);
  if (lowest == target_) return;
  target_ = lowest;
  wantedBitrate_.store(target_);
  qInfo().noquote() << QStringLiteral("video: target %1 kbit/s").arg(target_ / 1000);
}

void HostVideo::CaptureLoop() {
  using Clock = CapturePacer::Clock;
  CapturePacer pacer(options_.MaxFramesPerSecond, kStillRepeat);
  bool keyFrame = false;
  while (!stop_) {
    if (keyFrameWanted_.exchange(false)) {
      keyFrame = true;
      pacer.Changed();
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point due = pacer.NextGrab();
    if (now < due) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
      if (grabber_->WaitForChange(wait)) pacer.Changed();
      continue;
    }
    platform::GrabbedFrame frame;
    if (grabber_->Grab(frame)) {
      PushFrame(frame, keyFrame);
      keyFrame = false;
      ++grabbed_;
    }
    pacer.Grabbed(now);
  }
}

void HostVideo::PushFrame(const platform::GrabbedFrame& frame, bool keyFrame) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(frame.Width), guint(frame.Height));
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    if (buffer != nullptr) gst_buffer_unref(buffer);
    return;
  }
  uint8_t* base = map.data;
  libyuv::ARGBToI420(frame.Pixels, frame.Stride, base + info.offset[0], info.stride[0], base + info.offset[1],
                     info.stride[1], base + info.offset[2], info.stride[2], frame.Width, frame.Height);
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_DURATION(buffer) = GST_SECOND / std::max(1, options_.MaxFramesPerSecond);
  if (keyFrame) {
    // Applies to the next frame the encoder takes: this one.
    GstPad* src = gst_element_get_static_pad(encoder_, "src");
    gst_pad_send_event(src, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(src);
  }
  gst_app_src_push_buffer(GST_APP_SRC(source_), buffer);
}

}  // namespace corvane::webrtc::engine
