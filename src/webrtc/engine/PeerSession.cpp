#include "webrtc/engine/PeerSession.h"
#include "webrtc/engine/PeerSessionShared.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QDebug>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/StepLog.h"
#include "webrtc/engine/GstRuntime.h"
#include "webrtc/engine/HostVideo.h"
#include "webrtc/engine/Microphone.h"

namespace corvane::webrtc::engine {

using peer_session::TakeErrorMessage;

const char* IceConnectionStateName(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::New:
      return "new";
    case IceConnectionState::Checking:
      return "checking";
    case IceConnectionState::Connected:
      return "connected";
    case IceConnectionState::Completed:
      return "completed";
    case IceConnectionState::Failed:
      return "failed";
    case IceConnectionState::Disconnected:
      return "disconnected";
    case IceConnectionState::Closed:
      return "closed";
  }
  return "unknown";
}

namespace {

constexpr int kVideoPayload = 96;
// Enough for a still 1080p desktop to keep updating on a poor link.
constexpr int kFloorBitrate = 300'000;
constexpr guint kJitterLatencyMs = 600;
// Reports come about twice a second: none for this many polls (seconds)
// means the feedback itself is lost.
constexpr int kPollsWithoutReport = 3;
constexpr int kAudioPayload = 111;

// VP8 over RTP, with key-frame requests (RTCP PLI) offered and accepted.
std::string VideoRtpCaps() {
  return "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" +
         std::to_string(kVideoPayload) + ",rtcp-fb-nack-pli=(boolean)true";
}

// A bin made from a gst-launch description, with ghost pads for its
// unlinked pads. Throws with GStreamer's reason.
GstElement* BinFromDescription(const std::string& description, const char* what) {
  GError* err = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &err);
  if (bin == nullptr || err != nullptr) {
    if (bin != nullptr) gst_object_unref(bin);
    throw std::runtime_error(std::string("cannot build the ") + what + ": " +
                             TakeErrorMessage(err, "unknown element"));
  }
  return bin;
}

}  // namespace

PeerSession::PeerSession(std::string partnerId, PeerSessionCallbacks callbacks)
    : partnerId_(std::move(partnerId)),
      callbacks_(std::move(callbacks)),
      shared_(std::make_shared<Shared>()) {}

std::shared_ptr<PeerSession> PeerSession::Create(std::string partnerId, EngineConfig config, PostToMain post,
                                                 PeerSessionCallbacks callbacks) {
  std::string error;
  if (!GstRuntime::Init(&error)) throw std::runtime_error("GStreamer: " + error);
  std::shared_ptr<PeerSession> s(new PeerSession(std::move(partnerId), std::move(callbacks)));
  s->shared_->Session = s;
  s->shared_->Post = std::move(post);
  s->shared_->AudioOutput = GstRuntime::AudioOutputAvailable();
  s->shared_->PartnerId = s->partnerId_;
  try {
    s->Build(config);
  } catch (...) {
    s->Close();
    throw;
  }
  return s;
}

void PeerSession::Build(const EngineConfig& config) {
  pipeline_ = gst_pipeline_new(nullptr);
  gst_object_ref_sink(pipeline_);
  webrtc_ = gst_element_factory_make("webrtcbin", "webrtc");
  if (webrtc_ == nullptr) throw std::runtime_error("GStreamer element webrtcbin is not installed");
  gst_object_ref_sink(webrtc_);
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  // A hole in the stream waits this long for its retransmission before the
  // viewer gives up and asks for a key frame: on a congested link the
  // round trip alone can pass 300 ms. Nothing else waits for it (frames are
  // drawn as they come, and the first packet starts at once).
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", kJitterLatencyMs,
               nullptr);
  ConfigureIce(config);

  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, &Shared::OnBusMessage, Shared::Ref(shared_), &Shared::UnrefNotify);
  gst_object_unref(bus);

  // The audio m-line comes first, as the partner expects.
  AddAudioSender(config);
  if (config.Video) {
    shared_->Video = config.Video;
    AddVideoSender(config);
  } else {
    // The decoder's thread only posts that a frame waits, and only when
    // none did: the main thread takes the newest when it gets to it.
    std::weak_ptr<Shared> weak = shared_;
    shared_->Frames = std::make_shared<FrameSink>([weak] {
      if (auto shared = weak.lock())
        shared->ToMain([](PeerSession& s) {
          if (s.callbacks_.OnFrameReady) s.callbacks_.OnFrameReady();
        });
    });
    AddVideoReceiver();
  }

  Shared::Connect(webrtc_, "on-ice-candidate", &Shared::OnIceCandidate, shared_);
  Shared::Connect(webrtc_, "notify::ice-connection-state", &Shared::OnIceStateNotify, shared_);
  Shared::Connect(webrtc_, "notify::connection-state", &Shared::OnConnectionStateNotify, shared_);
  Shared::Connect(webrtc_, "on-data-channel", &Shared::OnDataChannel, shared_);
  Shared::Connect(webrtc_, "pad-added", &Shared::OnPadAdded, shared_);
  if (config.PartnerSilenceLimit.count() > 0) {
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (rtpbin == nullptr) throw std::runtime_error("webrtcbin has no rtpbin");
    Shared::Connect(rtpbin, "on-ssrc-active", &Shared::OnSsrcActive, shared_);
    gst_object_unref(rtpbin);
    partnerWatch_.emplace(PartnerWatch::Clock::now(), config.PartnerSilenceLimit);
  }

  // The data channel is created in READY: created later, webrtcbin asks
  // for negotiation twice and the partner ends up with a second channel.
  if (gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
    throw std::runtime_error("cannot start the media pipeline (capture source or audio device)");
  GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
  g_signal_emit_by_name(webrtc_, "create-data-channel", "DataChannel", options, &channel_);
  gst_structure_free(options);
  if (channel_ == nullptr) throw std::runtime_error("cannot create the data channel");
  Shared::WatchChannel(channel_, shared_);
  Shared::Connect(channel_, "on-open", &Shared::OnOwnChannelOpen, shared_);
  Shared::Connect(channel_, "on-buffered-amount-low", &Shared::OnBufferedAmountLow, shared_);

  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    throw std::runtime_error("cannot start the media pipeline");
  if (video_) {
    viewerKey_ = video_->AddViewer(videoSource_);
    SetTargetBitrate(bitrate_.Target());  // below the start bitrate until reports come
  }
}

void PeerSession::ConfigureIce(const EngineConfig& config) {
  for (const std::string& url : config.StunUrls) {
    if (auto stun = StunUrlForWebrtcbin(url)) {
      g_object_set(webrtc_, "stun-server", stun->c_str(), nullptr);
      break;  // libnice takes one STUN server
    }
  }
  for (const TurnServer& turn : config.TurnServers) {
    // The URL carries the password: it is handed over, never logged.
    if (auto url = TurnUrlForWebrtcbin(turn.Url, turn.UserName, turn.Password)) {
      gboolean added = FALSE;
      g_signal_emit_by_name(webrtc_, "add-turn-server", url->c_str(), &added);
    }
  }
  if (config.ForceRelay)
    g_object_set(webrtc_, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);

  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (ice == nullptr) return;
  // No TCP candidates, and no port mappings on the user's router.
  g_object_set(ice, "ice-tcp", FALSE, nullptr);
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent != nullptr) {
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp") != nullptr)
        g_object_set(agent, "upnp", FALSE, nullptr);
      g_object_unref(agent);
    }
  }
  for (const std::string& address : config.IceAddresses) {
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
  }
  gst_object_unref(ice);
}

// Links a bin's source pad to a new webrtcbin sink pad and fixes the
// direction of the transceiver behind it.
static void LinkSender(GstElement* pipeline, GstElement* webrtc, GstElement* bin,
                       GstWebRTCRTPTransceiverDirection direction, bool nack = false) {
  gst_bin_add(GST_BIN(pipeline), bin);
  GstPad* src = gst_element_get_static_pad(bin, "src");
  GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
  const bool linked = src != nullptr && sink != nullptr && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  if (linked) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver != nullptr) {
      g_object_set(transceiver, "direction", direction, nullptr);
      if (nack) g_object_set(transceiver, "do-nack", TRUE, nullptr);
      gst_object_unref(transceiver);
    }
  }
  if (src != nullptr) gst_object_unref(src);
  if (sink != nullptr) gst_object_unref(sink);
  if (!linked) throw std::runtime_error("cannot link a local track to webrtcbin");
}

void PeerSession::AddAudioSender(const EngineConfig& config) {
  // Silence gives the track its format; the microphone joins only while
  // this side talks (see Microphone).
  const std::string description =
      Microphone::TrackHead() +
      " ! opusenc ! rtpopuspay pt=" + std::to_string(kAudioPayload) +
      " ! queue ! capsfilter name=rtp caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=" +
      std::to_string(kAudioPayload) + "\"";
  GstElement* bin = BinFromDescription(description, "audio track");
  auto probe = [&](const char* element, const char* padName, GstPadProbeType type,
                   GstPadProbeCallback callback) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(bin), element);
    GstPad* pad = gst_element_get_static_pad(e, padName);
    gst_pad_add_probe(pad, type, callback, Shared::Ref(shared_), &Shared::UnrefNotify);
    gst_object_unref(pad);
    gst_object_unref(e);
  };
  probe(Microphone::kSilence, "src", GST_PAD_PROBE_TYPE_BUFFER, &Shared::DropSilence);
  probe("rtp", "src", GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Shared::OnAudioCaps);
  LinkSender(pipeline_, webrtc_, bin, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV);
  microphone_ = std::make_unique<Microphone>(bin, config.AudioSource.empty() ? "pulsesrc" : config.AudioSource);
}

void PeerSession::AddVideoSender(const EngineConfig& config) {
  video_ = config.Video;
  bitrate_ = BitrateController(video_->StartBitrate(), kFloorBitrate);
  // The host's shared encoder feeds this appsrc; a session that cannot keep
  // up drops the oldest frames rather than holding the others back.
  // Retransmission (do-nack) and key-frame requests (PLI) keep the picture
  // whole on a lossy link.
  const std::string description =
      "appsrc name=video is-live=true format=time do-timestamp=true max-buffers=30 leaky-type=downstream"
      " caps=video/x-vp8 ! rtpvp8pay picture-id-mode=15-bit pt=" +
      std::to_string(kVideoPayload) + " ! queue ! capsfilter caps=\"" + VideoRtpCaps() + "\"";
  GstElement* bin = BinFromDescription(description, "video track");
  videoSource_ = gst_bin_get_by_name(GST_BIN(bin), "video");
  // The partner's key-frame request (RTCP PLI) travels upstream as a
  // force-key-unit event: it goes to the shared encoder.
  GstPad* src = gst_element_get_static_pad(videoSource_, "src");
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &Shared::OnUpstreamEvent, Shared::Ref(shared_),
                    &Shared::UnrefNotify);
  gst_object_unref(src);
  LinkSender(pipeline_, webrtc_, bin, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, true);
}

void PeerSession::AddVideoReceiver() {
  GstCaps* caps = gst_caps_from_string(VideoRtpCaps().c_str());
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                        &transceiver);
  gst_caps_unref(caps);
  if (transceiver == nullptr) throw std::runtime_error("cannot add the video receiver");
  g_object_set(transceiver, "do-nack", TRUE, nullptr);
  gst_object_unref(transceiver);
  // A still screen sends a frame a second: a jitter buffer that asks again
  // for the packet it expects next would give up on it before it is even
  // made. Only real gaps are asked for again. And the first picture is not
  // held back for the jitter buffer's latency.
  if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin")) {
    g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(&Shared::OnNewJitterBuffer), nullptr);
    gst_object_unref(rtpbin);
  }
}

PeerSession::~PeerSession() { Close(); }

bool PeerSession::RequestDescription(bool offer) {
  if (closed_ || webrtc_ == nullptr) return false;
  auto* req = new Shared::DescriptionRequest{shared_, webrtc_, offer, {}};
  GstPromise* promise =
      gst_promise_new_with_change_func(&Shared::OnDescriptionCreated, req, &Shared::FreeRequest);
  g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, promise);
  gst_promise_unref(promise);
  return true;
}

bool PeerSession::CreateOffer() { return RequestDescription(true); }

bool PeerSession::CreateAnswer() { return hasRemoteDescription_ && RequestDescription(false); }

bool PeerSession::SetRemoteDescription(const std::string& type, const std::string& sdp) {
  if (closed_ || webrtc_ == nullptr) return false;
  GstWebRTCSDPType sdpType;
  if (type == "offer") {
    sdpType = GST_WEBRTC_SDP_TYPE_OFFER;
  } else if (type == "answer") {
    sdpType = GST_WEBRTC_SDP_TYPE_ANSWER;
  } else {
    return false;
  }
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || message == nullptr) {
    if (message != nullptr) gst_sdp_message_free(message);
    return false;
  }
  if (gst_sdp_message_medias_len(message) == 0) {  // not an SDP at all: the parser accepts anything
    gst_sdp_message_free(message);
    return false;
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(sdpType, message);
  GstPromise* promise =
      gst_promise_new_with_change_func(&Shared::OnRemoteApplied, Shared::Ref(shared_), &Shared::UnrefNotify);
  g_signal_emit_by_name(webrtc_, "set-remote-description", desc, promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(desc);
  hasRemoteDescription_ = true;
  return true;
}

bool PeerSession::AddIceCandidate(int mlineIndex, const std::string& candidate) {
  if (closed_ || !hasRemoteDescription_ || mlineIndex < 0 || candidate.empty()) return false;
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(mlineIndex), candidate.c_str());
  return true;
}

void PeerSession::ReportLocalCandidate(int mlineIndex, const std::string& candidate) {
  std::string mid = SdpMidForMLine(localSdp_, mlineIndex);
  if (mid.empty() && webrtc_ != nullptr) {
    // The candidate overtook the description report: read webrtcbin's.
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(webrtc_, "local-description", &local, nullptr);
    if (local != nullptr) {
      gchar* text = gst_sdp_message_as_text(local->sdp);
      if (text != nullptr) mid = SdpMidForMLine(text, mlineIndex);
      g_free(text);
      gst_webrtc_session_description_free(local);
    }
  }
  if (callbacks_.OnIceCandidate) callbacks_.OnIceCandidate(mlineIndex, mid, candidate);
}

namespace {
bool IsOpen(GstWebRTCDataChannel* channel) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}
}  // namespace

std::optional<DecodedFrame> PeerSession::TakeFrame() {
  if (closed_ || !shared_->Frames) return std::nullopt;
  return shared_->Frames->TakeNewest();
}

LatestFrameMailbox<DecodedFrame>::Counts PeerSession::FrameCounts() const {
  return shared_->Frames ? shared_->Frames->Counts() : LatestFrameMailbox<DecodedFrame>::Counts{};
}

bool PeerSession::SendText(const std::string& utf8) {
  if (closed_ || channel_ == nullptr || !IsOpen(channel_)) return false;
  GError* err = nullptr;
  const bool ok = gst_webrtc_data_channel_send_string_full(channel_, utf8.c_str(), &err) != FALSE;
  if (err != nullptr) g_error_free(err);
  return ok;
}

bool PeerSession::SendBinary(const QByteArray& bytes) {
  if (closed_ || channel_ == nullptr || !IsOpen(channel_)) return false;
  GBytes* data = g_bytes_new(bytes.constData(), static_cast<gsize>(bytes.size()));
  GError* err = nullptr;
  const bool ok = gst_webrtc_data_channel_send_data_full(channel_, data, &err) != FALSE;
  if (err != nullptr) g_error_free(err);
  g_bytes_unref(data);
  return ok;
}

bool PeerSession::SendsPending() const {
  if (closed_ || channel_ == nullptr || !IsOpen(channel_)) return false;
  guint64 buffered = 0;
  g_object_get(channel_, "buffered-amount", &buffered, nullptr);
  return buffered > 0;
}

qint64 PeerSession::BufferedAmount() const {
  if (closed_ || channel_ == nullptr) return 0;
  guint64 buffered = 0;
  g_object_get(channel_, "buffered-amount", &buffered, nullptr);
  return static_cast<qint64>(buffered);
}

void PeerSession::SetBufferedLowLevel(qint64 bytes) {
  if (closed_ || channel_ == nullptr) return;
  g_object_set(channel_, "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
}

void PeerSession::SetAudioEnabled(bool enabled) {
  if (closed_ || !microphone_ || enabled == talking_) return;
  talking_ = enabled;
  if (!enabled) {
    microphone_->Close();
    LogStep("microphone-closed", partnerId_);
    return;
  }
  std::string error;
  if (microphone_->Open(&error)) {
    LogStep("microphone-opened", partnerId_);
  } else if (!error.empty()) {
    shared_->PostError("cannot open the microphone: " + error);
  }
}

bool PeerSession::AudioEnabled() const { return talking_; }

namespace {
// The sink pads of webrtcbin that take this side's video, whatever feeds
// them: their upstream says media=video. Each comes with a reference.
std::vector<GstPad*> VideoSinkPads(GstElement* webrtc) {
  std::vector<GstPad*> pads;
  GstIterator* it = gst_element_iterate_sink_pads(webrtc);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* pad = GST_PAD(g_value_get_object(&item));
    if (GstCaps* caps = gst_pad_peer_query_caps(pad, nullptr)) {
      const GstStructure* st = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
      const gchar* media = st != nullptr ? gst_structure_get_string(st, "media") : nullptr;
      if (media != nullptr && g_str_equal(media, "video")) pads.push_back(GST_PAD(gst_object_ref(pad)));
      gst_caps_unref(caps);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return pads;
}
}  // namespace

void PeerSession::SetVideoEnabled(bool enabled) {
  const bool was = shared_->VideoEnabled.exchange(enabled);
  if (closed_ || webrtc_ == nullptr || enabled == was) return;
  const std::vector<GstPad*> pads = VideoSinkPads(webrtc_);
  for (GstPad* pad : pads) {
    if (!enabled && !videoProbed_) {
      gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                        &Shared::DropWhileVideoDisabled, Shared::Ref(shared_), &Shared::UnrefNotify);
    }
    // The frames before it never went out: start again from a key frame.
    if (enabled)
      gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(pad);
  }
  if (!enabled) videoProbed_ = true;
}

bool PeerSession::VideoEnabled() const { return shared_->VideoEnabled; }

void PeerSession::PollStats() {
  if (closed_ || !video_ || webrtc_ == nullptr) return;
  if (mediaConnected_ && ++pollsSinceReport_ > kPollsWithoutReport) {
    pollsSinceReport_ = 0;
    const int target = bitrate_.OnReportsMissing();
    qInfo().noquote() << QStringLiteral("video: no reports from %1: %2 kbit/s")
                             .arg(QString::fromStdString(partnerId_))
                             .arg(target / 1000);
    SetTargetBitrate(target);
  }
  GstPromise* promise =
      gst_promise_new_with_change_func(&Shared::OnStats, Shared::Ref(shared_), &Shared::UnrefNotify);
  g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
  gst_promise_unref(promise);
}

void PeerSession::CheckPartner() {
  if (closed_ || !partnerWatch_) return;
  const auto now = PartnerWatch::Clock::now();
  partnerWatch_->Count(shared_->PartnerRtcp, now);
  if (!partnerWatch_->Gone(now)) return;
  partnerWatch_.reset();  // reported once
  qInfo().noquote()
      << QStringLiteral("webrtc: %1 sent nothing back: gone").arg(QString::fromStdString(partnerId_));
  if (callbacks_.OnPartnerGone) callbacks_.OnPartnerGone();
}

void PeerSession::VideoReportReceived(double fractionLost, double roundTrip, long long packetsLost) {
  if (closed_ || !video_) return;
  // Statistics repeat the last report until the next one comes.
  if (fractionLost == lastReport_.FractionLost && roundTrip == lastReport_.RoundTrip &&
      packetsLost == lastReport_.PacketsLost)
    return;
  lastReport_ = {fractionLost, roundTrip, packetsLost};
  pollsSinceReport_ = 0;
  // The shared encoder's output is what each viewer is sent.
  const auto now = std::chrono::steady_clock::now();
  const long long encoded = video_->EncodedBytes();
  double sent = -1;
  if (encodedAtReport_ >= 0 && now - reportTime_ >= std::chrono::milliseconds(200))
    sent = double(encoded - encodedAtReport_) * 8 / std::chrono::duration<double>(now - reportTime_).count();
  if (encodedAtReport_ < 0 || sent >= 0) {
    encodedAtReport_ = encoded;
    reportTime_ = now;
  }
  const int before = bitrate_.Target();
  const int target = bitrate_.OnReport(fractionLost, roundTrip, sent);
  if (target != before)
    qInfo().noquote() << QStringLiteral("video: %1 reports %2 % lost, %3 ms round trip: %4 kbit/s")
                             .arg(QString::fromStdString(partnerId_))
                             .arg(fractionLost * 100, 0, 'f', 1)
                             .arg(roundTrip * 1000, 0, 'f', 0)
                             .arg(target / 1000);
  SetTargetBitrate(target);
}

void PeerSession::MediaConnected() {
  if (closed_ || !video_) return;
  mediaConnected_ = true;
  LogStep("keyframe-requested", partnerId_);
  video_->RequestKeyFrame();
}

void PeerSession::SetTargetBitrate(int bitsPerSecond) {
  if (!closed_ && video_ && bitsPerSecond > 0) video_->SetViewerBitrate(viewerKey_, bitsPerSecond);
}

void PeerSession::Close() {
  if (closed_) return;
  closed_ = true;
  if (shared_->Frames) shared_->Frames->Close();
  GstWebRTCDataChannel* received = nullptr;
  {
    std::lock_guard lock(shared_->mutex);
    std::swap(received, shared_->received);
  }
  if (channel_ != nullptr) gst_webrtc_data_channel_close(channel_);
  if (received != nullptr) gst_webrtc_data_channel_close(received);
  // The microphone closes first: its recording stream ends with the session.
  microphone_.reset();
  // No more frames for this session from the shared encoder.
  if (video_ && viewerKey_ != 0) video_->RemoveViewer(viewerKey_);
  if (pipeline_ != nullptr) {
    // Joins webrtcbin's ":pc" thread and every streaming thread.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
  }
  if (received != nullptr) gst_object_unref(received);
  if (channel_ != nullptr) gst_object_unref(channel_);
  if (videoSource_ != nullptr) gst_object_unref(videoSource_);
  if (webrtc_ != nullptr) gst_object_unref(webrtc_);
  if (pipeline_ != nullptr) gst_object_unref(pipeline_);
  channel_ = nullptr;
  videoSource_ = webrtc_ = pipeline_ = nullptr;
  // The last session's end stops the capture and the encoder.
  video_.reset();
}

}  // namespace corvane::webrtc::engine
