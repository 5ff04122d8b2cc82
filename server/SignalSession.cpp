#include "SignalSession.h"

#include <algorithm>

#include "StrictEnvelope.h"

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
    case Refusal::kNotAscii:
      return "not_ascii";
    case Refusal::kMalformed:
      return "malformed";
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
  auto refuse = [&](Refusal r) {
    a.kind = Kind::kRefuse;
    a.refusal = r;
    return a;
  };
  if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return refuse(Refusal::kNotAscii);
  StrictEnvelope env = ReadStrictEnvelope(line);
  if (env.status == StrictEnvelope::Status::kMalformed) return refuse(Refusal::kMalformed);
  if (env.status != StrictEnvelope::Status::kOk || !env.hasMsg) return a;  // not an envelope

  if (env.msg == "join") {
    if (state_ == State::kWaiting) return refuse(Refusal::kUnregistered);
    if (env.from != env.payload || !IsAcceptableId(env.from)) return refuse(Refusal::kBadJoin);
    if (state_ == State::kRegistered) {
      if (env.from != id_) return refuse(Refusal::kBadJoin);
      a.kind = Kind::kRejoin;
      return a;
    }
    state_ = State::kWaiting;
    id_ = env.from;
    a.kind = Kind::kJoin;
    a.arg = std::move(env.from);
    a.secret = std::move(env.password);
    return a;
  }
  if (env.msg != "message" && env.msg != "getpublicturn") {
    // Someone else's message kind, or a newer client's: not for the server.
    if (state_ != State::kRegistered) return refuse(Refusal::kUnregistered);
    return a;
  }
  if (state_ != State::kRegistered) return refuse(Refusal::kUnregistered);
  if (env.from != id_) return refuse(Refusal::kSpoofedFrom);
  a.kind = env.msg == "message" ? Kind::kRelay : Kind::kTurn;
  a.init = a.kind == Kind::kRelay && env.type == "init";
  a.arg = env.msg == "message" ? std::move(env.to) : std::move(env.type);
  return a;
}

}  // namespace corvane::server
