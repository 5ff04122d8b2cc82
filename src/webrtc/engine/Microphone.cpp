#include "webrtc/engine/Microphone.h"

#include <gst/gst.h>

#include <utility>

namespace corvane::webrtc::engine {

namespace {

constexpr const char* kSelector = "voice";
// What a voice needs, and what the encoder takes as it is.
constexpr const char* kVoiceCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";

// A sound server that goes away ends the microphone's stream. Through the
// encoder and webrtcbin that end would reach the transport that audio and
// video share, and the whole session would stall; dropped here, only the
// voice stops.
GstPadProbeReturn DropEnd(GstPad*, GstPadProbeInfo* info, gpointer) {
  return GST_EVENT_TYPE(gst_pad_probe_info_get_event(info)) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP
                                                                             : GST_PAD_PROBE_OK;
}

}  // namespace

std::string Microphone::TrackHead() {
  // sync-streams off: an input that is not selected drops its buffers at
  // once instead of waiting for the other, which may have stopped.
  return std::string("audiotestsrc wave=silence is-live=true ! capsfilter name=") + kSilence + " caps=\"" +
         kVoiceCaps + "\" ! input-selector name=" + kSelector + " sync-streams=false";
}

Microphone::Microphone(GstElement* track, std::string source)
    : track_(GST_ELEMENT(gst_object_ref(track))),
      selector_(gst_bin_get_by_name(GST_BIN(track), kSelector)),
      source_(std::move(source)) {
  if (GstElement* silence = gst_bin_get_by_name(GST_BIN(track), kSilence)) {
    GstPad* src = gst_element_get_static_pad(silence, "src");
    silence_ = gst_pad_get_peer(src);
    gst_object_unref(src);
    gst_object_unref(silence);
  }
}

Microphone::~Microphone() {
  Close();
  if (silence_ != nullptr) gst_object_unref(silence_);
  if (selector_ != nullptr) gst_object_unref(selector_);
  gst_object_unref(track_);
}

bool Microphone::Open(std::string* error) {
  if (bin_ != nullptr || selector_ == nullptr || silence_ == nullptr) return false;
  const std::string description =
      source_ + " ! audioconvert ! audioresample ! capsfilter caps=\"" + kVoiceCaps + "\"";
  GError* err = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &err);
  if (bin == nullptr || err != nullptr) {
    if (error != nullptr) *error = err != nullptr && err->message != nullptr ? err->message : "unknown element";
    if (err != nullptr) g_error_free(err);
    if (bin != nullptr) gst_object_unref(bin);
    return false;
  }
  bin_ = GST_ELEMENT(gst_object_ref_sink(bin));
  gst_bin_add(GST_BIN(track_), bin_);
  input_ = gst_element_request_pad_simple(selector_, "sink_%u");
  GstPad* src = gst_element_get_static_pad(bin_, "src");
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &DropEnd, nullptr, nullptr);
  const bool linked = input_ != nullptr && gst_pad_link(src, input_) == GST_PAD_LINK_OK;
  gst_object_unref(src);
  if (!linked) {
    if (error != nullptr) *error = "cannot link the microphone";
    Close();
    return false;
  }
  // Selected before it starts: selecting sends a reconfigure event up to the
  // source, and one that meets pulsesrc while it starts can leave it never
  // negotiating, a microphone that stays silent.
  g_object_set(selector_, "active-pad", input_, nullptr);
  // Starting it opens the device: a failure posts the element's error.
  if (!gst_element_sync_state_with_parent(bin_)) {
    Close();
    return false;
  }
  return true;
}

void Microphone::Close() {
  if (bin_ == nullptr) return;
  g_object_set(selector_, "active-pad", silence_, nullptr);
  // Waits for the microphone's streaming thread, and closes the device.
  gst_element_set_state(bin_, GST_STATE_NULL);
  if (input_ != nullptr) {
    if (GstPad* src = gst_pad_get_peer(input_)) {
      gst_pad_unlink(src, input_);
      gst_object_unref(src);
    }
    gst_element_release_request_pad(selector_, input_);
    gst_object_unref(input_);
    input_ = nullptr;
  }
  gst_bin_remove(GST_BIN(track_), bin_);
  gst_object_unref(bin_);
  bin_ = nullptr;
}

}  // namespace corvane::webrtc::engine
