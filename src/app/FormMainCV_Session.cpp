// The main window's side of the WebRTC sessions: setting a session up when
// the "turn" exchange completes, carrying descriptions and candidates
// between the signaling connection and the client, and the data channel.

#include <QDebug>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "app/FormMainCV.h"
#include "conversation/TFormSpeak.h"
#include "core/CaughtError.h"
#include "core/Rounding.h"
#include "core/StepLog.h"
#include "persistence/KnownPartnersFile.h"
#include "remote/CommandDispatcher.h"
#include "signaling/ConnectFlow.h"
#include "signaling/HostAdmission.h"
#include "signaling/SignalConnection.h"
#include "signaling/protocol/Envelope.h"
#include "transfer/TransferSession.h"
#include "transfer/TransferWindow.h"
#include "ui/connect/TFormAddConnection.h"
#include "webrtc/engine/EngineConfig.h"
#include "webrtc/WebrtcClient.h"
#include "webrtc/WebrtcView.h"

namespace corvane::app {

namespace {
std::string Std(const QString& s) { return s.toStdString(); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void TFormMainCV::HandleSessionMessage(const signaling::PeerMessage& m,
                                       const signaling::JsonFields& payload) {
  if (m.Type == "turn") {
    LogStep("turn-received", m.From);
    SessionSetupOnTurn(m, payload);
  } else if (m.Type == "offer") {
    LogStep("offer-received", m.From);
    if (WatchesAttemptWith(m.From))
      connectProgress_.Watch().Reached(signaling::ConnectStep::Offered, services_.Clock.Now());
    NoteFileWindow(m.From, payload);
    rtcClient->CreateAnswer(m.From, payload.Get("type"), payload.Get("sdp"));
  } else if (m.Type == "answer") {
    LogStep("answer-received", m.From);
    NoteFileWindow(m.From, payload);
    rtcClient->SetRemoteSDP(m.From, payload.Get("type"), payload.Get("sdp"));
  } else if (m.Type == "candidate") {
    LogStep("candidate-received", m.From);
    if (WatchesAttemptWith(m.From)) connectProgress_.Watch().Progress(services_.Clock.Now());
    rtcClient->AddIceCandidate(m.From, payload.Get("id"), payload.Get("label"), payload.Get("candidate"));
  }
}

// The offer in the signaling payload, never a data-channel text: a partner
// without the windowed exchange never reads that member, while on its data
// channel an unknown text would become input tokens on a host, or a cursor
// shape on a viewer when it began with "C".
void TFormMainCV::NoteFileWindow(const std::string& partnerId, const signaling::JsonFields& payload) {
  if (const webrtc::PeerPtr peer = rtcClient->FindPeer(partnerId)) {
    peer->WindowedTransfer = services_.Config.WindowedTransfer && signaling::OffersFileWindow(payload);
    if (peer->WindowedTransfer) qInfo().noquote() << "session:" << Q(partnerId) << "takes files windowed";
  }
}

void TFormMainCV::SetVideoConstraints() {
  const platform::DisplayInfo shared = rtcClient->SharedDisplay();
  rtcClient->VideoConstraints.MaxWidth = shared.Width;
  rtcClient->VideoConstraints.MaxHeight = shared.Height;
  rtcClient->VideoConstraints.MaxFramerate = webrtc::engine::kDefaultFrameRate;
}

void TFormMainCV::rtcClientRemoteFrameShown() {
  if (state_.LastFrameTime == TimePoint{} || !firstFramePainted_) {
    firstFramePainted_ = true;
    LogStep("first-paint");
    connectProgress_.PictureShown(services_.Clock.Now());
    ShowConnectProgress();
    const QPoint origin = viewRemote->mapToGlobal(QPoint(0, 0));
    qInfo().noquote() << QStringLiteral("session: first frame painted, view at %1,%2 %3x%4")
                             .arg(origin.x())
                             .arg(origin.y())
                             .arg(viewRemote->width())
                             .arg(viewRemote->height());
  }
  state_.LastFrameTime = services_.Clock.Now();
}

void TFormMainCV::SessionSetupOnTurn(const signaling::PeerMessage& m, const signaling::JsonFields& payload) {
  // The role is the session's: the partner this side asked to view, or one
  // that asked to view this side.
  const signaling::TurnRole role = signaling::RoleForTurn(awaitedHost_, answeredViewers_, m.From);
  if (role == signaling::TurnRole::Drop) {
    qInfo().noquote() << "session: turn from" << Q(m.From) << "answers no open attempt; dropped";
    return;
  }
  const bool viewer = role == signaling::TurnRole::Viewer;
  if (viewer) {
    awaitedHost_.clear();
    connectProgress_.SessionSetUp(services_.Clock.Now());
  } else {
    answeredViewers_.erase(m.From);
  }
  ApplyTurnServer(payload, false);
  if (!rtcClient->Active()) {
    SetVideoConstraints();
    // Only the host sends its screen.
    rtcClient->VideoCallEnabled = !viewer;
    rtcClient->SetActive(true);
  }
  // A partner that sets up again (its "Reconnect") replaces its own old
  // session; the other partners' sessions stay as they are.
  if (rtcClient->HasPeer(m.From)) rtcClient->RemovePeer(m.From);

  const int slot = rtcClient->FindEndPoint();
  if (slot >= webrtc::TWebrtcClient::kEndPointCount) return;
  webrtc::PeerPtr peer;
  try {
    peer = rtcClient->AddPeer(m.From, slot);
  } catch (const std::exception& e) {
    qWarning() << "webrtc: no session:" << e.what();
    return;
  }
  LogStep("session-created", m.From);
  peer->SetBufferedLowLevel(transfer::kBufferLowBytes);
  peer->ServesAsHost = !viewer;
  if (!viewer && !screenRefusedNote_.isEmpty()) {
    // A new session asks the desktop again.
    screenRefusedNote_.clear();
    ShowServerStatus();
  }
  peer->UserName = Q(m.UserName);
  peer->DemonstrationMode = signaling::IsMobilePartner(m.UserName);
  if (!viewer && Injector) {
    // The partner's positions are on the shared display: the one rule of
    // the size sent and the capture. Mobile partners move the pointer
    // relatively, from its centre.
    const platform::DisplayInfo shared = rtcClient->SharedDisplay();
    Injector->SetDesktopOrigin(shared.Left, shared.Top);
    Injector->PrepareForPartner(signaling::IsMobilePartner(m.UserName), shared.Width, shared.Height);
  }
  peer->AppVersion = m.Version;
  rtcClient->CurrentViewingPeerID = Q(m.From);
  Conversation1->menuAction()->setVisible(true);
  qInfo().noquote() << "session: set up with" << Q(m.From) << (viewer ? "as viewer" : "as host");

  if (viewer) {
    // A viewer watches one partner: the one it watched before (another ID
    // was chosen while its session ran) is told and let go.
    std::vector<QString> earlier;
    for (const auto& [id, other] : rtcClient->Peers())
      if (id != m.From && !other->ServesAsHost) earlier.push_back(Q(id));
    for (const QString& id : earlier) DisconnectPartner(id);
    ShowConnectProgress();
    FileTransfer1->menuAction()->setVisible(true);
    setWindowTitle(state_.ProductName + QLatin1Char(' ') + peer->UserName + QStringLiteral(" (") + Q(m.From) +
                   QLatin1Char(')'));
    peer->Password = connectProgress_.Target().Password;
    rtcClient->SetTrackState(peer, false);
    state_.LastFrameTime = services_.Clock.Now();
    firstFramePainted_ = false;
    ViewerInput.Forget();
    signaling::ScreenGeometry g;
    signaling::ReadScreenGeometry(g, payload);
    peer->DesktopLeft = g.DesktopLeft;
    peer->DesktopTop = g.DesktopTop;
    peer->DesktopWidth = g.DesktopWidth;
    peer->DesktopHeight = g.DesktopHeight;
    peer->MultipleMonitorsCount = g.MultipleMonitorsCount;
    peer->CurrentMonitor = g.CurrentMonitor;
    peer->MultipleMonitors.clear();
    for (const auto& mon : g.MultipleMonitors)
      peer->MultipleMonitors.push_back({mon.Primary, mon.Left, mon.Top, mon.Width, mon.Height});
  } else {
    UpdateWindowCaption();
    NoticePartnerConnected(m.From, peer->UserName, state_.AppSettings.AllowOnlyViewing || peer->DemonstrationMode);
    rtcClient->SetTrackState(peer, FormSpeak != nullptr && FormSpeak->isVisible());
    // Its password was right on "init" and on "turn": from now on a lock
    // against strangers never holds this partner.
    if (admission_->RememberPartner(m.From) &&
        !persistence::SaveKnownPartners(state_.DataFolder, admission_->KnownPartners()))
      qWarning().noquote() << "admission: could not save the known partners";
  }

  if (signaling::UpdateRecentName(state_.AppSettings.RecentConnections, peer->UserName, Q(m.From)))
    SaveSettings();

  // A failure of the reply or of the offer leaves the set-up as it stands:
  // the session then does not progress, and the viewer's attempt watch and
  // frame watchdog end it.
  try {
    if (viewer) {
      SendSignal("message", m.From, "turn", BuildTurnPayload(), Std(peer->Password),
                 Std(state_.AppSettings.DisplayName), signaling::kProtocolVersion);
      LogStep("turn-sent", m.From);
      // The partner's patience for its offer starts once this side's own
      // set-up is done, which takes a while on a busy machine.
      connectProgress_.Watch().Progress(services_.Clock.Now());
    } else {
      rtcClient->CreateOffer(m.From);
    }
  } catch (...) {
    qWarning().noquote() << "session:" << (viewer ? "turn reply to" : "offer for") << Q(m.From)
                         << "failed:" << CaughtErrorText();
  }
}

std::string TFormMainCV::SessionPassword(const webrtc::TPeer& peer) {
  return peer.ServesAsHost ? std::string() : Std(peer.Password);
}

void TFormMainCV::rtcClientSdpCreateSuccess(const webrtc::PeerPtr& peer, const std::string& sdpType,
                                            const std::string& sdp) {
  LogStep(sdpType + "-sent", peer->FId);
  SendSignal("message", peer->FId, sdpType,
             signaling::WriteSdpPayload(sdpType, sdp, services_.Config.WindowedTransfer), SessionPassword(*peer),
             Std(state_.AppSettings.DisplayName), signaling::kProtocolVersion);
}

void TFormMainCV::rtcClientIceCandidate(const webrtc::PeerPtr& peer, int label, const std::string& mid,
                                        const std::string& candidate) {
  if (!rtcClient->Active()) return;
  // This side got an address on the relay: the relay was tried.
  if (WatchesAttemptWith(peer->FId) && candidate.find(" typ relay") != std::string::npos)
    connectProgress_.Watch().RelayCandidate();
  SendSignal("message", peer->FId, "candidate", signaling::WriteCandidatePayload(label, mid, candidate),
             SessionPassword(*peer), Std(state_.AppSettings.DisplayName), signaling::kProtocolVersion);
}

void TFormMainCV::rtcClientReceiveData(const webrtc::PeerPtr& peer, const QByteArray& bytes, bool binary) {
  // The engine already delivers on the main thread, in arrival order; the
  // dispatch still runs on a fresh turn of the loop, never inside the
  // engine's own call.
  QMetaObject::invokeMethod(
      this, [this, peer, bytes, binary] { DispatchPeerMessage(peer, bytes, binary); }, Qt::QueuedConnection);
}

void TFormMainCV::rtcClientRemoveRemoteStream(const webrtc::PeerPtr& peer) {
  // Raised inside the client's own loops (deactivation) and handlers: the
  // window follows on a fresh turn of the loop.
  QMetaObject::invokeMethod(
      this, [this, id = peer->FId, host = peer->ServesAsHost] { SessionEnded(id, host); },
      Qt::QueuedConnection);
}

void TFormMainCV::SessionEnded(const std::string& partnerId, bool servedAsHost) {
  // A partner that set up again meanwhile (its "Reconnect") is not gone.
  if (state_.IsStopping || rtcClient->HasPeer(partnerId)) return;
  qInfo().noquote() << "session: ended with" << Q(partnerId);
  // A file to or from that partner stops now, not at its time-out.
  Transfer->PartnerLeft(Q(partnerId));
  if (!servedAsHost) {
    if (Std(rtcClient->CurrentViewingPeerID) != partnerId) return;
    // However it went, a viewer that saw the picture is offered "Reconnect".
    connectProgress_.SessionLost();
    state_.LastFrameTime = TimePoint{};
    if (rtcClient->Active()) rtcClient->SetActive(false);
    UpdateReconnectButton();
    return;
  }
  NoticePartnerLeft(partnerId);
  UpdateWindowCaption();
  // The conversation is with partners; without any, the menu leads nowhere.
  if (rtcClient->Peers().empty()) Conversation1->menuAction()->setVisible(false);
}

bool TFormMainCV::WatchesAttemptWith(const std::string& partnerId) const {
  if (!connectProgress_.Watch().Watching() || Std(rtcClient->CurrentViewingPeerID) != partnerId) return false;
  const webrtc::PeerPtr peer = rtcClient->FindPeer(partnerId);
  return peer != nullptr && !peer->ServesAsHost;
}

void TFormMainCV::rtcClientStatusChanged(const webrtc::PeerPtr& peer, webrtc::TWebrtcState state) {
  if (!WatchesAttemptWith(peer->FId)) return;
  using webrtc::TWebrtcState;
  const TimePoint now = services_.Clock.Now();
  if (state == TWebrtcState::CONNECTED) {
    connectProgress_.Watch().Reached(signaling::ConnectStep::PathFound, now);
  } else if (state == TWebrtcState::FAILED) {
    connectProgress_.Watch().PathFailed();
  } else {
    connectProgress_.Watch().Progress(now);
  }
}

namespace {
bool HasRelayServer(const webrtc::TIceServers& servers) {
  for (const auto& s : servers)
    if (s.Url.rfind("turn:", 0) == 0 || s.Url.rfind("turns:", 0) == 0) return true;
  return false;
}
}  // namespace

void TFormMainCV::CheckConnectWatch() {
  signaling::ConnectWatch& watch = connectProgress_.Watch();
  if (!watch.Watching()) return;
  // A session made for this attempt that is gone again ended it.
  if (watch.Step() >= signaling::ConnectStep::Answered &&
      !rtcClient->HasPeer(Std(rtcClient->CurrentViewingPeerID)))
    watch.SessionEnded();
  const signaling::ConnectFailure failure = watch.Due(services_.Clock.Now());
  if (failure == signaling::ConnectFailure::None) return;
  watch.RelayConfigured(HasRelayServer(rtcClient->IceServers));
  ConnectFailed(signaling::ConnectWatch::FailureText(failure, watch.Relay()));
}

void TFormMainCV::SendMessageToPeer(const QString& partnerId, const QString& text) {
  const webrtc::PeerPtr peer = partnerId.isEmpty() ? nullptr : rtcClient->FindPeer(Std(partnerId));
  if (!remote::CanSendMessageToPeer(partnerId, peer != nullptr, state_.FileTransferState)) return;
  peer->SendDataToPeer(text);
}

void TFormMainCV::DisconnectPartner(const QString& partnerId) {
  const webrtc::PeerPtr peer = rtcClient->FindPeer(Std(partnerId));
  if (!peer || state_.IsStopping) return;
  qInfo().noquote() << "session: ending the session with" << partnerId;
  if (!peer->ServesAsHost && Std(rtcClient->CurrentViewingPeerID) == peer->FId) connectProgress_.EndedHere();
  SendMessageToPeer(partnerId, QStringLiteral("DISCONNECT"));
  // The word goes out before the connection closes; then this session ends
  // as any other does (SessionEnded), and the others go on.
  QTimer::singleShot(kDisconnectGraceMs, this, [this, weak = std::weak_ptr<webrtc::TPeer>(peer)] {
    const webrtc::PeerPtr p = weak.lock();
    if (p && rtcClient->FindPeer(p->FId) == p) rtcClient->RemovePeer(p->FId);
  });
}

void TFormMainCV::DisconnectAll() {
  std::vector<QString> ids;
  for (const auto& [id, peer] : rtcClient->Peers()) ids.push_back(Q(id));
  for (const QString& id : ids) DisconnectPartner(id);
}

void TFormMainCV::ActionDisconnectExecute() { DisconnectPartner(rtcClient->CurrentViewingPeerID); }

}  // namespace corvane::app
