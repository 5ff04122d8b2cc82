#include "transfer/TransferController.h"

#include <utility>

#include "transfer/TransferSession.h"

namespace corvane::transfer {

bool IsWindowAction(remote::PeerAction action) {
  using remote::PeerAction;
  switch (action) {
    case PeerAction::Disconnect:
    case PeerAction::SetDemonstration:
    case PeerAction::ReplyNoSpeak:
    case PeerAction::ShowNoSpeak:
    case PeerAction::Zoom:
    case PeerAction::Chat:
    case PeerAction::Clipboard:
    case PeerAction::PowerCommand:
    case PeerAction::ReplyDemonstrationOn:
    case PeerAction::CursorShape:
    case PeerAction::InputTokens:
      return true;
    // Even a message that means nothing ends a step of the session: what
    // waited for the transfer to pause may go.
    case PeerAction::Ignore:
    case PeerAction::EndFileAcceptance:
    case PeerAction::FileAbortReason:
    case PeerAction::FileSenderReply:
    case PeerAction::FileData:
    case PeerAction::SelectDirectory:
    case PeerAction::DirSelected:
    case PeerAction::GetFile:
    case PeerAction::Directory:
    case PeerAction::FileHeader:
      return false;
  }
  return false;
}

TransferController::TransferController(const AppState& state, TransferSession& session,
                                       std::unique_ptr<ITransferWindows> windows,
                                       CurrentPartnerFn currentPartner)
    : state_(state),
      session_(session),
      windowsOwner_(std::move(windows)),
      windows_(*windowsOwner_),
      currentPartner_(std::move(currentPartner)) {}

TransferController::~TransferController() = default;

std::optional<remote::PeerDecision> TransferController::Dispatch(const IncomingMessage& message) {
  // Held while a file's digest is taken, so that the protocol sees the
  // messages in the order it would without the worker thread.
  if (session_.Intercept(message.Peer, message.Bytes, message.Binary)) return std::nullopt;
  remote::PeerMessage in;
  in.Bytes = message.Bytes;
  in.Binary = message.Binary;
  in.IsStopping = state_.IsStopping;
  in.ServesSenderAsHost = message.ServesSenderAsHost;
  in.AllowOnlyViewing = state_.AppSettings.AllowOnlyViewing;
  in.FileTransferState = state_.FileTransferState;
  in.VoiceWindowVisible = message.VoiceWindowVisible;
  in.SenderDemonstrationMode = message.SenderDemonstrationMode;
  const remote::PeerDecision d = remote::ClassifyPeerMessage(in);
  if (IsWindowAction(d.Action)) return d;
  session_.Handle(message.Peer, d);
  return std::nullopt;
}

void TransferController::TimerFired(TransferTimer timer) {
  switch (timer) {
    case TransferTimer::SelectDirsAndFiles:
      SelectDirsAndFiles();
      return;
    case TransferTimer::SelectDirectory:
      SelectDirectory();
      return;
    case TransferTimer::StartFileTransfer:
      StartFileTransfer();
      return;
    case TransferTimer::TransferFormShow:
      TransferFormShow();
      return;
  }
}

void TransferController::SelectDirsAndFiles() {
  const QString current = currentPartner_();
  if (state_.IsStopping || current.isEmpty()) return;
  // Files asked for with "GETFILE" go back to the partner that asked.
  const QString partner = session_.Machine().TakeFileRequester(current);
  const bool accepted = windows_.ChooseItems();
  if (state_.IsStopping || !accepted) return;
  session_.Run(session_.Machine().FilesChosen(partner));
}

void TransferController::SelectDirectory() {
  if (state_.IsStopping || askingFolder_) return;
  askingFolder_ = true;
  struct Asked {
    bool& flag;
    ~Asked() { flag = false; }
  } asked{askingFolder_};
  // The answer goes to the partner that asked with "SELECTDIR".
  const QString partner = session_.Machine().TakeFolderRequester(currentPartner_());
  const QString folder = windows_.ChooseDestination();
  if (state_.IsStopping || folder.isEmpty()) return;
  session_.Run(session_.Machine().DestinationChosen(folder, partner));
}

void TransferController::StartFileTransfer() {
  const QStringList items = windows_.ChosenItems();
  if (state_.IsStopping || items.isEmpty()) return;
  session_.StartBatch(items);
}

void TransferController::TransferFormShow() {
  if (state_.IsStopping) return;
  // Receiving: modal on the viewer, beside everything else on a host.
  if (!windows_.ProgressVisible() && state_.FileTransferState != TFileTransferState::Idle)
    windows_.ShowProgress(state_.IsViewerRole);
}

}  // namespace corvane::transfer
