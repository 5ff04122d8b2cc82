#pragma once

// One WebRTC session with one partner, on a GStreamer webrtcbin.
//
// The host (it sends its screen) creates the offer: audio sendrecv, video
// sendonly; the viewer answers with video recvonly. Both sides open one
// outgoing data channel "DataChannel" and receive on the partner's.
//
// Usage, all on the main thread:
//   auto s = PeerSession::Create(id, config, MakeQueuedPoster(window), callbacks);
//   host:   s->CreateOffer();  ... later s->SetRemoteDescription("answer", sdp);
//   viewer: s->SetRemoteDescription("offer", sdp); s->CreateAnswer();
//   both:   s->AddIceCandidate(mline, line) for every partner candidate;
//           s->SendText("...") once OnDataChannelOpen has been called;
//   viewer: on OnFrameReady, s->TakeFrame() and show it;
//           s->Close() (or drop the last reference) to end it.

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/MainThread.h"
#include "webrtc/engine/BitrateController.h"
#include "webrtc/engine/EngineConfig.h"
#include "webrtc/engine/FrameSink.h"
#include "webrtc/engine/PartnerWatch.h"

// GStreamer types, declared here so that users of the engine need not
// include GStreamer's headers.
typedef struct _GstElement GstElement;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace corvane::webrtc::engine {

class Microphone;

// webrtcbin's ICE connection states.
enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
const char* IceConnectionStateName(IceConnectionState state);

// Every callback runs on the main thread (through the session's PostToMain),
// never after the session was closed or destroyed, and may call back into
// the session (Close() included). Unassigned callbacks are skipped.
struct PeerSessionCallbacks {
  // A local offer or answer: already applied as local description.
  // `type` is "offer" or "answer".
  std::function<void(const std::string& type, const std::string& sdp)> OnLocalDescription;
  // A gathered local candidate; `mid` is the a=mid of that m-line in the
  // local description.
  std::function<void(int mlineIndex, const std::string& mid, const std::string& candidate)> OnIceCandidate;
  // A message on either data channel, with its binary flag.
  std::function<void(const QByteArray& data, bool binary)> OnData;
  std::function<void(IceConnectionState state)> OnIceConnectionState;
  // This side's own channel opened: sends can succeed from now on.
  std::function<void()> OnDataChannelOpen;
  // The bytes waiting in this side's own channel fell to the level set
  // with SetBufferedLowLevel.
  std::function<void()> OnBufferedAmountLow;
  // The partner's video stream was attached to the decoder (once).
  std::function<void()> OnRemoteVideoStarted;
  // A decoded frame of the partner's video waits in the session's frame
  // sink: take it with TakeFrame(). Raised once for a frame that arrives
  // while none waits; frames that come before it is taken replace the
  // waiting one, so only the newest is ever shown.
  std::function<void()> OnFrameReady;
  // A failure inside the media stack (element error, rejected description).
  // The session is not closed by it; the caller decides.
  std::function<void(const std::string& message)> OnError;
  // The partner sent nothing for EngineConfig::PartnerSilenceLimit (its
  // process died, or its network went): end the session as after an ICE
  // failure. Raised once, from CheckPartner().
  std::function<void()> OnPartnerGone;
};

// Threads. The public API is main-thread only. GStreamer calls into the
// session from webrtcbin's ":pc" thread (signalling, ICE, data channels,
// promises) and from streaming threads (pad-added, decoded frames, bus
// messages); those callbacks see only the `Shared` part, which holds
// nothing of the main thread's but the PostToMain function, a weak
// reference to the session, the frame sink (self-locking) and the partner's
// data channel (guarded by Shared::mutex). Each of them only posts an owning
// copy of what it got to the main thread, where the weak reference is
// locked and the callback runs if the session is still open. Decoded frames
// go through the frame sink's mailbox instead: the decoder's thread leaves
// the newest there and posts OnFrameReady only when the mailbox was empty,
// so it never waits for the main thread and a slow one skips frames. All
// other members below are main-thread only and need no lock.
class PeerSession : public std::enable_shared_from_this<PeerSession> {
 public:
  // Builds and starts the pipeline: webrtcbin (max-bundle), the local audio
  // track, the host's shared video when config.Video, otherwise a
  // receive-only video transceiver whose frames go to the session's frame
  // sink. Throws std::runtime_error when GStreamer or an element is
  // missing, or the capture source cannot start. Main thread.
  static std::shared_ptr<PeerSession> Create(std::string partnerId, EngineConfig config, PostToMain post,
                                             PeerSessionCallbacks callbacks);
  ~PeerSession();
  PeerSession(const PeerSession&) = delete;
  PeerSession& operator=(const PeerSession&) = delete;

  const std::string& PartnerId() const { return partnerId_; }

  // Asks for an offer (host) or an answer (viewer, after the remote offer
  // was set); the result arrives through OnLocalDescription. False when
  // the session is closed, or for an answer without a remote offer.
  bool CreateOffer();
  bool CreateAnswer();
  // `type` "offer" or "answer". False for another type, an SDP that does
  // not parse, or a closed session. webrtcbin applies it asynchronously and
  // reports a rejection through OnError.
  bool SetRemoteDescription(const std::string& type, const std::string& sdp);
  bool HasRemoteDescription() const { return hasRemoteDescription_; }
  // A partner candidate. Discarded (false) before a remote description is
  // set: early candidates are not queued.
  bool AddIceCandidate(int mlineIndex, const std::string& candidate);

  // Viewer: the newest decoded frame of the partner's video, or none. Its
  // planes stay readable while it lives; let it go soon (it holds one of
  // the decoder's buffers). Never waits.
  std::optional<DecodedFrame> TakeFrame();
  // Viewer: frames that reached this session's sink, were shown (taken),
  // or were skipped because a newer one came first.
  LatestFrameMailbox<DecodedFrame>::Counts FrameCounts() const;

  // One message on this side's own channel. False when it is not open.
  bool SendText(const std::string& utf8);
  bool SendBinary(const QByteArray& bytes);
  // Bytes sent on this side's own channel have not all left for the
  // network yet.
  bool SendsPending() const;
  // Bytes sent on this side's own channel that still wait to leave.
  qint64 BufferedAmount() const;
  // The level at which OnBufferedAmountLow is raised.
  void SetBufferedLowLevel(qint64 bytes);

  // Opens the microphone while this side talks, and closes it again, at
  // run time and without renegotiation. A session starts with it closed:
  // until it is opened the track carries generated silence, and no audio
  // goes out. A microphone that cannot be opened is reported through
  // OnError; the session goes on without it.
  void SetAudioEnabled(bool enabled);
  bool AudioEnabled() const;
  // Stops or restarts sending this side's video at run time, whatever
  // feeds it: while disabled nothing goes out (no renegotiation); enabled
  // again, the encoder is asked for a key frame so the partner's picture
  // comes back at once.
  void SetVideoEnabled(bool enabled);
  bool VideoEnabled() const;
  // The bitrate this viewer's link takes, in bit/s (host only); the shared
  // encoder follows the lowest of its viewers.
  void SetTargetBitrate(int bitsPerSecond);
  // Host: reads the viewer's latest receiver report from the statistics and
  // lets the bitrate follow it. Called about once a second.
  void PollStats();
  // Raises OnPartnerGone when the partner has been silent for longer than
  // the configured limit. Called about once a second.
  void CheckPartner();

  // Closes the data channels and stops the pipeline; every GStreamer
  // thread of the session has ended when it returns. Idempotent; the
  // destructor calls it. Main thread (never from a GStreamer thread).
  void Close();
  bool Closed() const { return closed_; }

  struct Shared;

 private:
  PeerSession(std::string partnerId, PeerSessionCallbacks callbacks);
  void Build(const EngineConfig& config);
  void ConfigureIce(const EngineConfig& config);
  void AddAudioSender(const EngineConfig& config);
  void AddVideoSender(const EngineConfig& config);
  void AddVideoReceiver();
  bool RequestDescription(bool offer);
  void ReportLocalCandidate(int mlineIndex, const std::string& candidate);
  // ICE and DTLS are up (main thread): a host starts the viewer's picture
  // with a key frame instead of waiting for the next one.
  void MediaConnected();
  void VideoReportReceived(double fractionLost, double roundTrip, long long packetsLost);

  const std::string partnerId_;
  PeerSessionCallbacks callbacks_;
  std::shared_ptr<Shared> shared_;
  GstElement* pipeline_ = nullptr;           // owned reference
  GstElement* webrtc_ = nullptr;             // owned reference
  GstElement* videoSource_ = nullptr;        // owned reference; the host's video appsrc
  std::shared_ptr<HostVideo> video_;         // host: the shared encoder
  std::unique_ptr<Microphone> microphone_;   // this side's voice, open only while talking_
  bool talking_ = false;
  int viewerKey_ = 0;                        // this session's key with video_
  BitrateController bitrate_{0, 0};          // host: this viewer's link
  struct {
    double FractionLost = -1, RoundTrip = -1;
    long long PacketsLost = -1;
  } lastReport_;
  int pollsSinceReport_ = 0;
  // The encoder's output at the previous report: what was sent since.
  long long encodedAtReport_ = -1;
  std::chrono::steady_clock::time_point reportTime_{};
  std::optional<PartnerWatch> partnerWatch_;  // unset: not watched, or already reported gone
  bool mediaConnected_ = false;
  GstWebRTCDataChannel* channel_ = nullptr;  // own channel, owned reference
  std::string localSdp_;                     // last applied local description, for sdpMid look-ups
  bool hasRemoteDescription_ = false;
  bool videoProbed_ = false;  // the drop probes sit on webrtcbin's video sink pads
  bool closed_ = false;
};

}  // namespace corvane::webrtc::engine
