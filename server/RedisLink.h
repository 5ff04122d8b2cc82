#pragma once

// One connection to Redis through hiredis's asynchronous API, driven by an
// event loop: the loop watches the socket in its epoll set (hiredis says
// when to read and write through the hooks wired up here), reports its
// events, flushes queued commands at the end of a round and calls Tick now
// and then. Nothing here blocks.
//
// A link connects, sends AUTH when it has a password, then its set-up
// commands (or SUBSCRIBE in subscriber mode), and is up once all of them
// were answered without error. It goes down on any connection error, on an
// error answer during set-up, or when an answer is overdue (a Redis that
// accepts and then says nothing); then every waiting callback gets nullptr
// and it tries again after a back-off that doubles up to kMaxBackoff.
//
// Threads: everything on the owning loop's thread. Callbacks run inside
// OnEvents, Tick or the destructor; they may send further commands.

#include <hiredis/async.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::server {

struct RedisEndpoint {
  std::string host;  // a numeric address: resolving a name here would block
  int port = 6379;
  std::string user;      // empty: the default user
  std::string password;  // empty: no AUTH
  std::string label;     // for messages: HOST:PORT as the operator wrote it
};

class RedisLink {
 public:
  using Clock = std::chrono::steady_clock;
  // nullptr: the link went down before the answer came.
  using Callback = std::function<void(redisReply*)>;
  static constexpr auto kMinBackoff = std::chrono::milliseconds(200);
  static constexpr auto kMaxBackoff = std::chrono::milliseconds(2000);
  static constexpr auto kConnectTimeout = std::chrono::seconds(3);
  static constexpr auto kAnswerTimeout = std::chrono::seconds(5);
  // Reads of hiredis's 16 KiB per readable event: 1 MiB.
  static constexpr int kMaxReadsPerEvent = 64;

  // `epollTag` is what the loop's epoll set reports for this link's socket.
  RedisLink(int epollFd, std::uint64_t epollTag, const RedisEndpoint& endpoint, std::string name);
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Before the first Tick: commands sent after AUTH on every connect.
  void SetSetup(std::vector<std::vector<std::string>> commands) { setup_ = std::move(commands); }
  // Before the first Tick: subscriber mode; every message on `channel`
  // goes to onMessage.
  void SetSubscription(std::string channel, std::function<void(std::string_view)> onMessage);

  std::function<void()> onUp;    // the link is (again) ready for commands
  std::function<void()> onDown;  // it was up and is not any more

  bool Up() const { return state_ == State::kUp; }
  // Queues a command; false when the link is not up (cb is then dropped).
  bool Command(const std::vector<std::string_view>& argv, Callback cb);
  // Writes queued commands now instead of on the next writable event.
  void Flush();
  void OnEvents(std::uint32_t events);
  // Connect attempts, back-off and deadlines.
  void Tick(Clock::time_point now);
  // Closes the connection and tries again after the back-off.
  void Drop(const std::string& why);

 private:
  enum class State { kDown, kConnecting, kUp };

  void Connect(Clock::time_point now);
  bool Send(const std::vector<std::string_view>& argv, Callback cb, bool track);
  void SetupAnswered(redisReply* reply);
  void Ready();
  void Lost(const std::string& why);  // the context is gone or going
  void Watch(std::uint32_t events, bool on);

  static void OnReply(redisAsyncContext* ac, void* reply, void* privdata);
  static void OnSubscribed(redisAsyncContext* ac, void* reply, void* privdata);
  static void OnConnect(const redisAsyncContext* ac, int status);
  static void OnDisconnect(const redisAsyncContext* ac, int status);
  static void AddRead(void* self);
  static void DelRead(void* self);
  static void AddWrite(void* self);
  static void DelWrite(void* self);
  static void Cleanup(void* self);

  const int epollFd_;
  const std::uint64_t epollTag_;
  const RedisEndpoint endpoint_;
  const std::string name_;  // "commands" or "subscriber", for messages
  std::vector<std::vector<std::string>> setup_;
  std::string channel_;
  std::function<void(std::string_view)> onMessage_;

  redisAsyncContext* ac_ = nullptr;
  int fd_ = -1;
  std::uint32_t watched_ = 0;  // epoll events asked for
  bool registered_ = false;    // fd_ is in the epoll set
  bool dirty_ = false;         // commands queued since the last Flush
  State state_ = State::kDown;
  std::size_t setupLeft_ = 0;
  Clock::time_point now_{};
  Clock::time_point nextAttempt_{};
  Clock::time_point connectStarted_{};
  std::chrono::milliseconds backoff_ = kMinBackoff;
  std::deque<Clock::time_point> sent_;  // when each unanswered command went out
  bool complained_ = false;             // the current outage was reported
  std::string lastError_;               // why the context is going away
};

}  // namespace corvane::server
