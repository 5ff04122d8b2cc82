// The main window's side of remote control: the data-channel dispatcher's
// actions, the viewer's mouse and keyboard towards its partner, and the
// session commands that act on this computer.

#include <QDebug>
#include <QKeyEvent>

#include "app/FormMainCV.h"
#include "conversation/TFormSpeak.h"
#include "core/CaughtError.h"
#include "persistence/SettingsFile.h"
#include "remote/CommandDispatcher.h"
#include "remote/SessionControl.h"
#include "transfer/TransferController.h"
#include "ui/dialogs/FormWarning.h"
#include "webrtc/WebrtcClient.h"
#include "webrtc/WebrtcView.h"

namespace corvane::app {

void TFormMainCV::DispatchPeerMessage(const webrtc::PeerPtr& sender, const QByteArray& bytes, bool binary) {
  // Whatever goes wrong with one message stays with that message.
  try {
    transfer::IncomingMessage in;
    in.Peer = QString::fromStdString(sender->FId);
    in.Bytes = bytes;
    in.Binary = binary;
    in.ServesSenderAsHost = sender->ServesAsHost;
    in.SenderDemonstrationMode = sender->DemonstrationMode;
    in.VoiceWindowVisible = FormSpeak != nullptr && FormSpeak->isVisible();
    // The file transfer takes its own messages; the rest is the window's.
    const std::optional<remote::PeerDecision> decision = TransferControl->Dispatch(in);
    if (!decision) return;
    const remote::PeerDecision& d = *decision;
    using remote::PeerAction;
    switch (d.Action) {
      case PeerAction::Disconnect:
        qInfo().noquote() << "remote: session ended by" << QString::fromStdString(sender->FId);
        if (!sender->ServesAsHost) {
          TimerDisconnect->start();
        } else {
          // A host may serve several viewers: the one that leaves ends its
          // own session, not everybody's. The window follows from the
          // session's end.
          QMetaObject::invokeMethod(
              this, [this, id = sender->FId] { rtcClient->RemovePeer(id); }, Qt::QueuedConnection);
        }
        break;
      case PeerAction::SetDemonstration:
        sender->DemonstrationMode = d.Flag;
        break;
      case PeerAction::ReplyNoSpeak:
        sender->SendDataToPeer(QStringLiteral("NOSPEAK"));
        break;
      case PeerAction::ShowNoSpeak:
        TimerShowNoSpeakDialog->Tag = d.Number;
        TimerShowNoSpeakDialog->start();
        break;
      case PeerAction::Zoom:
        if (services_.Platform.Input) services_.Platform.Input->ZoomKeystroke(d.Flag);
        if (state_.AppSettings.ShowZoomWarning && !ZoomWarningShown) ZoomOptionDialogTimer->start();
        break;
      case PeerAction::Chat:
        ChatReceived(*sender, d.Text);
        break;
      case PeerAction::Clipboard:
        ClipboardReceived(d.Text);
        break;
      case PeerAction::PowerCommand:
        TimerControlCommand->Tag = d.Number;
        TimerControlCommand->start();
        break;
      case PeerAction::ReplyDemonstrationOn:
        sender->SendDataToPeer(QStringLiteral("DEMONSTRATION_ON"));
        break;
      case PeerAction::CursorShape:
        if (const auto cursor = remote::CursorForShape(d.Number)) viewRemote->setCursor(*cursor);
        break;
      case PeerAction::InputTokens:
        if (Injector) Injector->InjectInput(d.Text);
        break;
      default:
        // The file transfer's, taken above.
        break;
    }
  } catch (...) {
    qInfo().noquote() << "remote: message dropped:" << CaughtErrorText();
  }
}

bool TFormMainCV::ViewerMaySend(remote::ViewerEvent event) {
  const webrtc::PeerPtr peer = rtcClient->FindPeer(rtcClient->CurrentViewingPeerID.toStdString());
  remote::ViewerGateState s;
  s.PartnerId = rtcClient->CurrentViewingPeerID;
  s.PartnerInSessionTable = peer != nullptr;
  s.FileTransferState = state_.FileTransferState;
  s.IsStopping = state_.IsStopping;
  s.PartnerDemonstrationMode = peer != nullptr && peer->DemonstrationMode;
  switch (remote::CheckViewerGate(s, event)) {
    case remote::ViewerGate::Send:
      return true;
    case remote::ViewerGate::ShowDemonstrationNotice:
      services_.Boxes.ShowBlocking(Tr(QStringLiteral(
          "Remote side is running in the Demonstration mode. It rejects the control commands.")));
      return false;
    case remote::ViewerGate::Drop:
      return false;
  }
  return false;
}

void TFormMainCV::ViewMouseDown(Qt::MouseButton button, QPointF) {
  if (!ViewerMaySend(remote::ViewerEvent::MouseDown)) return;
  const QString token = remote::MouseButtonToken(button, true);
  if (!token.isEmpty()) SendMessageToPeer(rtcClient->CurrentViewingPeerID, token);
}

void TFormMainCV::ViewMouseUp(Qt::MouseButton button, QPointF) {
  if (!ViewerMaySend(remote::ViewerEvent::MouseUp)) return;
  const QString token = remote::MouseButtonToken(button, false);
  if (!token.isEmpty()) SendMessageToPeer(rtcClient->CurrentViewingPeerID, token);
}

void TFormMainCV::ViewMouseMove(QPointF pos) {
  if (!ViewerMaySend(remote::ViewerEvent::MouseMove)) return;
  const webrtc::PeerPtr peer = rtcClient->FindPeer(rtcClient->CurrentViewingPeerID.toStdString());
  const QString token = ViewerInput.MouseMove(float(pos.x()), float(pos.y()), viewRemote->width(),
                                              viewRemote->height(), peer->DesktopWidth, peer->DesktopHeight);
  if (!token.isEmpty()) SendMessageToPeer(rtcClient->CurrentViewingPeerID, token);
}

void TFormMainCV::keyPressEvent(QKeyEvent* e) {
  FormKeyDown(e);
  QMainWindow::keyPressEvent(e);
}

void TFormMainCV::keyReleaseEvent(QKeyEvent* e) {
  FormKeyUp(e);
  QMainWindow::keyReleaseEvent(e);
}

void TFormMainCV::FormKeyDown(QKeyEvent* e) {
  if (!ViewerMaySend(remote::ViewerEvent::Key)) return;
  if (const auto token = ViewerInput.KeyEvent(true, e->key(), e->text(), e->modifiers()))
    SendMessageToPeer(rtcClient->CurrentViewingPeerID, *token);
}

void TFormMainCV::FormKeyUp(QKeyEvent* e) {
  // A held key repeats as presses; its release comes once, at the end.
  if (e->isAutoRepeat() || !ViewerMaySend(remote::ViewerEvent::Key)) return;
  if (const auto token = ViewerInput.KeyEvent(false, e->key(), e->text(), e->modifiers()))
    SendMessageToPeer(rtcClient->CurrentViewingPeerID, *token);
}

void TFormMainCV::ReleasePressedKeys() {
  if (state_.IsStopping || !state_.IsViewerRole || ViewerInput.PressedKeys.isEmpty()) return;
  for (const QString& token : ViewerInput.ReleasePressedKeys())
    SendMessageToPeer(rtcClient->CurrentViewingPeerID, token);
}

void TFormMainCV::TimerControlCommandTimer() {
  if (state_.IsStopping) return;
  TimerControlCommand->stop();
  const int number = TimerControlCommand->Tag;
  TimerControlCommand->Tag = 0;
  switch (remote::PowerActionFor(number)) {
    case remote::PowerAction::Restart:
      RestartComputer();
      break;
    case remote::PowerAction::ShutDown:
      ShutDownComputer();
      break;
    case remote::PowerAction::None:
      break;
  }
}

void TFormMainCV::RestartComputer() {
  // From now on this copy only waits for the end.
  state_.IsStopping = true;
  if (!services_.Platform.Power->Restart())
    services_.Boxes.ShowBlocking(QStringLiteral("Error: shutdown command."));
}

void TFormMainCV::ShutDownComputer() {
  state_.IsStopping = true;
  if (!services_.Platform.Power->PowerOff())
    services_.Boxes.ShowBlocking(QStringLiteral("Error: shutdown command."));
}

void TFormMainCV::ZoomOptionDialogTimerTimer() {
  ZoomOptionDialogTimer->stop();
  ZoomWarningShown = true;
  FormWarning->exec();
  if (FormWarning->DontShowAgain()) {
    state_.AppSettings.ShowZoomWarning = false;
    SaveSettings();
  }
}

}  // namespace corvane::app
