#pragma once

// What one connection may say, and what the server does about each line.
// No I/O: the event loop feeds complete lines and carries out the returned
// action (register, relay, answer). Tests drive it directly.
//
// Rules:
// - Every line is 7-bit ASCII, as the protocol promises: copies relay
//   nothing else to one another.
// - Envelopes are read strictly (StrictEnvelope.h): one JSON object, each
//   member once, the members the server reads as strings.
// - Before the connection holds an ID only "join" is accepted.
// - A "join" must carry the same ID in "from" and "payload"; the ID must be
//   1 to 64 printable ASCII characters without blanks. Its "password" is the
//   copy's registration secret (empty from a copy that has none).
// - Once registered, every envelope's "from" must be that ID: no connection
//   speaks for another copy. A repeated "join" for the same ID is answered
//   again; a "join" for another ID is refused.
// - The keep-alive "p", other "msg" values and lines that are not JSON
//   objects are ignored.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::server {

enum class Refusal {
  kTooLong,       // line longer than the limit (reported by the line assembler)
  kUnregistered,  // anything but "join" before the connection holds an ID
  kSpoofedFrom,   // "from" is not the ID this connection holds
  kBadJoin,       // "from" and "payload" differ, the ID is malformed, or a second ID
  kNotAscii,      // a byte outside 7-bit ASCII
  kMalformed,     // a member twice, a member the server reads that is not a string, too many members
};
inline constexpr std::size_t kRefusalCount = 6;
const char* RefusalName(Refusal r);  // the metrics label

inline constexpr std::size_t kMaxIdBytes = 64;
bool IsAcceptableId(std::string_view id);

class SignalSession {
 public:
  enum class State { kUnregistered, kWaiting, kRegistered };

  struct Action {
    enum class Kind {
      kIgnore,     // nothing to do
      kKeepAlive,  // "p": counts as activity, no answer
      kRefuse,     // drop the line and count it under `refusal`
      kJoin,       // register `arg` with the secret `secret`; the session now waits
      kRejoin,     // answer "joined" again
      kRelay,      // forward the line unchanged to the connection registered under `arg`
      kTurn,       // answer "publicturn" echoing `arg` as "type"
    };
    Kind kind = Kind::kIgnore;
    Refusal refusal = Refusal::kUnregistered;
    std::string arg;
    std::string secret;  // kJoin: the "password" of the join
    bool init = false;   // kRelay: the line opens a connection ("type" "init")
  };

  Action OnLine(std::string_view line);

  // The registry gave this connection the ID of its "join".
  void OnGranted() { state_ = State::kRegistered; }
  // The "join" was refused: the connection holds no ID and may join again.
  void OnJoinRefused() {
    state_ = State::kUnregistered;
    id_.clear();
  }

  State state() const { return state_; }
  // The ID registered or waited for; empty before "join".
  const std::string& id() const { return id_; }

 private:
  State state_ = State::kUnregistered;
  std::string id_;
};

}  // namespace corvane::server
