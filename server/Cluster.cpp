#include "Cluster.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "ClusterProtocol.h"

namespace corvane::server {

namespace {

// Releases kept while Redis is out of reach; beyond this the oldest go
// (their IDs then stay unroutable until this node ends).
constexpr std::size_t kMaxPendingReleases = 1000000;

// After Redis lost its data, the live nodes come back within their link's
// back-off (at most 2.5 s) and a heartbeat (at most 2 s). A node that made
// a new generation without knowing any live node holds unbound IDs back
// this long, for the nodes that know which are live to come.
constexpr std::chrono::seconds kOthersComeWithin{5};

std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string_view Text(const redisReply* r) {
  return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS) ? std::string_view(r->str, r->len)
                                                                              : std::string_view();
}

}  // namespace

bool ClusterShared::Busy(const std::string& id, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(busyMutex_);
  const auto it = busyUntil_.find(id);
  return it != busyUntil_.end() && it->second > now;
}

void ClusterShared::MarkBusy(const std::string& id, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(busyMutex_);
  // Bounded: expired entries go once there are many.
  if (busyUntil_.size() >= 10000) std::erase_if(busyUntil_, [now](const auto& e) { return e.second <= now; });
  if (busyUntil_.size() < 10000) busyUntil_[id] = now + kBusyFor;
}

ClusterMember::ClusterMember(unsigned loop, int epollFd, ClusterShared& shared)
    : loop_(loop),
      shared_(shared),
      primary_(loop == 0),
      nodeKeyPrefix_(cluster::NodeKeyPrefix()),
      channelPrefix_(cluster::ChannelPrefix()),
      epollFd_(epollFd),
      invalidIdRate_(Number(shared.invalidIdAnswers.perSecond)),
      invalidIdBurst_(Number(shared.invalidIdAnswers.burst)) {
  const std::string name = "loop " + std::to_string(loop);
  commands_ = std::make_unique<RedisLink>(epollFd, kCommandTag, shared.redis, name);
  std::vector<std::vector<std::string>> setup;
  for (const auto* s : {&cluster::ClaimScript(), &cluster::RouteScript(), &cluster::ReleaseScript(),
                        &cluster::RepublishScript(), &cluster::HeartbeatScript(), &cluster::RepublishedScript()})
    setup.push_back({"SCRIPT", "LOAD", s->text});
  commands_->SetSetup(std::move(setup));
  shared_.linksDown.fetch_add(1);
  commands_->onUp = [this] {
    shared_.linksDown.fetch_sub(1);
    shared_.connects.fetch_add(1);
    if (primary_) nextHeartbeat_ = Clock::time_point{};  // at once
  };
  commands_->onDown = [this] {
    shared_.linksDown.fetch_add(1);
    heartbeatInFlight_ = false;
    if (primary_) shared_.heartbeatOk.store(false);
  };
  if (!primary_) return;
  subscriber_ = std::make_unique<RedisLink>(epollFd, kSubscriberTag, shared.redis, "subscriber");
  subscriber_->SetSubscription(cluster::Channel(shared.tag), [this](std::string_view line) {
    subscriptionCheck_.Heard(Clock::now());
    if (line != cluster::kHeartbeatMessage && onNodeMessage) onNodeMessage(line);
  });
  shared_.linksDown.fetch_add(1);
  subscriber_->onUp = [this] {
    shared_.linksDown.fetch_sub(1);
    shared_.connects.fetch_add(1);
    subscriptionCheck_.Reset();
  };
  subscriber_->onDown = [this] { shared_.linksDown.fetch_add(1); };
}

ClusterMember::~ClusterMember() {
  // The links' waiting callbacks run now, while every member is still here.
  subscriber_.reset();
  commands_.reset();
}

bool ClusterMember::Up() const { return commands_->Up() && shared_.heartbeatOk.load(std::memory_order_relaxed); }

void ClusterMember::OnEvents(std::uint64_t tag, std::uint32_t events) {
  if (tag == kCommandTag) {
    commands_->OnEvents(events);
  } else if (subscriber_) {
    subscriber_->OnEvents(events);
  }
}

void ClusterMember::Tick(Clock::time_point now) {
  now_ = now;
  commands_->Tick(now);
  if (!commands_->Up() && !turns_.empty()) DropWaitingRoutes();
  if (subscriber_) subscriber_->Tick(now);
  if (primary_ && commands_->Up()) {
    const auto interval = std::clamp<Clock::duration>(shared_.heartbeatTtl / 3, std::chrono::milliseconds(300),
                                                      std::chrono::seconds(2));
    if (!heartbeatInFlight_ && now >= nextHeartbeat_) {
      nextHeartbeat_ = now + interval;
      Heartbeat(now);
    }
    // The node's own heartbeat line comes back through its subscription;
    // a subscription that has not heard one for 5 s after Redis published
    // it is renewed.
    if (subscriber_->Up() && subscriptionCheck_.Deaf(now)) {
      subscriptionCheck_.Reset();
      subscriber_->Drop("the subscription hears nothing");
    }
  }
  const bool up = Up();
  const std::uint64_t round = shared_.republishRound.load() >> ClusterShared::kRoundShift;
  if (up && (!wasUp_ || round != seenRound_)) {
    wasUp_ = true;
    seenRound_ = round;
    FlushReleases();
    StartRepublish(round);
  } else if (!up) {
    wasUp_ = false;
  }
  if (primary_ && up) ReportRepublished();
}

void ClusterMember::StartRepublish(std::uint64_t round) {
  // One count held by this call, so that the run cannot end inside it.
  republish_ = std::make_shared<RepublishRun>(RepublishRun{round, 1, false});
  auto run = republish_;
  if (onRepublish) onRepublish();
  RepublishAnswered(run, true);
}

void ClusterMember::RepublishAnswered(const std::shared_ptr<RepublishRun>& run, bool answered) {
  if (!answered) run->failed = true;
  if (--run->waiting > 0 || run->failed) return;  // a failed run is made again when the link is back
  // Count this loop in, if the round is still the current one.
  auto word = shared_.republishRound.load();
  while ((word >> ClusterShared::kRoundShift) == run->round &&
         !shared_.republishRound.compare_exchange_weak(word, word + 1)) {
  }
}

void ClusterMember::ReportRepublished() {
  // Once every loop has its registrations back in this generation, Redis
  // may stop holding back unbound IDs for this node.
  const std::uint64_t word = shared_.republishRound.load();
  const std::uint64_t round = word >> ClusterShared::kRoundShift;
  const std::uint64_t done = word & ((std::uint64_t{1} << ClusterShared::kRoundShift) - 1);
  if (reportInFlight_ || round == reportedRound_ || done < shared_.loops || generation_.empty()) return;
  reportInFlight_ = true;
  if (!Eval(cluster::RepublishedScript().sha1, {cluster::GenerationKey(), generation_, shared_.tag}, 1,
            [this, round](redisReply* r) {
              reportInFlight_ = false;
              // 0: Redis's data changed again; the next heartbeat starts a round.
              if (r && r->type == REDIS_REPLY_INTEGER) reportedRound_ = round;
            }))
    reportInFlight_ = false;
}

void ClusterMember::Heartbeat(Clock::time_point now) {
  SendRoutes();
  heartbeatInFlight_ = true;
  const std::string key = nodeKeyPrefix_ + shared_.tag;
  const std::string ttl = std::to_string(shared_.heartbeatTtl.count());
  const std::string proposal = cluster::NewNodeTag() + cluster::NewNodeTag();
  const std::string wait = std::to_string(kOthersComeWithin.count());
  const std::string generationKey = cluster::GenerationKey(), liveKey = cluster::LiveNodesKey();
  std::vector<std::string_view> args = {key, generationKey, liveKey, shared_.nodeName,
                                        ttl, generation_, proposal, wait, shared_.tag};
  args.insert(args.end(), live_.begin(), live_.end());
  if (!Eval(cluster::HeartbeatScript().sha1, args, 3, [this](redisReply* r) { OnHeartbeat(r); }))
    heartbeatInFlight_ = false;
  commands_->Command({"PUBLISH", channelPrefix_ + shared_.tag, cluster::kHeartbeatMessage},
                     [this, now](redisReply* r) {
                       // Answered: Redis has handed the line to the subscription.
                       if (r && r->type == REDIS_REPLY_INTEGER && r->integer > 0)
                         subscriptionCheck_.Confirmed(now, Clock::now());
                     });
}

void ClusterMember::OnHeartbeat(const redisReply* r) {
  heartbeatInFlight_ = false;
  if (!r || r->type != REDIS_REPLY_ARRAY || r->elements < 3 || r->elements % 2 == 0) return;
  const std::string_view state = Text(r->element[0]);
  const std::string_view generation = Text(r->element[1]);
  if (generation.empty()) return;
  live_.clear();
  for (std::size_t i = 3; i < r->elements; ++i) live_.emplace_back(Text(r->element[i]));
  shared_.republishing.store(Text(r->element[2]) == "1");
  if (state != "same") {
    // Redis lost its data, or others may have taken this node's IDs: every
    // loop publishes its registrations again (before any member is up).
    if (!generation_.empty() && generation != generation_)
      std::fprintf(stderr,
                   "corvane-signal: Redis %s lost its data; unbound IDs are held back until every live node has "
                   "published its registrations again\n",
                   shared_.redis.label.c_str());
    generation_ = generation;
    const std::uint64_t next = (shared_.republishRound.load() >> ClusterShared::kRoundShift) + 1;
    shared_.republishRound.store(next << ClusterShared::kRoundShift);
  }
  shared_.heartbeatOk.store(true);
}

void ClusterMember::Flush() {
  SendRoutes();
  commands_->Flush();
}

bool ClusterMember::Eval(const std::string& sha1, const std::vector<std::string_view>& keysAndArgs,
                         std::size_t keys, RedisLink::Callback cb, bool routesFirst) {
  if (routesFirst) SendRoutes();
  std::vector<std::string_view> argv;
  argv.reserve(keysAndArgs.size() + 3);
  const std::string count = std::to_string(keys);
  argv.push_back("EVALSHA");
  argv.push_back(sha1);
  argv.push_back(count);
  argv.insert(argv.end(), keysAndArgs.begin(), keysAndArgs.end());
  return commands_->Command(argv, [this, cb = std::move(cb)](redisReply* r) {
    if (!r || r->type == REDIS_REPLY_ERROR) {
      shared_.failures.fetch_add(1);
      // The scripts went from Redis's cache: connecting again loads them.
      if (r && Text(r).starts_with("NOSCRIPT")) commands_->Drop("scripts missing in Redis");
      cb(nullptr);
      return;
    }
    cb(r);
  });
}

void ClusterMember::Claim(const std::string& id, const std::string& holder, const std::string& hash,
                          const std::string& here, const AddressKey& address, bool takeToken,
                          std::function<void(Claimed)> done) {
  const std::string idKey = cluster::IdKey(id), bucket = cluster::JoinBucketKey(address),
                    generation = cluster::GenerationKey();
  const std::string rate = takeToken ? Number(shared_.joins.perSecond) : "0";
  const std::string burst = takeToken ? Number(shared_.joins.burst) : "0";
  auto handle = [done](redisReply* r) {
    Claimed c;
    if (r && r->type == REDIS_REPLY_ARRAY && r->elements >= 1) {
      const std::string_view kind = Text(r->element[0]);
      if (kind == "rate") c.kind = Claimed::Kind::kRateLimited;
      if (kind == "refused") c.kind = Claimed::Kind::kRefused;
      if (kind == "held") c.kind = Claimed::Kind::kHeld;
      if (kind == "granted") c.kind = Claimed::Kind::kGranted;
      if (kind == "owner") {
        c.kind = Claimed::Kind::kOwner;
        c.displaced = r->elements >= 2 && Text(r->element[1]) == "1";
      }
    }
    done(c);
  };
  if (!Eval(cluster::ClaimScript().sha1,
            {idKey, bucket, generation, holder, hash, shared_.tag, here, rate, burst, nodeKeyPrefix_, channelPrefix_,
             id},
            3,
            handle))
    done(Claimed{});
}

void ClusterMember::Route(std::uint64_t sender, const std::string& to, std::string message,
                          const AddressKey& address, bool mayAnswer, std::function<void(Routed)> done) {
  if (!commands_->Up()) return done(Routed::kLost);
  SenderQueue& q = waiting_[sender];
  if (q.bytes + message.size() > kMaxBytesWaitingPerSender) {
    if (q.lines.empty()) waiting_.erase(sender);
    return done(Routed::kShed);
  }
  if (q.lines.empty()) turns_.push_back(sender);
  q.bytes += message.size();
  ++linesWaiting_;
  q.lines.push_back(
      {cluster::IdKey(to), cluster::InvalidIdBucketKey(address), std::move(message), mayAnswer, std::move(done)});
  if (linesWaiting_ >= kMaxRoutesPerCall) SendRoutes();
}

void ClusterMember::DropWaitingRoutes() {
  auto waiting = std::move(waiting_);
  waiting_.clear();
  turns_.clear();
  linesWaiting_ = 0;
  for (auto& [sender, q] : waiting)
    for (auto& r : q.lines) r.done(Routed::kLost);
}

void ClusterMember::SendRoutes() {
  while (!turns_.empty() && bytesInFlight_ < kMaxBytesInFlight) {
    // A line of each sender in turn, until the call or the link is full.
    auto batch = std::make_shared<std::vector<PendingRoute>>();
    std::size_t bytes = 0;
    while (!turns_.empty() && batch->size() < kMaxRoutesPerCall && bytesInFlight_ + bytes < kMaxBytesInFlight) {
      const std::uint64_t sender = turns_.front();
      turns_.pop_front();
      SenderQueue& q = waiting_[sender];
      bytes += q.lines.front().message.size();
      q.bytes -= q.lines.front().message.size();
      batch->push_back(std::move(q.lines.front()));
      q.lines.pop_front();
      --linesWaiting_;
      if (q.lines.empty()) {
        waiting_.erase(sender);
      } else {
        turns_.push_back(sender);
      }
    }
    std::vector<std::string_view> args;
    args.reserve(4 * batch->size() + 5);
    for (const auto& r : *batch) {
      args.push_back(r.idKey);
      args.push_back(r.bucket);
    }
    args.insert(args.end(), {shared_.tag, invalidIdRate_, invalidIdBurst_, nodeKeyPrefix_, channelPrefix_});
    for (const auto& r : *batch) {
      args.push_back(r.message);
      args.push_back(r.mayAnswer ? "1" : "0");
    }
    bytesInFlight_ += bytes;
    const bool sent = Eval(
        cluster::RouteScript().sha1, args, 2 * batch->size(),
        [this, batch, bytes](redisReply* r) {
          bytesInFlight_ -= bytes;
          const bool answered = r && r->type == REDIS_REPLY_ARRAY;
          for (std::size_t i = 0; i < batch->size(); ++i) {
            Routed result = Routed::kLost;
            if (answered && i < r->elements && r->element[i]->type == REDIS_REPLY_INTEGER) {
              const long long v = r->element[i]->integer;
              result = v > 0 ? Routed::kPublished : v == 0 ? Routed::kUnknown : Routed::kUnknownUnanswered;
            }
            (*batch)[i].done(result);
          }
          // Room again: what waits goes now (written at the end of the round).
          if (answered) SendRoutes();
        },
        false);
    if (!sent) {
      bytesInFlight_ -= bytes;
      for (auto& r : *batch) r.done(Routed::kLost);
      DropWaitingRoutes();
      return;
    }
  }
}

void ClusterMember::Release(const std::string& id, const std::string& holder) {
  auto keep = [this, id, holder] {
    if (pendingReleases_.size() >= kMaxPendingReleases) pendingReleases_.erase(pendingReleases_.begin());
    pendingReleases_.emplace_back(id, holder);
  };
  if (!Up() || !Eval(cluster::ReleaseScript().sha1, {cluster::IdKey(id), holder}, 1, [keep](redisReply* r) {
        if (!r) keep();
      }))
    keep();
}

void ClusterMember::FlushReleases() {
  std::vector<std::pair<std::string, std::string>> pending;
  pending.swap(pendingReleases_);
  for (const auto& [id, holder] : pending) Release(id, holder);
}

void ClusterMember::Republish(const std::string& id, const std::string& holder, const std::string& hash,
                              std::function<void(bool)> done) {
  // No answer: keep the ID; the next time Redis is back, it is asked again
  // (and the run does not count as done).
  auto run = republish_;
  if (run) ++run->waiting;
  auto answered = [this, run](bool yes) {
    if (run) RepublishAnswered(run, yes);
  };
  if (!Eval(cluster::RepublishScript().sha1, {cluster::IdKey(id), holder, hash, nodeKeyPrefix_, shared_.tag}, 1,
            [done, answered](redisReply* r) {
              done(!r || r->type != REDIS_REPLY_INTEGER || r->integer != 0);
              answered(r && r->type == REDIS_REPLY_INTEGER);
            })) {
    done(true);
    answered(false);
  }
}

void ClusterMember::Verify(const std::string& id, const std::string& holder, std::function<void(bool)> done) {
  SendRoutes();
  // No answer: the link went down, and with it the node's standing; the
  // connection is given up rather than risk two holders.
  if (!commands_->Command({"HGET", cluster::IdKey(id), "n"},
                          [holder, done](redisReply* r) { done(r && Text(r) == holder); }))
    done(false);
}

void ClusterMember::Publish(const std::string& tag, const std::string& message) {
  SendRoutes();
  if (Up()) commands_->Command({"PUBLISH", channelPrefix_ + tag, message}, nullptr);
}

void ClusterMember::Goodbye(Clock::time_point deadline) {
  SendRoutes();
  if (!primary_ || !commands_->Up()) return;
  bool answered = false;
  // Off the live nodes too: if Redis loses its data later, nobody waits
  // for this node to publish its registrations again.
  if (!commands_->Command({"ZREM", cluster::LiveNodesKey(), shared_.tag}, nullptr) ||
      !commands_->Command({"DEL", nodeKeyPrefix_ + shared_.tag}, [&answered](redisReply*) { answered = true; }))
    return;
  commands_->Flush();
  while (!answered && Clock::now() < deadline) {
    epoll_event events[8];
    const int n = epoll_wait(epollFd_, events, 8, 50);
    for (int i = 0; i < n && !answered; ++i)
      if (events[i].data.u64 == kCommandTag) commands_->OnEvents(events[i].events);
    commands_->Tick(Clock::now());
  }
}

}  // namespace corvane::server
