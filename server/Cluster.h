#pragma once

// A node of a service of several corvane-signal nodes that share one Redis
// (ClusterProtocol.h says what lives there). Each event loop of the node
// has a ClusterMember: its own command connection to Redis, through which
// it claims, releases and routes the IDs of its connections, so that lines
// of one sender keep their order. The first loop's member (the primary)
// also keeps the node's heartbeat and its subscription to the node's
// channel, and hands what arrives there to its loop.
//
// While Redis is out of reach the node serves what it has: lines between
// its own connections, "invalid_id" for the rest. Joins wait until Redis is
// back (an ID's owner is known only there). Releases made meanwhile are
// sent later; once a loop's connection is back, it publishes its
// registrations again (ClusterRouting.cpp).
//
// Threads: ClusterShared is set up before the loops start; its atomics are
// read by every loop and the metrics thread. A ClusterMember belongs to its
// loop's thread.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AddressLimits.h"
#include "ClusterProtocol.h"
#include "RedisLink.h"
#include "TokenBucket.h"

namespace corvane::server {

struct ClusterShared {
  RedisEndpoint redis;
  std::string nodeName;
  std::string tag;  // this run's node tag (ClusterProtocol.h)
  // The heartbeat key lives this long; a dead node's IDs are free after it.
  std::chrono::seconds heartbeatTtl{45};
  // Per source address, shared by all nodes.
  RateLimit joins, invalidIdAnswers;

  // The node's heartbeat key is known to be in Redis: set by the primary,
  // read by every member (no member uses Redis without it).
  std::atomic<bool> heartbeatOk{false};
  // Links of all members that are not up (the metrics' Redis state).
  std::atomic<int> linksDown{0};
  std::atomic<std::uint64_t> connects{0};  // links connected, first time included
  std::atomic<std::uint64_t> failures{0};  // commands answered with an error or not at all
  // Joins waiting for Redis or for an ID's holder (the loops' sweeps add
  // what changed).
  std::atomic<std::int64_t> waitingJoins{0};

  // The node's event loops (set before they start).
  unsigned loops = 1;
  // When Redis says its data is new to this node (it lost it) or the node's
  // heartbeat had gone, every loop publishes its registrations again. The
  // primary starts a round; each loop counts itself in once all of its
  // registrations were answered. Round number << 24 | loops done, in one
  // word, so that a loop late for an earlier round cannot count in a later.
  std::atomic<std::uint64_t> republishRound{0};
  static constexpr std::uint64_t kRoundShift = 24;
  // Redis holds back unbound IDs while the nodes publish their registrations
  // again (as the last heartbeat saw it; for the metrics).
  std::atomic<bool> republishing{true};

  // Addressees on other nodes whose node said their queue was full ("N"):
  // lines for them are not published until then, so that a flood for a
  // copy that does not read stays on the sender's node instead of filling
  // the addressee node's channel, which every other line to that node
  // shares. Each "N" extends it.
  static constexpr std::chrono::seconds kBusyFor{1};
  bool Busy(const std::string& id, std::chrono::steady_clock::time_point now);
  void MarkBusy(const std::string& id, std::chrono::steady_clock::time_point now);

 private:
  std::mutex busyMutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> busyUntil_;  // guarded by busyMutex_
};

class ClusterMember {
 public:
  using Clock = std::chrono::steady_clock;
  // The epoll tags of the member's sockets (the loop's own are 1 and 2,
  // connections start at 16).
  static constexpr std::uint64_t kCommandTag = 3;
  static constexpr std::uint64_t kSubscriberTag = 4;

  struct Claimed {
    enum class Kind { kLost, kRateLimited, kRefused, kHeld, kGranted, kOwner };
    Kind kind = Kind::kLost;
    bool displaced = false;  // kOwner: a live connection held the ID before
  };
  // kShed: the sender already had its share of the link waiting; the line
  // was not sent.
  enum class Routed { kLost, kPublished, kUnknown, kUnknownUnanswered, kShed };

  ClusterMember(unsigned loop, int epollFd, ClusterShared& shared);
  ~ClusterMember();

  // Redis may be used: the link is up and the node's heartbeat is in place.
  bool Up() const;

  void OnEvents(std::uint64_t tag, std::uint32_t events);
  void Tick(Clock::time_point now);
  void Flush();

  // A join of `holder` for `id` with binding hash `hash`; `here` is the
  // holder of the ID on this node now, "" if none. `takeToken`: count the
  // join against the address's bucket (not for a retry of a waiting join).
  void Claim(const std::string& id, const std::string& holder, const std::string& hash, const std::string& here,
             const AddressKey& address, bool takeToken, std::function<void(Claimed)> done);
  // A "message" of connection `sender` for `to`, which no connection of
  // this node holds; `message` is the channel line (DeliverMessage).
  // `mayAnswer`: the sender's own "invalid_id" bucket has a token. The
  // lines of one round of the loop go to Redis together, in one script
  // call, at Flush or before the next other command, as long as the link
  // has room: what waits beyond that goes a line of each sender in turn,
  // so that one sender's flood cannot hold everyone else's lines (and the
  // heartbeat) behind it. Each sender's lines keep their order.
  void Route(std::uint64_t sender, const std::string& to, std::string message, const AddressKey& address,
             bool mayAnswer, std::function<void(Routed)> done);
  // `holder` gave up `id`; sent when Redis is back if it is not now.
  void Release(const std::string& id, const std::string& holder);
  // After Redis was out of reach: true when `holder` may keep `id`.
  void Republish(const std::string& id, const std::string& holder, const std::string& hash,
                 std::function<void(bool kept)> done);
  // A line for another node's channel; dropped while Redis is out of reach.
  void Publish(const std::string& tag, const std::string& message);
  // At shut-down (primary): remove the heartbeat, so that every ID of this
  // node is free at once. Waits for the answer until `deadline`.
  void Goodbye(Clock::time_point deadline);

  // This member's link is up again, or the primary started a round of
  // republishing: republish the loop's IDs (with Republish, from inside
  // this call).
  std::function<void()> onRepublish;
  // After a claim was granted while its holder's node was told that
  // another connection took the ID: true when `holder` holds `id` in Redis.
  void Verify(const std::string& id, const std::string& holder, std::function<void(bool holds)> done);
  // Primary: a line on the node's channel (not the heartbeat).
  std::function<void(std::string_view)> onNodeMessage;

 private:
  struct PendingRoute {
    std::string idKey, bucket, message;
    bool mayAnswer = false;
    std::function<void(Routed)> done;
  };
  struct SenderQueue {
    std::deque<PendingRoute> lines;
    std::size_t bytes = 0;
  };
  // A script call per line cost Redis a round of its loop and the node an
  // answer to read for every line; a round's lines share one. Bounded, so
  // that one call never holds Redis up for long.
  static constexpr std::size_t kMaxRoutesPerCall = 256;
  // Bytes of lines sent to Redis and not answered yet: beyond this, lines
  // wait here. A few hundred kilobytes keep Redis busy without putting
  // seconds of work between a command and its answer.
  static constexpr std::size_t kMaxBytesInFlight = 512u << 10;
  // Bytes one sender may have waiting here; its lines beyond are shed.
  static constexpr std::size_t kMaxBytesWaitingPerSender = 256u << 10;

  // Sends the routes waiting; every other command calls it first, so that
  // Redis sees the commands in the order they were made.
  void SendRoutes();
  void Heartbeat(Clock::time_point now);
  void OnHeartbeat(const redisReply* r);
  void StartRepublish(std::uint64_t round);
  void ReportRepublished();
  void FlushReleases();
  bool Eval(const std::string& sha1, const std::vector<std::string_view>& keysAndArgs, std::size_t keys,
            RedisLink::Callback cb, bool routesFirst = true);

  const unsigned loop_;
  ClusterShared& shared_;
  const bool primary_;
  const std::string nodeKeyPrefix_, channelPrefix_;
  const int epollFd_;
  const std::string invalidIdRate_, invalidIdBurst_;  // the address buckets' figures, as script arguments
  std::unordered_map<std::uint64_t, SenderQueue> waiting_;
  std::deque<std::uint64_t> turns_;  // senders with lines waiting, in turn
  std::size_t linesWaiting_ = 0;
  std::size_t bytesInFlight_ = 0;
  void DropWaitingRoutes();
  std::vector<std::pair<std::string, std::string>> pendingReleases_;  // ID, holder
  Clock::time_point now_{};
  Clock::time_point nextHeartbeat_{};
  // Heartbeat lines that Redis published come back through the subscription.
  cluster::SubscriptionCheck subscriptionCheck_{std::chrono::seconds(5)};
  bool heartbeatInFlight_ = false;
  bool wasUp_ = false;  // Up() at the last Tick
  // Republishing: the round last seen, and the run in progress (its
  // registrations still unanswered, whether one went unanswered).
  struct RepublishRun {
    std::uint64_t round = 0;
    std::size_t waiting = 0;
    bool failed = false;
  };
  std::uint64_t seenRound_ = 0;
  std::shared_ptr<RepublishRun> republish_;
  void RepublishAnswered(const std::shared_ptr<RepublishRun>& run, bool answered);
  // Primary: the generation of Redis's data it knows, the live nodes of the
  // last heartbeat (tag, end of heartbeat), and the round it has told Redis
  // about.
  std::string generation_;
  std::vector<std::string> live_;
  std::uint64_t reportedRound_ = 0;
  bool reportInFlight_ = false;
  // Declared last: destroying a link answers its waiting callbacks, which
  // may still use the members above.
  std::unique_ptr<RedisLink> commands_;
  std::unique_ptr<RedisLink> subscriber_;  // primary only
};

}  // namespace corvane::server
