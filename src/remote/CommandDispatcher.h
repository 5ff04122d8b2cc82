#pragma once

// Recognition of one incoming data-channel message: which command it is and
// what this copy is to do with it, decided in one fixed order of tests. No
// I/O here: the main window carries the decision out (timers, replies,
// windows, InputInjector).

#include <QByteArray>
#include <QString>

#include "core/AppState.h"

namespace corvane::remote {

struct PeerMessage {
  QByteArray Bytes;
  // The data channel's binary flag: file chunks and markers travel binary,
  // every command as text.
  bool Binary = false;
  bool IsStopping = false;
  // This copy serves the sending partner as host (it shares its screen
  // with that session). A property of the session, not of the window: a
  // copy may serve one partner while viewing another.
  bool ServesSenderAsHost = true;
  bool AllowOnlyViewing = false;
  TFileTransferState FileTransferState = TFileTransferState::Idle;
  bool VoiceWindowVisible = false;
  bool SenderDemonstrationMode = false;  // the sending session is marked view-only
};

enum class PeerAction {
  Ignore,
  Disconnect,            // "RECONNECT", "DISCONNECT": switch on TimerDisconnect
  EndFileAcceptance,     // "OPENDOCSDIR"
  SetDemonstration,      // Flag: on (DEMONSTRATION_ON) or off; set on the sender's session
  ReplyNoSpeak,          // send "NOSPEAK" to the sender
  ShowNoSpeak,           // Number: the tag of TimerShowNoSpeakDialog (1 if the sender is view-only)
  Zoom,                  // Flag: in
  Chat,                  // Text: the chat line
  Clipboard,             // Text: the clipboard text
  FileAbortReason,       // Text: why the partner is about to abandon the file in flight
  PowerCommand,          // Number: goes to TimerControlCommand's tag
  ReplyDemonstrationOn,  // send "DEMONSTRATION_ON" to the sender, nothing else
  FileSenderReply,       // Text: "D", "COMPLETE", "CORRUPTED" or "ABORT"
  FileData,              // Data: file content or a file marker
  SelectDirectory,       // Text: argument after "SELECTDIR"
  DirSelected,           // Text: argument after "DIRSELECTED"
  GetFile,               // Text: argument after "GETFILE"
  Directory,             // Text: folder name
  FileHeader,            // Text: size ":" digest ";" name
  CursorShape,           // Number: 0..14
  InputTokens,           // Text: the whole message, for InputInjector
};

struct PeerDecision {
  PeerAction Action = PeerAction::Ignore;
  QString Text;
  QByteArray Data;
  int Number = 0;
  bool Flag = false;
};

// Classifies one message. Never throws: bytes that are not UTF-8 decode with
// replacement characters, numbers that do not convert give Ignore.
PeerDecision ClassifyPeerMessage(const PeerMessage& message);

// The general send path for commands to one partner sends only when the
// partner is named, still has a session, and no file is in transfer.
bool CanSendMessageToPeer(const QString& partnerId, bool partnerInSessionTable, TFileTransferState state);

}  // namespace corvane::remote
