#include <gtest/gtest.h>

#include <optional>

#include "conversation/ClipboardSync.h"
#include "conversation/Conversation.h"
#include "remote/CommandDispatcher.h"

namespace corvane::conversation {
namespace {

// --- clipboard ---

// One step of a clipboard history: either a monitor tick, with what the
// clipboard holds and what the tick should send, or a partner's text.
struct Step {
  enum Kind { Tick, Receive } What = Tick;
  QString Content;  // the clipboard's text for a tick, the received text otherwise
  std::optional<QString> Sends = std::nullopt;
  ClipboardSync::TickConditions When = {.HasPartners = true};
  bool Reads = true;
};

Step Tick(QString clipboard, std::optional<QString> sends = std::nullopt) {
  return {Step::Tick, std::move(clipboard), std::move(sends)};
}
Step Skipped(ClipboardSync::TickConditions when) { return {Step::Tick, QStringLiteral("changed"), {}, when, false}; }
Step Receive(QString text) { return {Step::Receive, std::move(text)}; }

struct ClipboardCase {
  const char* Name;
  std::vector<Step> Steps;
  QString LastAfter;
};

class Clipboard : public ::testing::TestWithParam<ClipboardCase> {};

TEST_P(Clipboard, SendsWhatChanged) {
  ClipboardSync sync;
  int i = 0;
  for (const Step& s : GetParam().Steps) {
    SCOPED_TRACE(::testing::Message() << "step " << i++);
    if (s.What == Step::Receive) {
      sync.Received(s.Content);
      continue;
    }
    bool read = false;
    const auto sent = sync.MonitorTick(s.When, [&] {
      read = true;
      return s.Content;
    });
    EXPECT_EQ(sent, s.Sends);
    EXPECT_EQ(read, s.Reads);
  }
  EXPECT_EQ(sync.LastClipboardText(), GetParam().LastAfter);
}

const QString kText = QStringLiteral("Grüße, 4 €\r\nzweite Zeile");
const QString k8181(8181, QChar(u'é'));
const QString k8182(8182, QChar(u'é'));

INSTANTIATE_TEST_SUITE_P(
    Cases, Clipboard,
    ::testing::Values(
        ClipboardCase{"SameTextTwiceSentOnce", {Tick(kText, kText), Tick(kText)}, kText},
        // An image reads as no text: nothing goes, the memory forgets the
        // text, and copying it again sends it again.
        ClipboardCase{"ImageClearsMemory", {Tick(kText, kText), Tick({}), Tick(kText, kText)}, kText},
        ClipboardCase{"LetterCaseCounts", {Tick("abc", "abc"), Tick("ABC", "ABC")}, "ABC"},
        ClipboardCase{"LimitIsSent", {Tick(k8181, k8181)}, k8181},
        ClipboardCase{"OverLimitNeverRetried", {Tick(k8182), Tick(k8182)}, k8182},
        ClipboardCase{"ReceivedIsNotEchoed", {Receive(kText), Tick(kText)}, kText},
        // Two texts in a row: the later one is remembered (and written).
        ClipboardCase{"LaterReceiptWins", {Receive("first"), Receive("second"), Tick("second")}, "second"},
        ClipboardCase{"LocalChangeAfterReceipt", {Receive("theirs"), Tick("mine", "mine")}, "mine"},
        ClipboardCase{"WaitsForTransfer",
                      {Skipped({.HasPartners = true, .TransferRunning = true}), Tick("changed", "changed")},
                      "changed"},
        ClipboardCase{"NoPartnersNothingRead", {Skipped({})}, ""},
        ClipboardCase{"WaitsForPendingWrite", {Skipped({.WritePending = true, .HasPartners = true})}, ""},
        ClipboardCase{"StoppingNothingRead", {Skipped({.IsStopping = true, .HasPartners = true})}, ""}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(ClipboardCommand, TextTravelsAsItIs) {
  EXPECT_EQ(ClipboardCommand(kText), QStringLiteral("CLIPBRD") + kText);
}

// --- chat ---

TEST(Chat, BlankMessages) {
  struct Case {
    QString Text;
    bool Blank;
  };
  for (const Case& c : {Case{"", true}, Case{"   ", true}, Case{"\t\r\n ", true}, Case{QString(QChar(32)), true},
                        Case{" a ", false}, Case{QString(QChar(0xA0)), false}, Case{".", false}}) {
    EXPECT_EQ(IsBlankChatMessage(c.Text), c.Blank) << c.Text.toStdString();
  }
}

// What a received message shows, from the bytes on the channel to the line.
QString LineFor(const QByteArray& bytes, const QString& userName, const QString& id) {
  remote::PeerMessage m;
  m.Bytes = bytes;
  const remote::PeerDecision d = remote::ClassifyPeerMessage(m);
  if (d.Action != remote::PeerAction::Chat) return QStringLiteral("<not chat>");
  return PartnerChatLine(userName, id, d.Text);
}

TEST(Chat, LineForms) {
  // Own lines keep the spaces that were typed, as the wire does.
  EXPECT_EQ(OwnChatLine("Me:", "  hi  "), "Me:   hi  ");
  EXPECT_EQ(ChatCommand("  hi  "), "CHAT  hi  ");
  EXPECT_EQ(OwnChatLine("Ich:", "Grüße"), "Ich: Grüße");
  EXPECT_EQ(LineFor("CHATHallo", "Mira", "123456789"), "Mira (123456789): Hallo");
  EXPECT_EQ(LineFor("CHAT ", "Mira", "123456789"), "Mira (123456789):  ");
  EXPECT_EQ(LineFor("CHAT", "Mira", "123456789"), "<not chat>");
  EXPECT_EQ(LineFor("CHATx", "", "123456789"), " (123456789): x");
  EXPECT_EQ(LineFor("CHATzwei\nZeilen", "Mira", "1"), "Mira (1): zwei\nZeilen");
}

// A line typed while this side sends a file waits for the end of that file;
// a line typed behind a held one waits too, so that the order stays.
TEST(Chat, LinesHeldWhileAFileGoesOut) {
  ChatOutbox box;
  EXPECT_TRUE(box.Submit("before", false));
  EXPECT_TRUE(box.Release().isEmpty());
  EXPECT_FALSE(box.Submit("one", true));
  EXPECT_FALSE(box.Submit("two", true));
  EXPECT_FALSE(box.Submit("three", false));  // behind held lines
  EXPECT_TRUE(box.HasHeld());
  EXPECT_EQ(box.Release(), (QStringList{"one", "two", "three"}));
  EXPECT_FALSE(box.HasHeld());
  EXPECT_TRUE(box.Submit("after", false));
}

// --- voice ---

TEST(Voice, StatusTextCycles) {
  const QString base = QStringLiteral("Say something! Listening");
  QString t = base;
  QStringList seen;
  for (int i = 0; i < 8; ++i) {
    t = NextListeningText(t, base);
    seen << t;
  }
  EXPECT_EQ(seen, QStringList({base + ".", base + "..", base + "...", base + "....", base + ".....",
                               base + "......", base, base + "."}));
}

struct AudioCase {
  const char* Name;
  bool Viewer;
  std::string Current;
  std::vector<std::string> Peers;
  bool Enable;
  std::vector<AudioSwitch> Expected;
};

class Audio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(Audio, SwitchesTheRightSessions) {
  const AudioCase& c = GetParam();
  EXPECT_EQ(AudioSwitchesFor(c.Viewer, c.Current, c.Peers, c.Enable), c.Expected);
}

const std::vector<std::string> kThree = {"111", "222", "333"};

INSTANTIATE_TEST_SUITE_P(
    Rules, Audio,
    ::testing::Values(
        AudioCase{"ViewerOnOnePeer", true, "111", {"111"}, true, {{"111", true}}},
        AudioCase{"ViewerOnTalksToCurrentOnly", true, "222", kThree, true, {{"222", true}}},
        AudioCase{"ViewerOffSilencesAll", true, "222", kThree, false, {{"111", false}, {"222", false}, {"333", false}}},
        AudioCase{"ViewerWithoutPartner", true, "", kThree, true, {}},
        AudioCase{"ViewerWithoutPartnerOff", true, "", kThree, false, {}},
        AudioCase{"HostOnOnePeer", false, "111", {"111"}, true, {{"111", true}}},
        AudioCase{"HostOnToAll", false, "333", kThree, true, {{"111", true}, {"222", true}, {"333", true}}},
        AudioCase{"HostOffToAll", false, "", kThree, false, {{"111", false}, {"222", false}, {"333", false}}},
        AudioCase{"HostWithoutViewers", false, "", {}, true, {}}),
    [](const auto& p) { return std::string(p.param.Name); });

QString Identity(const QString& s) { return s; }

TEST(Voice, Caption) {
  const QStringList history = {"Ana (111111111)", "222222222", "Mira (123456789)"};
  const QStringList none;
  const QStringList mira = {"Mira (123456789)"};
  EXPECT_EQ(SpeakCaption(true, "123456789", history, mira, Identity), "Talk to Mira (123456789)");
  EXPECT_EQ(SpeakCaption(true, "222222222", history, {"222222222"}, Identity), "Talk to 222222222");
  // Never "Talk to " with nobody: a partner missing from the history is
  // named by its own label, or at least its ID.
  EXPECT_EQ(SpeakCaption(true, "999999999", history, {"Olek (999999999)"}, Identity), "Talk to Olek (999999999)");
  EXPECT_EQ(SpeakCaption(true, "999999999", history, none, Identity), "Talk to 999999999");
  EXPECT_EQ(SpeakCaption(true, "", history, none, Identity), "Talk to Remote Users");
  // A host names its one partner, and no one of several.
  EXPECT_EQ(SpeakCaption(false, "123456789", history, mira, Identity), "Talk to Mira (123456789)");
  EXPECT_EQ(SpeakCaption(false, "123456789", history, {"Mira (123456789)", "Ana (111111111)"}, Identity),
            "Talk to Remote Users");
  EXPECT_EQ(SpeakCaption(false, "", history, none, Identity), "Talk to Remote Users");
}

TEST(Voice, NoSpeakMessages) {
  EXPECT_EQ(NoSpeakMessage(false, "Corvane", Identity),
            "The remote user is not able to answer, because the speaking function is currently disabled on his "
            "side.\r\n\r\nSelect the \"Speak...\" item in the main menu of remote Corvane.\r\nOr ask user to do it.");
  EXPECT_EQ(NoSpeakMessage(true, "Corvane", Identity),
            "The remote user is not able to answer, because the speaking function is currently disabled on his "
            "side.\r\n\r\nAsk user to select the \"Speak...\" item in the main menu of his Corvane.");
}

}  // namespace
}  // namespace corvane::conversation
