// File transfer: the wire format, and the protocol run between two copies
// (a sender and a receiver), each with its real transfer session, real
// files in a temporary folder and real digests, wired through the data
// channel dispatcher. Time is a manual clock; timers fire when the wire is
// quiet, as they would a moment later in the application.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "remote/CommandDispatcher.h"
#include "transfer/TransferProtocol.h"
#include "transfer/TransferSession.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) {
  *os << (b.size() > 64 ? "<" + std::to_string(b.size()) + " bytes>" : '"' + b.toStdString() + '"');
}
QT_END_NAMESPACE

namespace corvane::transfer {
namespace {

using namespace std::chrono_literals;

// --- the wire format ---

TEST(TransferProtocol, HeaderFormatAndParse) {
  struct Case {
    QString AfterFile;
    bool Ok;
    qint64 Size = 0;
    QString Digest = {};
    QString Name = {};
  };
  const Case cases[] = {
      {"0:D41D8CD98F00B204E9800998ECF8427E;empty.txt", true, 0, "D41D8CD98F00B204E9800998ECF8427E", "empty.txt"},
      // Split at the first ":" and the first ";": the name keeps both.
      {"12:AB;dir/a:b;c.txt", true, 12, "AB", "dir/a:b;c.txt"},
      // Beyond 32 bits.
      {"5000000000:X;big.iso", true, 5000000000LL, "X", "big.iso"},
      {"9223372036854775807:X;max", true, 9223372036854775807LL, "X", "max"},
      {"9223372036854775808:X;over", false},
      {"-1:X;neg", false},
      {"+1:X;plus", false},
      {"1x:X;junk", false},
      {":X;nosize", false},
      {"12:nosemicolon", false},
      {"12;X:swapped", false},
  };
  for (const Case& c : cases) {
    const auto h = ParseFileHeader(c.AfterFile);
    ASSERT_EQ(h.has_value(), c.Ok) << c.AfterFile.toStdString();
    if (!h) continue;
    EXPECT_EQ(h->Size, c.Size);
    EXPECT_EQ(h->Digest, c.Digest);
    EXPECT_EQ(h->Name, c.Name);
    EXPECT_EQ(FormatFileHeader(h->Size, h->Digest, h->Name), "FILE" + c.AfterFile);
  }
  EXPECT_EQ(EndOfFileMarker(), QByteArray::fromHex("176216C8"));
  EXPECT_EQ(AbortMarker(), QByteArray::fromHex("580107D3"));
}

TEST(TransferProtocol, NamesOnBothSides) {
  // Sender: relative to the selected item's parent, found without regard to case.
  EXPECT_EQ(RelativeName("/home/u/Docs/", "/home/u/Docs/report.pdf"), "report.pdf");
  EXPECT_EQ(RelativeName("/home/u/Docs/", "/home/u/Docs/Photos/2020/a.jpg"), "Photos/2020/a.jpg");
  EXPECT_EQ(RelativeName("/home/u/docs/", "/home/u/Docs/x"), "x");
  EXPECT_EQ(RelativeName("/elsewhere/", "/home/u/Docs/x"), "");
  EXPECT_EQ(ParentFolderOf("/home/u/Docs/Photos"), "/home/u/Docs/");

  // Receiver: what may be created below the destination.
  struct Case {
    QString Name;
    NameVerdict Verdict;
  };
  const Case cases[] = {
      {"a.txt", NameVerdict::Ok},
      {"Photos/2020/a b ë.jpg", NameVerdict::Ok},
      {"sub\\inner.txt", NameVerdict::Ok},
      {"..", NameVerdict::ParentStep},
      {"../x", NameVerdict::ParentStep},
      {"a/../../x", NameVerdict::ParentStep},
      {"a\\..\\x", NameVerdict::ParentStep},
      {"..\\x", NameVerdict::ParentStep},
      {"/etc/passwd", NameVerdict::Absolute},
      {"\\server\\x", NameVerdict::Absolute},
      {"", NameVerdict::Empty},
      {"dir/", NameVerdict::Empty},
      {"dir/.", NameVerdict::Empty},
      {QString("a") + QChar(0) + "b", NameVerdict::ControlChar},
      {"line\nbreak", NameVerdict::ControlChar},
      {"del\x7F", NameVerdict::ControlChar},
      {QString(256, u'x'), NameVerdict::TooLong},
      {QString(128, u'\u00e9'), NameVerdict::TooLong},  // 256 bytes in UTF-8
      {QString(255, u'x'), NameVerdict::Ok},
      {"..hidden", NameVerdict::Ok},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckReceivedName(c.Name), c.Verdict) << c.Name.toStdString();
  EXPECT_EQ(NormalizeReceivedName("a\\b//./c.txt"), "a/b/c.txt");
}

// --- one copy's machine, fed by hand ---

// A viewer that accepted the host's files ("Receive File...") and then
// started sending its own: the host's next header arrives between two
// files of the viewer's batch, while the viewer is idle. Taken, it left the
// batch waiting for ever (found by fuzzing); it is refused, and the batch
// goes on.
TEST(TransferMachine, AHeaderBetweenFilesOfItsOwnBatchIsRefused) {
  TFileTransferState state = TFileTransferState::Idle;
  TransferMachine m(state);
  const TransferContext c{true, "H", TimePoint{} + 1h};
  auto peer = [&](remote::PeerAction action, const QString& text = {}) {
    remote::PeerDecision d;
    d.Action = action;
    d.Text = text;
    return m.OnPeerDecision("H", d, c);
  };
  auto kinds = [](const TransferEffects& effects) {
    QStringList out;
    for (const TransferEffect& e : effects)
      out << (e.What == TransferEffect::Kind::Send ? e.Text : QString::number(int(e.What)));
    return out.join(' ');
  };
  m.DestinationChosen("/home/v/in", "H");
  m.FilesChosen("H");
  peer(remote::PeerAction::DirSelected);
  m.StartBatch({{{"/home/v/", "/home/v/mine.txt"}}, {}, {}}, c);
  ASSERT_TRUE(m.BatchRunning());

  const TransferEffects refused = peer(remote::PeerAction::FileHeader, "3:0123456789ABCDEF;theirs.txt");
  EXPECT_TRUE(kinds(refused).endsWith("ABORT")) << kinds(refused).toStdString();
  EXPECT_EQ(state, TFileTransferState::Idle);
  const TransferEffects next = m.FileReady(4, "D41D", c);
  ASSERT_FALSE(next.empty()) << "the batch still waits for its file";
  EXPECT_TRUE(kinds(next).contains("FILE4:D41D;mine.txt")) << kinds(next).toStdString();
  EXPECT_EQ(state, TFileTransferState::Sending);
}

// The partner leaves while the digest of the batch's next file is taken:
// the batch ends at once, says why, and the digest's late result starts
// nothing. Another partner leaving changes nothing.
TEST(TransferMachine, APartnerThatLeavesBetweenFilesEndsTheBatch) {
  TFileTransferState state = TFileTransferState::Idle;
  TransferMachine m(state);
  const TransferContext c{true, "H", TimePoint{} + 1h};
  remote::PeerDecision answered;
  answered.Action = remote::PeerAction::DirSelected;
  m.FilesChosen("H");
  m.OnPeerDecision("H", answered, c);
  m.StartBatch({{{"/home/v/", "/home/v/a.txt"}, {"/home/v/", "/home/v/b.txt"}}, {}, {}}, c);
  ASSERT_TRUE(m.PreparingFile());

  EXPECT_TRUE(m.PartnerLeft("C", c).empty());
  EXPECT_TRUE(m.PreparingFile());

  const TransferEffects left = m.PartnerLeft("H", c);
  QStringList messages;
  for (const TransferEffect& e : left) {
    EXPECT_NE(e.What, TransferEffect::Kind::Send) << e.Text.toStdString();
    if (e.What == TransferEffect::Kind::Message) messages << e.Text;
  }
  EXPECT_EQ(messages, QStringList{"The transfer of the file %s stopped: the partner left the session."});
  EXPECT_FALSE(m.BatchRunning());
  EXPECT_FALSE(m.PreparingFile());
  EXPECT_EQ(state, TFileTransferState::Idle);
  EXPECT_TRUE(m.FileReady(4, "D41D", c).empty());
}

// --- two copies wired together ---

QByteArray Bytes(qsizetype n, int seed = 1) {
  QByteArray b(n, Qt::Uninitialized);
  quint32 x = 2463534242u + quint32(seed);
  for (qsizetype i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = char(x);
  }
  return b;
}

QString Words(const QByteArray& bytes, bool binary) {
  if (binary) {
    if (bytes == EndOfFileMarker()) return "EOF";
    if (bytes == AbortMarker()) return "ABM";
    return "#" + QString::number(bytes.size());
  }
  const QString t = QString::fromUtf8(bytes);
  if (t.startsWith("FILE") && t.contains(';')) return "FILE " + t.mid(t.indexOf(';', t.indexOf(':')) + 1);
  if (t.startsWith("ABORTREASON")) return "WHY";  // what it says shows in the partner's message
  return t;
}

struct Pair;

struct Msg {
  QString From, To;
  QByteArray Bytes;
  bool Binary = false;
};

struct Side {
  Side(Pair& p, QString id, bool viewer) : pair(p), Id(std::move(id)), Viewer(viewer) {
    State.IsViewerRole = viewer;
  }
  void Dispatch(const QString& from, const QByteArray& bytes, bool binary);

  Pair& pair;
  QString Id;
  bool Viewer;
  AppState State;
  std::unique_ptr<TransferSession> Session;
  QString Current;       // CurrentViewingPeerID
  QString Destination;   // the folder this side's user picks when asked (empty: cancels)
  QStringList Items;     // what this side's user chooses to send
  QStringList Messages;  // non-blocking boxes
  int SessionsEnded = 0;
  std::deque<TransferTimer> Timers;
};

class Port final : public ITransferPort {
 public:
  Port(Side& s, const ManualClock& clock) : s_(s), clock_(clock) {}
  void SendText(const QString& peer, const QString& text) override;
  void SendBinary(const QString& peer, const QByteArray& bytes) override;
  void StartTimer(TransferTimer t) override { s_.Timers.push_back(t); }
  void SetProgressLabel(const QString&) override {}
  void ShowProgress() override {}
  void SetProgress(qint64, qint64, int) override {}
  void CloseProgress() override {}
  void ShowMessage(const QString& text) override { s_.Messages << text; }
  void EndSessions() override { ++s_.SessionsEnded; }
  void Redispatch(const QString& peer, const QByteArray& bytes, bool binary) override {
    s_.Dispatch(peer, bytes, binary);
  }
  void NotSending() override {}
  TransferContext Context() const override { return {s_.Viewer, s_.Current, clock_.Now()}; }

 private:
  Side& s_;
  const ManualClock& clock_;
};

// Hook on every message about to be delivered: may change it, or drop it by
// returning false.
using Tamper = std::function<bool(Pair&, Msg&)>;

struct Pair {
  // A sends, B receives. In the "Send File" direction A is the viewer.
  explicit Pair(bool viewerReceives) : A(*this, "A", !viewerReceives), B(*this, "B", viewerReceives) {
    for (Side* s : {&A, &B}) {
      s->Session = std::make_unique<TransferSession>(s->State, std::make_unique<Port>(*s, Clock),
                                                     [this](Task t) { Post(std::move(t)); });
      s->Session->Machine().SetDefaultReceiveFolder(Path("B/Downloads"));
    }
    A.Current = "B";
    B.Current = "A";
    B.Destination = Path("B/dest");
    QDir().mkpath(Path("A/src"));
    QDir().mkpath(Path("B/dest"));
    QDir().mkpath(Path("outside"));
  }

  QString Path(const QString& rel) const { return Root.path() + "/" + rel; }

  void Send(const QString& from, const QString& to, const QByteArray& bytes, bool binary) {
    const bool direct = (from == "A" && to == "B") || (from == "B" && to == "A");
    Transcript << from + (direct ? "" : ">" + to) + ":" + Words(bytes, binary);
    Wire.push_back({from, to, bytes, binary});
  }

  void Post(Task t) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(t));
    cv.notify_all();
  }

  Side* SideOf(const QString& id) { return id == "A" ? &A : id == "B" ? &B : nullptr; }

  void FireTimer(Side& s, TransferTimer t) {
    TransferMachine& m = s.Session->Machine();
    switch (t) {
      case TransferTimer::SelectDirectory: {
        const QString partner = m.TakeFolderRequester(s.Current);
        if (!s.Destination.isEmpty()) s.Session->Run(m.DestinationChosen(s.Destination, partner));
        break;
      }
      case TransferTimer::SelectDirsAndFiles: {
        const QString partner = m.TakeFileRequester(s.Current);
        if (!s.Items.isEmpty()) s.Session->Run(m.FilesChosen(partner));
        break;
      }
      case TransferTimer::StartFileTransfer:
        if (!s.Items.isEmpty()) s.Session->StartBatch(s.Items);
        break;
      case TransferTimer::TransferFormShow:
        break;
    }
  }

  // Runs until nothing moves: messages, digest results, timers.
  void Pump() {
    for (int guard = 0; guard < 1000000; ++guard) {
      if (!Wire.empty()) {
        Msg m = std::move(Wire.front());
        Wire.pop_front();
        if (TamperWith && !TamperWith(*this, m)) continue;
        if (Side* to = SideOf(m.To)) to->Dispatch(m.From, m.Bytes, m.Binary);
        continue;
      }
      Task task;
      {
        std::unique_lock lock(mutex);
        if (tasks.empty() && (A.Session->DigestRunning() || B.Session->DigestRunning()))
          cv.wait_for(lock, 10s, [this] { return !tasks.empty(); });
        if (!tasks.empty()) {
          task = std::move(tasks.front());
          tasks.pop_front();
        }
      }
      if (task) {
        task();
        continue;
      }
      Side* timed = !A.Timers.empty() ? &A : !B.Timers.empty() ? &B : nullptr;
      if (timed == nullptr) return;
      const TransferTimer t = timed->Timers.front();
      timed->Timers.pop_front();
      FireTimer(*timed, t);
    }
    FAIL() << "the exchange never settles";
  }

  // The watchdog: one tick a second on both sides.
  void Wait(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      Clock.Advance(1s);
      for (Side* s : {&A, &B})
        if (s->State.FileTransferRunning()) s->Session->Tick();
      Pump();
    }
  }

  // What a destination holds, hidden files included; folders end in "/",
  // links in "@".
  std::map<QString, QByteArray> Listing(const QString& folder) const {
    std::map<QString, QByteArray> out;
    const QString base = folder.isEmpty() ? Root.path() : Path(folder);
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      const QFileInfo f = it.fileInfo();
      const QString rel = f.filePath().mid(base.size() + 1);
      if (f.isSymLink()) {
        out[rel + "@"] = {};
      } else if (f.isDir()) {
        out[rel + "/"] = {};
      } else {
        QFile file(f.filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        out[rel] = file.readAll();
      }
    }
    return out;
  }

  void WriteFile(const QString& rel, const QByteArray& content) {
    QDir().mkpath(QFileInfo(Path(rel)).path());
    QFile f(Path(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }

  QTemporaryDir Root;
  ManualClock Clock;
  // Digest results from the workers; declared before the sides, whose
  // sessions join their workers when they go.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Task> tasks;
  Side A, B;
  QObject Holder;  // what a row's setup keeps until the end of the test
  std::deque<Msg> Wire;
  QStringList Transcript;
  Tamper TamperWith;
};

void Port::SendText(const QString& peer, const QString& text) { s_.pair.Send(s_.Id, peer, text.toUtf8(), false); }
void Port::SendBinary(const QString& peer, const QByteArray& bytes) { s_.pair.Send(s_.Id, peer, bytes, true); }

// What DispatchPeerMessage does with a message, minus what is not transfer.
void Side::Dispatch(const QString& from, const QByteArray& bytes, bool binary) {
  if (Session->Intercept(from, bytes, binary)) return;
  remote::PeerMessage in;
  in.Bytes = bytes;
  in.Binary = binary;
  in.ServesSenderAsHost = !Viewer;
  in.AllowOnlyViewing = State.AppSettings.AllowOnlyViewing;
  in.FileTransferState = State.FileTransferState;
  const remote::PeerDecision d = remote::ClassifyPeerMessage(in);
  if (d.Action == remote::PeerAction::ReplyDemonstrationOn) {
    pair.Send(Id, from, "DEMONSTRATION_ON", false);
    return;
  }
  Session->Handle(from, d);
}

// Changes the name in the next "FILE" header from A.
Tamper RenameHeader(const QString& name) {
  return [name](Pair&, Msg& m) {
    const QString t = QString::fromUtf8(m.Bytes);
    if (m.From == "A" && !m.Binary && t.startsWith("FILE"))
      m.Bytes = (t.left(t.indexOf(';', t.indexOf(':')) + 1) + name).toUtf8();
    return true;
  };
}

// Calls `act` when the n-th binary message from A is about to arrive;
// returns what `act` returns (false drops the message).
Tamper AtChunk(int n, std::function<bool(Pair&, Msg&)> act) {
  auto seen = std::make_shared<int>(0);
  return [=](Pair& p, Msg& m) {
    if (m.From == "A" && m.Binary && ++*seen == n) return act(p, m);
    return true;
  };
}

struct Row {
  const char* Name;
  std::vector<std::pair<QString, QByteArray>> Files = {};  // below A/src; "/" at the end: a folder
  QStringList Items = {};                                  // chosen, below A/src
  bool ViewerReceives = false;                        // the "Receive File" direction: B is the viewer
  bool AskFolder = true;                              // false: the batch starts without a question
  bool Start = true;                                  // false: only Setup's messages drive the exchange
  std::function<void(Pair&)> Setup = {};
  Tamper TamperWith = {};
  std::function<void(Pair&)> Then = {};
  int WaitSeconds = 0;
  // Expected.
  QString Transcript = {};  // exact, when given
  QStringList Contains = {};
  QStringList Lacks = {};
  QString Folder = "B/dest";  // whose listing must equal Received ("" = the whole test folder)
  bool CheckFolder = true;
  std::map<QString, QByteArray> Received = {};
  QStringList SenderSays = {};  // one substring per message box, in order
  QStringList ReceiverSays = {};
  int SenderEnded = 0, ReceiverEnded = 0;
  bool EndIdle = true;
};

QString Flow(const QString& files) {
  return "A:SELECTDIR B:DIRSELECTED " + files + " A:OPENDOCSDIR";
}

const QByteArray kOld = "the file that was there before";

void Existing(Pair& p) { p.WriteFile("B/dest/big.bin", kOld); }

std::vector<Row> Rows() {
  const QByteArray k2 = Bytes(2 * 16384);
  const QByteArray k2p1 = Bytes(2 * 16384 + 1, 2);
  const QByteArray eofTail = Bytes(16384, 3) + EndOfFileMarker();
  const QByteArray abmTail = Bytes(16384, 4) + AbortMarker();
  const QByteArray small = "small";
  return {
      {.Name = "EmptyFile",
       .Files = {{"empty.txt", ""}},
       .Items = {"empty.txt"},
       .Transcript = Flow("A:FILE empty.txt B:D A:EOF B:COMPLETE"),
       .Received = {{"empty.txt", ""}}},
      {.Name = "ExactChunks",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .Transcript = Flow("A:FILE k2.bin B:D A:#16384 B:D A:#16384 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2.bin", k2}}},
      {.Name = "OneByteOver",
       .Files = {{"k2p1.bin", k2p1}},
       .Items = {"k2p1.bin"},
       .Transcript = Flow("A:FILE k2p1.bin B:D A:#16384 B:D A:#16384 B:D A:#1 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2p1.bin", k2p1}}},
      {.Name = "ReceiveDirectionToTheViewer",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .ViewerReceives = true,
       .Setup = [](Pair& p) { p.Send("B", "A", "GETFILE", false); },
       .Transcript = "B:GETFILE " + Flow("A:FILE k2.bin B:D A:#16384 B:D A:#16384 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2.bin", k2}}},
      {.Name = "TreeWithEmptyFolderSpaceAndAccent",
       .Files = {{"Tree/a b ë.txt", small}, {"Tree/empty/", {}}, {"Tree/sub/c.bin", k2p1}, {"Tree/.hidden", "h"}},
       .Items = {"Tree"},
       .Contains = {"A:DIRECTORYTree", "A:DIRECTORYTree/empty", "A:DIRECTORYTree/sub", "A:OPENDOCSDIR"},
       .Received = {{"Tree/", {}},
                    {"Tree/a b ë.txt", small},
                    {"Tree/empty/", {}},
                    {"Tree/sub/", {}},
                    {"Tree/sub/c.bin", k2p1},
                    {"Tree/.hidden", "h"}}},
      {.Name = "OnlyEmptyFolders",
       .Files = {{"Hollow/e1/", {}}},
       .Items = {"Hollow"},
       .Transcript = Flow("A:DIRECTORYHollow A:DIRECTORYHollow/e1"),
       .Received = {{"Hollow/", {}}, {"Hollow/e1/", {}}}},
      {.Name = "SenderSkipsLinksInTheTree",
       .Files = {{"Linked/real.txt", small}},
       .Items = {"Linked"},
       .Setup =
           [](Pair& p) {
             p.WriteFile("outside/secret.txt", "secret");
             QFile::link(p.Path("outside/secret.txt"), p.Path("A/src/Linked/secret.txt"));
             QFile::link(p.Path("A/src/Linked"), p.Path("A/src/Linked/loop"));
           },
       .Transcript = Flow("A:FILE Linked/real.txt B:D A:#5 B:D A:EOF B:COMPLETE A:DIRECTORYLinked"),
       .Received = {{"Linked/", {}}, {"Linked/real.txt", small}},
       .SenderSays = {"Symbolic links are not sent. These were left out:\nLinked/"}},
      {.Name = "NameWithColonAndSemicolon",
       .Files = {{"a:b;c.txt", small}},
       .Items = {"a:b;c.txt"},
       .Received = {{"a:b;c.txt", small}}},
      {.Name = "BackslashesBuildFolders",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader("sub\\inner.txt"),
       .Received = {{"sub/", {}}, {"sub/inner.txt", small}}},
      {.Name = "LastChunkIsTheEndMarker",
       .Files = {{"tail.bin", eofTail}},
       .Items = {"tail.bin"},
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE tail.bin B:D A:#16384 B:D A:EOF B:CORRUPTED",
       .SenderSays = {"is corrupted"}},
      {.Name = "LastChunkIsTheAbortMarker",
       .Files = {{"tail.bin", abmTail}},
       .Items = {"tail.bin"},
       .WaitSeconds = 33,
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE tail.bin B:D A:#16384 B:D A:ABM",
       .SenderSays = {"Unable to transfer the file"},
       .ReceiverSays = {"stopped the transfer"},
       .SenderEnded = 1},
      {.Name = "BinaryHeaderWhileReceivingIsData",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .TamperWith = AtChunk(2,
                             [](Pair& p, Msg& m) {
                               // Arrives before the second chunk.
                               p.Wire.push_front(m);
                               m = {"A", "B", "FILE5:0123;evil.txt", true};
                               return true;
                             }),
       .Contains = {"B:CORRUPTED"},
       .Lacks = {"A:OPENDOCSDIR"},
       .SenderSays = {"is corrupted"}},
      // Text from the sender in the middle of its file (a chat line, a
      // header) never goes into the file.
      {.Name = "TextWhileReceivingIsNotData",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .TamperWith = AtChunk(2,
                             [](Pair& p, Msg& m) {
                               p.Wire.push_front(m);
                               p.Wire.push_front({"A", "B", "FILE5:0123;evil.txt", false});
                               m = {"A", "B", "CHATtyped while the file goes", false};
                               return true;
                             }),
       .Transcript = Flow("A:FILE k2.bin B:D A:#16384 B:D A:#16384 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2.bin", k2}}},
      {.Name = "RefusesParentStep",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader("../evil.txt"),
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE x.txt B:WHY B:ABORT",  // renamed on the way
       .SenderSays = {"Reason given by the remote side: unsafe name \"../evil.txt\""}},
      {.Name = "RefusesAbsolute",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader("/tmp/evil.txt"),
       .Contains = {"B:ABORT"},
       .SenderSays = {"stopped the transfer"}},
      {.Name = "RefusesBackslashParentStep",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader("sub\\..\\..\\evil.txt"),
       .Contains = {"B:ABORT"},
       .SenderSays = {"stopped the transfer"}},
      {.Name = "RefusesControlCharacter",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader("bad\x01name.txt"),
       .Contains = {"B:ABORT"},
       .SenderSays = {"stopped the transfer"}},
      {.Name = "RefusesOverlongName",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = RenameHeader(QString(300, u'x')),
       .Contains = {"B:ABORT"},
       .SenderSays = {"stopped the transfer"}},
      {.Name = "RefusesLinkInsideDestination",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Setup = [](Pair& p) { QFile::link(p.Path("outside"), p.Path("B/dest/link")); },
       .TamperWith = RenameHeader("link/x.txt"),
       .Contains = {"B:ABORT"},
       .Folder = "",
       .Received = {{"A/", {}}, {"A/src/", {}}, {"A/src/x.txt", small}, {"B/", {}}, {"B/dest/", {}},
                    {"B/dest/link@", {}}, {"outside/", {}}},
       .SenderSays = {"stopped the transfer"},
       .ReceiverSays = {"link: is a symbolic link"}},
      {.Name = "RefusesLinkUnderTheFinalName",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Setup =
           [](Pair& p) {
             p.WriteFile("outside/target.txt", kOld);
             QFile::link(p.Path("outside/target.txt"), p.Path("B/dest/x.txt"));
           },
       .Contains = {"B:ABORT"},
       .Folder = "",
       .Received = {{"A/", {}}, {"A/src/", {}}, {"A/src/x.txt", small}, {"B/", {}}, {"B/dest/", {}},
                    {"B/dest/x.txt@", {}}, {"outside/", {}}, {"outside/target.txt", kOld}},
       .SenderSays = {"stopped the transfer"},
       .ReceiverSays = {"x.txt: is a symbolic link"}},
      {.Name = "RefusesWrongPartner",
       .AskFolder = false,
       .Setup = [](Pair& p) { p.Send("C", "B", "FILE5:0123;c.txt", false); },
       .Transcript = "C>B:FILE c.txt B>C:WHY B>C:ABORT"},
      {.Name = "PrinterFileWithoutQuestion",
       .Files = {{"CORVANEPRINTER.PDF", small}},
       .Items = {"CORVANEPRINTER.PDF"},
       .AskFolder = false,
       .Transcript = "A:FILE CORVANEPRINTER.PDF B:D A:#5 B:D A:EOF B:COMPLETE A:OPENDOCSDIR",
       .Folder = "B/Downloads",
       .Received = {{"CORVANEPRINTER.PDF", small}}},
      {.Name = "PrinterNameInOtherCaseNeedsQuestion",
       .Files = {{"corvaneprinter.pdf", small}},
       .Items = {"corvaneprinter.pdf"},
       .AskFolder = false,
       .Transcript = "A:FILE corvaneprinter.pdf B:WHY B:ABORT",
       .SenderSays = {"stopped the transfer"}},
      {.Name = "AcceptanceEndsWithOpenDocsDir",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Then = [](Pair& p) { p.Send("A", "B", "FILE5:0123;again.txt", false); },
       .Transcript = Flow("A:FILE x.txt B:D A:#5 B:D A:EOF B:COMPLETE") + " A:FILE again.txt B:WHY B:ABORT",
       .Received = {{"x.txt", small}}},
      {.Name = "UnaskedDirSelectedStartsNothing",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Start = false,
       .Setup = [](Pair& p) { p.Send("B", "A", "DIRSELECTED", false); },
       .Transcript = "B:DIRSELECTED"},
      {.Name = "CancelledFolderQuestion",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Setup = [](Pair& p) { p.B.Destination.clear(); },
       .Transcript = "A:SELECTDIR"},
      {.Name = "ViewOnlyHostRefuses",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Setup = [](Pair& p) { p.B.State.AppSettings.AllowOnlyViewing = true; },
       .Transcript = "A:SELECTDIR B:DEMONSTRATION_ON"},
      {.Name = "GetFileAnswersTheAskingPartner",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .ViewerReceives = true,
       .Setup =
           [](Pair& p) {
             p.A.Current = "C";  // another viewer connected to the host later
             p.Send("B", "A", "GETFILE", false);
           },
       .Transcript = "B:GETFILE " + Flow("A:FILE x.txt B:D A:#5 B:D A:EOF B:COMPLETE"),
       .Received = {{"x.txt", small}}},
      {.Name = "OtherPartnersDIsNotAnswered",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .TamperWith = AtChunk(1,
                             [](Pair& p, Msg&) {
                               p.Send("C", "A", "D", false);
                               return true;
                             }),
       .Contains = {"C>A:D", "B:COMPLETE"},
       .Lacks = {"A>C:"},
       .Received = {{"k2.bin", k2}}},
      {.Name = "OtherPartnersMessagesAreNotData",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .TamperWith = AtChunk(1,
                             [](Pair& p, Msg&) {
                               p.Send("C", "B", "x100y100", false);  // another viewer's input
                               return true;
                             }),
       .Contains = {"C>B:x100y100", "B:COMPLETE"},
       .Received = {{"k2.bin", k2}}},
      {.Name = "SenderAborts",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup = Existing,
       .TamperWith = AtChunk(2,
                             [](Pair& p, Msg&) {
                               p.A.Session->Machine().AbortPressed();
                               return true;
                             }),
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE big.bin B:D A:#16384 B:D A:#16384 B:D A:ABM",
       .Received = {{"big.bin", kOld}},
       .ReceiverSays = {"stopped the transfer"}},
      {.Name = "ReceiverAborts",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup = Existing,
       .TamperWith = AtChunk(2,
                             [](Pair& p, Msg&) {
                               p.B.Session->Machine().AbortPressed();
                               return true;
                             }),
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE big.bin B:D A:#16384 B:D A:#16384 B:ABORT",
       .Received = {{"big.bin", kOld}},
       .SenderSays = {"stopped the transfer"}},
      {.Name = "CorruptedOnTheWire",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .ViewerReceives = true,
       .Setup = [](Pair& p) { Existing(p), p.Send("B", "A", "GETFILE", false); },
       .TamperWith = AtChunk(2,
                             [](Pair&, Msg& m) {
                               m.Bytes[100] = char(m.Bytes[100] ^ 1);
                               return true;
                             }),
       .Contains = {"B:CORRUPTED"},
       .Lacks = {"A:OPENDOCSDIR"},
       .Received = {{"big.bin", kOld}},
       .SenderSays = {"is corrupted"},
       .ReceiverSays = {"is corrupted"}},  // the viewer says so too
      {.Name = "WriteErrorEndsBothSides",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup =
           [](Pair& p) {
             Existing(p);
             // Files may grow to 20000 bytes: the second chunk fails as a
             // full disk would.
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit limit{};
             getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = 20000;
             setrlimit(RLIMIT_FSIZE, &limit);
           },
       .Then =
           [](Pair&) {
             rlimit limit{};
             getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = limit.rlim_max;
             setrlimit(RLIMIT_FSIZE, &limit);
           },
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE big.bin B:D A:#16384 B:D A:#16384 B:WHY B:ABORT",
       .Received = {{"big.bin", kOld}},
       .SenderSays = {"Reason given by the remote side: File too large"},
       .ReceiverSays = {"File too large"}},
      // The sender's file shrinks under it: its reason travels with the
      // abort marker.
      {.Name = "SenderReadErrorReachesTheReceiver",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup = Existing,
       .TamperWith = AtChunk(1,
                             [](Pair& p, Msg&) {
                               QFile f(p.Path("A/src/big.bin"));
                               EXPECT_TRUE(f.resize(100));
                               return true;
                             }),
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE big.bin B:D A:#16384 B:D A:WHY A:ABM",
       .Received = {{"big.bin", kOld}},
       .SenderSays = {"Unable to transfer the file"},
       .ReceiverSays = {"Reason given by the remote side: the file became shorter while it was sent"}},
      // The session ends in the middle of a file: both sides stop at once,
      // say why, and no time-out follows.
      {.Name = "PartnerLeftInTheMiddle",
       .Files = {{"big.bin", k2p1}, {"next.txt", small}},
       .Items = {"big.bin", "next.txt"},
       .Setup = Existing,
       .TamperWith = AtChunk(2,
                             [](Pair& p, Msg&) {
                               p.A.Session->PartnerLeft("B");
                               p.B.Session->PartnerLeft("A");
                               return false;
                             }),
       .WaitSeconds = 40,
       .Transcript = "A:SELECTDIR B:DIRSELECTED A:FILE big.bin B:D A:#16384 B:D A:#16384",  // the last one lost
       .Received = {{"big.bin", kOld}},
       .SenderSays = {"big.bin stopped: the partner left the session."},
       .ReceiverSays = {"big.bin stopped: the partner left the session."}},
      {.Name = "AnotherPartnerLeavingChangesNothing",
       .Files = {{"k2.bin", k2}},
       .Items = {"k2.bin"},
       .TamperWith = AtChunk(1,
                             [](Pair& p, Msg&) {
                               p.A.Session->PartnerLeft("C");
                               p.B.Session->PartnerLeft("C");
                               return true;
                             }),
       .Transcript = Flow("A:FILE k2.bin B:D A:#16384 B:D A:#16384 B:D A:EOF B:COMPLETE"),
       .Received = {{"k2.bin", k2}}},
      // A killed copy's temporary file goes with the next file into that
      // folder; one that a live copy still writes (locked) stays.
      {.Name = "StaleTemporaryFilesGoWithTheNextFile",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .Setup =
           [](Pair& p) {
             p.WriteFile("B/dest/.corvane-1f2e3d.part", "left by a killed copy");
             p.WriteFile("B/dest/.corvane-notours.part", "not our naming");
             QFile::link(p.Path("outside"), p.Path("B/dest/.corvane-0a.part"));  // not a file
             p.WriteFile("B/dest/.corvane-abc.part", "a live copy's");
             auto* live = new QFile(p.Path("B/dest/.corvane-abc.part"));
             EXPECT_TRUE(live->open(QIODevice::ReadOnly));
             EXPECT_EQ(flock(live->handle(), LOCK_EX), 0);
             QObject::connect(&p.Holder, &QObject::destroyed, [live] { delete live; });
           },
       .Received = {{"x.txt", small},
                    {".corvane-notours.part", "not our naming"},
                    {".corvane-0a.part@", {}},
                    {".corvane-abc.part", "a live copy's"}}},
      {.Name = "HostReceiverWaits30Seconds",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup = Existing,
       .TamperWith = AtChunk(2, [](Pair&, Msg&) { return false; }),
       .WaitSeconds = 30,
       .CheckFolder = false,  // its temporary file is still there
       .EndIdle = false},
      {.Name = "HostReceiverGivesUpAfter31Seconds",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .Setup = Existing,
       .TamperWith = AtChunk(2, [](Pair&, Msg&) { return false; }),
       .WaitSeconds = 31,
       .Received = {{"big.bin", kOld}},
       .ReceiverEnded = 1,
       .EndIdle = false},
      {.Name = "ViewerSenderGivesUpAfter33Seconds",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .TamperWith = AtChunk(2, [](Pair&, Msg&) { return false; }),
       .WaitSeconds = 33,
       .SenderSays = {"Unable to transfer the file"},
       .SenderEnded = 1,
       .ReceiverEnded = 1},
      {.Name = "ViewerReceiverGivesUpAfter33Seconds",
       .Files = {{"big.bin", k2p1}},
       .Items = {"big.bin"},
       .ViewerReceives = true,
       .Setup = [](Pair& p) { p.Send("B", "A", "GETFILE", false); },
       .TamperWith = AtChunk(2, [](Pair&, Msg&) { return false; }),
       .WaitSeconds = 33,
       .ReceiverSays = {"Unable to transfer the file"},
       .SenderEnded = 1,
       .ReceiverEnded = 1},
      {.Name = "VerdictWaits302SecondsOnTheViewer",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith =
           [](Pair&, Msg& m) {
             return !(m.Binary && m.Bytes == EndOfFileMarker());  // the end marker is lost
           },
       .WaitSeconds = 302,
       .ReceiverEnded = 1,
       .EndIdle = false},
      {.Name = "VerdictTimesOutAfter303SecondsOnTheViewer",
       .Files = {{"x.txt", small}},
       .Items = {"x.txt"},
       .TamperWith = [](Pair&, Msg& m) { return !(m.Binary && m.Bytes == EndOfFileMarker()); },
       .WaitSeconds = 303,
       .SenderSays = {"Unable to transfer the file"},
       .SenderEnded = 1,
       .ReceiverEnded = 1},
  };
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.Name; }

class Transfer : public ::testing::TestWithParam<Row> {};

TEST_P(Transfer, BetweenTwoCopies) {
  const Row& row = GetParam();
  Pair p(row.ViewerReceives);
  ASSERT_TRUE(p.Root.isValid());
  for (const auto& [name, content] : row.Files) {
    if (name.endsWith('/'))
      QDir().mkpath(p.Path("A/src/" + name));
    else
      p.WriteFile("A/src/" + name, content);
  }
  for (const QString& item : row.Items) p.A.Items << p.Path("A/src/" + item);
  if (row.Setup) row.Setup(p);
  p.TamperWith = row.TamperWith;

  if (row.Start && !p.A.Items.isEmpty() && !row.ViewerReceives) {
    // The viewer's "Send File...": the items are chosen at once.
    if (row.AskFolder)
      p.A.Session->Run(p.A.Session->Machine().FilesChosen(p.A.Current));
    else
      p.A.Session->StartBatch(p.A.Items);
  }
  p.Pump();
  if (row.Then) row.Then(p);
  p.TamperWith = {};
  p.Pump();
  p.Wait(row.WaitSeconds);

  const QString transcript = p.Transcript.join(' ');
  if (!row.Transcript.isEmpty()) {
    EXPECT_EQ(transcript, row.Transcript);
  }
  for (const QString& s : row.Contains) EXPECT_TRUE(transcript.contains(s)) << s.toStdString() << " in " << transcript.toStdString();
  for (const QString& s : row.Lacks) EXPECT_FALSE(transcript.contains(s)) << s.toStdString() << " in " << transcript.toStdString();
  if (row.CheckFolder) {
    EXPECT_EQ(p.Listing(row.Folder), row.Received) << transcript.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(p.Path("evil.txt")));
  EXPECT_FALSE(QFileInfo::exists(p.Path("outside/x.txt")));

  auto says = [](const QStringList& messages, const QStringList& expected, const char* who) {
    ASSERT_EQ(messages.size(), expected.size()) << who << ": " << messages.join(" | ").toStdString();
    for (int i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(messages[i].contains(expected[i])) << who << ": " << messages[i].toStdString();
  };
  says(p.A.Messages, row.SenderSays, "sender");
  says(p.B.Messages, row.ReceiverSays, "receiver");
  EXPECT_EQ(p.A.SessionsEnded, row.SenderEnded);
  EXPECT_EQ(p.B.SessionsEnded, row.ReceiverEnded);
  if (row.EndIdle) {
    EXPECT_FALSE(p.A.State.FileTransferRunning());
    EXPECT_FALSE(p.B.State.FileTransferRunning());
    EXPECT_FALSE(p.A.Session->Busy());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Transfer, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace corvane::transfer
