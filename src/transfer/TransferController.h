#pragma once

// The main window's part in the file transfer, without the window: which
// of a partner's data-channel messages the transfer session takes, and
// what the four transfer timers do when they fire. The window calls these,
// carries out the decisions that are not the transfer's, and answers the
// user's questions through ITransferWindows. Main thread only.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/AppState.h"
#include "remote/CommandDispatcher.h"
#include "transfer/TransferMachine.h"

namespace corvane::transfer {

class TransferSession;

// The window's transfer dialogs. Each call may run a nested event loop, in
// which anything else, the stop included, may happen.
class ITransferWindows {
 public:
  virtual ~ITransferWindows() = default;
  // The choose window; true when its user accepted it.
  virtual bool ChooseItems() = 0;
  // The files and folders the choose window holds.
  virtual QStringList ChosenItems() const = 0;
  // The destination folder question; empty when the user cancelled.
  virtual QString ChooseDestination() = 0;
  virtual bool ProgressVisible() const = 0;
  virtual void ShowProgress(bool modal) = 0;
};

// One data-channel message and what the dispatcher needs to know of its
// sender's session and of the window.
struct IncomingMessage {
  QString Peer;
  QByteArray Bytes;
  bool Binary = false;
  bool ServesSenderAsHost = true;
  bool SenderDemonstrationMode = false;
  bool VoiceWindowVisible = false;
};

// The dispatcher's actions that the window carries out itself; every
// other one, an ignored message included, goes to the transfer session.
bool IsWindowAction(remote::PeerAction action);

class TransferController {
 public:
  // The partner the window currently views or serves.
  using CurrentPartnerFn = std::function<QString()>;

  TransferController(const AppState& state, TransferSession& session,
                     std::unique_ptr<ITransferWindows> windows, CurrentPartnerFn currentPartner);
  ~TransferController();
  TransferController(const TransferController&) = delete;
  TransferController& operator=(const TransferController&) = delete;

  // Classifies one message. The session takes what is its own (a message
  // held while a digest runs, another partner's data, every transfer
  // command); the window's decisions come back to be carried out.
  std::optional<remote::PeerDecision> Dispatch(const IncomingMessage& message);

  // One of the session's timers fired (or the window runs its handler
  // directly, as "Send File..." does).
  void TimerFired(TransferTimer timer);

 private:
  void SelectDirsAndFiles();
  void SelectDirectory();
  void StartFileTransfer();
  void TransferFormShow();

  const AppState& state_;
  TransferSession& session_;
  std::unique_ptr<ITransferWindows> windowsOwner_;
  ITransferWindows& windows_;
  CurrentPartnerFn currentPartner_;
  bool askingFolder_ = false;  // the folder question's nested loop is running
};

}  // namespace corvane::transfer
