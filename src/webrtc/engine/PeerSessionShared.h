#pragma once

// The part of a PeerSession that GStreamer threads touch, and the callbacks
// they run. PeerSession.cpp builds and drives the pipeline;
// PeerSessionShared.cpp answers it. Private to the engine.

#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API  // webrtcbin's library API is marked unstable in 1.22
#endif
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "webrtc/engine/HostVideo.h"
#include "webrtc/engine/PeerSession.h"
#include "webrtc/engine/FrameSink.h"

namespace corvane::webrtc::engine {

namespace peer_session {

// The error's message, or `fallback` without one; frees the error.
std::string TakeErrorMessage(GError* err, const char* fallback);

}  // namespace peer_session

// The part of a session that GStreamer threads may touch. Everything here is
// either immutable after Create or guarded by `mutex`.
struct PeerSession::Shared {
  std::weak_ptr<PeerSession> Session;  // locked on the main thread only
  PostToMain Post;
  std::shared_ptr<FrameSink> Frames;  // viewer: the partner's decoded video; null on a host
  bool AudioOutput = false;
  std::string PartnerId;           // for the step lines
  std::weak_ptr<HostVideo> Video;  // host: the shared encoder
  std::atomic<bool> VideoStarted{false};
  std::atomic<bool> VideoEnabled{true};    // read by the drop probe on a streaming thread
  std::atomic<bool> AudioCapsSent{false};  // the encoded audio's caps have reached webrtcbin
  std::atomic<bool> FirstRtpSeen{false};
  std::atomic<bool> FirstFrameSeen{false};
  // RTCP packets from the partner so far, counted on a streaming thread and
  // read by the partner watch on the main thread.
  std::atomic<std::uint64_t> PartnerRtcp{0};

  std::mutex mutex;
  GstWebRTCDataChannel* received = nullptr;  // partner's channel, owned reference; guarded
  std::set<std::string> reported;            // the errors reported so far; guarded

  // Runs `f` on the main thread if the session still exists and is open.
  template <class F>
  void ToMain(F f) {
    std::weak_ptr<PeerSession> weak = Session;
    Post([weak, f = std::move(f)]() mutable {
      std::shared_ptr<PeerSession> s = weak.lock();
      if (s && !s->closed_) f(*s);
    });
  }

  void PostData(QByteArray bytes, bool binary);
  void PostError(std::string message);

  // Signal user data: each connection holds its own reference, released by
  // GLib when the handler goes away with the object.
  static gpointer Ref(const std::shared_ptr<Shared>& self) { return new std::shared_ptr<Shared>(self); }
  static void Unref(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); }
  static void UnrefNotify(gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); }
  static Shared& Of(gpointer data) { return **static_cast<std::shared_ptr<Shared>*>(data); }

  template <class Fn>
  static void Connect(gpointer instance, const char* signal, Fn fn, const std::shared_ptr<Shared>& self) {
    g_signal_connect_data(instance, signal, G_CALLBACK(fn), Ref(self), &Unref, GConnectFlags(0));
  }

  // --- data channels (":pc" thread) ---
  static void OnMessageString(GstWebRTCDataChannel*, gchar* text, gpointer data);
  static void OnMessageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data);
  static void OnChannelError(GstWebRTCDataChannel*, GError* error, gpointer data);
  static void OnOwnChannelOpen(GstWebRTCDataChannel*, gpointer data);
  static void OnBufferedAmountLow(GstWebRTCDataChannel*, gpointer data);
  static void WatchChannel(GstWebRTCDataChannel* channel, const std::shared_ptr<Shared>& self);
  static void OnDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data);

  // --- signalling (":pc" thread) ---
  static void OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data);
  static void OnIceStateNotify(GObject* webrtc, GParamSpec*, gpointer data);

  // ICE and DTLS are up: media flows from now on.
  static void OnConnectionStateNotify(GObject* webrtc, GParamSpec*, gpointer data);

  // Host: the viewer's latest receiver report on the video, from webrtcbin's
  // statistics (":pc" thread).
  struct VideoReport {
    bool found = false;
    double fractionLost = 0;
    double roundTrip = -1;
    gint64 packetsLost = 0;
  };
  static gboolean FindVideoReport(GQuark, const GValue* value, gpointer data);
  static void OnStats(GstPromise* promise, gpointer data);

  // A description request in flight. `webrtc` is borrowed: promises of an
  // element are answered on its ":pc" thread, which runs only while the
  // session's pipeline (holding the element) is not stopped.
  struct DescriptionRequest {
    std::shared_ptr<Shared> self;
    GstElement* webrtc = nullptr;
    bool offer = true;
    std::string sdp;
  };
  static void FreeRequest(gpointer data) { delete static_cast<DescriptionRequest*>(data); }

  static const GstStructure* ReplyOf(GstPromise* promise);
  static std::string ErrorIn(const GstStructure* reply, const char* what);

  static void OnDescriptionCreated(GstPromise* promise, gpointer data);
  static void OnLocalApplied(GstPromise* promise, gpointer data);
  static void OnRemoteApplied(GstPromise* promise, gpointer data);

  // --- media (streaming threads) ---
  // rtpbin: an RTCP packet from one of the partner's sources arrived.
  static void OnSsrcActive(GstElement*, guint, guint, gpointer data) { ++Of(data).PartnerRtcp; }

  static GstFlowReturn OnSample(GstAppSink* sink, gpointer data);

  // Host: the viewer asked for a key frame (RTCP PLI, or its depayloader
  // after a loss).
  static GstPadProbeReturn OnUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data);

  static void OnNewJitterBuffer(GstElement* rtpbin, GstElement* jitterBuffer, guint session, guint, gpointer);

  static GstPadProbeReturn OnFirstRtp(GstPad*, GstPadProbeInfo*, gpointer data);

  // webrtcbin exposes a source pad per incoming stream: decode it.
  static void OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data);

  // --- this side's video (streaming thread) ---
  static GstPadProbeReturn DropWhileVideoDisabled(GstPad*, GstPadProbeInfo*, gpointer data);

  // --- this side's audio (streaming thread) ---
  // The silence that stands in for a closed microphone is dropped before the
  // encoder, so a session without voice spends nothing on audio and sends
  // no audio packets. Until the encoded stream's caps have reached webrtcbin
  // once, though, it goes on: webrtcbin links an input stream it has no caps
  // for only later, and a microphone opened in the middle of a session then
  // at times stayed unheard.
  static GstPadProbeReturn DropSilence(GstPad*, GstPadProbeInfo*, gpointer data);
  static GstPadProbeReturn OnAudioCaps(GstPad*, GstPadProbeInfo* info, gpointer data);

  // Any thread that posts on the bus: errors go to the main thread.
  static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data);
};

}  // namespace corvane::webrtc::engine
