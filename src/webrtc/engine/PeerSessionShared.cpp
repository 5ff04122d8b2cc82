#include "webrtc/engine/PeerSessionShared.h"

#include <gst/sdp/sdp.h>
#include <gst/video/video.h>

#include <QDebug>
#include <algorithm>
#include <utility>

#include "core/StepLog.h"
#include "webrtc/engine/GstRuntime.h"

namespace corvane::webrtc::engine {

namespace {

// How often the host asks webrtcbin for the viewer's receiver reports.
constexpr GstClockTime kReportInterval = 500 * GST_MSECOND;

IceConnectionState FromGst(GstWebRTCICEConnectionState s) {
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return IceConnectionState::Closed;
  }
  return IceConnectionState::New;
}

}  // namespace

namespace peer_session {

std::string TakeErrorMessage(GError* err, const char* fallback) {
  std::string m = err != nullptr && err->message != nullptr ? err->message : fallback;
  if (err != nullptr) g_error_free(err);
  return m;
}

}  // namespace peer_session

using peer_session::TakeErrorMessage;

void PeerSession::Shared::PostData(QByteArray bytes, bool binary) {
  ToMain([bytes = std::move(bytes), binary](PeerSession& s) {
    if (s.partnerWatch_) s.partnerWatch_->Heard(PartnerWatch::Clock::now());
    if (s.callbacks_.OnData) s.callbacks_.OnData(bytes, binary);
  });
}

void PeerSession::Shared::PostError(std::string message) {
  {
    // A failing element can say the same thing several times, between other
    // lines (a microphone whose sound server is gone): it is reported once.
    // A microphone opened again is a new element, with a name of its own.
    std::lock_guard lock(mutex);
    if (!reported.insert(message).second) return;
  }
  ToMain([message = std::move(message)](PeerSession& s) {
    if (s.callbacks_.OnError) s.callbacks_.OnError(message);
  });
}

void PeerSession::Shared::OnMessageString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  Of(data).PostData(text != nullptr ? QByteArray(text) : QByteArray(), false);
}

void PeerSession::Shared::OnMessageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  gsize size = 0;
  const void* p = bytes != nullptr ? g_bytes_get_data(bytes, &size) : nullptr;
  Of(data).PostData(QByteArray(static_cast<const char*>(p), static_cast<qsizetype>(size)), true);
}

void PeerSession::Shared::OnChannelError(GstWebRTCDataChannel*, GError* error, gpointer data) {
  Of(data).PostError(std::string("data channel: ") + (error != nullptr ? error->message : "error"));
}

void PeerSession::Shared::OnOwnChannelOpen(GstWebRTCDataChannel*, gpointer data) {
  Of(data).ToMain([](PeerSession& s) {
    if (s.callbacks_.OnDataChannelOpen) s.callbacks_.OnDataChannelOpen();
  });
}

void PeerSession::Shared::OnBufferedAmountLow(GstWebRTCDataChannel*, gpointer data) {
  Of(data).ToMain([](PeerSession& s) {
    if (s.callbacks_.OnBufferedAmountLow) s.callbacks_.OnBufferedAmountLow();
  });
}

void PeerSession::Shared::WatchChannel(GstWebRTCDataChannel* channel, const std::shared_ptr<Shared>& self) {
  Connect(channel, "on-message-string", &OnMessageString, self);
  Connect(channel, "on-message-data", &OnMessageData, self);
  Connect(channel, "on-error", &OnChannelError, self);
}

void PeerSession::Shared::OnDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  Shared& self = Of(data);
  WatchChannel(channel, *static_cast<std::shared_ptr<Shared>*>(data));
  std::lock_guard lock(self.mutex);
  if (self.received != nullptr) gst_object_unref(self.received);
  self.received = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
}

void PeerSession::Shared::OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  if (candidate == nullptr || *candidate == '\0') return;
  Of(data).ToMain([mline, line = std::string(candidate)](PeerSession& s) {
    s.ReportLocalCandidate(static_cast<int>(mline), line);
  });
}

void PeerSession::Shared::OnIceStateNotify(GObject* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "ice-connection-state", &state, nullptr);
  if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED) LogStep("ice-connected", Of(data).PartnerId);
  Of(data).ToMain([state = FromGst(state)](PeerSession& s) {
    if (s.callbacks_.OnIceConnectionState) s.callbacks_.OnIceConnectionState(state);
  });
}

void PeerSession::Shared::OnConnectionStateNotify(GObject* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  if (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) return;
  LogStep("dtls-connected", Of(data).PartnerId);
  Of(data).ToMain([](PeerSession& s) { s.MediaConnected(); });
}

gboolean PeerSession::Shared::FindVideoReport(GQuark, const GValue* value, gpointer data) {
  if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
  const GstStructure* st = gst_value_get_structure(value);
  GstWebRTCStatsType type;
  if (!gst_structure_get(st, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr) ||
      type != GST_WEBRTC_STATS_REMOTE_INBOUND_RTP)
    return TRUE;
  // Audio and video cross the same path: the worse report of the two.
  auto& r = *static_cast<VideoReport*>(data);
  double d = 0;
  if (gst_structure_get_double(st, "fraction-lost", &d)) r.fractionLost = std::max(r.fractionLost, d);
  if (gst_structure_get_double(st, "round-trip-time", &d)) r.roundTrip = std::max(r.roundTrip, d);
  gint64 lost = 0;
  if (gst_structure_get_int64(st, "packets-lost", &lost)) r.packetsLost += lost;
  r.found = true;
  return TRUE;
}

void PeerSession::Shared::OnStats(GstPromise* promise, gpointer data) {
  const GstStructure* reply = ReplyOf(promise);
  VideoReport report;
  if (reply != nullptr) gst_structure_foreach(reply, &FindVideoReport, &report);
  if (!report.found) return;
  Of(data).ToMain([report](PeerSession& s) {
    s.VideoReportReceived(report.fractionLost, report.roundTrip, report.packetsLost);
  });
}

const GstStructure* PeerSession::Shared::ReplyOf(GstPromise* promise) {
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return nullptr;
  return gst_promise_get_reply(promise);
}

std::string PeerSession::Shared::ErrorIn(const GstStructure* reply, const char* what) {
  if (reply == nullptr) return std::string(what) + ": no reply";
  if (!gst_structure_has_field(reply, "error")) return {};
  GError* err = nullptr;
  gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
  return std::string(what) + ": " + TakeErrorMessage(err, "failed");
}

void PeerSession::Shared::OnDescriptionCreated(GstPromise* promise, gpointer data) {
  auto* req = static_cast<DescriptionRequest*>(data);
  const GstStructure* reply = ReplyOf(promise);
  const char* field = req->offer ? "offer" : "answer";
  GstWebRTCSessionDescription* desc = nullptr;
  std::string error = ErrorIn(reply, req->offer ? "create offer" : "create answer");
  if (error.empty() && !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr))
    error = std::string("no ") + field + " in the reply";
  if (!error.empty()) {
    req->self->PostError(std::move(error));
    return;
  }
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  // Apply first, report after: the partner must never see a description
  // this side has not accepted itself.
  auto* next = new DescriptionRequest{req->self, req->webrtc, req->offer, text != nullptr ? text : ""};
  g_free(text);
  GstPromise* applied = gst_promise_new_with_change_func(&OnLocalApplied, next, &FreeRequest);
  g_signal_emit_by_name(req->webrtc, "set-local-description", desc, applied);
  gst_promise_unref(applied);
  gst_webrtc_session_description_free(desc);
}

void PeerSession::Shared::OnLocalApplied(GstPromise* promise, gpointer data) {
  auto* req = static_cast<DescriptionRequest*>(data);
  std::string error;
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    error = "set local description: interrupted";
  } else if (const GstStructure* reply = gst_promise_get_reply(promise)) {
    error = ErrorIn(reply, "set local description");  // success replies are empty
  }
  if (!error.empty()) {
    req->self->PostError(std::move(error));
    return;
  }
  req->self->ToMain([type = std::string(req->offer ? "offer" : "answer"), sdp = req->sdp](PeerSession& s) {
    s.localSdp_ = sdp;
    if (s.callbacks_.OnLocalDescription) s.callbacks_.OnLocalDescription(type, sdp);
  });
}

void PeerSession::Shared::OnRemoteApplied(GstPromise* promise, gpointer data) {
  const GstPromiseResult result = gst_promise_wait(promise);
  const GstStructure* reply = result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
  if (reply == nullptr) return;  // empty reply: applied
  std::string error = ErrorIn(reply, "set remote description");
  if (!error.empty()) Of(data).PostError(std::move(error));
}

namespace {
// Keeps a decoded buffer mapped for as long as a frame taken from it lives.
struct MappedSample {
  MappedSample(GstSample* s, const GstVideoFrame& f) : sample(s), frame(f) {}
  ~MappedSample() {
    gst_video_frame_unmap(&frame);
    gst_sample_unref(sample);
  }
  MappedSample(const MappedSample&) = delete;
  MappedSample& operator=(const MappedSample&) = delete;
  GstSample* const sample;
  GstVideoFrame frame;
};
}  // namespace

GstFlowReturn PeerSession::Shared::OnSample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  Shared& self = Of(data);
  if (!self.FirstFrameSeen.exchange(true)) LogStep("first-frame-decoded", self.PartnerId);
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!self.Frames || buffer == nullptr || caps == nullptr || !gst_video_info_from_caps(&info, caps) ||
      GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  GstVideoFrame video;
  if (!gst_video_frame_map(&video, &info, buffer, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  // From here on the sample is released with the last copy of the frame.
  auto mapped = std::make_shared<MappedSample>(sample, video);
  const GstVideoFrame& f = mapped->frame;
  DecodedFrame frame;
  frame.Planes.Y = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 0));
  frame.Planes.U = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 1));
  frame.Planes.V = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 2));
  frame.Planes.StrideY = GST_VIDEO_FRAME_PLANE_STRIDE(&f, 0);
  frame.Planes.StrideU = GST_VIDEO_FRAME_PLANE_STRIDE(&f, 1);
  frame.Planes.StrideV = GST_VIDEO_FRAME_PLANE_STRIDE(&f, 2);
  frame.Planes.Width = GST_VIDEO_FRAME_WIDTH(&f);
  frame.Planes.Height = GST_VIDEO_FRAME_HEIGHT(&f);
  frame.Hold = std::move(mapped);
  self.Frames->Deliver(std::move(frame));
  return GST_FLOW_OK;
}

GstPadProbeReturn PeerSession::Shared::OnUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && gst_video_event_is_force_key_unit(event)) {
    if (std::shared_ptr<HostVideo> video = Of(data).Video.lock()) {
      LogStep("keyframe-requested-by-partner", Of(data).PartnerId);
      video->RequestKeyFrame(true);
    }
    return GST_PAD_PROBE_DROP;  // answered here; nothing upstream would
  }
  return GST_PAD_PROBE_OK;
}

void PeerSession::Shared::OnNewJitterBuffer(GstElement* rtpbin, GstElement* jitterBuffer, guint session,
                                            guint, gpointer) {
  // The first packet goes out at once instead of after the whole latency
  // (kept for reordering and retransmission later on).
  g_object_set(jitterBuffer, "rtx-next-seqnum", FALSE, "faststart-min-packets", 1u, nullptr);
  // Receiver reports are what the host adapts its bitrate to: send them
  // often enough for it to react within a second or two, not every 5 s.
  GObject* internal = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session", session, &internal);
  if (internal != nullptr) {
    // RTCP gets 5 % of the session's bandwidth, which without one is
    // taken as 64 kbit/s: too little for reports twice a second.
    g_object_set(internal, "bandwidth", 3e6, "rtcp-min-interval", guint64(kReportInterval), nullptr);
    g_object_unref(internal);
  }
}

GstPadProbeReturn PeerSession::Shared::OnFirstRtp(GstPad*, GstPadProbeInfo*, gpointer data) {
  Shared& self = Of(data);
  if (!self.FirstRtpSeen.exchange(true)) LogStep("first-rtp", self.PartnerId);
  return GST_PAD_PROBE_REMOVE;
}

void PeerSession::Shared::OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  Shared& self = Of(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  std::string media;
  if (caps != nullptr && gst_caps_get_size(caps) > 0) {
    const gchar* m = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    if (m != nullptr) media = m;
  }
  if (caps != nullptr) gst_caps_unref(caps);

  std::string description;
  if (media == "video") {
    // sync=false: draw as soon as decoded; the jitter buffer's latency
    // would only delay the picture. drop: a slow view skips frames
    // rather than queueing them.
    description =
        "queue ! rtpvp8depay request-keyframe=true wait-for-keyframe=true ! vp8dec ! appsink name=frames "
        "sync=false max-buffers=2 drop=true "
        "caps=video/x-raw,format=I420";
  } else if (media == "audio") {
    description = std::string("queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! ") +
                  (self.AudioOutput ? "autoaudiosink" : "fakesink sync=false");
  } else {
    description = "fakesink sync=false";
  }
  GError* err = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &err);
  if (bin == nullptr || err != nullptr) {
    if (bin != nullptr) gst_object_unref(bin);
    self.PostError("cannot build the " + media + " receiver: " + TakeErrorMessage(err, "missing element"));
    return;
  }
  if (media == "video") {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &OnFirstRtp,
                      Ref(*static_cast<std::shared_ptr<Shared>*>(data)), &UnrefNotify);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "frames");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                               Ref(*static_cast<std::shared_ptr<Shared>*>(data)), &UnrefNotify);
    gst_object_unref(sink);
  }
  GstObject* parent = gst_element_get_parent(webrtc);
  if (parent == nullptr) {
    gst_object_unref(bin);
    return;
  }
  gst_bin_add(GST_BIN(parent), bin);
  gst_object_unref(parent);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  const bool linked = gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
  gst_object_unref(sinkPad);
  gst_element_sync_state_with_parent(bin);
  if (!linked) {
    self.PostError("cannot link the incoming " + media + " stream");
    return;
  }
  if (media == "video" && !self.VideoStarted.exchange(true)) {
    self.ToMain([](PeerSession& s) {
      if (s.callbacks_.OnRemoteVideoStarted) s.callbacks_.OnRemoteVideoStarted();
    });
  }
}

GstPadProbeReturn PeerSession::Shared::DropWhileVideoDisabled(GstPad*, GstPadProbeInfo*, gpointer data) {
  return Of(data).VideoEnabled ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstPadProbeReturn PeerSession::Shared::DropSilence(GstPad*, GstPadProbeInfo*, gpointer data) {
  return Of(data).AudioCapsSent ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

GstPadProbeReturn PeerSession::Shared::OnAudioCaps(GstPad*, GstPadProbeInfo* info, gpointer data) {
  if (GST_EVENT_TYPE(gst_pad_probe_info_get_event(info)) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  Of(data).AudioCapsSent = true;
  return GST_PAD_PROBE_REMOVE;
}

GstBusSyncReply PeerSession::Shared::OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    std::string source = GST_MESSAGE_SRC_NAME(message) != nullptr ? GST_MESSAGE_SRC_NAME(message) : "";
    Of(data).PostError(source + ": " + TakeErrorMessage(err, "error"));
  }
  // A sync handler that drops a message owns it: without this unref every
  // message keeps its source, and so the whole pipeline, alive.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

}  // namespace corvane::webrtc::engine
