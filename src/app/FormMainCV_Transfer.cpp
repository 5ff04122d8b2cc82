// The main window's side of file transfer: the two menu commands, the timers
// that open the choose window and the folder question, the batch, the
// progress window, and the port through which the transfer session reaches
// the partners and windows. The protocol itself is TransferMachine's.

#include <QDebug>
#include <QFileDialog>

#include "app/FormMainCV.h"
#include "transfer/TFormFileChoose.h"
#include "transfer/TFormFileTransfer.h"
#include "transfer/TransferSession.h"
#include "webrtc/WebrtcClient.h"
#include "webrtc/WebrtcView.h"

namespace corvane::app {

class TFormMainCV::TransferPort final : public transfer::ITransferPort {
 public:
  TransferPort(TFormMainCV& w, const IClock& clock, IMessageBoxes& boxes, const AppState& state)
      : w_(w), clock_(clock), boxes_(boxes), state_(state) {}

  void SendText(const QString& peer, const QString& text) override {
    if (const webrtc::PeerPtr p = w_.rtcClient->FindPeer(peer.toStdString())) p->SendDataToPeer(text);
  }
  void SendBinary(const QString& peer, const QByteArray& bytes) override {
    if (const webrtc::PeerPtr p = w_.rtcClient->FindPeer(peer.toStdString())) p->SendFileDataToPeer(bytes);
  }
  void StartTimer(transfer::TransferTimer timer) override {
    using T = transfer::TransferTimer;
    switch (timer) {
      case T::SelectDirsAndFiles:
        w_.TimerSelectDirsAndFiles->start();
        break;
      case T::SelectDirectory:
        w_.TimerSelectDirectory->start();
        break;
      case T::StartFileTransfer:
        w_.TimerStartFileTransfer->start();
        break;
      case T::TransferFormShow:
        w_.TimerTransferFormShow->start();
        break;
    }
  }
  void SetProgressLabel(const QString& text) override { w_.FormFileTransfer->StartFile(text); }
  // The sender's window is modal: its user waits for the batch.
  void ShowProgress() override { w_.FormFileTransfer->ShowWindow(true); }
  void SetProgress(qint64 done, qint64 size, int percent) override {
    w_.FormFileTransfer->SetProgress(done, size, percent);
  }
  void CloseProgress() override { w_.FormFileTransfer->Finish(); }
  void ShowMessage(const QString& text) override { boxes_.ShowNonBlocking(text); }
  void EndSessions() override { w_.TransferTimedOut(); }
  void Redispatch(const QString& peer, const QByteArray& bytes, bool binary) override {
    if (const webrtc::PeerPtr p = w_.rtcClient->FindPeer(peer.toStdString()))
      w_.DispatchPeerMessage(p, bytes, binary);
  }
  void NotSending() override { w_.HeldChatMayGo(); }
  transfer::TransferContext Context() const override {
    return {state_.IsViewerRole, w_.rtcClient->CurrentViewingPeerID, clock_.Now()};
  }

 private:
  TFormMainCV& w_;
  const IClock& clock_;
  IMessageBoxes& boxes_;
  const AppState& state_;
};

void TFormMainCV::CreateTransfer() {
  Transfer = std::make_unique<transfer::TransferSession>(
      state_, std::make_unique<TransferPort>(*this, services_.Clock, services_.Boxes, state_),
      MakeQueuedPoster(this));
  const QString downloads = transfer::DefaultReceiveFolder();
  Transfer->Machine().SetDefaultReceiveFolder(downloads);
  // A copy killed while receiving left its temporary file behind.
  if (const int stale = transfer::RemoveStalePartFiles(downloads))
    qInfo().noquote() << QStringLiteral("transfer: %1 temporary files of an earlier run removed from %2")
                             .arg(stale)
                             .arg(downloads);
  // Other folders are cleaned when a file goes into them next.
  connect(SendFiles1, &QAction::triggered, this, &TFormMainCV::SendFiles1Click);
  connect(ReceiveFiles1, &QAction::triggered, this, &TFormMainCV::ReceiveFiles1Click);
  connect(TimerSelectDirsAndFiles, &QTimer::timeout, this, &TFormMainCV::TimerSelectDirsAndFilesTimer);
  connect(TimerSelectDirectory, &QTimer::timeout, this, &TFormMainCV::TimerSelectDirectoryTimer);
  connect(TimerStartFileTransfer, &QTimer::timeout, this, &TFormMainCV::TimerStartFileTransferTimer);
  connect(TimerTransferFormShow, &QTimer::timeout, this, &TFormMainCV::TimerTransferFormShowTimer);
}

bool TFormMainCV::MayStartTransfer() {
  if (rtcClient->CurrentViewingPeerID.isEmpty() || state_.FileTransferState != TFileTransferState::Idle ||
      Transfer->Busy())
    return false;
  const webrtc::PeerPtr peer = rtcClient->FindPeer(rtcClient->CurrentViewingPeerID.toStdString());
  return peer != nullptr;
}

void TFormMainCV::SendFiles1Click() {
  if (state_.IsStopping || !MayStartTransfer()) return;
  if (rtcClient->FindPeer(rtcClient->CurrentViewingPeerID.toStdString())->DemonstrationMode) {
    services_.Boxes.ShowBlocking(
        Tr(QStringLiteral("Remote side is running in the Demonstration mode. It rejects the control commands.")));
    return;
  }
  TimerSelectDirsAndFilesTimer();
}

void TFormMainCV::ReceiveFiles1Click() {
  if (state_.IsStopping || !MayStartTransfer()) return;
  if (rtcClient->FindPeer(rtcClient->CurrentViewingPeerID.toStdString())->DemonstrationMode) {
    services_.Boxes.ShowBlocking(
        QStringLiteral("Remote side is running in the Demonstration mode. It rejects the control commands."));
    return;
  }
  SendMessageToPeer(rtcClient->CurrentViewingPeerID, QStringLiteral("GETFILE"));
}

void TFormMainCV::TimerSelectDirsAndFilesTimer() {
  if (state_.IsStopping || rtcClient->CurrentViewingPeerID.isEmpty()) return;
  TimerSelectDirsAndFiles->stop();
  // Files asked for with "GETFILE" go back to the partner that asked.
  const QString partner = Transfer->Machine().TakeFileRequester(rtcClient->CurrentViewingPeerID);
  FormFileChoose->exec();
  if (state_.IsStopping || FormFileChoose->Tag != 1) return;
  Transfer->Run(Transfer->Machine().FilesChosen(partner));
}

void TFormMainCV::TimerSelectDirectoryTimer() {
  TimerSelectDirectory->stop();
  if (state_.IsStopping || TimerSelectDirectory->Tag == 1) return;
  TagGuard busy(*TimerSelectDirectory);
  // The answer goes to the partner that asked with "SELECTDIR".
  const QString partner = Transfer->Machine().TakeFolderRequester(rtcClient->CurrentViewingPeerID);
  const QString title = Tr(QStringLiteral("Choose destination folder"));
  services_.Boxes.ShowBlocking(title);
  if (state_.IsStopping) return;
  const QString folder = QFileDialog::getExistingDirectory(this, title);
  if (state_.IsStopping || folder.isEmpty()) return;
  Transfer->Run(Transfer->Machine().DestinationChosen(folder, partner));
}

void TFormMainCV::TimerStartFileTransferTimer() {
  TimerStartFileTransfer->stop();
  if (state_.IsStopping || FormFileChoose->SelectedItems.isEmpty()) return;
  Transfer->StartBatch(FormFileChoose->SelectedItems);
}

void TFormMainCV::TimerTransferFormShowTimer() {
  TimerTransferFormShow->stop();
  if (state_.IsStopping) return;
  // Receiving: modal on the viewer, beside everything else on a host.
  if (!FormFileTransfer->isVisible() && state_.FileTransferState != TFileTransferState::Idle)
    FormFileTransfer->ShowWindow(state_.IsViewerRole);
}

void TFormMainCV::TransferTimedOut() {
  if (rtcClient->Active()) rtcClient->SetActive(false);
  if (state_.IsViewerRole)
    UpdateReconnectButton();
  else
    UpdateWindowCaption();
}

}  // namespace corvane::app
