#include "RedisLink.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <memory>
#include <random>

namespace corvane::server {

namespace {

RedisLink* LinkOf(const redisAsyncContext* ac) { return static_cast<RedisLink*>(ac->data); }

bool Writable(const redisAsyncContext* ac) {
  return ac && !(ac->c.flags & (REDIS_DISCONNECTING | REDIS_FREEING));
}

}  // namespace

RedisLink::RedisLink(int epollFd, std::uint64_t epollTag, const RedisEndpoint& endpoint, std::string name)
    : epollFd_(epollFd), epollTag_(epollTag), endpoint_(endpoint), name_(std::move(name)) {}

RedisLink::~RedisLink() {
  complained_ = true;  // closing at shut-down is no outage to report
  onUp = nullptr;
  onDown = nullptr;
  onMessage_ = nullptr;
  // Waiting callbacks get nullptr; Cleanup forgets the context.
  if (ac_) redisAsyncFree(ac_);
}

void RedisLink::SetSubscription(std::string channel, std::function<void(std::string_view)> onMessage) {
  channel_ = std::move(channel);
  onMessage_ = std::move(onMessage);
}

void RedisLink::Tick(Clock::time_point now) {
  now_ = now;
  switch (state_) {
    case State::kDown:
      if (!ac_ && now >= nextAttempt_) Connect(now);
      break;
    case State::kConnecting:
      if (now - connectStarted_ > kConnectTimeout) Drop("no answer to the connection");
      break;
    case State::kUp:
      if (!sent_.empty() && now - sent_.front() > kAnswerTimeout) {
        // A busy loop may not have read an answer that is waiting: read
        // before calling Redis silent.
        if (ac_) redisAsyncHandleRead(ac_);
        if (state_ == State::kUp && !sent_.empty() && now - sent_.front() > kAnswerTimeout)
          Drop("no answer to a command");
      }
      break;
  }
}

void RedisLink::Connect(Clock::time_point now) {
  redisAsyncContext* ac = redisAsyncConnect(endpoint_.host.c_str(), endpoint_.port);
  if (!ac || ac->err) {
    const std::string why = ac ? ac->errstr : "out of memory";
    if (ac) redisAsyncFree(ac);
    state_ = State::kConnecting;  // so that Lost reports and backs off
    Lost(why);
    return;
  }
  ac_ = ac;
  fd_ = ac->c.fd;
  ac->data = this;
  ac->ev.data = this;
  ac->ev.addRead = AddRead;
  ac->ev.delRead = DelRead;
  ac->ev.addWrite = AddWrite;
  ac->ev.delWrite = DelWrite;
  ac->ev.cleanup = Cleanup;
  redisAsyncSetConnectCallback(ac, OnConnect);
  redisAsyncSetDisconnectCallback(ac, OnDisconnect);
  redisEnableKeepAlive(&ac->c);
  state_ = State::kConnecting;
  connectStarted_ = now;

  // Queued now, written once the connection is made.
  auto setup = [this](redisReply* r) { SetupAnswered(r); };
  setupLeft_ = 0;
  if (!endpoint_.password.empty()) {
    ++setupLeft_;
    if (endpoint_.user.empty()) {
      Send({"AUTH", endpoint_.password}, setup, true);
    } else {
      Send({"AUTH", endpoint_.user, endpoint_.password}, setup, true);
    }
  }
  if (!channel_.empty()) {
    const char* argv[] = {"SUBSCRIBE", channel_.c_str()};
    const size_t lens[] = {9, channel_.size()};
    redisAsyncCommandArgv(ac_, OnSubscribed, nullptr, 2, argv, lens);
    return;
  }
  for (const auto& command : setup_) {
    ++setupLeft_;
    std::vector<std::string_view> argv(command.begin(), command.end());
    Send(argv, setup, true);
  }
  if (setupLeft_ == 0) Ready();
}

void RedisLink::SetupAnswered(redisReply* reply) {
  if (state_ != State::kConnecting || !reply) return;
  if (reply->type == REDIS_REPLY_ERROR) {
    Drop(std::string("refused: ") + reply->str);
    return;
  }
  if (setupLeft_ > 0) --setupLeft_;
  if (setupLeft_ == 0 && channel_.empty()) Ready();  // a subscriber is up once subscribed
}

void RedisLink::Ready() {
  state_ = State::kUp;
  backoff_ = kMinBackoff;
  if (complained_) std::fprintf(stderr, "corvane-signal: Redis %s (%s): connected again\n",
                                endpoint_.label.c_str(), name_.c_str());
  complained_ = false;
  if (onUp) onUp();
}

bool RedisLink::Command(const std::vector<std::string_view>& argv, Callback cb) {
  if (state_ != State::kUp || !Writable(ac_)) return false;
  return Send(argv, std::move(cb), true);
}

bool RedisLink::Send(const std::vector<std::string_view>& argv, Callback cb, bool track) {
  if (!Writable(ac_)) return false;
  std::vector<const char*> ptrs;
  std::vector<size_t> lens;
  ptrs.reserve(argv.size());
  lens.reserve(argv.size());
  for (const auto& a : argv) {
    ptrs.push_back(a.data());
    lens.push_back(a.size());
  }
  auto owned = std::make_unique<Callback>(std::move(cb));
  if (redisAsyncCommandArgv(ac_, OnReply, owned.get(), static_cast<int>(argv.size()), ptrs.data(),
                            lens.data()) != REDIS_OK)
    return false;
  owned.release();  // OnReply frees it
  if (track) sent_.push_back(Clock::now());
  dirty_ = true;
  return true;
}

void RedisLink::Flush() {
  if (!dirty_ || !ac_ || !(ac_->c.flags & REDIS_CONNECTED) || !Writable(ac_)) return;
  dirty_ = false;
  redisAsyncHandleWrite(ac_);
}

void RedisLink::OnEvents(std::uint32_t events) {
  if (ac_ && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
    // hiredis takes at most 16 KiB per read. One read per round of a busy
    // loop left a node's channel, which carries what every other node sends
    // it, further behind with every round; read what is there, up to a
    // bound that keeps the loop's copies served.
    for (int reads = 0; reads < kMaxReadsPerEvent && ac_; ++reads) {
      redisAsyncHandleRead(ac_);
      int pending = 0;
      if (!ac_ || fd_ < 0 || ioctl(fd_, FIONREAD, &pending) != 0 || pending <= 0) break;
    }
  }
  if (ac_ && (events & EPOLLOUT)) redisAsyncHandleWrite(ac_);
}

void RedisLink::Drop(const std::string& why) {
  if (!ac_) return;
  lastError_ = why;
  redisAsyncFree(ac_);  // inside a callback hiredis frees it once the callback returns
}

void RedisLink::Lost(const std::string& why) {
  const bool wasUp = state_ == State::kUp;
  if (state_ == State::kDown) return;
  state_ = State::kDown;
  sent_.clear();
  setupLeft_ = 0;
  dirty_ = false;
  // Spread the attempts of many nodes a little.
  static thread_local std::minstd_rand jitter(std::random_device{}());
  const auto wait = backoff_ * (75 + static_cast<int>(jitter() % 50)) / 100;
  nextAttempt_ = (now_ == Clock::time_point{} ? Clock::now() : now_) + wait;
  backoff_ = std::min<std::chrono::milliseconds>(backoff_ * 2, kMaxBackoff);
  if (!complained_) {
    std::fprintf(stderr, "corvane-signal: Redis %s (%s): %s; trying again\n", endpoint_.label.c_str(),
                 name_.c_str(), why.empty() ? "connection lost" : why.c_str());
    complained_ = true;
  }
  if (wasUp && onDown) onDown();
}

void RedisLink::Watch(std::uint32_t events, bool on) {
  const std::uint32_t before = watched_;
  watched_ = on ? (watched_ | events) : (watched_ & ~events);
  if (fd_ < 0 || (watched_ == before && registered_)) return;
  epoll_event ev{};
  ev.events = watched_;
  ev.data.u64 = epollTag_;
  if (!registered_) {
    registered_ = epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd_, &ev) == 0;
  } else {
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd_, &ev);
  }
}

void RedisLink::OnReply(redisAsyncContext* ac, void* reply, void* privdata) {
  std::unique_ptr<Callback> cb(static_cast<Callback*>(privdata));
  RedisLink* self = LinkOf(ac);
  if (reply && self && !self->sent_.empty()) self->sent_.pop_front();
  if (cb && *cb) (*cb)(static_cast<redisReply*>(reply));
}

void RedisLink::OnSubscribed(redisAsyncContext* ac, void* reply, void* /*privdata*/) {
  RedisLink* self = LinkOf(ac);
  const auto* r = static_cast<redisReply*>(reply);
  if (!self || !r || r->type != REDIS_REPLY_ARRAY || r->elements < 3) return;
  const std::string_view kind(r->element[0]->str, r->element[0]->len);
  if (kind == "message" && r->element[2]->type == REDIS_REPLY_STRING) {
    if (self->onMessage_) self->onMessage_(std::string_view(r->element[2]->str, r->element[2]->len));
  } else if (kind == "subscribe" && self->state_ == State::kConnecting) {
    self->Ready();
  }
}

void RedisLink::OnConnect(const redisAsyncContext* ac, int status) {
  if (status != REDIS_OK) LinkOf(ac)->lastError_ = ac->errstr;
}

void RedisLink::OnDisconnect(const redisAsyncContext* ac, int status) {
  if (status != REDIS_OK && LinkOf(ac)->lastError_.empty()) LinkOf(ac)->lastError_ = ac->errstr;
}

void RedisLink::AddRead(void* self) { static_cast<RedisLink*>(self)->Watch(EPOLLIN, true); }
void RedisLink::DelRead(void* self) { static_cast<RedisLink*>(self)->Watch(EPOLLIN, false); }
void RedisLink::AddWrite(void* self) { static_cast<RedisLink*>(self)->Watch(EPOLLOUT, true); }
void RedisLink::DelWrite(void* self) { static_cast<RedisLink*>(self)->Watch(EPOLLOUT, false); }

void RedisLink::Cleanup(void* p) {
  auto* self = static_cast<RedisLink*>(p);
  if (self->registered_) epoll_ctl(self->epollFd_, EPOLL_CTL_DEL, self->fd_, nullptr);
  self->registered_ = false;
  self->watched_ = 0;
  self->fd_ = -1;
  self->ac_ = nullptr;
  std::string why;
  why.swap(self->lastError_);
  self->Lost(why);
}

}  // namespace corvane::server
