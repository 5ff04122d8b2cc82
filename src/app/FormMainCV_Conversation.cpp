// The main window's side of the conversation: the clipboard monitor and the
// writing of a partner's text, the chat window's sends and received lines,
// and the voice window with the microphones it switches. The rules are in
// conversation/.

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

#include "app/FormMainCV.h"
#include "app/PartnerNotices.h"
#include "conversation/Conversation.h"
#include "conversation/TFormChat.h"
#include "conversation/TFormSpeak.h"
#include "webrtc/WebrtcClient.h"

namespace corvane::app {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void TFormMainCV::CreateConversation() {
  FormChat->OnSend = [this](const QString& text) {
    // While this side sends a file, a partner of an older kind would write
    // the line into the file: it waits (HeldChatMayGo).
    if (!ChatOutbox.Submit(text, state_.FileTransferState == TFileTransferState::Sending)) {
      qInfo().noquote() << "chat: a line held until the file transfer has finished";
      return false;
    }
    SendChatMessage(text);
    return true;
  };
  FormSpeak->OnClose = [this] { EnableAudio(false); };
}

// --- clipboard ---

void TFormMainCV::TimerClipboardMonitorTimer() {
  conversation::ClipboardSync::TickConditions c;
  c.IsStopping = state_.IsStopping;
  c.WritePending = TimerTextToClipboard->isActive();
  c.HasPartners = !rtcClient->Peers().empty();
  c.TransferRunning = state_.FileTransferRunning();
  // The X11 CLIPBOARD selection, which copy and paste use; an image or an
  // empty clipboard reads as no text.
  const auto text = Clipboard.MonitorTick(c, [] { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); });
  if (!text) return;
  // The text itself may be a secret: the log gets its length only.
  qInfo().noquote() << QStringLiteral("clipboard: %1 characters to %2 partners")
                           .arg(text->size())
                           .arg(rtcClient->Peers().size());
  const QString message = conversation::ClipboardCommand(*text);
  for (const auto& [id, peer] : rtcClient->Peers()) peer->SendDataToPeer(message);
}

void TFormMainCV::ClipboardReceived(const QString& text) {
  Clipboard.Received(text);
  // Two texts within the delay: the later one is written, once.
  if (!TimerTextToClipboard->isActive()) TimerTextToClipboard->start();
}

void TFormMainCV::TimerTextToClipboardTimer() {
  TimerTextToClipboard->stop();
  QGuiApplication::clipboard()->setText(Clipboard.LastClipboardText(), QClipboard::Clipboard);
  qInfo().noquote() << QStringLiteral("clipboard: %1 characters from a partner").arg(Clipboard.LastClipboardText().size());
}

// --- chat ---

void TFormMainCV::ActionSendMessageExecute() {
  if (state_.FileTransferRunning() || FormChat->isVisible()) return;
  FormChat->show();
}

void TFormMainCV::SendChatMessage(const QString& text) {
  const QString message = conversation::ChatCommand(text);
  for (const auto& [id, peer] : rtcClient->Peers()) peer->SendDataToPeer(message);
}

void TFormMainCV::HeldChatMayGo() {
  if (!ChatOutbox.HasHeld()) return;
  for (const QString& text : ChatOutbox.Release()) {
    if (rtcClient->Peers().empty()) {
      FormChat->AddNotice(QStringLiteral("This message was not sent, because no partner is connected any more: %s"),
                          text);
      continue;
    }
    SendChatMessage(text);
    FormChat->AddOwnLine(text);
    qInfo().noquote() << "chat: a held line sent";
  }
}

void TFormMainCV::ChatReceived(const webrtc::TPeer& sender, const QString& text) {
  FormChat->AddPartnerLine(conversation::PartnerChatLine(sender.UserName, Q(sender.FId), text));
  qInfo().noquote() << "chat: a line from" << Q(sender.FId);
}

// --- voice ---

void TFormMainCV::ActionSpeakExecute() {
  if (state_.FileTransferRunning() || FormSpeak->isVisible()) return;
  const QString partner = rtcClient->CurrentViewingPeerID;
  QStringList partners;
  for (const auto& [id, peer] : rtcClient->Peers())
    if (!state_.IsViewerRole || Q(id) == partner) partners << PartnerLabel(peer->UserName, Q(id));
  FormSpeak->setWindowTitle(conversation::SpeakCaption(state_.IsViewerRole, partner,
                                                       state_.AppSettings.RecentConnections, partners,
                                                       [this](const QString& t) { return Tr(t); }));
  // The host is asked whether it listens; it answers only when it does not.
  if (state_.IsViewerRole && !partner.isEmpty()) SendMessageToPeer(partner, QStringLiteral("SPEAK"));
  FormSpeak->show();
  EnableAudio(true);
}

void TFormMainCV::EnableAudio(bool enable) {
  std::vector<std::string> ids;
  for (const auto& [id, peer] : rtcClient->Peers()) ids.push_back(id);
  for (const conversation::AudioSwitch& s : conversation::AudioSwitchesFor(
           state_.IsViewerRole, rtcClient->CurrentViewingPeerID.toStdString(), ids, enable))
    rtcClient->SetTrackState(rtcClient->FindPeer(s.PeerId), s.On);
  qInfo().noquote() << "voice: microphone" << (enable ? "on" : "off");
}

void TFormMainCV::TimerShowNoSpeakDialogTimer() {
  if (state_.IsStopping) return;
  TimerShowNoSpeakDialog->stop();
  services_.Boxes.ShowBlocking(conversation::NoSpeakMessage(
      TimerShowNoSpeakDialog->Tag == 1, state_.ProductName, [this](const QString& t) { return Tr(t); }));
}

}  // namespace corvane::app
