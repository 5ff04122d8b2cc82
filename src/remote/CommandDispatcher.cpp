#include "remote/CommandDispatcher.h"

#include "remote/SessionControl.h"
#include "remote/ViewerInput.h"

namespace corvane::remote {

namespace {

// T begins with the word and is longer than minLength characters; the word
// alone counts only where minLength is shorter than the word.
bool StartsLonger(const QString& t, QLatin1StringView word, qsizetype minLength) {
  return t.size() > minLength && t.startsWith(word);
}

QString After(const QString& t, QLatin1StringView word) { return t.mid(word.size()); }

PeerDecision Make(PeerAction a) { return PeerDecision{a, {}, {}, 0, false}; }
PeerDecision WithText(PeerAction a, QString text) { return PeerDecision{a, std::move(text), {}, 0, false}; }
PeerDecision WithNumber(PeerAction a, int n) { return PeerDecision{a, {}, {}, n, false}; }
PeerDecision WithFlag(PeerAction a, bool f) { return PeerDecision{a, {}, {}, 0, f}; }

}  // namespace

PeerDecision ClassifyPeerMessage(const PeerMessage& m) {
  using namespace Qt::Literals::StringLiterals;
  if (m.IsStopping) return Make(PeerAction::Ignore);

  const bool receiving = m.FileTransferState == TFileTransferState::Receiving;
  const bool host = m.ServesSenderAsHost;
  // While a file arrives its chunks and markers come flagged binary: they
  // are file data and are not even decoded, so a chunk that happens to read
  // "DISCONNECT" stays data. A text message is never file data: a partner
  // that chats or closes meanwhile is heard, and its line stays out of the
  // file.
  if (receiving && m.Binary) {
    if (host && m.AllowOnlyViewing) return Make(PeerAction::ReplyDemonstrationOn);
    return PeerDecision{PeerAction::FileData, {}, m.Bytes, 0, false};
  }
  const QString t = QString::fromUtf8(m.Bytes);

  if (t == "RECONNECT"_L1 || t == "DISCONNECT"_L1) return Make(PeerAction::Disconnect);
  if (t == "OPENDOCSDIR"_L1) return Make(PeerAction::EndFileAcceptance);
  if (t == "DEMONSTRATION_ON"_L1) return WithFlag(PeerAction::SetDemonstration, true);
  if (t == "DEMONSTRATION_OFF"_L1) return WithFlag(PeerAction::SetDemonstration, false);
  if (host && t == "SPEAK"_L1 && !m.VoiceWindowVisible) return Make(PeerAction::ReplyNoSpeak);
  if (!host && t == "NOSPEAK"_L1)
    return WithNumber(PeerAction::ShowNoSpeak, m.SenderDemonstrationMode ? 1 : 0);
  // A notice, never input: on a host it would otherwise be replayed as tokens
  // (a left press and the letters K and R).
  if (t == "LOCKSCREEN_OFF"_L1) return Make(PeerAction::Ignore);
  if (t == "ZOOMIN"_L1 || t == "ZOOMOUT"_L1) return WithFlag(PeerAction::Zoom, t == "ZOOMIN"_L1);
  if (StartsLonger(t, "CHAT"_L1, 4)) return WithText(PeerAction::Chat, After(t, "CHAT"_L1));
  if (StartsLonger(t, "CLIPBRD"_L1, 7)) return WithText(PeerAction::Clipboard, After(t, "CLIPBRD"_L1));
  // Recognised in every state: arriving late, it must not become input.
  if (StartsLonger(t, "ABORTREASON"_L1, 11))
    return WithText(PeerAction::FileAbortReason, After(t, "ABORTREASON"_L1));
  if (host && !m.AllowOnlyViewing && StartsLonger(t, "CONTROL"_L1, 7)) {
    const auto n = ParseControlCommand(t);
    return n ? WithNumber(PeerAction::PowerCommand, *n) : Make(PeerAction::Ignore);
  }
  // A view-only host rejects file-transfer requests, input and power commands.
  if (host && m.AllowOnlyViewing) return Make(PeerAction::ReplyDemonstrationOn);

  // "DACK" + a count acknowledges a windowed file; only a partner that
  // announced that exchange sends it, and late it is no input either.
  const bool reply = t == "D"_L1 || t == "COMPLETE"_L1 || t == "CORRUPTED"_L1 || t == "ABORT"_L1 ||
                     t.startsWith("DACK"_L1);
  if (m.FileTransferState == TFileTransferState::Sending)
    return reply ? WithText(PeerAction::FileSenderReply, t) : Make(PeerAction::Ignore);
  // Another text while a file arrives starts nothing.
  if (receiving) return Make(PeerAction::Ignore);
  // A reply that comes after its file ended here (both sides aborted at
  // once) is no input: "ABORT" would press the right button for good.
  if (reply) return Make(PeerAction::Ignore);

  if (StartsLonger(t, "SELECTDIR"_L1, 8))
    return WithText(PeerAction::SelectDirectory, After(t, "SELECTDIR"_L1));
  if (StartsLonger(t, "DIRSELECTED"_L1, 10))
    return WithText(PeerAction::DirSelected, After(t, "DIRSELECTED"_L1));
  if (StartsLonger(t, "GETFILE"_L1, 6)) return WithText(PeerAction::GetFile, After(t, "GETFILE"_L1));
  if (StartsLonger(t, "DIRECTORY"_L1, 9)) return WithText(PeerAction::Directory, After(t, "DIRECTORY"_L1));
  if (StartsLonger(t, "FILE"_L1, 4)) return WithText(PeerAction::FileHeader, After(t, "FILE"_L1));

  if (!host) {
    if (t.size() > 1 && t.startsWith(u'C')) {
      if (const auto shape = ParseCursorShape(t)) return WithNumber(PeerAction::CursorShape, *shape);
    }
    return Make(PeerAction::Ignore);
  }
  return WithText(PeerAction::InputTokens, t);
}

bool CanSendMessageToPeer(const QString& partnerId, bool partnerInSessionTable, TFileTransferState state) {
  return !partnerId.isEmpty() && partnerInSessionTable && state == TFileTransferState::Idle;
}

}  // namespace corvane::remote
