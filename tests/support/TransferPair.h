#pragma once

// Two copies (a sender and a receiver) wired together for the file transfer
// tests, each with its real transfer session and the window's part in it
// (TransferController), real files in a temporary folder and real digests,
// wired through the data channel dispatcher. Time is a manual clock; timers
// fire when the wire is quiet, as they would a moment later in the
// application. A table of rows runs through CheckBetweenTwoCopies.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "remote/CommandDispatcher.h"
#include "transfer/TransferController.h"
#include "transfer/TransferProtocol.h"
#include "transfer/TransferSession.h"
#include "transfer/TransferWindow.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) {
  *os << (b.size() > 64 ? "<" + std::to_string(b.size()) + " bytes>" : '"' + b.toStdString() + '"');
}
QT_END_NAMESPACE

namespace corvane::transfer::twocopies {

using namespace std::chrono_literals;

inline QByteArray Bytes(qsizetype n, int seed = 1) {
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

inline QString Words(const QByteArray& bytes, bool binary) {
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
  std::unique_ptr<TransferController> Control;  // the window's part, as the window runs it
  QString Current;       // CurrentViewingPeerID
  QString Destination;   // the folder this side's user picks when asked (empty: cancels)
  QStringList Items;     // what this side's user chooses to send
  QStringList Messages;  // non-blocking boxes
  int SessionsEnded = 0;
  std::deque<TransferTimer> Timers;
  bool Windowed = false;  // offers the windowed exchange
  qint64 Buffered = 0;    // binary bytes sent and not yet delivered
  int WindowActions = 0;  // messages the window would act on (input, chat, ...)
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
  TransferContext Context() const override;

 private:
  Side& s_;
  const ManualClock& clock_;
};

// This side's user: answers every question with what the test chose
// beforehand.
class Windows final : public ITransferWindows {
 public:
  explicit Windows(Side& s) : s_(s) {}
  bool ChooseItems() override { return !s_.Items.isEmpty(); }
  QStringList ChosenItems() const override { return s_.Items; }
  QString ChooseDestination() override { return s_.Destination; }
  bool ProgressVisible() const override { return false; }
  void ShowProgress(bool) override {}

 private:
  Side& s_;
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
      s->Control = std::make_unique<TransferController>(s->State, *s->Session, std::make_unique<Windows>(*s),
                                                        [s] { return s->Current; });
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
    if (Side* s = SideOf(from); s && binary) s->Buffered += bytes.size();
  }

  // A binary message left its sender's channel: below the low level, the
  // channel says so, as webrtcbin's bufferedamountlow does.
  void Drained(const Msg& m) {
    Side* s = SideOf(m.From);
    if (s == nullptr || !m.Binary) return;
    const qint64 before = s->Buffered;
    s->Buffered -= m.Bytes.size();
    if (before > kBufferLowBytes && s->Buffered <= kBufferLowBytes) s->Session->BufferLow(m.To);
  }

  void Post(Task t) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(t));
    cv.notify_all();
  }

  Side* SideOf(const QString& id) { return id == "A" ? &A : id == "B" ? &B : nullptr; }

  // Runs until nothing moves: messages, digest results, timers.
  void Pump() {
    for (int guard = 0; guard < 1000000; ++guard) {
      if (!Wire.empty()) {
        Msg m = std::move(Wire.front());
        Wire.pop_front();
        Drained(m);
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
      timed->Control->TimerFired(t);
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


inline TransferContext Port::Context() const {
  TransferContext c{s_.Viewer, s_.Current, clock_.Now()};
  Side& self = s_;
  c.PartnerWindowed = [&self](const QString& peer) {
    const Side* other = self.pair.SideOf(peer);
    return self.Windowed && other != nullptr && other->Windowed;
  };
  c.BufferedAmount = [&self](const QString&) { return self.Buffered; };
  return c;
}

inline void Port::SendText(const QString& peer, const QString& text) { s_.pair.Send(s_.Id, peer, text.toUtf8(), false); }
inline void Port::SendBinary(const QString& peer, const QByteArray& bytes) { s_.pair.Send(s_.Id, peer, bytes, true); }

// What the window does with a message: the controller's dispatch, and the
// one reply of the window's own that a file transfer meets.
inline void Side::Dispatch(const QString& from, const QByteArray& bytes, bool binary) {
  IncomingMessage in;
  in.Peer = from;
  in.Bytes = bytes;
  in.Binary = binary;
  in.ServesSenderAsHost = !Viewer;
  const std::optional<remote::PeerDecision> d = Control->Dispatch(in);
  if (d && d->Action == remote::PeerAction::ReplyDemonstrationOn) pair.Send(Id, from, "DEMONSTRATION_ON", false);
  if (d) ++WindowActions;
}

// Changes the name in the next "FILE" header from A.
inline Tamper RenameHeader(const QString& name) {
  return [name](Pair&, Msg& m) {
    const QString t = QString::fromUtf8(m.Bytes);
    if (m.From == "A" && !m.Binary && t.startsWith("FILE"))
      m.Bytes = (t.left(t.indexOf(';', t.indexOf(':')) + 1) + name).toUtf8();
    return true;
  };
}

// Calls `act` when the n-th binary message from A is about to arrive;
// returns what `act` returns (false drops the message).
inline Tamper AtChunk(int n, std::function<bool(Pair&, Msg&)> act) {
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
  bool SenderWindowed = false, ReceiverWindowed = false;  // each side offers the windowed exchange
};

inline QString Flow(const QString& files) {
  return "A:SELECTDIR B:DIRSELECTED " + files + " A:OPENDOCSDIR";
}

inline const QByteArray kOld = "the file that was there before";

inline void Existing(Pair& p) { p.WriteFile("B/dest/big.bin", kOld); }

inline void PrintTo(const Row& row, std::ostream* os) { *os << row.Name; }

// One row: the files, the start, the pump and the checks.
inline void CheckBetweenTwoCopies(const Row& row) {
  Pair p(row.ViewerReceives);
  ASSERT_TRUE(p.Root.isValid());
  for (const auto& [name, content] : row.Files) {
    if (name.endsWith('/'))
      QDir().mkpath(p.Path("A/src/" + name));
    else
      p.WriteFile("A/src/" + name, content);
  }
  for (const QString& item : row.Items) p.A.Items << p.Path("A/src/" + item);
  p.A.Windowed = row.SenderWindowed;
  p.B.Windowed = row.ReceiverWindowed;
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

}  // namespace corvane::transfer::twocopies
