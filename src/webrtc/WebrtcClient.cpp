#include "webrtc/WebrtcClient.h"

#include <QDebug>
#include <QMetaObject>
#include <stdexcept>
#include <thread>

#include "platform/DisplayChoice.h"
#include "webrtc/engine/EngineConfig.h"
#include "webrtc/engine/HostVideo.h"
#include "webrtc/engine/PeerSession.h"

namespace corvane::webrtc {

bool TPeer::SendDataToPeer(const QString& text) { return FPc && FPc->SendText(text.toStdString()); }

bool TPeer::SendFileDataToPeer(const QByteArray& bytes) { return FPc && FPc->SendBinary(bytes); }

qint64 TPeer::BufferedAmount() const { return FPc ? FPc->BufferedAmount() : 0; }

void TPeer::SetBufferedLowLevel(qint64 bytes) {
  if (FPc) FPc->SetBufferedLowLevel(bytes);
}

TWebrtcClient::TWebrtcClient(const platform::Platform& platform, PostToMain post, QObject* parent)
    : QObject(parent), screens_(*platform.Screen), capture_(*platform.Capture), post_(std::move(post)) {
  statsTimer_ = new QTimer(this);
  statsTimer_->setInterval(1000);
  connect(statsTimer_, &QTimer::timeout, this, [this] {
    for (auto& [id, peer] : FPeers) {
      if (!peer->FPc) continue;
      peer->FPc->PollStats();
      peer->FPc->CheckPartner();
    }
  });
}

TWebrtcClient::~TWebrtcClient() {
  for (auto& [id, peer] : FPeers)
    if (peer->FPc) peer->FPc->Close();
}

void TWebrtcClient::SetActive(bool on) {
  if (on) {
    FActive = true;
    if (View == nullptr) throw std::runtime_error("no view defined");
    if (RemoteView == nullptr) throw std::runtime_error("no remote view defined");
    // A session left in the table would keep capturing and sending with
    // nobody to end it: forgetting it means closing it.
    for (auto& [id, peer] : FPeers)
      if (peer->FPc) peer->FPc->Close();
    FPeers.clear();
    FEndPoints.fill(0);
    return;
  }
  FActive = false;
  std::vector<std::string> ids;
  for (const auto& [id, peer] : FPeers) ids.push_back(id);
  for (const auto& id : ids) RemovePeer(id);
}

PeerPtr TWebrtcClient::FindPeer(const std::string& id) const {
  auto it = FPeers.find(id);
  return it == FPeers.end() ? nullptr : it->second;
}

int TWebrtcClient::FindEndPoint() const {
  for (int i = 0; i < kEndPointCount; ++i)
    if (FEndPoints[i] == 0) return i;
  return kEndPointCount;
}

platform::DisplayInfo TWebrtcClient::SharedDisplay() const {
  return platform::ChooseSharedDisplay(screens_.Displays(), CameraId, SharedMonitor);
}

std::shared_ptr<engine::HostVideo> TWebrtcClient::HostVideoForSession() {
  if (auto running = hostVideo_.lock()) return running;
  const platform::DisplayInfo display = SharedDisplay();
  engine::HostVideo::Options options;
  options.MaxFramesPerSecond = engine::CaptureFrameRate(VideoConstraints.MaxFramerate, ReadEngineEnvironment().FrameRate);
  auto video = engine::HostVideo::Create(capture_.Open(display), options);
  qInfo().noquote() << QStringLiteral("video: capturing %1x%2 at %3,%4, up to %5 frames a second")
                           .arg(video->Width())
                           .arg(video->Height())
                           .arg(display.Left)
                           .arg(display.Top)
                           .arg(options.MaxFramesPerSecond);
  hostVideo_ = video;
  return video;
}

PeerPtr TWebrtcClient::AddPeer(const std::string& id, int endPoint) {
  if (endPoint < 0 || endPoint >= kEndPointCount) throw std::out_of_range("no free endpoint");
  auto peer = std::make_shared<TPeer>(this, id, endPoint);

  engine::EngineConfig config;
  for (const TIceServer& s : IceServers) {
    if (s.Url.rfind("stun:", 0) == 0)
      config.StunUrls.push_back(s.Url);
    else
      config.TurnServers.push_back({s.Url, s.UserName, s.Password});
  }
  engine::ApplyEnvironment(config, ReadEngineEnvironment());
  // The screen goes out at its native size: the constraints describe it,
  // they do not scale it.
  if (VideoCallEnabled) {
    config.Video = HostVideoForSession();
    // A viewer's own watchdog ends its session 8 s after the last frame; a
    // host has no such sign, so it listens for its viewer instead.
    config.PartnerSilenceLimit = kPartnerSilenceLimit;
    statsTimer_->start();
  }

  std::weak_ptr<TPeer> weak = peer;
  engine::PeerSessionCallbacks cb;
  cb.OnLocalDescription = [this, weak](const std::string& type, const std::string& sdp) {
    if (auto p = weak.lock(); p && OnSdpCreateSuccess)
      OnSdpCreateSuccess(p, type, RewriteLocalDescription(sdp));
  };
  cb.OnIceCandidate = [this, weak](int mline, const std::string& mid, const std::string& candidate) {
    if (auto p = weak.lock(); p && OnIceCandidate) OnIceCandidate(p, mline, mid, candidate);
  };
  cb.OnData = [this, weak](const QByteArray& data, bool binary) {
    if (auto p = weak.lock(); p && OnReceiveData) OnReceiveData(p, data, binary);
  };
  cb.OnBufferedAmountLow = [this, weak] {
    if (auto p = weak.lock(); p && OnBufferedAmountLow) OnBufferedAmountLow(p);
  };
  cb.OnIceConnectionState = [this, weak](engine::IceConnectionState state) {
    auto p = weak.lock();
    if (!p) return;
    qInfo().noquote() << "webrtc:" << QString::fromStdString(p->FId) << "ice"
                      << engine::IceConnectionStateName(state);
    switch (state) {
      case engine::IceConnectionState::Checking:
        if (OnStatusChanged) OnStatusChanged(p, TWebrtcState::CHECKING);
        break;
      case engine::IceConnectionState::Connected:
      case engine::IceConnectionState::Completed:
        if (OnStatusChanged) OnStatusChanged(p, TWebrtcState::CONNECTED);
        break;
      case engine::IceConnectionState::Disconnected:
        if (OnStatusChanged) OnStatusChanged(p, TWebrtcState::DISCONNECTED);
        break;
      case engine::IceConnectionState::Failed:
        // No path, or the partner is gone for good (consent expired).
        if (OnStatusChanged) OnStatusChanged(p, TWebrtcState::FAILED);
        RemoveGonePeer(weak);
        break;
      default:
        break;
    }
  };
  cb.OnPartnerGone = [this, weak] { RemoveGonePeer(weak); };
  cb.OnRemoteVideoStarted = [this, weak] {
    if (auto p = weak.lock(); p && OnAddRemoteStream) OnAddRemoteStream(p);
  };
  cb.OnFrameReady = [this, weak] {
    auto p = weak.lock();
    if (!p || !p->FPc) return;
    std::optional<engine::DecodedFrame> frame = p->FPc->TakeFrame();
    if (frame && RemoteView != nullptr && RemoteView->ShowFrame(frame->Planes) && OnRemoteFrameShown)
      OnRemoteFrameShown(p);
  };
  cb.OnError = [this](const std::string& message) { ReportError(QString::fromStdString(message)); };

  peer->FPc = engine::PeerSession::Create(id, config, post_, cb);
  FPeers[id] = peer;
  FEndPoints[endPoint] = 1;
  if (VideoCallEnabled && OnAddLocalStream) OnAddLocalStream();
  if (OnStatusChanged) OnStatusChanged(peer, TWebrtcState::CONNECTING);
  return peer;
}

void TWebrtcClient::RemoveGonePeer(const std::weak_ptr<TPeer>& weak) {
  // The session ends as when its stream is removed; not from inside the
  // engine's callback.
  QMetaObject::invokeMethod(
      this,
      [this, weak] {
        if (auto gone = weak.lock(); gone && FindPeer(gone->FId) == gone) RemovePeer(gone->FId);
      },
      Qt::QueuedConnection);
}

void TWebrtcClient::CreateOffer(const std::string& id) {
  if (PeerPtr p = FindPeer(id)) p->FPc->CreateOffer();
}

void TWebrtcClient::CreateAnswer(const std::string& id, const std::string& sdpType, const std::string& sdp) {
  SetRemoteSDP(id, sdpType, sdp);
  if (PeerPtr p = FindPeer(id)) p->FPc->CreateAnswer();
}

void TWebrtcClient::SetRemoteSDP(const std::string& id, const std::string& sdpType, const std::string& sdp) {
  PeerPtr p = FindPeer(id);
  if (!p) return;
  p->FPc->SetRemoteDescription(sdpType, RewriteRemoteDescription(sdp));
}

bool TWebrtcClient::AddIceCandidate(const std::string& id, const std::string& /*mid*/,
                                    const std::string& label, const std::string& candidate) {
  PeerPtr p = FindPeer(id);
  if (!p || !p->FPc->HasRemoteDescription()) return false;
  int mline = 0;
  try {
    mline = std::stoi(label);
  } catch (...) {
    return false;
  }
  return p->FPc->AddIceCandidate(mline, candidate);
}

void TWebrtcClient::Pause() {
  if (FPaused) return;
  FPaused = true;
  for (auto& [id, peer] : FPeers) {
    peer->TalkingBeforePause = peer->FPc->AudioEnabled();
    peer->FPc->SetAudioEnabled(false);
    peer->FPc->SetVideoEnabled(false);
  }
}

void TWebrtcClient::Resume() {
  if (!FPaused) return;
  FPaused = false;
  for (auto& [id, peer] : FPeers) {
    peer->FPc->SetAudioEnabled(peer->TalkingBeforePause);
    peer->FPc->SetVideoEnabled(true);
  }
}

void TWebrtcClient::WaitUntilSent(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pending = [this] {
    for (const auto& [id, peer] : FPeers)
      if (peer->FPc && peer->FPc->SendsPending()) return true;
    return false;
  };
  while (pending() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TWebrtcClient::EndCall(const std::string& id) {
  if (PeerPtr p = FindPeer(id)) p->FPc->Close();
}

void TWebrtcClient::SetTrackState(const PeerPtr& peer, bool enabled) {
  if (peer && peer->FPc) peer->FPc->SetAudioEnabled(enabled);
}

void TWebrtcClient::RemovePeer(const std::string& id) {
  auto it = FPeers.find(id);
  if (it == FPeers.end()) return;
  PeerPtr peer = it->second;
  if (OnRemoveRemoteStream) OnRemoveRemoteStream(peer);
  FPeers.erase(it);
  FEndPoints.at(peer->FEndPoint) = 0;
  // Ending a session stops its capture and closes its connection; the
  // other sessions keep theirs.
  if (peer->FPc) peer->FPc->Close();
}

void TWebrtcClient::ReportError(const QString& message) {
  qWarning().noquote() << "webrtc:" << message;
  if (OnError) OnError(message);
}

int TWebrtcClient::GetVideoSourceCount() const { return int(screens_.Displays().size()); }

QString TWebrtcClient::GetVideoSourceName(int index) const { return QStringLiteral("Screen %1").arg(index); }

std::string TWebrtcClient::RewriteLocalDescription(const std::string& sdp) const {
  std::string out = sdp;
  if (AudioCodec == TAudioCodec::ISAC) out = PreferCodec(out, "ISAC", true);
  return PreferCodec(out, "VP8", false);
}

std::string TWebrtcClient::RewriteRemoteDescription(const std::string& sdp) const {
  std::string out = sdp;
  if (AudioCodec == TAudioCodec::ISAC) out = PreferCodec(out, "ISAC", true);
  out = PreferCodec(out, "VP8", false);
  if (VideoCallEnabled && VideoBitrate > 0) out = SetStartBitrate("VP8", true, out, VideoBitrate);
  if (AudioBitrate > 0) out = SetStartBitrate("opus", false, out, AudioBitrate);
  return out;
}

}  // namespace corvane::webrtc
