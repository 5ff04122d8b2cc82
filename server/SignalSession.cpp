#include "SignalSession.h"

#include "signaling/protocol/Envelope.h"

namespace corvane::server {

const char* RefusalName(Refusal r) {
  switch (r) {
    case Refusal::kTooLong:
      return "too_long";
    case Refusal::kUnregistered:
      return "unregistered";
    case Refusal::kSpoofedFrom:
      return "spoofed_from";
    case Refusal::kBadJoin:
      return "bad_join";
  }
  return "unknown";
}

bool IsAcceptableId(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (const char c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
  }
  return true;
}

SignalSession::Action SignalSession::OnLine(std::string_view line) {
  using Kind = Action::Kind;
  Action a;
  if (line == "p") {
    a.kind = Kind::kKeepAlive;
    return a;
  }
  const auto env = signaling::ReadEnvelope(line);
  if (!env) return a;  // not a JSON object, or no "msg"
  const std::string msg = env->Get("msg");
  const std::string from = env->Get("from");
  auto refuse = [&](Refusal r) {
    a.kind = Kind::kRefuse;
    a.refusal = r;
    return a;
  };

  if (msg == "join") {
    if (state_ == State::kWaiting) return refuse(Refusal::kUnregistered);
    if (from != env->Get("payload") || !IsAcceptableId(from)) return refuse(Refusal::kBadJoin);
    if (state_ == State::kRegistered) {
      if (from != id_) return refuse(Refusal::kBadJoin);
      a.kind = Kind::kRejoin;
      return a;
    }
    state_ = State::kWaiting;
    id_ = from;
    a.kind = Kind::kJoin;
    a.arg = from;
    return a;
  }
  if (msg != "message" && msg != "getpublicturn") {
    // Someone else's message kind, or a newer client's: not for the server.
    if (state_ != State::kRegistered) return refuse(Refusal::kUnregistered);
    return a;
  }
  if (state_ != State::kRegistered) return refuse(Refusal::kUnregistered);
  if (from != id_) return refuse(Refusal::kSpoofedFrom);
  if (msg == "message") {
    a.kind = Kind::kRelay;
    a.arg = env->Get("to");
  } else {
    a.kind = Kind::kTurn;
    a.arg = env->Get("type");
  }
  return a;
}

}  // namespace corvane::server
