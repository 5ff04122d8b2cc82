#pragma once

// The file transfer protocol as a state machine with no I/O. It is fed the
// partner's messages (as the dispatcher classified them), the local user's
// choices, the results of the file work it asked for and a tick once a
// second, and answers each with the effects to carry out in order: what to
// send, what to write or delete, what to show. TransferSession carries them
// out; the main window only wires it to the peers and windows.
//
// One file is in flight in the whole application at a time. The state
// (Idle, Sending, Receiving) is the application-wide value in AppState, so
// every other feature reads it from there.

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

#include "core/AppState.h"
#include "core/Clock.h"
#include "remote/CommandDispatcher.h"
#include "transfer/TransferWindow.h"

namespace corvane::transfer {

enum class TransferTimer { SelectDirsAndFiles, SelectDirectory, StartFileTransfer, TransferFormShow };

struct TransferEffect {
  enum class Kind {
    Send,           // Text to Peer as a text message
    SendChunk,      // Count bytes of the open file from Offset, as one binary message to Peer
    SendMarker,     // Data (a four-byte marker) as a binary message to Peer
    PrepareFile,    // sender: open Path and take its digest; answer FileReady or FileFailed
    CloseFile,      // close the open file, if there is one
    CreateFile,     // receiver: a temporary file for Name below Root (Flag: Root may be created);
                    // with ResumeKey, the partial file an earlier transfer of the same file left,
                    // answered with Resumed
    WriteData,      // append Data to the temporary file
    VerifyFile,     // flush and close the temporary file, then digest it; answer DigestReady
    CommitFile,     // rename the temporary file over its final name
    DiscardFile,    // delete the temporary file, if there is one
    KeepPartial,    // close the temporary file and leave it for a resumed transfer (ResumeKey set)
    MakeFolder,     // Name below Root with its missing parents (Flag: Root may be created)
    StartTimer,     // Timer
    ProgressLabel,  // Text (English pattern, "%s" = Arg) on the progress window; Abort enabled
    ShowProgress,   // show the progress window (the sender's, modal)
    Progress,       // Done of Size bytes, Percent (0..100)
    CloseProgress,  // close the progress window if it is shown
    Message,        // non-blocking message: Text (English pattern, "%s" = Arg), then on a line of its
                    // own Detail, as is or put into DetailText (English pattern, "%s" = Detail)
    EndSessions,    // a time-out: every session ends
    Log,            // Text, for the log only
  };
  Kind What = Kind::Log;
  QString Peer;
  QString Text;
  QString Arg;
  QString Detail;
  QString DetailText;
  QByteArray Data;
  QString Root;
  QString Name;
  qint64 Offset = 0;
  qint64 Count = 0;
  qint64 Done = 0;
  qint64 Size = 0;
  int Percent = 0;
  TransferTimer Timer = TransferTimer::TransferFormShow;
  bool Flag = false;
  QString ResumeKey;
};

using TransferEffects = std::vector<TransferEffect>;

// What the machine reads of the rest of the application at each event.
struct TransferContext {
  bool IsViewerRole = false;
  QString CurrentViewingPeerID;
  TimePoint Now{};
  // Whether the partner announced the windowed transfer (and this side has
  // it switched on); unset: no partner has.
  std::function<bool(const QString& peer)> PartnerWindowed = {};
  // Bytes that still wait in this side's channel to the partner.
  std::function<qint64(const QString& peer)> BufferedAmount = {};

  bool Windowed(const QString& peer) const { return PartnerWindowed && PartnerWindowed(peer); }
  qint64 Buffered(const QString& peer) const { return BufferedAmount ? BufferedAmount(peer) : 0; }
};

// One file or folder of a batch, with the folder its relative name starts
// below (ending in "/").
struct BatchEntry {
  QString Parent;
  QString Path;
};

// The files of a batch in sending order, and the folders announced after
// them (each selected folder, then every folder below it).
struct BatchPlan {
  std::vector<BatchEntry> Files;
  std::vector<BatchEntry> Folders;
  // Symbolic links found in the chosen folders: never sent, but the sender
  // is told which.
  std::vector<BatchEntry> LeftOutLinks;
};

// The application-wide transfer record.
struct TransferRecord {
  bool AbortRequested = false;
  bool TransferCorrupted = false;
  QString TransferFilePath;
  qint64 TransferSize = 0;
  qint64 TransferredBytes = 0;
  QString HeaderDigest;
  bool StreamOpen = false;  // TransferStream
  TimePoint LastTransferActivity{};  // epoch: not supervised
  int TransferTimeout = 30;
  QString DestinationFolder;
  QString DefaultReceiveFolder;
  QString FolderQuestionPartner;
  QString AcceptedSender;
  // The partner of the file in flight: replies and data count only from it.
  QString TransferPeer;
  // Why that partner is about to abandon the file, when it said so.
  QString PartnerReason;
};

class TransferMachine {
 public:
  explicit TransferMachine(TFileTransferState& state) : state_(state) {}

  const TransferRecord& Record() const { return r_; }
  TFileTransferState State() const { return state_; }
  void SetDefaultReceiveFolder(const QString& folder) { r_.DefaultReceiveFolder = folder; }
  // A batch runs on this side (from its start to its "OPENDOCSDIR").
  bool BatchRunning() const { return batch_.Running; }

  // While receiving, a message from another partner than the file's sender
  // is not file data, and while sending, only that partner's replies count.
  bool IgnoresMessageFrom(const QString& from) const;

  // A message the dispatcher classified as a file transfer message.
  // Anything else gives no effects.
  TransferEffects OnPeerDecision(const QString& from, const remote::PeerDecision& d, const TransferContext& c);

  // The local user, through the windows.
  // The partner the files chosen now go to: the one that asked with
  // "GETFILE", otherwise the current partner.
  QString TakeFileRequester(const QString& currentPeer);
  TransferEffects FilesChosen(const QString& partner);
  // The partner whose folder question is being answered.
  QString TakeFolderRequester(const QString& currentPeer);
  TransferEffects DestinationChosen(const QString& folder, const QString& partner);
  TransferEffects StartBatch(BatchPlan plan, const TransferContext& c);
  // Abort button, or the progress window's close box.
  void AbortPressed() { r_.AbortRequested = true; }

  // Results of the work asked for.
  TransferEffects FileReady(qint64 size, const QString& digest, const TransferContext& c);
  TransferEffects FileFailed(const QString& error, bool vanished, const TransferContext& c);
  TransferEffects DigestReady(const QString& digest, const TransferContext& c);
  // A file operation failed (CreateFile, WriteData, VerifyFile, CommitFile,
  // SendChunk or MakeFolder); the effects after it were not carried out.
  TransferEffects LocalFailure(const QString& error, const TransferContext& c);

  // The channel to `peer` has drained to its low level: a windowed file
  // may go on.
  TransferEffects BufferLow(const QString& peer, const TransferContext& c);
  // The windowed receiver's file is open and holds `held` bytes already.
  TransferEffects Resumed(qint64 held);
  // The file in flight runs windowed.
  bool Windowed() const { return windowed_; }

  // Once a second: the time-out supervision.
  TransferEffects Tick(const TransferContext& c);
  // The session with `peer` ended: a file to or from it, and a batch for
  // it, stop at once; nothing waits for it any more.
  TransferEffects PartnerLeft(const QString& peer, const TransferContext& c);
  // The digest of the next file to send is awaited.
  bool PreparingFile() const { return step_ == Step::Preparing && batch_.Running; }

 private:
  enum class Step { None, Preparing, Reading, Creating, Writing, Verifying, Committing, Folder };

  TransferEffects OnHeader(const QString& from, const QString& text, const TransferContext& c);
  TransferEffects OnData(const QString& from, const QByteArray& bytes, const TransferContext& c);
  TransferEffects OnSenderReply(const QString& from, const QString& text, const TransferContext& c);
  TransferEffects OnDirectory(const QString& from, const QString& name);
  TransferEffects Refuse(const QString& from, const QString& why);
  void Finish(TransferEffects& out);  // DoOnFileTransferFinish
  void EndReceiving(TransferEffects& out, const QString& reply, const QString& reason = {});
  // "The remote side stopped…", with the partner's reason when it gave one.
  TransferEffect StoppedByPartner();
  void ClearAcceptedSender(const QString& ifFrom);
  QString ReceiveRoot() const;
  TransferEffects NextFile(const TransferContext& c);
  // The end of one file of the batch: the next one, or the end of the batch.
  TransferEffects FileDone(const TransferContext& c);
  TransferEffects EndBatch(bool stopped);
  // The windowed exchange (TransferMachine_Window.cpp).
  TransferEffects OnAck(const QString& from, const QString& text, const TransferContext& c);
  TransferEffects Pump(const TransferContext& c);
  TransferEffects AbortSending(const QString& why, const TransferContext& c);
  void ReceivedWindowed(TransferEffects& out, qint64 count);

  TFileTransferState& state_;
  TransferRecord r_;
  Step step_ = Step::None;
  QString fileRequester_;
  QString folderRequester_;
  QString batchPartner_;  // the partner that answered "DIRSELECTED"
  // The file in flight runs windowed: the sender learns it from the
  // receiver's first answer, the receiver from the partner's announcement.
  bool windowed_ = false;
  bool endSent_ = false;
  WindowSender wsend_;
  WindowReceiver wrecv_;
  struct {
    bool Running = false;
    BatchPlan Plan;
    std::size_t Next = 0;
    QString Partner;
  } batch_;
};

}  // namespace corvane::transfer
