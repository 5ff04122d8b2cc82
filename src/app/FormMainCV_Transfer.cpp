// The main window's side of file transfer: the two menu commands, the timers
// that open the choose window and the folder question, the batch, the
// progress window, and the port through which the transfer session reaches
// the partners and windows. The protocol itself is TransferMachine's; what
// the timers do is TransferController's.

#include <QDebug>
#include <QFileDialog>

#include "app/FormMainCV.h"
#include "transfer/TFormFileChoose.h"
#include "transfer/TFormFileTransfer.h"
#include "transfer/TransferController.h"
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
    transfer::TransferContext c{state_.IsViewerRole, w_.rtcClient->CurrentViewingPeerID, clock_.Now()};
    webrtc::TWebrtcClient* client = w_.rtcClient;
    c.PartnerWindowed = [client](const QString& peer) {
      const webrtc::PeerPtr p = client->FindPeer(peer.toStdString());
      return p != nullptr && p->WindowedTransfer;
    };
    c.BufferedAmount = [client](const QString& peer) -> qint64 {
      const webrtc::PeerPtr p = client->FindPeer(peer.toStdString());
      return p != nullptr ? p->BufferedAmount() : 0;
    };
    return c;
  }

 private:
  TFormMainCV& w_;
  const IClock& clock_;
  IMessageBoxes& boxes_;
  const AppState& state_;
};

// The dialogs the transfer asks this side's user through.
class TFormMainCV::TransferWindows final : public transfer::ITransferWindows {
 public:
  TransferWindows(TFormMainCV& w, IMessageBoxes& boxes, const AppState& state)
      : w_(w), boxes_(boxes), state_(state) {}

  bool ChooseItems() override {
    w_.FormFileChoose->exec();
    return w_.FormFileChoose->Tag == 1;
  }
  QStringList ChosenItems() const override { return w_.FormFileChoose->SelectedItems; }
  QString ChooseDestination() override {
    const QString title = w_.Tr(QStringLiteral("Choose destination folder"));
    boxes_.ShowBlocking(title);
    if (state_.IsStopping) return {};
    return QFileDialog::getExistingDirectory(&w_, title);
  }
  bool ProgressVisible() const override { return w_.FormFileTransfer->isVisible(); }
  void ShowProgress(bool modal) override { w_.FormFileTransfer->ShowWindow(modal); }

 private:
  TFormMainCV& w_;
  IMessageBoxes& boxes_;
  const AppState& state_;
};

void TFormMainCV::CreateTransfer() {
  Transfer = std::make_unique<transfer::TransferSession>(
      state_, std::make_unique<TransferPort>(*this, services_.Clock, services_.Boxes, state_),
      MakeQueuedPoster(this));
  TransferControl = std::make_unique<transfer::TransferController>(
      state_, *Transfer, std::make_unique<TransferWindows>(*this, services_.Boxes, state_),
      [this] { return rtcClient->CurrentViewingPeerID; });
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
  TimerSelectDirsAndFiles->stop();
  TransferControl->TimerFired(transfer::TransferTimer::SelectDirsAndFiles);
}

void TFormMainCV::TimerSelectDirectoryTimer() {
  TimerSelectDirectory->stop();
  TransferControl->TimerFired(transfer::TransferTimer::SelectDirectory);
}

void TFormMainCV::TimerStartFileTransferTimer() {
  TimerStartFileTransfer->stop();
  TransferControl->TimerFired(transfer::TransferTimer::StartFileTransfer);
}

void TFormMainCV::TimerTransferFormShowTimer() {
  TimerTransferFormShow->stop();
  TransferControl->TimerFired(transfer::TransferTimer::TransferFormShow);
}

void TFormMainCV::TransferTimedOut() {
  if (rtcClient->Active()) rtcClient->SetActive(false);
  if (state_.IsViewerRole)
    UpdateReconnectButton();
  else
    UpdateWindowCaption();
}

}  // namespace corvane::app
