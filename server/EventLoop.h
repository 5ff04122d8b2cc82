#pragma once

// One event loop: an epoll set with its share of the connections, run by one
// thread. The server runs one loop per core; every loop accepts from the same
// listening socket, and a connection stays on the loop that accepted it for
// its whole life. A line for a connection on another loop travels through
// that loop's inbox (a mutex-guarded queue) and wakes it through its eventfd.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "AddressLimits.h"
#include "Bindings.h"
#include "Cluster.h"
#include "Metrics.h"
#include "Registry.h"
#include "TokenBucket.h"
#include "TurnCredentials.h"

namespace corvane::server {

class EventLoop;

// What all loops share. Set up before the loops start and not changed while
// they run, apart from the atomics and what the registry and the metrics
// guard themselves.
struct LoopShared {
  SSL_CTX* ssl = nullptr;
  IRegistry* registry = nullptr;
  IBindingStore* bindings = nullptr;
  AddressLimits* addresses = nullptr;
  Metrics* metrics = nullptr;
  ClusterShared* cluster = nullptr;  // with --redis only
  TurnConfig turn;
  int listenFd = -1;
  std::chrono::seconds idleTimeout{45};
  // TLS and "join" must be done this long after the connection was accepted.
  std::chrono::seconds registrationTimeout{10};
  // A "join" for an ID held by a live connection is held this long at most;
  // the holder, if dead, is closed for silence within the idle timeout.
  std::chrono::seconds waitLimit{55};
  // A connection that takes none of its waiting output this long reads
  // nothing any more.
  std::chrono::seconds stallTimeout{10};
  // Open client connections in all (0: no limit). Below the descriptor
  // limit, so that a connection beyond it can still be accepted and closed.
  std::size_t maxConnections = 0;
  // Relayed lines that would take a connection's unsent output past this,
  // or the output waiting for all connections past the total, are dropped
  // (the receiver is not to blame for what others send). A line is at most
  // 16 KiB: a few of them are all a copy ever needs in flight.
  std::size_t maxQueuedBytes = 64u << 10;
  std::size_t maxTotalQueuedBytes = 64u << 20;
  // The server's own answers may use this much more; a connection that
  // goes past it asks without reading and is closed.
  std::size_t answerReserveBytes = 16u << 10;
  // Per connection.
  RateLimit messages{50, 500};
  RateLimit newInits{0.2, 10};
  RateLimit invalidIdAnswers{1, 10};
  // Lines of one sender dropped for passing its own limits before it is
  // closed for flooding. Lines dropped because their receiver is busy do
  // not count: the sender did not choose that.
  RateLimit drops{10, 100};
  // "not_delivered" notices for lines whose receiver was busy; beyond this
  // the drops are silent, so a receiver that does not read cannot fill its
  // partners' queues with notices either.
  RateLimit busyNotices{2, 20};
  std::vector<EventLoop*> loops;
  std::atomic<std::uint64_t> nextConnId{16};
};

// The loop's code is in three files: EventLoop.cpp (sockets, TLS, timers),
// Routing.cpp (what lines do: register, relay, answer, hand over) and
// ClusterRouting.cpp (the same through Redis, for a node of several).
//
// Threads: Run and everything it calls belong to the loop's thread, which
// alone touches conns_, the work lists and the scratch buffer. Stop and the
// Post* calls may be called from any thread; they touch only stop_ (atomic),
// inbox_ (guarded by inboxMutex_) and wakeFd_ (an eventfd, written only).
class EventLoop {
 public:
  EventLoop(unsigned index, LoopShared& shared);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool Init(std::string& error);
  // Until Stop; closes every connection of this loop before returning.
  void Run();
  void Stop();

  // Queue a relayed line for connection `conn` of this loop (dropped if it
  // is gone; if its queue is full, `sender` is told).
  void PostDeliver(std::uint64_t conn, std::string bytes, ConnRef sender, std::string from);
  // Connection `conn` of this loop now holds `id`, which it waited for.
  void PostGrant(std::uint64_t conn, std::string id);
  // Connection `conn` of this loop lost `id` to its owner: close it.
  void PostReplaced(std::uint64_t conn, std::string id);
  // A line of connection `conn` of this loop to `addressee` was dropped.
  void PostNotDelivered(std::uint64_t conn, std::string addressee);
  // A relayed line from a sender on another node (`sender` is its holder
  // text, ClusterProtocol.h) for connection `conn` of this loop.
  void PostDeliverFromNode(std::uint64_t conn, std::string bytes, std::string sender);
  // Bindings written out (or failed): answer the joins that waited for them.
  void PostBindingsSettled();
  // The server is full and another loop took a newcomer: close this loop's
  // oldest connection that holds no ID.
  void PostShed();
  // About how many of this loop's connections hold no ID (exact at each
  // sweep, counted up at accept and down by PostShed's callers).
  std::atomic<std::int64_t> unregistered{0};

 private:
  struct Connection;
  struct Posted {
    enum class Kind { kDeliver, kGrant, kReplaced, kNotDelivered, kBindingsSettled, kShed };
    Kind kind = Kind::kDeliver;
    std::uint64_t conn = 0;
    std::string data;    // bytes to deliver, or an ID
    ConnRef sender;      // kDeliver
    std::string remote;  // kDeliver from another node: the sender's holder text
    std::string from;    // kDeliver on this node: the sender's ID
  };
  using Clock = std::chrono::steady_clock;
  enum class Origin { kRelayed, kAnswer };

  Connection* Find(std::uint64_t id);
  void AcceptSome();
  void HandleIo(Connection& c);
  void ReadSome(Connection& c);
  bool HandleLine(Connection& c, std::string_view line);
  // Queues bytes and then `more`, both or neither. False when a relayed
  // line was dropped because the queue is full, or the connection is closed.
  bool Enqueue(Connection& c, std::string_view bytes, Origin origin = Origin::kAnswer,
               std::string_view more = {});
  void Flush(Connection& c);
  void Close(Connection& c, CloseReason reason);
  // The output waiting for all connections changed by `delta` bytes.
  void CountQueued(std::int64_t delta);
  // At the global connection cap: closes this loop's oldest connection that
  // holds no ID, if there is one.
  bool ShedUnregistered();
  bool ShedHere();  // the same, counted off `unregistered`
  // At the cap with none to shed here: has another loop shed one for the
  // newcomer; false if none has any.
  bool ShedElsewhere();
  // A relayed line from `from` was queued to `to`.
  void Delivered(Connection& to, std::string_view from);
  // Whether `c` may send an "init" to `to` (IDs that never spoke to it are
  // limited: such an "init" is how one probes for online IDs).
  bool MayInit(Connection& c, const std::string& to);
  void Push(Posted p);  // any thread
  void Join(Connection& c, std::string id, const std::string& secret);
  void RefuseJoin(Connection& c, const std::string& id, JoinRefusal reason);
  void HandOver(std::optional<ConnRef> promoted, const std::string& id);
  void Grant(std::uint64_t conn, const std::string& id);
  // The ID is granted: "joined" once its binding is durable, a refusal if
  // that failed. Single server.
  void Admit(Connection& c);
  void BindingsSettled();
  void Replaced(std::uint64_t conn, const std::string& id);
  void Relay(Connection& from, const std::string& to, std::string_view line);
  void NotDelivered(Connection& sender, const std::string& addressee, DropReason reason);
  // `addressChecked`: the address's bucket was asked already (in Redis).
  void AnswerInvalidId(Connection& c, bool addressChecked = false);
  void DrainInbox();
  // ClusterRouting.cpp.
  std::string HolderOf(ConnRef ref) const;
  void SendClaim(Connection& c);
  void OnClaimed(ConnRef ref, const std::string& id, ClusterMember::Claimed result);
  void Granted(Connection& c, const std::string& id, ClusterMember::Claimed result);
  void ReleaseInCluster(Connection& c);
  void RelayThroughCluster(Connection& from, const std::string& to, std::string_view line);
  void OnNodeMessage(std::string_view text);
  void DeliverFromNode(std::uint64_t conn, std::string_view bytes, const std::string& sender);
  void TellSender(const std::string& sender, const std::string& addressee);
  void Republish();
  void Sweep();
  void SweepBacklogged();
  std::int64_t SweepUnsettled();  // returns the joins waiting on a node of several
  void SweepIdle();
  void SetAccepting(bool on);
  ConnRef Ref(const Connection& c) const;

  const unsigned index_;
  LoopShared& shared_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::unique_ptr<ClusterMember> cluster_;  // with --redis only
  std::atomic<bool> stop_{false};

  std::mutex inboxMutex_;
  std::vector<Posted> inbox_;  // guarded by inboxMutex_

  // Loop thread only.
  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> conns_;
  std::vector<std::uint64_t> toFlush_;    // queued output, written at the end of the round
  std::vector<std::uint64_t> toRead_;     // read budget used up, more input may be waiting
  std::vector<std::uint64_t> graveyard_;  // closed, freed at the end of the round
  // The sweep's timers, kept so that it never walks all connections: a node
  // holds tens of thousands, and touching each of them four times a second
  // cost a fifth of a core and held every line up while it ran.
  // - idleChecks_: one entry per connection, at the earliest time it can
  //   have been silent for the idle time-out; looked at then, and put back
  //   at its real deadline if it spoke meanwhile.
  // - unsettled_: connections not registered yet (TLS, join, waiting).
  // - backlogged_: connections whose output waits for the socket.
  // Entries of closed connections are dropped when the sweep meets them.
  using Deadline = std::pair<Clock::time_point, std::uint64_t>;
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> idleChecks_;
  std::vector<std::uint64_t> unsettled_;
  std::vector<std::uint64_t> backlogged_;
  std::vector<std::uint64_t> undurable_;  // granted, waiting for their binding to reach the disk
  Clock::time_point now_;
  Clock::time_point lastSweep_;
  Clock::time_point lastAddressSweep_;
  bool accepting_ = false;
  Clock::time_point acceptPausedUntil_;
  std::size_t handshakesSinceTrim_ = 0;
  std::int64_t waitingJoins_ = 0;  // on a node of several: this loop's, at the last sweep
  Clock::time_point lastHandshake_;
  char scratch_[16 * 1024];  // one TLS record; shared by all connections of the loop
};

}  // namespace corvane::server
