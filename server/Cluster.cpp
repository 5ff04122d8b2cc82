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
                        &cluster::RepublishScript()})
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
  if (up && !wasUp_) {
    wasUp_ = true;
    FlushReleases();
    if (onUp) onUp();
  } else if (!up) {
    wasUp_ = false;
  }
}

void ClusterMember::Heartbeat(Clock::time_point now) {
  SendRoutes();
  heartbeatInFlight_ = true;
  const std::string key = nodeKeyPrefix_ + shared_.tag;
  const std::string ttl = std::to_string(shared_.heartbeatTtl.count());
  // GET: a key that had gone means others may have taken this node's IDs.
  commands_->Command({"SET", key, shared_.nodeName, "EX", ttl, "GET"}, [this](redisReply* r) {
    heartbeatInFlight_ = false;
    if (!r || r->type == REDIS_REPLY_ERROR) {
      shared_.failures.fetch_add(1);
      return;
    }
    const bool wasOk = shared_.heartbeatOk.exchange(true);
    if (r->type == REDIS_REPLY_NIL && wasOk && onHeartbeatRenewed) onHeartbeatRenewed();
  });
  commands_->Command({"PUBLISH", channelPrefix_ + shared_.tag, cluster::kHeartbeatMessage},
                     [this, now](redisReply* r) {
                       // Answered: Redis has handed the line to the subscription.
                       if (r && r->type == REDIS_REPLY_INTEGER && r->integer > 0)
                         subscriptionCheck_.Confirmed(now, Clock::now());
                     });
}

void ClusterMember::Flush() {
  SendRoutes();
  commands_->Flush();
}

bool ClusterMember::Eval(const std::string& sha1, const std::vector<std::string_view>& keysAndArgs,
                         std::size_t keys, RedisLink::Callback cb) {
  SendRoutes();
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
  const std::string idKey = cluster::IdKey(id), bucket = cluster::JoinBucketKey(address);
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
            {idKey, bucket, holder, hash, shared_.tag, here, rate, burst, nodeKeyPrefix_, channelPrefix_, id}, 2,
            handle))
    done(Claimed{});
}

void ClusterMember::Route(const std::string& to, std::string message, const AddressKey& address, bool mayAnswer,
                          std::function<void(Routed)> done) {
  if (!commands_->Up()) return done(Routed::kLost);
  routes_.push_back(
      {cluster::IdKey(to), cluster::InvalidIdBucketKey(address), std::move(message), mayAnswer, std::move(done)});
  if (routes_.size() >= kMaxRoutesPerCall) SendRoutes();
}

void ClusterMember::SendRoutes() {
  if (routes_.empty()) return;
  auto batch = std::make_shared<std::vector<PendingRoute>>();
  batch->swap(routes_);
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
  const bool sent = Eval(cluster::RouteScript().sha1, args, 2 * batch->size(), [batch](redisReply* r) {
    const bool answered = r && r->type == REDIS_REPLY_ARRAY;
    for (std::size_t i = 0; i < batch->size(); ++i) {
      Routed result = Routed::kLost;
      if (answered && i < r->elements && r->element[i]->type == REDIS_REPLY_INTEGER) {
        const long long v = r->element[i]->integer;
        result = v > 0 ? Routed::kPublished : v == 0 ? Routed::kUnknown : Routed::kUnknownUnanswered;
      }
      (*batch)[i].done(result);
    }
  });
  if (!sent)
    for (auto& r : *batch) r.done(Routed::kLost);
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
  // No answer: keep the ID; the next time Redis is back, it is asked again.
  if (!Eval(cluster::RepublishScript().sha1, {cluster::IdKey(id), holder, hash, nodeKeyPrefix_, shared_.tag}, 1,
            [done](redisReply* r) { done(!r || r->type != REDIS_REPLY_INTEGER || r->integer != 0); }))
    done(true);
}

void ClusterMember::Publish(const std::string& tag, const std::string& message) {
  SendRoutes();
  if (Up()) commands_->Command({"PUBLISH", channelPrefix_ + tag, message}, nullptr);
}

void ClusterMember::Goodbye(Clock::time_point deadline) {
  SendRoutes();
  if (!primary_ || !commands_->Up()) return;
  bool answered = false;
  if (!commands_->Command({"DEL", nodeKeyPrefix_ + shared_.tag}, [&answered](redisReply*) { answered = true; }))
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
