// The window's part in the file transfer, driven directly: which messages
// come back to the window and which the session takes, and what the timers
// do around the user's questions, the stop included.

#include <gtest/gtest.h>

#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "transfer/TransferController.h"
#include "transfer/TransferSession.h"

namespace corvane::transfer {
namespace {

struct Record {
  QStringList Sent;  // "peer:text"
  QStringList Timers;
  int NotSending = 0;
  // The user's side.
  int ItemQuestions = 0;
  int FolderQuestions = 0;
  bool AcceptItems = true;
  QString Folder = "/home/h/in";
  QStringList Items;
  bool ProgressVisible = false;
  QStringList Shown;                     // "modal" or "beside"
  std::function<void()> DuringQuestion;  // runs inside a question's nested loop
};

class Port final : public ITransferPort {
 public:
  explicit Port(Record& r) : r_(r) {}
  void SendText(const QString& peer, const QString& text) override { r_.Sent << peer + ":" + text; }
  void SendBinary(const QString& peer, const QByteArray&) override { r_.Sent << peer + ":<binary>"; }
  void StartTimer(TransferTimer t) override {
    static const char* const names[] = {"SelectDirsAndFiles", "SelectDirectory", "StartFileTransfer",
                                        "TransferFormShow"};
    r_.Timers << names[int(t)];
  }
  void SetProgressLabel(const QString&) override {}
  void ShowProgress() override {}
  void SetProgress(qint64, qint64, int) override {}
  void CloseProgress() override {}
  void ShowMessage(const QString&) override {}
  void EndSessions() override {}
  void Redispatch(const QString&, const QByteArray&, bool) override {}
  void NotSending() override { ++r_.NotSending; }
  TransferContext Context() const override { return {false, "B", TimePoint{}}; }

 private:
  Record& r_;
};

class Windows final : public ITransferWindows {
 public:
  explicit Windows(Record& r) : r_(r) {}
  bool ChooseItems() override {
    ++r_.ItemQuestions;
    if (r_.DuringQuestion) r_.DuringQuestion();
    return r_.AcceptItems;
  }
  QStringList ChosenItems() const override { return r_.Items; }
  QString ChooseDestination() override {
    ++r_.FolderQuestions;
    if (r_.DuringQuestion) r_.DuringQuestion();
    return r_.Folder;
  }
  bool ProgressVisible() const override { return r_.ProgressVisible; }
  void ShowProgress(bool modal) override { r_.Shown << (modal ? "modal" : "beside"); }

 private:
  Record& r_;
};

// A host whose window views or serves partner "B".
struct Host {
  Host()
      : Session(State, std::make_unique<Port>(Rec), [this](Task t) { Posted.push_back(std::move(t)); }),
        Control(State, Session, std::make_unique<Windows>(Rec), [this] { return Current; }) {}

  std::optional<remote::PeerDecision> Receive(const QString& from, const QString& text) {
    IncomingMessage in;
    in.Peer = from;
    in.Bytes = text.toUtf8();
    return Control.Dispatch(in);
  }

  Record Rec;
  AppState State;
  QString Current = "B";
  std::deque<Task> Posted;
  TransferSession Session;
  TransferController Control;
};

// The window gets back what it carries out itself; the session takes
// everything else, even a message that means nothing, and ends that step
// (NotSending), which lets held chat go.
TEST(TransferController, TheWindowGetsItsOwnMessagesTheSessionTheRest) {
  using remote::PeerAction;
  struct Case {
    const char* Text;
    bool AllowOnlyViewing = false;
    bool Stopping = false;
    std::optional<PeerAction> Back = std::nullopt;  // what comes back to the window
    QString Timers = {};
  };
  const Case cases[] = {
      {"CHAThello", false, false, PeerAction::Chat},
      {"DISCONNECT", false, false, PeerAction::Disconnect},
      {"ZOOMIN", false, false, PeerAction::Zoom},
      {"x100y100", false, false, PeerAction::InputTokens},
      {"SELECTDIR", false, false, std::nullopt, "SelectDirectory"},
      {"GETFILE", false, false, std::nullopt, "SelectDirsAndFiles"},
      {"OPENDOCSDIR"},
      {"LOCKSCREEN_OFF"},
      // A view-only host answers for itself; no question is asked.
      {"SELECTDIR", true, false, PeerAction::ReplyDemonstrationOn},
      {"CHAThello", false, true},
  };
  for (const Case& c : cases) {
    Host h;
    h.State.AppSettings.AllowOnlyViewing = c.AllowOnlyViewing;
    h.State.IsStopping = c.Stopping;
    const std::optional<remote::PeerDecision> back = h.Receive("B", c.Text);
    SCOPED_TRACE(c.Text);
    ASSERT_EQ(back.has_value(), c.Back.has_value());
    if (back) {
      EXPECT_EQ(back->Action, *c.Back);
    }
    EXPECT_EQ(h.Rec.NotSending, c.Back ? 0 : 1);
    EXPECT_EQ(h.Rec.Timers.join(' '), c.Timers);
  }
  Host h;
  const auto chat = h.Receive("B", "CHATa line");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->Text, "a line");
}

// The folder question: its answer goes to the partner that asked, once,
// however often the timer fires while it is open, and not at all when the
// user cancels or the copy stops meanwhile.
TEST(TransferController, TheFolderQuestionAnswersTheAskingPartnerOnce) {
  {
    Host h;
    EXPECT_FALSE(h.Receive("C", "SELECTDIR"));
    h.Rec.DuringQuestion = [&h] { h.Control.TimerFired(TransferTimer::SelectDirectory); };
    h.Control.TimerFired(TransferTimer::SelectDirectory);
    EXPECT_EQ(h.Rec.FolderQuestions, 1);
    EXPECT_EQ(h.Rec.Sent, QStringList{"C:DIRSELECTED"});
    // Closed again: the next firing asks again, for the current partner.
    h.Rec.DuringQuestion = {};
    h.Control.TimerFired(TransferTimer::SelectDirectory);
    EXPECT_EQ(h.Rec.FolderQuestions, 2);
    EXPECT_EQ(h.Rec.Sent, (QStringList{"C:DIRSELECTED", "B:DIRSELECTED"}));
  }
  {
    Host h;
    h.Rec.Folder.clear();
    h.Control.TimerFired(TransferTimer::SelectDirectory);
    EXPECT_EQ(h.Rec.FolderQuestions, 1);
    EXPECT_TRUE(h.Rec.Sent.isEmpty());
  }
  {
    Host h;
    h.Rec.DuringQuestion = [&h] { h.State.IsStopping = true; };
    h.Control.TimerFired(TransferTimer::SelectDirectory);
    EXPECT_TRUE(h.Rec.Sent.isEmpty());
    h.Control.TimerFired(TransferTimer::SelectDirectory);
    EXPECT_EQ(h.Rec.FolderQuestions, 1) << "asked while stopping";
  }
}

// The choose window: the files go to the partner that asked with
// "GETFILE", or to the current one; nothing without a partner, after a
// cancel, or once the copy stops.
TEST(TransferController, TheChooseWindowAnswersTheAskingPartner) {
  {
    Host h;
    EXPECT_FALSE(h.Receive("C", "GETFILE"));
    h.Control.TimerFired(TransferTimer::SelectDirsAndFiles);
    EXPECT_EQ(h.Rec.ItemQuestions, 1);
    EXPECT_EQ(h.Rec.Sent, QStringList{"C:SELECTDIR"});
  }
  {
    Host h;
    h.Rec.AcceptItems = false;
    h.Control.TimerFired(TransferTimer::SelectDirsAndFiles);
    EXPECT_EQ(h.Rec.ItemQuestions, 1);
    EXPECT_TRUE(h.Rec.Sent.isEmpty());
  }
  {
    Host h;
    h.Current.clear();
    h.Control.TimerFired(TransferTimer::SelectDirsAndFiles);
    EXPECT_EQ(h.Rec.ItemQuestions, 0);
  }
  {
    Host h;
    h.Rec.DuringQuestion = [&h] { h.State.IsStopping = true; };
    h.Control.TimerFired(TransferTimer::SelectDirsAndFiles);
    EXPECT_TRUE(h.Rec.Sent.isEmpty());
  }
  {
    // Nothing chosen: the batch does not start.
    Host h;
    h.Control.TimerFired(TransferTimer::StartFileTransfer);
    EXPECT_FALSE(h.Session.Busy());
    EXPECT_TRUE(h.Rec.Sent.isEmpty());
  }
}

// The progress window of a receiving side: modal on the viewer, beside
// everything on a host, shown once, and not while idle or stopping.
TEST(TransferController, TheProgressWindowShowsWhileAFileArrives) {
  struct Case {
    bool Viewer;
    TFileTransferState State;
    bool Visible;
    bool Stopping;
    QString Shown;
  };
  const Case cases[] = {
      {true, TFileTransferState::Receiving, false, false, "modal"},
      {false, TFileTransferState::Receiving, false, false, "beside"},
      {false, TFileTransferState::Sending, false, false, "beside"},
      {false, TFileTransferState::Idle, false, false, ""},
      {false, TFileTransferState::Receiving, true, false, ""},
      {false, TFileTransferState::Receiving, false, true, ""},
  };
  for (const Case& c : cases) {
    Host h;
    h.State.IsViewerRole = c.Viewer;
    h.State.FileTransferState = c.State;
    h.State.IsStopping = c.Stopping;
    h.Rec.ProgressVisible = c.Visible;
    h.Control.TimerFired(TransferTimer::TransferFormShow);
    EXPECT_EQ(h.Rec.Shown.join(' '), c.Shown) << c.Viewer << int(c.State) << c.Visible << c.Stopping;
  }
}

}  // namespace
}  // namespace corvane::transfer
