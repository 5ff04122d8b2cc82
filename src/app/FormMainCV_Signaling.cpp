// The main window's side of the signaling connection: connecting and
// keep-alive, the lines the server sends, admission of partners' messages,
// and the viewer's connect flow.

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include "app/FormMainCV.h"
#include "conversation/TFormSpeak.h"
#include "core/CaughtError.h"
#include "core/Rounding.h"
#include "core/StepLog.h"
#include "identity/Identity.h"
#include "persistence/RegistrationFile.h"
#include "signaling/ConnectFlow.h"
#include "signaling/HostAdmission.h"
#include "signaling/Messages.h"
#include "signaling/SignalConnection.h"
#include "signaling/protocol/Envelope.h"
#include "ui/connect/TFormAddConnection.h"
#include "webrtc/WebrtcClient.h"
#include "webrtc/WebrtcView.h"

namespace corvane::app {

namespace {
std::string Std(const QString& s) { return s.toStdString(); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

bool TFormMainCV::SendSignal(std::string_view msg, std::string_view to, std::string_view type,
                             std::string_view payload, std::string_view password, std::string_view username,
                             std::string_view version) {
  if (!cliSignal) return false;
  return cliSignal->SendLine(signaling::GetMessage(Std(state_.AppSettings.MyID), msg, to, type, payload,
                                                   password, username, version));
}

void TFormMainCV::ServerConnectionCheckerTimer() {
  if (ServerConnectionChecker->Tag == 1 || state_.IsStopping) return;
  TagGuard guard(*ServerConnectionChecker);
  try {
    if (FConnectedToSignalServer) {
      if (!cliSignal->SendLine("p")) {
        FConnectedToSignalServer = false;
        cliSignal->Disconnect();  // drops buffered input too
        ServerFailed(signaling::ServerFailure::Lost);
      }
    } else if (!cliSignal->IsConnected() && !cliSignal->IsConnecting()) {
      // The look-up, the connection and the handshake run off the main
      // thread, so the window answers while a server (or its name server)
      // does not. On success "join" has been sent before the result comes.
      // Ticks during the attempt find it running and do nothing.
      ServerConnectionChecker->start();
      serverStatus_.AttemptStarted();
      ShowServerStatus();
      cliSignal->BeginConnect(Std(services_.Config.SignalHost), services_.Config.SignalPort,
                              Std(rootCertPath_), [this](bool connected) { SignalConnectDone(connected); });
    }
  } catch (...) {
    // Not shown: the next tick tries again, and "Connect..." tells the
    // user while this copy is not joined.
    FConnectedToSignalServer = false;
    qInfo().noquote() << "signaling: connect or keep-alive failed:" << CaughtErrorText();
  }
}

void TFormMainCV::SignalConnectDone(bool connected) {
  // An attempt starts only while not joined, so a failure changes no state.
  if (!connected) qInfo().noquote() << "signaling: not connected:" << Q(cliSignal->LastError());
  // The next tick comes a whole interval after this attempt ended.
  if (!state_.IsStopping) ServerConnectionChecker->start();
  if (!connected) ServerFailed(cliSignal->LastFailure());
}

void TFormMainCV::ServerFailed(signaling::ServerFailure why) {
  if (state_.IsStopping) return;
  serverStatus_.Failed(
      why, services_.Clock.Now() + std::chrono::milliseconds(ServerConnectionChecker->interval()));
  ShowServerStatus();
}

void TFormMainCV::ShowServerStatus() {
  if (lblServerStatus == nullptr) return;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(serverStatus_.NextTry().time_since_epoch());
  const QString clock = QDateTime::fromMSecsSinceEpoch(ms.count()).toString(QStringLiteral("HH:mm:ss"));
  QString text = serverStatus_.Describe([this](const QString& t) { return Tr(t); }, clock);
  for (const QString& note : {screenRefusedNote_, screenAsksNote_})
    if (!note.isEmpty()) text += QStringLiteral(" \u00b7 ") + Tr(note);
  if (text == lblServerStatus->text()) return;
  lblServerStatus->setText(text);
  qInfo().noquote() << "status:" << text;
}

void TFormMainCV::cliSignalConnected() {
  qInfo() << "signaling: connected, joining";
  cliSignal->SendLine(
      signaling::JoinMessage(Std(state_.AppSettings.MyID), Std(state_.RegistrationSecret)));
}

void TFormMainCV::HandleMessage(const std::string& line) {
  if (state_.IsStopping) return;
  ClientMessage(line);
}

void TFormMainCV::ClientMessage(const std::string& line) {
  // Errors in handling one line never reach the read thread or the loop.
  try {
    const std::optional<signaling::JsonFields> env = signaling::ReadEnvelope(line);
    if (!env) return;
    const std::string msg = env->Get("msg");
    if (msg == "joined") {
      qInfo() << "signaling: joined";
      FConnectedToSignalServer = true;
      serverStatus_.Joined();
      ShowServerStatus();
      if (!ServerConnectionChecker->isActive()) ServerConnectionChecker->start();
    } else if (msg == "publicturn") {
      PublicTurnReceived(*env);
    } else if (msg == "invalid_id") {
      InvalidIdReceived();
    } else if (msg == "join_refused") {
      JoinRefused(*env);
    } else if (msg == "message") {
      HandlePeerMessage(*env);
    }
  } catch (const std::exception& e) {
    qWarning() << "signaling: line dropped:" << e.what();
  }
}

void TFormMainCV::HandlePeerMessage(const signaling::JsonFields& envelope) {
  const TAppSettings& s = state_.AppSettings;
  signaling::AdmissionPolicy policy;
  policy.IsViewerRole = state_.IsViewerRole;
  policy.WhitelistEnabled = s.WhitelistEnabled;
  policy.Whitelist = s.Whitelist;
  policy.MyPassword = Std(s.MyPassword);
  policy.RecentConnections = s.RecentConnections;
  const signaling::AdmissionDecision d = admission_->Decide(envelope, policy);
  const std::optional<signaling::PeerMessage> m = signaling::ReadPeerMessage(envelope);
  if (!m) return;
  if (d.Verdict == signaling::AdmissionVerdict::Refuse) {
    if (d.Answer) {
      qInfo().noquote() << "admission: refused" << Q(m->From) << Q(d.Reason);
      cliSignal->SendLine(
          signaling::WriteEnvelope(signaling::MakeErrorReply(Std(s.MyID), m->From, d.Reason, m->Password)));
    }
    if (const std::int64_t n = admission_->TakeUnanswered())
      qInfo().noquote() << "admission:" << n << "refusals not answered (reply cap reached)";
    return;
  }
  if (d.Verdict != signaling::AdmissionVerdict::Accept) return;

  if (m->Type == "error") {
    if (d.Payload) ShowRefusal(*d.Payload);
  } else if (m->Type == "init") {
    LogStep("init-received", m->From);
    qInfo().noquote() << "admission: accepted init from" << Q(m->From);
    cliSignal->SendLine(signaling::WriteEnvelope(
        signaling::MakeInitTurnReply(Std(s.MyID), m->From, BuildTurnPayload(), Std(s.DisplayName))));
    answeredViewers_.insert(m->From);
    LogStep("turn-sent", m->From);
  } else if (d.Payload) {
    HandleSessionMessage(*m, *d.Payload);
  }
}

void TFormMainCV::ShowRefusal(const signaling::JsonFields& payload) {
  // A refusal that echoes another password answers an older attempt: the
  // running one goes on.
  const std::optional<QString> text =
      signaling::RefusalText(Q(payload.Get("type")), Q(payload.Get("payload")),
                             connectProgress_.Target().Password, [this](const QString& t) { return Tr(t); });
  if (!text) return;
  if (connectProgress_.Attempting()) {
    connectProgress_.Abandon();
    awaitedHost_.clear();
    ShowConnectProgress();
  }
  services_.Boxes.ShowNonBlocking(*text);
}

std::string TFormMainCV::BuildTurnPayload() const {
  // The size of what the host shares and captures, in the pixels its
  // input is posted in (not Qt's scaled points).
  const platform::DisplayInfo shared = rtcClient->SharedDisplay();
  return signaling::BuildTurnPayload(Std(state_.OwnTurnUrl), Std(state_.OwnTurnUserName),
                                     Std(state_.OwnTurnPassword), shared.Width, shared.Height);
}

void TFormMainCV::ApplyTurnServer(const signaling::JsonFields& payload, bool own) {
  webrtc::TurnCredentials turn{payload.Get("ice_url"), payload.Get("ice_username"),
                               payload.Get("ice_password")};
  if (own) {
    state_.OwnTurnPassword = Q(turn.Password);
    state_.OwnTurnUserName = Q(turn.UserName);
    state_.OwnTurnUrl = Q(turn.Url);
  }
  webrtc::ApplyTurnServer(rtcClient->IceServers, turn, own, state_.IsViewerRole, rtcClient->Active());
}

void TFormMainCV::PublicTurnReceived(const signaling::JsonFields& envelope) {
  LogStep("publicturn-received");
  if (const auto payload = signaling::ParseJsonObject(envelope.Get("payload")))
    ApplyTurnServer(*payload, true);
  const std::string version = signaling::kProtocolVersion;
  const std::string name = Std(state_.AppSettings.DisplayName);
  if (envelope.Get("type") == "newconnection") {
    // The partner of the running attempt: the one the dialog accepted, or
    // for "Reconnect" the one that last showed its picture.
    if (!connectProgress_.Attempting()) return;
    const signaling::ConnectTarget& target = connectProgress_.Target();
    const QString to = target.Id;
    SendSignal("message", Std(to), "init", "", Std(target.Password), name, version);
    awaitedHost_ = Std(to);
    LogStep("init-sent", Std(to));
    return;
  }
  const std::string current = Std(rtcClient->CurrentViewingPeerID);
  const auto it = rtcClient->Peers().find(current);
  if (it == rtcClient->Peers().end()) return;
  awaitedHost_ = current;
  SendSignal("message", current, "init", "", Std(it->second->Password), name, version);
}

void TFormMainCV::InvalidIdReceived() {
  // The answer to this copy's attempt: the partner is not online. Sessions
  // this copy has (a host's partners, a viewer's live session) are not the
  // attempt's and go on; an answer without an attempt is stale.
  if (!connectProgress_.Attempting()) return;
  connectProgress_.Abandon();
  ShowConnectProgress();
  awaitedHost_.clear();
  services_.Boxes.ShowNonBlocking(
      Tr(QStringLiteral("Device with this ID is not connected or you entered a wrong ID.")));
}

void TFormMainCV::JoinRefused(const signaling::JsonFields& envelope) {
  TAppSettings& s = state_.AppSettings;
  // Only "another copy owns this ID" calls for a new ID, and only for the ID
  // we joined with; a refusal for too many joins is waited out.
  if (envelope.Get("type") != "id_owned" || envelope.Get("payload") != Std(s.MyID)) return;
  const QString refused = s.MyID;
  s.MyID = identity::GenerateID();
  state_.RegistrationSecret =
      persistence::RegistrationSecretFor(state_.DataFolder, s.MyID, identity::GenerateRegistrationSecret);
  SaveSettings();
  lblID->setText(s.MyID);
  qInfo().noquote() << "signaling: ID" << refused << "belongs to another copy; new ID" << s.MyID;
  cliSignal->SendLine(signaling::JoinMessage(Std(s.MyID), Std(state_.RegistrationSecret)));
}

void TFormMainCV::SwitchToViewerRole() {
  state_.IsViewerRole = true;
  pnlAuthorizationInfo->hide();
  // The status line goes below the partner's screen.
  if (auto* column = qobject_cast<QVBoxLayout*>(centralWidget()->layout())) {
    column->removeWidget(lblServerStatus);
    column->addWidget(lblServerStatus);
  }
  Session1->menuAction()->setVisible(true);
  viewRemote->setFocus(Qt::OtherFocusReason);
  UpdateReconnectButton();
  // From now on the window is a resizable view of the partner's screen.
  setMinimumSize(320, 240);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  const TRect& b = state_.AppSettings.RemoteViewBounds;
  if (!b.IsZero()) {
    setGeometry(b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top);
  } else {
    const platform::ScreenSize screen = services_.Platform.Screen->MainScreen();
    setGeometry(0, 0, RoundHalfEven(screen.Width * 2 / 3), RoundHalfEven(screen.Height * 2 / 3));
  }
}

void TFormMainCV::btnConnectClick() {
  if (!FConnectedToSignalServer) {
    services_.Boxes.ShowNonBlocking(
        Tr(QStringLiteral("Unable to connect to server. Please try again in a minute.")));
    return;
  }
  // Nothing changes until the dialog is accepted: a host that serves a
  // partner and cancels goes on serving it, with its window as it was.
  FormAddConnection->SetMyID(state_.AppSettings.MyID);
  FormAddConnection->SetRecentConnections(state_.AppSettings.RecentConnections);
  FormAddConnection->exec();
  if (state_.IsStopping || FormAddConnection->Tag != 1) return;
  if (!state_.IsViewerRole) SwitchToViewerRole();
  if (FormSpeak != nullptr && FormSpeak->isVisible()) FormSpeak->close();
  state_.AppSettings.RecentConnections = FormAddConnection->RecentConnections();
  SaveSettings();
  LogStep("connect");
  const signaling::ConnectTarget target{signaling::ExtractID(FormAddConnection->cmbRemoteID->currentText()),
                                        FormAddConnection->edtRemotePassword->text()};
  StartAttempt(&target);
  if (FConnectedToSignalServer) SendSignal("getpublicturn", "", "newconnection");
}

void TFormMainCV::StartAttempt(const signaling::ConnectTarget* target) {
  if (target != nullptr)
    connectProgress_.Begin(*target, services_.Clock.Now());
  else if (!connectProgress_.BeginReconnect(services_.Clock.Now()))
    return;
  awaitedHost_.clear();
  ShowConnectProgress();
}

void TFormMainCV::btConnectOtherClick() {
  // Another ID, from any state: the dialog opens with the last one chosen.
  btnConnectClick();
}

void TFormMainCV::btReconnectClick() {
  // The button retries only a partner that once showed its picture; in
  // every other state it is "Connect...".
  const bool live = !rtcClient->CurrentViewingPeerID.isEmpty() && rtcClient->Active();
  if (connectProgress_.OverlayFor(live).Main != signaling::OverlayButton::Reconnect) {
    btnConnectClick();
    return;
  }
  if (!FConnectedToSignalServer) {
    services_.Boxes.ShowNonBlocking(
        Tr(QStringLiteral("Unable to connect to server. Please try again in a minute.")));
    return;
  }
  // The reply sends "init" to the partner that worked, with its password.
  if (!rtcClient->HasPeer(Std(connectProgress_.Worked().Id))) {
    StartAttempt(nullptr);
    SendSignal("getpublicturn", "", "newconnection");
  }
}

}  // namespace corvane::app
