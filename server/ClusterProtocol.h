#pragma once

// What nodes of one service keep in Redis and say to one another through it.
// No I/O: key names, the holder of an ID, the lines of a node's channel, the
// check that a node hears its channel, and the Lua scripts that change the
// registry atomically.
//
// In Redis (standalone or behind Sentinel; every key of the service starts
// with "cvs:"):
// - cvs:i:<ID>   a hash per ID: "n" = the holder "<node tag>.<loop>.<conn>"
//                while a connection holds the ID, "h" = the binding hash
//                (Bindings.h) once the ID is bound. Bound IDs keep "h" for
//                ever; an unbound ID's key goes with its holder.
// - cvs:n:<tag>  a node's heartbeat: its name, with a time to live. A holder
//                whose node has no heartbeat key holds nothing any more.
// - cvs:l        the live nodes: a sorted set of tags scored by when their
//                heartbeat ends. Every node keeps a copy, so that it knows
//                who was live if Redis loses its data.
// - cvs:g        the generation of Redis's data, a hash: "g" = a random
//                name, made by the first node that finds none (Redis is new
//                or lost its data); "p:<tag>" = until when a node that was
//                live before has yet to publish its registrations again;
//                "d:<tag>" = it has; "s" = until when the nodes that knew
//                who was live may still come (set when the node that made
//                the generation knew nobody). Until no "p:" or "s" is in
//                force, no claim for an unbound ID is granted: Redis does
//                not know yet which of them online copies hold.
// - cvs:c:<tag>  the node's pub/sub channel (below).
// - cvs:aj:<address>, cvs:aq:<address>  the per-address token buckets of
//                joins and "invalid_id" answers, shared by all nodes.
//
// A node's tag is random and new at every start, so a node that restarts
// does not inherit what its previous run held.
//
// Lines on a node's channel:
// - "D <sender holder> <to>\n<line>\r\n"  a "message" for <to>, to be
//   queued byte for byte to whichever connection of the node holds <to>;
// - "R <loop>.<conn> <ID>"  the connection lost <ID> to its owner: close it;
// - "N <loop>.<conn> <addressee>"  a line of that connection to <addressee>
//   was dropped (the addressee's queue was full);
// - "H"  the node's own heartbeat, which tells it that its subscription works.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "AddressLimits.h"

namespace corvane::server::cluster {

inline constexpr std::string_view kKeyPrefix = "cvs:";
std::string IdKey(std::string_view id);
std::string NodeKeyPrefix();  // "cvs:n:"; a node's key is the prefix and its tag
std::string ChannelPrefix();  // "cvs:c:"
std::string NodeKey(std::string_view tag);
std::string Channel(std::string_view tag);
std::string GenerationKey();  // "cvs:g"
std::string LiveNodesKey();   // "cvs:l"
std::string JoinBucketKey(const AddressKey& address);
std::string InvalidIdBucketKey(const AddressKey& address);

// A new random node tag: 12 lower-case hex digits.
std::string NewNodeTag();

// A connection anywhere in the service.
struct Holder {
  std::string tag;
  unsigned loop = 0;
  std::uint64_t conn = 0;
};
std::string FormatHolder(std::string_view tag, unsigned loop, std::uint64_t conn);
std::optional<Holder> ParseHolder(std::string_view text);

struct NodeMessage {
  enum class Kind { kDeliver, kReplaced, kNotDelivered, kHeartbeat };
  Kind kind = Kind::kHeartbeat;
  Holder who;           // kDeliver: the sender; else the connection meant (tag empty)
  std::string id;       // kDeliver: the addressee; kReplaced: the ID lost; kNotDelivered: the addressee
  std::string_view bytes;  // kDeliver: the line and its CR LF, inside the parsed text
};
// `line` must not contain LF (lines never do: LF ends them).
std::string DeliverMessage(std::string_view senderHolder, std::string_view to, std::string_view line);
std::string ReplacedMessage(unsigned loop, std::uint64_t conn, std::string_view id);
std::string NotDeliveredMessage(unsigned loop, std::uint64_t conn, std::string_view addressee);
inline constexpr std::string_view kHeartbeatMessage = "H";
// nullopt for anything malformed; a kDeliver's bytes point into `text`.
std::optional<NodeMessage> ParseNodeMessage(std::string_view text);

// Whether a node's subscription still hears its channel. The node publishes
// its heartbeat line there on its command connection and must hear it back
// on its subscription. The two are separate connections, so the line may be
// heard before Redis's answer to the PUBLISH is read: a publish is unheard
// only when nothing came through the subscription since it was sent.
class SubscriptionCheck {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SubscriptionCheck(Clock::duration limit) : limit_(limit) {}
  // Redis answered, at `now`, that the heartbeat sent at `sentAt` reached a
  // subscriber.
  void Confirmed(Clock::time_point sentAt, Clock::time_point now) {
    if (lastHeard_ < sentAt && unheardSince_ == Clock::time_point{}) unheardSince_ = now;
  }
  // A line came through the subscription.
  void Heard(Clock::time_point now) {
    lastHeard_ = now;
    unheardSince_ = Clock::time_point{};
  }
  // The subscription was made again: nothing is outstanding.
  void Reset() { unheardSince_ = Clock::time_point{}; }
  // A confirmed heartbeat has gone unheard for longer than the limit.
  bool Deaf(Clock::time_point now) const {
    return unheardSince_ != Clock::time_point{} && now - unheardSince_ > limit_;
  }

 private:
  Clock::duration limit_;
  Clock::time_point lastHeard_{};
  Clock::time_point unheardSince_{};
};

// The scripts, run with EVALSHA; Sha1Hex gives the name Redis knows them by.
struct Script {
  std::string text;
  std::string sha1;
};
std::string Sha1Hex(std::string_view text);

// The node's heartbeat. KEYS: its node key, the generation key, the live
// nodes key. ARGV: name, time to live (s), the generation the node knows
// ("" if none), a new random generation name (used if Redis has none),
// seconds to wait for the others if this node knows no live node, own
// tag, then pairs of tag and end of heartbeat (Redis time, s) of the live nodes the
// node knew. Returns {state, generation, "1" while unbound IDs are held
// back else "0", then pairs of tag and end of heartbeat of the live nodes}.
// state: "same"; "renewed" (the node's heartbeat key had gone: others may
// have taken its IDs); "new" (a generation the node did not know: Redis
// lost its data, or this is the node's first heartbeat). After "renewed"
// or "new" the node publishes its registrations again.
const Script& HeartbeatScript();
// KEYS: the generation key. ARGV: generation, own tag. The node has
// published its registrations again in that generation. Returns 1, or 0 if
// the generation is not Redis's any more.
const Script& RepublishedScript();
// KEYS: ID key, join bucket, generation key. ARGV: holder, hash, own tag,
// the own connection holding the ID now ("" if none), join rate, join burst
// (0 0: no token taken), node key prefix, channel prefix, ID.
// Returns {"rate"}, {"refused"}, {"held"} (also while nodes are publishing
// their registrations again), {"granted"} or {"owner", "1" if a live
// connection was displaced (its node told with "R") else "0"}.
const Script& ClaimScript();
// Lines for other nodes, in the order they came. KEYS: for each line, its
// addressee's ID key and its sender's invalid_id bucket. ARGV: own tag,
// rate, burst, node key prefix, channel prefix, then for each line its
// channel message and "1" if its sender may get an answer. Returns for each
// line 1 (published to the holder's node), 0 (nobody holds it: answer) or
// -1 (nobody holds it, the address has had its answers).
const Script& RouteScript();
// KEYS: ID key. ARGV: holder. Releases the ID if that holder has it.
const Script& ReleaseScript();
// KEYS: ID key. ARGV: holder, hash, node key prefix, own tag. After Redis
// was out of reach: 1 if the holder may keep the ID (it holds it again), 0
// if it was bound to another secret or taken by a live connection meanwhile.
const Script& RepublishScript();

}  // namespace corvane::server::cluster
