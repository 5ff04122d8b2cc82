#include "webrtc/engine/GstRuntime.h"

#include <gst/gst.h>

#include <mutex>
#include <thread>

#include "core/StepLog.h"

namespace corvane::webrtc::engine {

namespace {

// Every element a host or viewer pipeline may create, in the order a reader
// of the list would look for packages.
constexpr const char* kRequiredElements[] = {
    "webrtcbin",    "nicesrc",      "nicesink",      "dtlssrtpenc",   "dtlssrtpdec", "srtpenc",
    "srtpdec",      "sctpenc",      "sctpdec",       "rtpbin",        "vp8enc",      "vp8dec",
    "rtpvp8pay",    "rtpvp8depay",  "ximagesrc",     "videoconvert",  "videoscale",  "videorate",
    "opusenc",      "opusdec",      "rtpopuspay",    "rtpopusdepay",  "appsink",
    "audiotestsrc", "audioconvert", "audioresample", "autoaudiosink", "fakesink",    "queue",
    "capsfilter",   "appsrc",       "input-selector",
};

std::thread warmUp;  // main thread only

// Tries to bring a freshly made element to READY, where audio elements open
// their device or server connection. Returns the element (NULL state again)
// or nullptr; the caller owns the reference.
GstElement* OpenedOrNull(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (e == nullptr) return nullptr;
  gst_object_ref_sink(e);
  const bool ok = gst_element_set_state(e, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(e, GST_STATE_NULL);
  if (!ok) {
    gst_object_unref(e);
    return nullptr;
  }
  return e;
}

}  // namespace

bool GstRuntime::Init(std::string* error) {
  static std::once_flag once;
  static bool ok = false;
  static std::string reason;
  std::call_once(once, [] {
    GError* err = nullptr;
    ok = gst_init_check(nullptr, nullptr, &err) != FALSE;
    if (!ok) reason = err != nullptr ? err->message : "gst_init_check failed";
    if (err != nullptr) g_error_free(err);
  });
  if (!ok && error != nullptr) *error = reason;
  return ok;
}

std::vector<std::string> GstRuntime::MissingPlugins() {
  if (!Init()) return {"gstreamer"};
  std::vector<std::string> missing;
  for (const char* name : kRequiredElements) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (f == nullptr) {
      missing.emplace_back(name);
    } else {
      gst_object_unref(f);
    }
  }
  return missing;
}

bool GstRuntime::AudioOutputAvailable() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] {
    if (!Init()) return;
    // autoaudiosink picks its device when it opens; without any usable
    // device it falls back to a fake sink, which is what "no output" means.
    GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (sink == nullptr) return;
    gst_object_ref_sink(sink);
    if (gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
      GstIterator* it = gst_bin_iterate_elements(GST_BIN(sink));
      GValue item = G_VALUE_INIT;
      while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement* child = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(child);
        const char* name = f != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)) : "";
        if (g_strcmp0(name, "fakesink") != 0) available = true;
        g_value_reset(&item);
      }
      g_value_unset(&item);
      gst_iterator_free(it);
    }
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
  });
  return available;
}

void GstRuntime::StartWarmUp() {
  if (warmUp.joinable()) return;
  warmUp = std::thread([] {
    if (!Init()) return;
    for (const char* name : kRequiredElements) {
      GstElementFactory* f = gst_element_factory_find(name);
      if (f == nullptr) continue;
      if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(f))) gst_object_unref(loaded);
      gst_object_unref(f);
    }
    // A DTLS element without a certificate of its own makes the process's
    // shared one when it is created.
    if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) {
      gst_object_ref_sink(dtls);
      gst_object_unref(dtls);
    }
    AudioOutputAvailable();
    LogStep("media-ready");
  });
}

void GstRuntime::JoinWarmUp() {
  if (warmUp.joinable()) warmUp.join();
}

bool GstRuntime::AudioInputAvailable() {
  if (!Init()) return false;
  GstElement* src = OpenedOrNull("pulsesrc");
  if (src == nullptr) return false;
  gst_object_unref(src);
  return true;
}

}  // namespace corvane::webrtc::engine
