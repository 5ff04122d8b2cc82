#include "transfer/TransferMachine.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/Rounding.h"
#include "transfer/TransferProtocol.h"

namespace corvane::transfer {

namespace {

using Kind = TransferEffect::Kind;

TransferEffect Make(Kind k) {
  TransferEffect e;
  e.What = k;
  return e;
}
TransferEffect SendTo(const QString& peer, const QString& text) {
  TransferEffect e = Make(Kind::Send);
  e.Peer = peer;
  e.Text = text;
  return e;
}
TransferEffect MarkerTo(const QString& peer, const QByteArray& marker) {
  TransferEffect e = Make(Kind::SendMarker);
  e.Peer = peer;
  e.Data = marker;
  return e;
}
TransferEffect Note(const QString& text) {
  TransferEffect e = Make(Kind::Log);
  e.Text = text;
  return e;
}
TransferEffect Message(const char* pattern, const QString& arg, const QString& detail = {}) {
  TransferEffect e = Make(Kind::Message);
  e.Text = QString::fromLatin1(pattern);
  e.Arg = arg;
  e.Detail = detail;
  return e;
}
TransferEffect Timer(TransferTimer t) {
  TransferEffect e = Make(Kind::StartTimer);
  e.Timer = t;
  return e;
}
TransferEffect Label(const char* text, const QString& arg) {
  TransferEffect e = Make(Kind::ProgressLabel);
  e.Text = QString::fromLatin1(text);
  e.Arg = arg;
  return e;
}
TransferEffect ProgressOf(qint64 done, qint64 size) {
  TransferEffect e = Make(Kind::Progress);
  e.Done = done;
  e.Size = size;
  e.Percent = size > 0 ? std::clamp(RoundHalfEven(double(done) * 100.0 / double(size)), 0, 100) : 0;
  return e;
}
TransferEffect AtRoot(Kind k, const QString& root, const QString& name, bool mayCreateRoot) {
  TransferEffect e = Make(k);
  e.Root = root;
  e.Name = name;
  e.Flag = mayCreateRoot;
  return e;
}

constexpr const char* kCorrupted = "Transfer of file %s is corrupted. Please try again later.";
constexpr const char* kUnable = "Unable to transfer the file %s.";
constexpr const char* kStoppedByPartner = "The remote side stopped the transfer of the file %s.";
constexpr const char* kPartnerReason = "Reason given by the remote side: %s";
constexpr const char* kLinksLeftOut = "Symbolic links are not sent. These were left out:";
// More would make the message taller than the screen.
constexpr std::size_t kLinksListed = 20;
constexpr const char* kPartnerLeft = "The transfer of the file %s stopped: the partner left the session.";

void Append(TransferEffects& out, TransferEffects more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

bool TransferMachine::IgnoresMessageFrom(const QString& from) const {
  return state_ == TFileTransferState::Receiving && from != r_.TransferPeer;
}

TransferEffects TransferMachine::OnPeerDecision(const QString& from, const remote::PeerDecision& d,
                                                const TransferContext& c) {
  using remote::PeerAction;
  switch (d.Action) {
    case PeerAction::EndFileAcceptance:
      if (!r_.AcceptedSender.isEmpty() && from == r_.AcceptedSender) {
        r_.AcceptedSender.clear();
        return {Note(QStringLiteral("files from %1 all received").arg(from))};
      }
      return {};
    case PeerAction::SelectDirectory:
      if (state_ != TFileTransferState::Idle) return {};
      folderRequester_ = from;
      return {Timer(TransferTimer::SelectDirectory)};
    case PeerAction::GetFile:
      if (state_ != TFileTransferState::Idle) return {};
      fileRequester_ = from;
      return {Timer(TransferTimer::SelectDirsAndFiles)};
    case PeerAction::DirSelected:
      if (state_ != TFileTransferState::Idle || r_.FolderQuestionPartner.isEmpty() ||
          from != r_.FolderQuestionPartner)
        return {Note(QStringLiteral("DIRSELECTED from %1 was not asked for").arg(from))};
      r_.FolderQuestionPartner.clear();
      batchPartner_ = from;
      return {Timer(TransferTimer::StartFileTransfer)};
    case PeerAction::Directory:
      return OnDirectory(from, d.Text);
    case PeerAction::FileHeader:
      return OnHeader(from, d.Text, c);
    case PeerAction::FileSenderReply:
      return OnSenderReply(from, d.Text, c);
    case PeerAction::FileData:
      return OnData(from, d.Data, c);
    case PeerAction::FileAbortReason:
      // Counts for the file in flight only; its abort follows.
      if (state_ != TFileTransferState::Idle && from == r_.TransferPeer)
        r_.PartnerReason = d.Text.simplified().left(300);
      return {};
    default:
      return {};
  }
}

QString TransferMachine::TakeFileRequester(const QString& currentPeer) {
  const QString partner = fileRequester_.isEmpty() ? currentPeer : fileRequester_;
  fileRequester_.clear();
  return partner;
}

QString TransferMachine::TakeFolderRequester(const QString& currentPeer) {
  const QString partner = folderRequester_.isEmpty() ? currentPeer : folderRequester_;
  folderRequester_.clear();
  return partner;
}

TransferEffects TransferMachine::FilesChosen(const QString& partner) {
  r_.FolderQuestionPartner = partner;
  if (state_ != TFileTransferState::Idle || partner.isEmpty()) return {};
  return {SendTo(partner, QStringLiteral("SELECTDIR"))};
}

TransferEffects TransferMachine::DestinationChosen(const QString& folder, const QString& partner) {
  r_.DestinationFolder = folder;
  r_.AcceptedSender = partner;
  if (state_ != TFileTransferState::Idle || partner.isEmpty()) return {};
  return {SendTo(partner, QStringLiteral("DIRSELECTED"))};
}

QString TransferMachine::ReceiveRoot() const {
  return r_.DestinationFolder.isEmpty() ? r_.DefaultReceiveFolder : r_.DestinationFolder;
}

void TransferMachine::ClearAcceptedSender(const QString& ifFrom) {
  if (ifFrom == r_.AcceptedSender) r_.AcceptedSender.clear();
}

void TransferMachine::Finish(TransferEffects& out) {
  state_ = TFileTransferState::Idle;
  if (r_.StreamOpen) out.push_back(Make(Kind::CloseFile));
  r_.StreamOpen = false;
  out.push_back(Make(Kind::CloseProgress));
}

void TransferMachine::EndReceiving(TransferEffects& out, const QString& reply, const QString& reason) {
  Finish(out);
  out.push_back(Make(Kind::DiscardFile));
  if (!reason.isEmpty()) out.push_back(SendTo(r_.TransferPeer, FormatAbortReason(reason)));
  if (!reply.isEmpty()) out.push_back(SendTo(r_.TransferPeer, reply));
  ClearAcceptedSender(r_.TransferPeer);
}

TransferEffect TransferMachine::StoppedByPartner() {
  TransferEffect e = Message(kStoppedByPartner, r_.TransferFilePath, std::exchange(r_.PartnerReason, {}));
  if (!e.Detail.isEmpty()) e.DetailText = QString::fromLatin1(kPartnerReason);
  return e;
}

TransferEffects TransferMachine::Refuse(const QString& from, const QString& why) {
  // The sender's batch ends at once instead of waiting for its time-out,
  // and its user learns why.
  ClearAcceptedSender(from);
  return {Note(QStringLiteral("header from %1 refused: %2").arg(from, why)), SendTo(from, FormatAbortReason(why)),
          SendTo(from, QStringLiteral("ABORT"))};
}

TransferEffects TransferMachine::OnHeader(const QString& from, const QString& text, const TransferContext& c) {
  if (state_ != TFileTransferState::Idle) return {};
  // One file at a time: between two files of its own batch this side is
  // idle, but taking a file then would leave the batch waiting for ever.
  if (batch_.Running) return Refuse(from, QStringLiteral("this side is sending files of its own"));
  const std::optional<FileHeader> h = ParseFileHeader(text);
  if (!h) return Refuse(from, QStringLiteral("the size is not a decimal number"));
  const bool printer = h->Name == kPrinterFileName;
  if (from != r_.AcceptedSender && !(printer && from == c.CurrentViewingPeerID))
    return Refuse(from, QStringLiteral("no folder was chosen for this partner"));
  if (CheckReceivedName(h->Name) != NameVerdict::Ok)
    return Refuse(from, QStringLiteral("unsafe name \"%1\"").arg(h->Name));
  // The printer's file, and any later one without a new folder question, go
  // to the default folder.
  if (printer) r_.DestinationFolder.clear();
  const QString root = ReceiveRoot();
  if (root.isEmpty()) return Refuse(from, QStringLiteral("no folder to receive into"));

  state_ = TFileTransferState::Receiving;
  r_.AbortRequested = false;
  r_.TransferCorrupted = false;
  r_.TransferTimeout = kHeaderTimeoutSeconds;
  r_.TransferSize = h->Size;
  r_.HeaderDigest = h->Digest;
  const QString name = NormalizeReceivedName(h->Name);
  r_.TransferFilePath = root + QLatin1Char('/') + name;
  r_.TransferredBytes = 0;
  r_.TransferPeer = from;
  r_.PartnerReason.clear();
  r_.StreamOpen = true;
  r_.LastTransferActivity = c.Now;
  step_ = Step::Creating;
  // A partner that announced the windowed exchange hears how much this side
  // holds instead of the first "D"; any other partner gets the "D".
  windowed_ = c.Windowed(from);
  wrecv_ = WindowReceiver(0);
  TransferEffect create = AtRoot(Kind::CreateFile, root, name, r_.DestinationFolder.isEmpty());
  TransferEffects out{Note(QStringLiteral("receiving %1 (%2 bytes) from %3%4")
                               .arg(name)
                               .arg(h->Size)
                               .arg(from, windowed_ ? QStringLiteral(", windowed") : QString()))};
  if (windowed_) {
    // The answer follows once the file is open (Resumed), with what it
    // already holds.
    create.ResumeKey = ResumeKey(name, h->Size, h->Digest);
    create.Size = h->Size;
    out.push_back(Label("Receiving file:", LastComponent(name)));
    out.push_back(ProgressOf(0, h->Size));
    out.push_back(std::move(create));
  } else {
    out.push_back(std::move(create));
    out.push_back(SendTo(from, QStringLiteral("D")));
    out.push_back(Label("Receiving file:", LastComponent(name)));
    out.push_back(ProgressOf(0, h->Size));
  }
  out.push_back(Timer(TransferTimer::TransferFormShow));
  return out;
}

TransferEffects TransferMachine::OnData(const QString& from, const QByteArray& bytes, const TransferContext& c) {
  if (state_ != TFileTransferState::Receiving || from != r_.TransferPeer || step_ == Step::Verifying) return {};
  TransferEffects out;
  if (r_.AbortRequested) {
    out.push_back(Note(QStringLiteral("receiving %1 aborted here").arg(r_.TransferFilePath)));
    EndReceiving(out, QStringLiteral("ABORT"));
    return out;
  }
  if (bytes == AbortMarker()) {
    r_.AbortRequested = true;
    out.push_back(Note(QStringLiteral("receiving %1 aborted by the sender").arg(r_.TransferFilePath)));
    EndReceiving(out, {});
    out.push_back(StoppedByPartner());
    return out;
  }
  if (bytes == EndOfFileMarker()) {
    r_.StreamOpen = false;
    r_.LastTransferActivity = TimePoint{};
    step_ = Step::Verifying;
    return {Note(QStringLiteral("all of %1 received (%2 bytes), verifying")
                     .arg(r_.TransferFilePath)
                     .arg(r_.TransferredBytes)),
            Make(Kind::VerifyFile)};
  }
  r_.TransferredBytes += bytes.size();
  if (r_.TransferSize > 0) out.push_back(ProgressOf(r_.TransferredBytes, r_.TransferSize));
  TransferEffect write = Make(Kind::WriteData);
  write.Data = bytes;
  out.push_back(std::move(write));
  r_.LastTransferActivity = c.Now;
  step_ = Step::Writing;
  if (windowed_)
    ReceivedWindowed(out, bytes.size());
  else
    out.push_back(SendTo(from, QStringLiteral("D")));
  return out;
}

TransferEffects TransferMachine::DigestReady(const QString& digest, const TransferContext& c) {
  if (state_ != TFileTransferState::Receiving || step_ != Step::Verifying) return {};
  const QString peer = r_.TransferPeer;
  if (digest != r_.HeaderDigest) {
    step_ = Step::None;
    state_ = TFileTransferState::Idle;
    r_.TransferCorrupted = true;
    ClearAcceptedSender(peer);
    TransferEffects out{Note(QStringLiteral("%1 is corrupted: digest %2, announced %3")
                                 .arg(r_.TransferFilePath, digest, r_.HeaderDigest)),
                        SendTo(peer, QStringLiteral("CORRUPTED")), Make(Kind::DiscardFile),
                        Make(Kind::CloseProgress)};
    if (c.IsViewerRole) out.push_back(Message(kCorrupted, r_.TransferFilePath));
    return out;
  }
  // Renamed over its final name before the partner hears "COMPLETE": a
  // failing rename still ends as an abort on both sides.
  step_ = Step::Committing;
  state_ = TFileTransferState::Idle;
  return {Make(Kind::CommitFile),
          Note(QStringLiteral("received %1 (%2 bytes), digest matches")
                   .arg(r_.TransferFilePath)
                   .arg(r_.TransferredBytes)),
          SendTo(peer, QStringLiteral("COMPLETE")), Make(Kind::CloseProgress)};
}

TransferEffects TransferMachine::OnDirectory(const QString& from, const QString& name) {
  if (state_ != TFileTransferState::Idle) return {};
  if (from != r_.AcceptedSender)
    return {Note(QStringLiteral("folder entry from %1 ignored: not the accepted sender").arg(from))};
  if (CheckReceivedName(name) != NameVerdict::Ok)
    return {Note(QStringLiteral("folder entry \"%1\" ignored: unsafe name").arg(name.toHtmlEscaped()))};
  const QString root = ReceiveRoot();
  if (root.isEmpty()) return {};
  step_ = Step::Folder;
  return {AtRoot(Kind::MakeFolder, root, NormalizeReceivedName(name), r_.DestinationFolder.isEmpty())};
}

TransferEffects TransferMachine::StartBatch(BatchPlan plan, const TransferContext& c) {
  if (batch_.Running || state_ != TFileTransferState::Idle) return {};
  r_.AbortRequested = false;
  r_.TransferCorrupted = false;
  r_.FolderQuestionPartner.clear();
  batch_.Running = true;
  batch_.Plan = std::move(plan);
  batch_.Next = 0;
  batch_.Partner = batchPartner_.isEmpty() ? c.CurrentViewingPeerID : batchPartner_;
  batchPartner_.clear();
  TransferEffects out{Note(QStringLiteral("batch of %1 files and %2 folders to %3")
                               .arg(batch_.Plan.Files.size())
                               .arg(batch_.Plan.Folders.size())
                               .arg(batch_.Partner))};
  if (!batch_.Plan.LeftOutLinks.empty()) {
    QStringList names;
    for (const BatchEntry& link : batch_.Plan.LeftOutLinks) {
      if (names.size() == qsizetype(kLinksListed)) {
        names << QStringLiteral("\u2026");
        break;
      }
      const QString name = RelativeName(link.Parent, link.Path);
      names << (name.isEmpty() ? link.Path : name);
    }
    out.push_back(Note(QStringLiteral("%1 symbolic links left out").arg(batch_.Plan.LeftOutLinks.size())));
    out.push_back(Message(kLinksLeftOut, {}, names.join(QLatin1Char('\n'))));
  }
  Append(out, NextFile(c));
  return out;
}

TransferEffects TransferMachine::NextFile(const TransferContext&) {
  if (batch_.Next >= batch_.Plan.Files.size()) return EndBatch(false);
  const BatchEntry& file = batch_.Plan.Files[batch_.Next];
  r_.TransferFilePath = file.Path;
  r_.TransferredBytes = 0;
  step_ = Step::Preparing;
  TransferEffect prepare = Make(Kind::PrepareFile);
  prepare.Name = file.Path;
  return {Label("Sending file %s", LastComponent(file.Path)), ProgressOf(0, 0), Make(Kind::ShowProgress),
          std::move(prepare)};
}

TransferEffects TransferMachine::FileReady(qint64 size, const QString& digest, const TransferContext& c) {
  if (step_ != Step::Preparing || !batch_.Running) return {};
  step_ = Step::None;
  r_.StreamOpen = true;
  r_.TransferSize = size;
  r_.TransferTimeout = kHeaderTimeoutSeconds;
  r_.LastTransferActivity = c.Now;
  const BatchEntry& file = batch_.Plan.Files[batch_.Next];
  const QString name = RelativeName(file.Parent, file.Path);
  if (r_.AbortRequested || name.isEmpty()) {
    // Aborted while the digest ran, or nothing to call it: nothing was sent.
    TransferEffects out;
    Finish(out);
    Append(out, FileDone(c));
    return out;
  }
  state_ = TFileTransferState::Sending;
  r_.TransferPeer = batch_.Partner;
  r_.PartnerReason.clear();
  // Windowed only when the receiver answers the header so.
  windowed_ = false;
  endSent_ = false;
  wsend_ = WindowSender(size);
  return {Note(QStringLiteral("sending %1 (%2 bytes) as %3 to %4")
                   .arg(file.Path)
                   .arg(size)
                   .arg(name, batch_.Partner)),
          SendTo(batch_.Partner, FormatFileHeader(size, digest, name)), ProgressOf(0, size)};
}

TransferEffects TransferMachine::FileFailed(const QString& error, bool vanished, const TransferContext& c) {
  if (step_ != Step::Preparing || !batch_.Running) return {};
  step_ = Step::None;
  TransferEffects out{Make(Kind::CloseProgress)};
  if (vanished) {
    out.push_back(Note(QStringLiteral("%1 no longer exists, skipped").arg(r_.TransferFilePath)));
    ++batch_.Next;
    Append(out, NextFile(c));
    return out;
  }
  r_.AbortRequested = true;
  out.push_back(Note(QStringLiteral("cannot read %1: %2").arg(r_.TransferFilePath, error)));
  out.push_back(Message(kUnable, r_.TransferFilePath, error));
  Append(out, FileDone(c));
  return out;
}

TransferEffects TransferMachine::OnSenderReply(const QString& from, const QString& text, const TransferContext& c) {
  if (state_ != TFileTransferState::Sending) return {};
  if (from != r_.TransferPeer) return {Note(QStringLiteral("\"%1\" from %2 ignored: not this file's partner").arg(text, from))};
  if (LooksLikeAck(text)) return OnAck(from, text, c);
  TransferEffects out;
  if (text == QLatin1String("D")) {
    // A windowed receiver never asks chunk by chunk.
    if (windowed_) return {Note(QStringLiteral("\"D\" from %1 ignored: the file runs windowed").arg(from))};
    r_.LastTransferActivity = c.Now;
    if (r_.AbortRequested) {
      out.push_back(Note(QStringLiteral("sending %1 aborted here").arg(r_.TransferFilePath)));
      Finish(out);
      out.push_back(MarkerTo(from, AbortMarker()));
      Append(out, FileDone(c));
      return out;
    }
    if (r_.TransferredBytes >= r_.TransferSize) {
      if (r_.StreamOpen) out.push_back(Make(Kind::CloseFile));
      r_.StreamOpen = false;
      out.push_back(MarkerTo(from, EndOfFileMarker()));
      out.push_back(Note(QStringLiteral("all of %1 sent, waiting for the verdict").arg(r_.TransferFilePath)));
      r_.TransferTimeout = kVerdictTimeoutSeconds;
    } else {
      TransferEffect chunk = Make(Kind::SendChunk);
      chunk.Peer = from;
      chunk.Offset = r_.TransferredBytes;
      chunk.Count = std::min(kChunkSize, r_.TransferSize - r_.TransferredBytes);
      r_.TransferredBytes += chunk.Count;
      step_ = Step::Reading;
      out.push_back(std::move(chunk));
    }
    if (r_.TransferSize > 0) out.push_back(ProgressOf(r_.TransferredBytes, r_.TransferSize));
    return out;
  }
  if (text == QLatin1String("COMPLETE") || text == QLatin1String("CORRUPTED")) {
    const bool ok = text == QLatin1String("COMPLETE");
    if (!ok) r_.TransferCorrupted = true;
    out.push_back(Note(QStringLiteral("%1 %2").arg(r_.TransferFilePath, ok ? "COMPLETE" : "CORRUPTED")));
    Finish(out);
    Append(out, FileDone(c));
    return out;
  }
  if (text == QLatin1String("ABORT")) {
    r_.AbortRequested = true;
    out.push_back(Note(QStringLiteral("%1 aborted by the receiver%2")
                           .arg(r_.TransferFilePath,
                                r_.PartnerReason.isEmpty() ? QString() : QStringLiteral(": ") + r_.PartnerReason)));
    Finish(out);
    out.push_back(StoppedByPartner());
    Append(out, FileDone(c));
  }
  return out;
}

TransferEffects TransferMachine::FileDone(const TransferContext& c) {
  if (!batch_.Running) return {};
  if (r_.AbortRequested) return EndBatch(true);
  if (r_.TransferCorrupted) {
    TransferEffects out{Message(kCorrupted, r_.TransferFilePath)};
    Append(out, EndBatch(true));
    return out;
  }
  ++batch_.Next;
  return NextFile(c);
}

TransferEffects TransferMachine::EndBatch(bool stopped) {
  TransferEffects out;
  const QString partner = batch_.Partner;
  if (!stopped) {
    for (const BatchEntry& folder : batch_.Plan.Folders) {
      const QString name = RelativeName(folder.Parent, folder.Path);
      if (!name.isEmpty()) out.push_back(SendTo(partner, QStringLiteral("DIRECTORY") + name));
    }
  }
  if (!r_.AbortRequested && !r_.TransferCorrupted) out.push_back(SendTo(partner, QStringLiteral("OPENDOCSDIR")));
  out.push_back(Note(QStringLiteral("batch to %1 %2").arg(partner, stopped ? "stopped" : "done")));
  r_.AbortRequested = false;
  r_.TransferCorrupted = false;
  batch_.Running = false;
  batch_.Plan = {};
  batch_.Next = 0;
  return out;
}

TransferEffects TransferMachine::LocalFailure(const QString& error, const TransferContext& c) {
  const Step step = std::exchange(step_, Step::None);
  TransferEffects out{Note(QStringLiteral("file error: %1").arg(error))};
  switch (step) {
    case Step::Creating:
    case Step::Writing:
    case Step::Verifying:
      if (state_ != TFileTransferState::Receiving) break;
      r_.AbortRequested = true;
      EndReceiving(out, QStringLiteral("ABORT"), error);
      out.push_back(Message(kUnable, r_.TransferFilePath, error));
      break;
    case Step::Committing:
      out.push_back(Make(Kind::DiscardFile));
      out.push_back(SendTo(r_.TransferPeer, FormatAbortReason(error)));
      out.push_back(SendTo(r_.TransferPeer, QStringLiteral("ABORT")));
      out.push_back(Make(Kind::CloseProgress));
      ClearAcceptedSender(r_.TransferPeer);
      out.push_back(Message(kUnable, r_.TransferFilePath, error));
      break;
    case Step::Reading:
      if (state_ != TFileTransferState::Sending) break;
      r_.AbortRequested = true;
      Finish(out);
      // The receiver deletes what it has and hears no more of this file. The
      // reason goes first, as text, which a receiver does not take for data.
      out.push_back(SendTo(r_.TransferPeer, FormatAbortReason(error)));
      out.push_back(MarkerTo(r_.TransferPeer, AbortMarker()));
      out.push_back(Message(kUnable, r_.TransferFilePath, error));
      Append(out, FileDone(c));
      break;
    case Step::Preparing:
    case Step::Folder:
    case Step::None:
      break;
  }
  return out;
}

TransferEffects TransferMachine::Tick(const TransferContext& c) {
  if (state_ == TFileTransferState::Idle || r_.LastTransferActivity == TimePoint{}) return {};
  const int limit = r_.TransferTimeout + (c.IsViewerRole ? kViewerTimeoutExtraSeconds : 0);
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(c.Now - r_.LastTransferActivity).count();
  // A drained channel whose signal was missed, or an abort asked meanwhile,
  // still moves a windowed file on.
  if (idle <= limit) return state_ == TFileTransferState::Sending && windowed_ ? Pump(c) : TransferEffects{};
  r_.AbortRequested = true;
  const bool wasReceiving = state_ == TFileTransferState::Receiving;
  TransferEffects out{Note(QStringLiteral("%1: no progress for %2 s").arg(r_.TransferFilePath).arg(idle))};
  step_ = Step::None;
  Finish(out);
  if (wasReceiving) {
    out.push_back(Make(windowed_ ? Kind::KeepPartial : Kind::DiscardFile));
    r_.AcceptedSender.clear();
  }
  out.push_back(Make(Kind::EndSessions));
  if (c.IsViewerRole) out.push_back(Message(kUnable, r_.TransferFilePath));
  if (!wasReceiving) Append(out, FileDone(c));
  return out;
}

TransferEffects TransferMachine::PartnerLeft(const QString& peer, const TransferContext&) {
  ClearAcceptedSender(peer);
  if (r_.FolderQuestionPartner == peer) r_.FolderQuestionPartner.clear();
  if (fileRequester_ == peer) fileRequester_.clear();
  if (folderRequester_ == peer) folderRequester_.clear();
  if (batchPartner_ == peer) batchPartner_.clear();
  const bool inFlight = state_ != TFileTransferState::Idle && r_.TransferPeer == peer;
  const bool batch = batch_.Running && batch_.Partner == peer;
  if (!inFlight && !batch) return {};
  r_.AbortRequested = true;
  const bool wasReceiving = state_ == TFileTransferState::Receiving;
  TransferEffects out{Note(QStringLiteral("%1: %2 left the session").arg(r_.TransferFilePath, peer))};
  step_ = Step::None;
  Finish(out);
  // A windowed file goes on from here when it is sent again.
  if (wasReceiving) out.push_back(Make(windowed_ ? Kind::KeepPartial : Kind::DiscardFile));
  out.push_back(Message(kPartnerLeft, r_.TransferFilePath));
  if (batch_.Running) Append(out, EndBatch(true));
  return out;
}

}  // namespace corvane::transfer
