// The file transfer as a copy runs it: the wire format's parsers on every
// message, and the state machine driven in any order by partners' messages
// (classified by the dispatcher under the current state, and dropped as the
// session drops another partner's while a file arrives), the local user's
// choices, the results of the file work it asked for (each file operation
// may fail, and then the rest is dropped as the session does) and clock
// ticks. Invariants: a received name never leaves its folder, data is
// written only into a file that was created and never kept unverified, the
// sender's chunks follow each other inside the announced size.

#include <QDir>
#include <QStringList>
#include <chrono>
#include <limits>

#include "FuzzInput.h"
#include "remote/CommandDispatcher.h"
#include "transfer/TransferMachine.h"
#include "transfer/TransferProtocol.h"

using namespace corvane;
using namespace corvane::transfer;
using Kind = TransferEffect::Kind;

namespace {

// What a received name must satisfy once it passed the check.
void CheckName(const QString& name) {
  if (CheckReceivedName(name) != NameVerdict::Ok) return;
  const QString clean = NormalizeReceivedName(name);
  FUZZ_CHECK(!clean.isEmpty());
  FUZZ_CHECK(!clean.contains(u'\\'));
  FUZZ_CHECK(CheckReceivedName(clean) == NameVerdict::Ok);
  for (const QString& part : clean.split(u'/')) FUZZ_CHECK(!part.isEmpty() && part != u"." && part != u"..");
  FUZZ_CHECK(QDir::cleanPath(QStringLiteral("/root/") + clean).startsWith(QStringLiteral("/root/")));
}

// The wire format's functions on any text.
void CheckWire(const QString& text) {
  if (const std::optional<FileHeader> h = ParseFileHeader(text)) {
    FUZZ_CHECK(h->Size >= 0);
    const std::optional<FileHeader> again =
        ParseFileHeader(FormatFileHeader(h->Size, h->Digest, h->Name).mid(4));
    FUZZ_CHECK(again && again->Size == h->Size && again->Digest == h->Digest && again->Name == h->Name);
    CheckName(h->Name);
  }
  CheckName(text);
  const QString last = LastComponent(text);
  FUZZ_CHECK(!last.contains(u'/') && !last.contains(u'\\'));
  const QString parent = ParentFolderOf(text);
  FUZZ_CHECK(text.startsWith(parent));
  if (!parent.isEmpty()) FUZZ_CHECK(RelativeName(parent, text) == text.mid(text.lastIndexOf(u'/') + 1));
}

constexpr qint64 kSizes[] = {0,
                             1,
                             kChunkSize - 1,
                             kChunkSize,
                             kChunkSize + 1,
                             3 * kChunkSize,
                             3 * kChunkSize + 7,
                             100000,
                             5000000000LL,
                             std::numeric_limits<qint64>::max()};
const QString kDigest = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// One copy: the machine, and what the session would have done so far.
class Copy {
 public:
  Copy(fuzz::Input& in, uint8_t bits) : in_(in), machine_(state_) {
    machine_.SetDefaultReceiveFolder(QStringLiteral("/home/user/Downloads"));
    context_.IsViewerRole = in.Flag(bits, 0);
    context_.CurrentViewingPeerID = kPeers[0];
    context_.Now = TimePoint{} + std::chrono::hours(1000);
    allowOnlyViewing_ = in.Flag(bits, 1);
    failures_ = in.Byte();
  }

  void Step() {
    const uint8_t op = in_.Byte();
    const QString& peer = kPeers[((op >> 4) & 3) % 3];
    const bool flag = (op >> 6) & 1;
    switch ((op & 0x0F) % 11) {
      case 0:
        // The top bit makes it a text message; chunks come binary.
        Message(peer, in_.Piece(), !((op >> 7) & 1));
        break;
      case 1:
        Run(machine_.FilesChosen(machine_.TakeFileRequester(peer)));
        break;
      case 2:
        Run(machine_.DestinationChosen(flag ? QStringLiteral("/home/user/in") : QString(),
                                       machine_.TakeFolderRequester(peer)));
        break;
      case 3:
        StartBatch(in_.Piece(), flag);
        break;
      case 4:
        machine_.AbortPressed();
        break;
      case 5:
        if (!std::exchange(preparing_, false)) break;
        Run(machine_.FileReady(kSizes[in_.Byte() % std::size(kSizes)], kDigest, context_));
        break;
      case 6:
        if (!std::exchange(preparing_, false)) break;
        Run(machine_.FileFailed(QStringLiteral("Permission denied"), flag, context_));
        break;
      case 7:
        if (!std::exchange(verifying_, false)) break;
        digested_ = flag ? machine_.Record().HeaderDigest : QStringLiteral("bad");
        Run(machine_.DigestReady(digested_, context_));
        break;
      case 8:
        context_.Now += std::chrono::seconds(2 * in_.Byte());
        Run(machine_.Tick(context_));
        break;
      case 9:
        context_.CurrentViewingPeerID = peer;
        break;
      case 10:
        Run(machine_.PartnerLeft(peer, context_));
        break;
      default:
        break;
    }
    // A copy that is idle ignores nobody; one that sends runs a batch.
    if (state_ == TFileTransferState::Idle) FUZZ_CHECK(!machine_.IgnoresMessageFrom(kPeers[1]));
    if (state_ == TFileTransferState::Sending) FUZZ_CHECK(machine_.BatchRunning());
  }

 private:
  static inline const QString kPeers[] = {QStringLiteral("111222333"), QStringLiteral("444555666"),
                                          QStringLiteral("777888999")};

  void Message(const QString& peer, std::string_view bytes, bool binary) {
    const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    CheckWire(QString::fromUtf8(data));
    if (binary && machine_.IgnoresMessageFrom(peer)) return;  // dropped, as the session does
    remote::PeerMessage m;
    m.Bytes = data;
    m.Binary = binary;
    m.ServesSenderAsHost = !context_.IsViewerRole;
    m.AllowOnlyViewing = allowOnlyViewing_;
    m.FileTransferState = state_;
    const remote::PeerDecision d = remote::ClassifyPeerMessage(m);
    if (d.Action == remote::PeerAction::FileHeader) CheckWire(d.Text);
    // Text never goes into a file.
    if (d.Action == remote::PeerAction::FileData) FUZZ_CHECK(binary);
    Run(machine_.OnPeerDecision(peer, d, context_));
  }

  void StartBatch(std::string_view list, bool foreignParent) {
    BatchPlan plan;
    const QString parent = QStringLiteral("/home/user/");
    for (const QString& item :
         QString::fromUtf8(list.data(), static_cast<qsizetype>(list.size())).split(u'\n')) {
      BatchEntry entry{foreignParent ? QStringLiteral("/elsewhere/") : parent, parent + item};
      (item.endsWith(u'/') ? plan.Folders : plan.Files).push_back(entry);
    }
    Run(machine_.StartBatch(std::move(plan), context_));
  }

  // A file operation of the session: fails where the input says so.
  bool Fails() { return (failures_ >> (fileOps_++ % 8)) & 1; }

  // Carries out effects as the session does, checking each.
  void Run(const TransferEffects& effects) {
    for (const TransferEffect& e : effects) {
      if (!Apply(e)) {
        Run(machine_.LocalFailure(QStringLiteral("No space left on device"), context_));
        return;
      }
    }
  }

  bool Apply(const TransferEffect& e) {
    const TransferRecord& r = machine_.Record();
    switch (e.What) {
      case Kind::CreateFile:
        // One file at a time: a copy that runs a batch of its own takes none.
        FUZZ_CHECK(state_ == TFileTransferState::Receiving && !e.Root.isEmpty() && !machine_.BatchRunning());
        FUZZ_CHECK(CheckReceivedName(e.Name) == NameVerdict::Ok && NormalizeReceivedName(e.Name) == e.Name);
        if (Fails()) return false;
        created_ = true;
        written_ = 0;
        return true;
      case Kind::MakeFolder:
        FUZZ_CHECK(!e.Root.isEmpty());
        FUZZ_CHECK(CheckReceivedName(e.Name) == NameVerdict::Ok && NormalizeReceivedName(e.Name) == e.Name);
        return !Fails();
      case Kind::WriteData:
        FUZZ_CHECK(state_ == TFileTransferState::Receiving && created_);
        if (Fails()) return false;
        written_ += e.Data.size();
        FUZZ_CHECK(written_ == r.TransferredBytes);
        return true;
      case Kind::VerifyFile:
        FUZZ_CHECK(created_ && written_ == r.TransferredBytes);
        if (Fails()) return false;
        verifying_ = true;
        return true;
      case Kind::CommitFile:
        // Only a file whose digest matched the header takes its real name.
        FUZZ_CHECK(created_ && digested_ == r.HeaderDigest);
        if (Fails()) return false;
        created_ = false;
        return true;
      case Kind::DiscardFile:
        created_ = false;
        verifying_ = false;
        return true;
      case Kind::PrepareFile:
        FUZZ_CHECK(machine_.BatchRunning());
        preparing_ = true;
        sent_ = 0;
        return true;
      case Kind::SendChunk:
        FUZZ_CHECK(state_ == TFileTransferState::Sending);
        FUZZ_CHECK(e.Count > 0 && e.Count <= kChunkSize && e.Offset == sent_ &&
                   e.Offset + e.Count <= r.TransferSize);
        if (Fails()) return false;
        sent_ += e.Count;
        return true;
      case Kind::SendMarker:
        FUZZ_CHECK(e.Data == AbortMarker() || (e.Data == EndOfFileMarker() && sent_ == r.TransferSize));
        FUZZ_CHECK(!e.Peer.isEmpty());
        return true;
      case Kind::Send:
        FUZZ_CHECK(!e.Peer.isEmpty());
        return true;
      case Kind::Progress:
        FUZZ_CHECK(e.Percent >= 0 && e.Percent <= 100 && e.Done >= 0);
        return true;
      default:
        return true;
    }
  }

  fuzz::Input& in_;
  TFileTransferState state_ = TFileTransferState::Idle;
  TransferMachine machine_;
  TransferContext context_;
  bool allowOnlyViewing_ = false;
  uint8_t failures_ = 0;
  unsigned fileOps_ = 0;
  bool preparing_ = false;  // a PrepareFile waits for FileReady or FileFailed
  bool verifying_ = false;  // a VerifyFile waits for DigestReady
  bool created_ = false;    // the temporary file exists
  qint64 written_ = 0;
  qint64 sent_ = 0;
  QString digested_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t bits = in.Byte();
  Copy copy(in, bits);
  while (!in.Empty()) copy.Step();
  return 0;
}
