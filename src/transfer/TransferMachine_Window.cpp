// The windowed exchange of TransferMachine: the sender's acknowledgements
// and pacing, and the receiver's acknowledgements. The rest of the file's
// life (header, markers, digest, verdict) is the stop-and-wait one.

#include <algorithm>

#include "core/Rounding.h"
#include "transfer/TransferMachine.h"
#include "transfer/TransferProtocol.h"

namespace corvane::transfer {

namespace {

using Kind = TransferEffect::Kind;

TransferEffect Make(Kind k) {
  TransferEffect e;
  e.What = k;
  return e;
}
TransferEffect Note(const QString& text) {
  TransferEffect e = Make(Kind::Log);
  e.Text = text;
  return e;
}
TransferEffect To(Kind k, const QString& peer) {
  TransferEffect e = Make(k);
  e.Peer = peer;
  return e;
}
TransferEffect ProgressOf(qint64 done, qint64 size) {
  TransferEffect e = Make(Kind::Progress);
  e.Done = done;
  e.Size = size;
  e.Percent = size > 0 ? std::clamp(RoundHalfEven(double(done) * 100.0 / double(size)), 0, 100) : 0;
  return e;
}

}  // namespace

void TransferMachine::ReceivedWindowed(TransferEffects& out, qint64 count) {
  if (const std::optional<qint64> ack = wrecv_.Received(count)) {
    TransferEffect e = To(Kind::Send, r_.TransferPeer);
    e.Text = FormatAck(*ack);
    out.push_back(std::move(e));
  }
}

TransferEffects TransferMachine::Resumed(qint64 held) {
  if (state_ != TFileTransferState::Receiving || !windowed_) return {};
  wrecv_ = WindowReceiver(held);
  r_.TransferredBytes = held;
  TransferEffects out;
  if (held > 0)
    out.push_back(Note(QStringLiteral("%1: %2 bytes kept from an earlier transfer, asking for the rest")
                           .arg(r_.TransferFilePath)
                           .arg(held)));
  TransferEffect ack = To(Kind::Send, r_.TransferPeer);
  ack.Text = FormatAck(held);
  out.push_back(std::move(ack));
  if (held > 0 && r_.TransferSize > 0) out.push_back(ProgressOf(held, r_.TransferSize));
  return out;
}

TransferEffects TransferMachine::OnAck(const QString& from, const QString& text, const TransferContext& c) {
  // Only a partner that announced the exchange may run it: from any other
  // this text means nothing.
  if (!c.Windowed(from)) return {Note(QStringLiteral("\"%1\" from %2 ignored: no windowed partner").arg(text, from))};
  const std::optional<qint64> held = ParseAck(text);
  if (!windowed_) {
    // A receiver that began chunk by chunk stays so.
    if (r_.TransferredBytes > 0 || !r_.StreamOpen)
      return {Note(QStringLiteral("\"%1\" from %2 ignored: the file runs chunk by chunk").arg(text, from))};
    // The answer to the header: windowed from here on, from what the
    // receiver already holds.
    if (!held || !wsend_.Start(*held))
      return AbortSending(QStringLiteral("the receiver's answer \"%1\" does not fit the file").arg(text), c);
    windowed_ = true;
    r_.TransferredBytes = *held;
    r_.LastTransferActivity = c.Now;
    TransferEffects out;
    if (*held > 0)
      out.push_back(Note(QStringLiteral("%1: the receiver holds %2 bytes, sending the rest")
                             .arg(r_.TransferFilePath)
                             .arg(*held)));
    TransferEffects more = Pump(c);
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
  if (!held || !wsend_.Ack(*held))
    return AbortSending(QStringLiteral("acknowledgement \"%1\" out of order").arg(text), c);
  r_.LastTransferActivity = c.Now;
  return Pump(c);
}

TransferEffects TransferMachine::BufferLow(const QString& peer, const TransferContext& c) {
  if (state_ != TFileTransferState::Sending || !windowed_ || peer != r_.TransferPeer) return {};
  return Pump(c);
}

TransferEffects TransferMachine::Pump(const TransferContext& c) {
  if (state_ != TFileTransferState::Sending || !windowed_ || endSent_) return {};
  const QString peer = r_.TransferPeer;
  TransferEffects out;
  if (r_.AbortRequested) {
    // The chunks in flight still arrive; the marker after them ends the
    // file on the receiver.
    out.push_back(Note(QStringLiteral("sending %1 aborted here").arg(r_.TransferFilePath)));
    Finish(out);
    out.push_back(To(Kind::SendMarker, peer));
    out.back().Data = AbortMarker();
    TransferEffects more = FileDone(c);
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
  for (const ChunkSpan& span : wsend_.Next(c.Buffered(peer))) {
    TransferEffect chunk = To(Kind::SendChunk, peer);
    chunk.Offset = span.Offset;
    chunk.Count = span.Count;
    out.push_back(std::move(chunk));
    step_ = Step::Reading;
  }
  const bool moved = !out.empty();
  r_.TransferredBytes = wsend_.Sent();
  if (wsend_.AllSent()) {
    // Ordered channel: the marker arrives after the last chunk.
    endSent_ = true;
    if (r_.StreamOpen) out.push_back(Make(Kind::CloseFile));
    r_.StreamOpen = false;
    out.push_back(To(Kind::SendMarker, peer));
    out.back().Data = EndOfFileMarker();
    out.push_back(Note(QStringLiteral("all of %1 sent, waiting for the verdict").arg(r_.TransferFilePath)));
    r_.TransferTimeout = kVerdictTimeoutSeconds;
    r_.LastTransferActivity = c.Now;
  }
  if ((moved || endSent_) && r_.TransferSize > 0) out.push_back(ProgressOf(r_.TransferredBytes, r_.TransferSize));
  return out;
}

TransferEffects TransferMachine::AbortSending(const QString& why, const TransferContext& c) {
  r_.AbortRequested = true;
  TransferEffects out{Note(QStringLiteral("sending %1 stopped: %2").arg(r_.TransferFilePath, why))};
  Finish(out);
  TransferEffect reason = To(Kind::Send, r_.TransferPeer);
  reason.Text = FormatAbortReason(why);
  out.push_back(std::move(reason));
  out.push_back(To(Kind::SendMarker, r_.TransferPeer));
  out.back().Data = AbortMarker();
  TransferEffects more = FileDone(c);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

}  // namespace corvane::transfer
