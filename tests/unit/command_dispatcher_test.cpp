#include <gtest/gtest.h>

#include "remote/CommandDispatcher.h"
#include "remote/SessionControl.h"

namespace corvane::remote {
namespace {

using FTS = TFileTransferState;

// The situation a message arrives in; defaults: the sender's session is one
// this copy serves as host, view-only off, no transfer, voice window hidden.
struct Situation {
  bool Viewer = false;  // this copy views the sender's screen
  bool ViewOnly = false;
  FTS State = FTS::Idle;
  bool VoiceVisible = false;
  bool SenderViewOnly = false;
  bool Stopping = false;
  bool Binary = false;  // the data channel's flag
};

struct DispatchCase {
  const char* Name;
  QByteArray Bytes;
  Situation S;
  PeerAction Action;
  QString Text = {};
  int Number = 0;
  bool Flag = false;
};

Situation Viewer() { return {.Viewer = true}; }
Situation ViewOnlyHost() { return {.ViewOnly = true}; }
Situation Receiving(bool viewer = false) { return {.Viewer = viewer, .State = FTS::Receiving}; }
Situation ReceivingBinary(bool viewer = false) { return {.Viewer = viewer, .State = FTS::Receiving, .Binary = true}; }
Situation Sending() { return {.State = FTS::Sending}; }

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, Decides) {
  const DispatchCase& c = GetParam();
  PeerMessage m;
  m.Bytes = c.Bytes;
  m.ServesSenderAsHost = !c.S.Viewer;
  m.AllowOnlyViewing = c.S.ViewOnly;
  m.FileTransferState = c.S.State;
  m.VoiceWindowVisible = c.S.VoiceVisible;
  m.SenderDemonstrationMode = c.S.SenderViewOnly;
  m.IsStopping = c.S.Stopping;
  m.Binary = c.S.Binary;
  const PeerDecision d = ClassifyPeerMessage(m);
  EXPECT_EQ(d.Action, c.Action);
  EXPECT_EQ(d.Text, c.Text);
  EXPECT_EQ(d.Number, c.Number);
  EXPECT_EQ(d.Flag, c.Flag);
  if (c.Action == PeerAction::FileData) {
    EXPECT_EQ(d.Data, c.Bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Order, Dispatch,
    ::testing::Values(
        DispatchCase{"StoppingIgnoresAll", "DISCONNECT", {.Stopping = true}, PeerAction::Ignore},
        DispatchCase{"DisconnectHost", "DISCONNECT", {}, PeerAction::Disconnect},
        DispatchCase{"ReconnectViewer", "RECONNECT", Viewer(), PeerAction::Disconnect},
        DispatchCase{"DisconnectWhileSending", "DISCONNECT", Sending(), PeerAction::Disconnect},
        // While a file arrives, what comes binary is file data whatever it
        // reads, and text is never file data.
        DispatchCase{"BinaryDisconnectWhileReceivingIsData", "DISCONNECT", ReceivingBinary(), PeerAction::FileData},
        DispatchCase{"BinaryChatWhileReceivingIsData", "CHATHello", ReceivingBinary(true), PeerAction::FileData},
        DispatchCase{"DisconnectWhileReceiving", "DISCONNECT", Receiving(), PeerAction::Disconnect},
        DispatchCase{"ChatWhileReceiving", "CHATHello", Receiving(true), PeerAction::Chat, "Hello"},
        DispatchCase{"OtherTextWhileReceivingIsNeitherDataNorInput", "x1y2", Receiving(), PeerAction::Ignore},
        DispatchCase{"HeaderTextWhileReceiving", "FILE5:0123;evil.txt", Receiving(true), PeerAction::Ignore},
        // The partner's reason for an abort, in every state, never input.
        DispatchCase{
            "AbortReasonWhileSending", "ABORTREASONdisk full", Sending(), PeerAction::FileAbortReason, "disk full"},
        DispatchCase{"AbortReasonWhileReceiving", "ABORTREASONread error", Receiving(true),
                     PeerAction::FileAbortReason, "read error"},
        DispatchCase{"LateAbortReasonAtHost", "ABORTREASONx", {}, PeerAction::FileAbortReason, "x"},
        // A reply that comes after its file ended: "ABORT" and "COMPLETE"
        // would press mouse buttons as input.
        DispatchCase{"LateAbortAtHostIsNotInput", "ABORT", {}, PeerAction::Ignore},
        DispatchCase{"LateCompleteAtHostIsNotInput", "COMPLETE", {}, PeerAction::Ignore},
        // A windowed file's acknowledgement, late: "K" would press a key.
        DispatchCase{"LateAckAtHostIsNotInput", "DACK16384", {}, PeerAction::Ignore},
        DispatchCase{"OpenDocsDir", "OPENDOCSDIR", {}, PeerAction::EndFileAcceptance},
        DispatchCase{
            "DemonstrationOnHost", "DEMONSTRATION_ON", {}, PeerAction::SetDemonstration, {}, 0, true},
        DispatchCase{
            "DemonstrationOnViewer", "DEMONSTRATION_ON", Viewer(), PeerAction::SetDemonstration, {}, 0, true},
        DispatchCase{"DemonstrationOff", "DEMONSTRATION_OFF", Viewer(), PeerAction::SetDemonstration},
        DispatchCase{"SpeakVoiceHidden", "SPEAK", {}, PeerAction::ReplyNoSpeak},
        DispatchCase{"SpeakVoiceHiddenViewOnly", "SPEAK", ViewOnlyHost(), PeerAction::ReplyNoSpeak},
        // With the voice window open the invitation goes on; a view-only host
        // then rejects it like any other command, otherwise it types nothing.
        DispatchCase{"SpeakVoiceVisibleViewOnly",
                     "SPEAK",
                     {.ViewOnly = true, .VoiceVisible = true},
                     PeerAction::ReplyDemonstrationOn},
        DispatchCase{"SpeakVoiceVisible", "SPEAK", {.VoiceVisible = true}, PeerAction::InputTokens, "SPEAK"},
        DispatchCase{"SpeakAtViewer", "SPEAK", Viewer(), PeerAction::Ignore},
        DispatchCase{"NoSpeakViewer", "NOSPEAK", Viewer(), PeerAction::ShowNoSpeak, {}, 0},
        DispatchCase{"NoSpeakFromViewOnlyHost",
                     "NOSPEAK",
                     {.Viewer = true, .SenderViewOnly = true},
                     PeerAction::ShowNoSpeak,
                     {},
                     1},
        DispatchCase{"NoSpeakAtHost", "NOSPEAK", {}, PeerAction::InputTokens, "NOSPEAK"},
        DispatchCase{"LockscreenOffViewer", "LOCKSCREEN_OFF", Viewer(), PeerAction::Ignore},
        DispatchCase{"LockscreenOffHostIsNotInput", "LOCKSCREEN_OFF", {}, PeerAction::Ignore},
        DispatchCase{"ZoomInViewer", "ZOOMIN", Viewer(), PeerAction::Zoom, {}, 0, true},
        DispatchCase{"ZoomOutViewOnlyHost", "ZOOMOUT", ViewOnlyHost(), PeerAction::Zoom},
        DispatchCase{"ChatAloneIsTokens", "CHAT", {}, PeerAction::InputTokens, "CHAT"},
        DispatchCase{"ChatAloneAtViewer", "CHAT", Viewer(), PeerAction::Ignore},
        DispatchCase{"Chat", "CHATHello", {}, PeerAction::Chat, "Hello"},
        DispatchCase{"ChatViewOnlyHost", "CHATx", ViewOnlyHost(), PeerAction::Chat, "x"},
        DispatchCase{"ChatWhileSending", "CHATx", Sending(), PeerAction::Chat, "x"},
        DispatchCase{"ClipboardAloneIsTokens", "CLIPBRD", {}, PeerAction::InputTokens, "CLIPBRD"},
        DispatchCase{"ClipboardViewOnlyHost", "CLIPBRDx", ViewOnlyHost(), PeerAction::Clipboard, "x"},
        DispatchCase{"ClipboardViewer", "CLIPBRDa\nb", Viewer(), PeerAction::Clipboard, "a\nb"},
        DispatchCase{"Shutdown", "CONTROL6", {}, PeerAction::PowerCommand, {}, 6},
        DispatchCase{"UnknownPowerNumberPasses", "CONTROL7", {}, PeerAction::PowerCommand, {}, 7},
        DispatchCase{"PowerNotANumber", "CONTROLx", {}, PeerAction::Ignore},
        DispatchCase{"PowerAlone", "CONTROL", {}, PeerAction::InputTokens, "CONTROL"},
        DispatchCase{"PowerViewOnly", "CONTROL6", ViewOnlyHost(), PeerAction::ReplyDemonstrationOn},
        DispatchCase{"PowerAtViewer", "CONTROL6", Viewer(), PeerAction::Ignore},
        DispatchCase{"GetFileViewOnly", "GETFILE", ViewOnlyHost(), PeerAction::ReplyDemonstrationOn},
        DispatchCase{"InputViewOnly", "x1y2", ViewOnlyHost(), PeerAction::ReplyDemonstrationOn},
        // The view-only test comes before the transfer state.
        DispatchCase{"ReceivingViewOnly",
                     "data",
                     {.ViewOnly = true, .State = FTS::Receiving, .Binary = true},
                     PeerAction::ReplyDemonstrationOn},
        DispatchCase{"SenderReplyD", "D", Sending(), PeerAction::FileSenderReply, "D"},
        DispatchCase{"SenderReplyAck", "DACK262144", Sending(), PeerAction::FileSenderReply, "DACK262144"},
        DispatchCase{"SenderReplyCorrupted", "CORRUPTED", Sending(), PeerAction::FileSenderReply,
                     "CORRUPTED"},
        DispatchCase{"SenderIgnoresInput", "x1y2", Sending(), PeerAction::Ignore},
        DispatchCase{"SelectDir", "SELECTDIR", {}, PeerAction::SelectDirectory},
        DispatchCase{"DirSelected", "DIRSELECTEDabc", {}, PeerAction::DirSelected, "abc"},
        DispatchCase{"GetFile", "GETFILE", Viewer(), PeerAction::GetFile},
        DispatchCase{"DirectoryAlone", "DIRECTORY", {}, PeerAction::InputTokens, "DIRECTORY"},
        DispatchCase{"Directory", "DIRECTORYa/b", Viewer(), PeerAction::Directory, "a/b"},
        DispatchCase{"FileAlone", "FILE", Viewer(), PeerAction::Ignore},
        DispatchCase{"FileHeader", "FILE12:abc;x.txt", {}, PeerAction::FileHeader, "12:abc;x.txt"},
        DispatchCase{"CursorShape", "C12", Viewer(), PeerAction::CursorShape, {}, 12},
        DispatchCase{"CursorShapeUnknown", "C99", Viewer(), PeerAction::Ignore},
        DispatchCase{"CursorAlone", "C", Viewer(), PeerAction::Ignore},
        DispatchCase{"ViewerUnknownText", "x1y2", Viewer(), PeerAction::Ignore},
        DispatchCase{"HostInput", "x1y2", {}, PeerAction::InputTokens, "x1y2"},
        DispatchCase{"CommandsAreCaseSensitive", "disconnect", {}, PeerAction::InputTokens, "disconnect"},
        DispatchCase{"InvalidUtf8", QByteArray("CHAT\xc3", 5), {}, PeerAction::Chat, QString(QChar(0xfffd))},
        DispatchCase{
            "InvalidUtf8Tokens", QByteArray("\xff", 1), {}, PeerAction::InputTokens, QString(QChar(0xfffd))}),
    [](const ::testing::TestParamInfo<DispatchCase>& p) { return std::string(p.param.Name); });

TEST(SendMessageToPeer, OnlyToAKnownPartnerWhileNoFileMoves) {
  EXPECT_TRUE(CanSendMessageToPeer("123456789", true, FTS::Idle));
  EXPECT_FALSE(CanSendMessageToPeer("", true, FTS::Idle));
  EXPECT_FALSE(CanSendMessageToPeer("123456789", false, FTS::Idle));
  EXPECT_FALSE(CanSendMessageToPeer("123456789", true, FTS::Sending));
  EXPECT_FALSE(CanSendMessageToPeer("123456789", true, FTS::Receiving));
}

TEST(SessionControl, PowerCommands) {
  EXPECT_EQ(ParseControlCommand("CONTROL5"), 5);
  EXPECT_EQ(ParseControlCommand("CONTROL-1"), -1);
  for (const char* bad : {"CONTROL", "CONTROLx", "CONTROL 6", "CONTROL6x", "CHAT6", "CONTROL99999999999"})
    EXPECT_FALSE(ParseControlCommand(bad).has_value()) << bad;
  EXPECT_EQ(PowerActionFor(5), PowerAction::Restart);
  EXPECT_EQ(PowerActionFor(6), PowerAction::ShutDown);
  EXPECT_EQ(PowerActionFor(7), PowerAction::None);
}

}  // namespace
}  // namespace corvane::remote
