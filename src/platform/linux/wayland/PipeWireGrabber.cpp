// A PipeWire screen cast read through GStreamer: pipewiresrc brings the
// compositor's buffers, videoconvert/videoscale make them the B, G, R, x
// pixels of the shared size (both pass buffers through untouched when they
// already fit), and an appsink keeps the newest one.
//
// Threads: the appsink callback and the bus handler run on GStreamer's
// streaming threads; they only touch what mutex_ guards and wake the
// capture thread through changed_. Everything else is the capture thread's.

#include "platform/linux/wayland/PipeWireGrabber.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::platform {

namespace {

class PipeWireGrabber final : public IScreenGrabber {
 public:
  PipeWireGrabber(int fd, uint32_t node, const DisplayInfo& area) : fd_(fd), width_(area.Width), height_(area.Height) {
    GError* err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      std::string why = err != nullptr && err->message != nullptr ? err->message : "GStreamer does not start";
      if (err != nullptr) g_error_free(err);
      Close();
      throw std::runtime_error(why);
    }
    if (width_ <= 0 || height_ <= 0) {
      Close();
      throw std::runtime_error("no size for the screen cast");
    }
    // One buffer in the sink, the newest: a slow reader skips frames
    // instead of holding the compositor's buffers.
    const std::string description =
        "pipewiresrc name=src ! videoconvert ! videoscale ! video/x-raw,format=BGRx,width=" + std::to_string(width_) +
        ",height=" + std::to_string(height_) + " ! appsink name=sink max-buffers=1 drop=true sync=false";
    pipeline_ = gst_parse_launch(description.c_str(), &err);
    if (pipeline_ == nullptr || err != nullptr) {
      std::string why = err != nullptr && err->message != nullptr ? err->message : "missing element";
      if (err != nullptr) g_error_free(err);
      Close();
      throw std::runtime_error("cannot read the screen cast: " + why);
    }
    gst_object_ref_sink(pipeline_);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
    // pipewiresrc connects through its own duplicate of the descriptor.
    if (fd_ >= 0) g_object_set(src, "fd", fd_, nullptr);
    g_object_set(src, "path", std::to_string(node).c_str(), nullptr);
    gst_object_unref(src);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, &PipeWireGrabber::OnBusMessage, this, nullptr);
    gst_object_unref(bus);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &PipeWireGrabber::OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      Close();
      throw std::runtime_error("cannot start reading the screen cast");
    }
  }

  ~PipeWireGrabber() override { Close(); }

  int Width() const override { return width_; }
  int Height() const override { return height_; }

  bool WaitForChange(std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return fresh_ || interrupted_; });
    interrupted_ = false;
    return fresh_;
  }

  bool Grab(GrabbedFrame& frame) override {
    GstSample* sample = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_) return false;
      sample = latest_;
      latest_ = nullptr;
      fresh_ = false;
    }
    if (sample != nullptr) {
      Copy(sample);
      gst_sample_unref(sample);
    }
    if (pixels_.empty()) return false;  // nothing arrived yet
    frame.Pixels = pixels_.data();
    frame.Stride = width_ * 4;
    frame.Width = width_;
    frame.Height = height_;
    return true;
  }

  void Interrupt() override {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }

 private:
  // Into memory of our own: the stream's buffers go back to the compositor
  // at once.
  void Copy(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    if (buffer == nullptr || caps == nullptr || !gst_video_info_from_caps(&info, caps)) return;
    if (int(GST_VIDEO_INFO_WIDTH(&info)) != width_ || int(GST_VIDEO_INFO_HEIGHT(&info)) != height_) return;
    GstVideoFrame vf;
    if (!gst_video_frame_map(&vf, &info, buffer, GST_MAP_READ)) return;
    const auto* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0);
    pixels_.resize(size_t(width_) * size_t(height_) * 4);
    for (int y = 0; y < height_; ++y)
      std::memcpy(pixels_.data() + size_t(y) * size_t(width_) * 4, src + ptrdiff_t(y) * stride, size_t(width_) * 4);
    gst_video_frame_unmap(&vf);
  }

  static GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<PipeWireGrabber*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_OK;
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->latest_ != nullptr) gst_sample_unref(self->latest_);
    self->latest_ = sample;
    self->fresh_ = true;
    self->changed_.notify_all();
    return GST_FLOW_OK;
  }

  static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      auto* self = static_cast<PipeWireGrabber*>(data);
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gst_message_parse_error(message, &err, nullptr);
        g_warning("screen cast: %s", err != nullptr && err->message != nullptr ? err->message : "error");
        if (err != nullptr) g_error_free(err);
      }
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->failed_ = true;
      self->changed_.notify_all();
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
  }

  void Close() {
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(pipeline_);
      pipeline_ = nullptr;
    }
    if (latest_ != nullptr) gst_sample_unref(latest_);
    latest_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_;
  const int width_, height_;
  GstElement* pipeline_ = nullptr;
  std::vector<uint8_t> pixels_;  // capture thread

  std::mutex mutex_;
  std::condition_variable changed_;
  GstSample* latest_ = nullptr;  // mutex_
  bool fresh_ = false;           // mutex_: latest_ not grabbed yet
  bool interrupted_ = false;     // mutex_
  bool failed_ = false;          // mutex_: the stream ended or broke
};

}  // namespace

std::unique_ptr<IScreenGrabber> CreatePipeWireGrabber(int pipewireFd, uint32_t node, const DisplayInfo& area) {
  return std::make_unique<PipeWireGrabber>(pipewireFd, node, area);
}

}  // namespace corvane::platform
