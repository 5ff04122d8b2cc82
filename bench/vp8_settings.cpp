// What vp8enc costs on this machine for a screen at a given frame rate, for
// one set of encoder properties: the host's encoder alone (appsrc ! vp8enc !
// appsink), fed one frame at a time so that nothing queues, with frames
// timed as a live capture at `fps` would time them.
//
//   vp8-settings <content> <fps> <frames> '<vp8enc properties>' [width height]
//
// content: squares (a 16x9 grid of flat colours, all new each frame, as the
// session benchmark paints), scroll (a page of text-like marks moving up 8
// pixels a frame), noise (random pixels: the worst case), still (one frame
// over and over).
//
// Prints one line: encode time per frame (median, p90), CPU per frame
// (all threads), the share of one core that is at `fps`, the bitrate the
// frames add up to at `fps`, and the largest frame.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Out {
  std::mutex mutex;
  std::condition_variable cv;
  int frames = 0;
  size_t bytes = 0;
  size_t largest = 0;
  size_t firstKey = 0;
};

GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
  auto& out = *static_cast<Out*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  const size_t size = gst_buffer_get_size(gst_sample_get_buffer(sample));
  gst_sample_unref(sample);
  std::lock_guard lock(out.mutex);
  if (out.frames == 0) out.firstKey = size;
  ++out.frames;
  out.bytes += size;
  if (out.frames > 1) out.largest = std::max(out.largest, size);
  out.cv.notify_all();
  return GST_FLOW_OK;
}

// One I420 frame of the content, number `n`.
void Paint(const std::string& content, int n, int w, int h, std::vector<uint8_t>& f, std::mt19937& rnd) {
  uint8_t* y = f.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  if (content == "noise") {
    for (auto& b : f) b = uint8_t(rnd());
  } else if (content == "squares") {
    for (int gy = 0; gy * 120 < h; ++gy) {
      for (int gx = 0; gx * 120 < w; ++gx) {
        const uint8_t cy = uint8_t(rnd()), cu = uint8_t(rnd()), cv = uint8_t(rnd());
        for (int r = gy * 120; r < std::min(h, gy * 120 + 120); ++r)
          std::memset(y + r * w + gx * 120, cy, size_t(std::min(120, w - gx * 120)));
        for (int r = gy * 60; r < std::min(h / 2, gy * 60 + 60); ++r) {
          std::memset(u + r * (w / 2) + gx * 60, cu, size_t(std::min(60, w / 2 - gx * 60)));
          std::memset(v + r * (w / 2) + gx * 60, cv, size_t(std::min(60, w / 2 - gx * 60)));
        }
      }
    }
  } else if (content == "scroll") {
    // Dark marks of word size on white lines, the page 8 pixels further up
    // each frame; the same page every time, so the marks are reproducible.
    std::memset(y, 235, size_t(w) * size_t(h));
    std::memset(u, 128, size_t(w / 2) * size_t(h / 2) * 2);
    for (int r = 0; r < h; ++r) {
      const int line = (r + n * 8) / 20, inLine = (r + n * 8) % 20;
      if (inLine < 4 || inLine > 15) continue;
      std::mt19937 marks{uint32_t(line)};
      for (int x = 8; x < w - 60;) {
        const int len = 12 + int(marks() % 50);
        for (int k = x; k < x + len; k += 2)
          if ((marks() & 3) != 0) y[r * w + k] = y[r * w + k + 1] = 30;
        x += len + 8;
      }
    }
  } else {  // still
    if (n == 0) {
      for (auto& b : f) b = uint8_t(rnd() % 32 + 100);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: vp8-settings <squares|scroll|noise|still> <fps> <frames> '<vp8enc props>' [w h]\n");
    return 2;
  }
  gst_init(nullptr, nullptr);
  const std::string content = argv[1];
  const int fps = std::atoi(argv[2]);
  const int frames = std::atoi(argv[3]);
  const std::string props = argv[4];
  const int w = argc > 6 ? std::atoi(argv[5]) : 1920;
  const int h = argc > 6 ? std::atoi(argv[6]) : 1080;

  const std::string description = "appsrc name=src is-live=true format=time ! vp8enc name=enc " + props +
                                  " ! appsink name=sink sync=false";
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (pipeline == nullptr || err != nullptr) {
    std::fprintf(stderr, "pipeline: %s\n", err != nullptr ? err->message : "?");
    return 1;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, w,
                                      "height", G_TYPE_INT, h, "framerate", GST_TYPE_FRACTION, fps, 1, nullptr);
  gst_app_src_set_caps(GST_APP_SRC(src), caps);
  gst_caps_unref(caps);
  Out out;
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &OnSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &out, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  std::mt19937 rnd(7);
  const size_t size = size_t(w) * size_t(h) * 3 / 2;
  std::vector<uint8_t> frame(size);
  std::vector<double> encode;
  double cpu = 0;
  for (int i = 0; i < frames; ++i) {
    Paint(content, i, w, h, frame, rnd);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_fill(buffer, 0, frame.data(), size);
    GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = GST_SECOND * guint64(i) / guint64(fps);
    GST_BUFFER_DURATION(buffer) = GST_SECOND / guint64(fps);
    const double c0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    std::unique_lock lock(out.mutex);
    if (!out.cv.wait_for(lock, std::chrono::seconds(10), [&] { return out.frames > i; })) {
      // The encoder dropped it (or holds frames back): count it as not out.
      std::fprintf(stderr, "frame %d did not come out\n", i);
      return 1;
    }
    lock.unlock();
    encode.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (i > 0) cpu += CpuSeconds() - c0;  // the first (key) frame is not typical
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  std::sort(encode.begin() + 1, encode.end());
  const auto at = [&](double p) { return encode[1 + size_t(double(encode.size() - 2) * p)]; };
  const double cpuPerFrame = cpu / (frames - 1) * 1000;
  std::printf(
      "%-7s %2d fps: encode median %5.1f ms, p90 %5.1f ms; CPU %5.1f ms/frame = %3.0f %% of a core; "
      "%5.0f kbit/s; largest %6zu B, key %6zu B  [%s]\n",
      content.c_str(), fps, at(0.5), at(0.9), cpuPerFrame, cpuPerFrame * fps / 10,
      double(out.bytes - out.firstKey) * 8 * fps / (frames - 1) / 1000, out.largest, out.firstKey, props.c_str());
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return 0;
}
