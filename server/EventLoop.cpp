#include "EventLoop.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "Connection.h"

namespace corvane::server {

namespace {

constexpr std::uint64_t kListenTag = 1;
constexpr std::uint64_t kWakeTag = 2;
// Bytes read from one connection before the others get their turn.
constexpr std::size_t kReadBudget = 256 * 1024;
constexpr auto kSweepInterval = std::chrono::milliseconds(250);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

}  // namespace

EventLoop::EventLoop(unsigned index, LoopShared& shared) : index_(index), shared_(shared) {}

EventLoop::~EventLoop() {
  conns_.clear();
  if (wakeFd_ >= 0) close(wakeFd_);
  if (epollFd_ >= 0) close(epollFd_);
}

bool EventLoop::Init(std::string& error) {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epollFd_ < 0 || wakeFd_ < 0) {
    error = std::string("cannot create the event loop: ") + std::strerror(errno);
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
    error = std::string("cannot watch the wake-up event: ") + std::strerror(errno);
    return false;
  }
  SetAccepting(true);
  if (!accepting_) {
    error = std::string("cannot watch the listening socket: ") + std::strerror(errno);
    return false;
  }
  if (shared_.cluster) {
    cluster_ = std::make_unique<ClusterMember>(index_, epollFd_, *shared_.cluster);
    cluster_->onRepublish = [this] { Republish(); };
    cluster_->onNodeMessage = [this](std::string_view text) { OnNodeMessage(text); };
  }
  return true;
}

void EventLoop::SetAccepting(bool on) {
  if (on == accepting_) return;
  epoll_event ev{};
  // Every loop waits on the same socket; EPOLLEXCLUSIVE wakes one of them
  // per new connection instead of all.
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.u64 = kListenTag;
  if (on) {
    accepting_ = epoll_ctl(epollFd_, EPOLL_CTL_ADD, shared_.listenFd, &ev) == 0;
  } else {
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, shared_.listenFd, nullptr);
    accepting_ = false;
  }
}

void EventLoop::Stop() {
  stop_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void EventLoop::Push(Posted p) {
  bool wasEmpty;
  {
    std::lock_guard lock(inboxMutex_);
    wasEmpty = inbox_.empty();
    inbox_.push_back(std::move(p));
  }
  if (wasEmpty) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
  }
}

void EventLoop::PostDeliver(std::uint64_t conn, std::string bytes, ConnRef sender, std::string from) {
  Push(Posted{Posted::Kind::kDeliver, conn, std::move(bytes), sender, {}, std::move(from)});
}

void EventLoop::PostGrant(std::uint64_t conn, std::string id) {
  Push(Posted{Posted::Kind::kGrant, conn, std::move(id), {}, {}, {}});
}

void EventLoop::PostReplaced(std::uint64_t conn, std::string id) {
  Push(Posted{Posted::Kind::kReplaced, conn, std::move(id), {}, {}, {}});
}

void EventLoop::PostNotDelivered(std::uint64_t conn, std::string addressee) {
  Push(Posted{Posted::Kind::kNotDelivered, conn, std::move(addressee), {}, {}, {}});
}

void EventLoop::PostDeliverFromNode(std::uint64_t conn, std::string bytes, std::string sender) {
  Push(Posted{Posted::Kind::kDeliver, conn, std::move(bytes), {}, std::move(sender), {}});
}

void EventLoop::PostShed() { Push(Posted{Posted::Kind::kShed, 0, {}, {}, {}, {}}); }

void EventLoop::PostBindingsSettled() { Push(Posted{Posted::Kind::kBindingsSettled, 0, {}, {}, {}, {}}); }

EventLoop::Connection* EventLoop::Find(std::uint64_t id) {
  const auto it = conns_.find(id);
  if (it == conns_.end() || it->second->closed) return nullptr;
  return it->second.get();
}

ConnRef EventLoop::Ref(const Connection& c) const { return ConnRef{index_, c.id}; }

void EventLoop::Run() {
  epoll_event events[256];
  now_ = Clock::now();
  lastSweep_ = now_;
  while (!stop_.load(std::memory_order_relaxed)) {
    const int timeout = toRead_.empty() ? static_cast<int>(kSweepInterval.count()) : 0;
    const int n = epoll_wait(epollFd_, events, 256, timeout);
    if (n < 0 && errno != EINTR) {
      std::cerr << "corvane-signal: epoll_wait: " << std::strerror(errno) << "\n";
      break;
    }
    now_ = Clock::now();
    for (int i = 0; i < n; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kListenTag) {
        AcceptSome();
      } else if (tag == kWakeTag) {
        std::uint64_t count;
        [[maybe_unused]] auto r = read(wakeFd_, &count, sizeof count);
        DrainInbox();
      } else if (tag == ClusterMember::kCommandTag || tag == ClusterMember::kSubscriberTag) {
        if (cluster_) cluster_->OnEvents(tag, events[i].events);
      } else if (Connection* c = Find(tag)) {
        if (events[i].events & EPOLLERR) {
          Close(*c, CloseReason::kPeer);
        } else {
          HandleIo(*c);
        }
      }
    }
    // Connections that had more to read than one turn allows.
    if (!toRead_.empty()) {
      std::vector<std::uint64_t> again;
      again.swap(toRead_);
      for (const auto id : again) {
        if (Connection* c = Find(id)) {
          c->readQueued = false;
          ReadSome(*c);
          if (!c->closed) Flush(*c);
        }
      }
    }
    if (now_ - lastSweep_ >= kSweepInterval) {
      lastSweep_ = now_;
      Sweep();
    }
    // Output queued during this round goes out together: several relayed
    // lines to one connection share TLS records and system calls.
    for (std::size_t i = 0; i < toFlush_.size(); ++i) {
      if (Connection* c = Find(toFlush_[i])) {
        c->flushQueued = false;
        Flush(*c);
      }
    }
    toFlush_.clear();
    // Commands for Redis queued this round go out together too.
    if (cluster_) cluster_->Flush();
    for (const auto id : graveyard_) conns_.erase(id);
    graveyard_.clear();
  }
  // Shut-down: free everything; the registry goes away with the server.
  for (auto& [id, c] : conns_) {
    if (!c->closed) {
      shared_.metrics->Closed(CloseReason::kShutdown);
      shared_.metrics->connections.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  conns_.clear();
  SetAccepting(false);
  if (cluster_) {
    // Every ID of this node is free at once, not when its heartbeat expires.
    cluster_->Goodbye(Clock::now() + std::chrono::seconds(1));
    cluster_.reset();
  }
  std::lock_guard lock(inboxMutex_);
  inbox_.clear();
}

void EventLoop::AcceptSome() {
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    const int fd = accept4(shared_.listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: stop listening for a moment instead of
        // spinning on a connection that cannot be taken.
        SetAccepting(false);
        acceptPausedUntil_ = now_ + kAcceptPause;
      }
      return;
    }
    const AddressKey address = KeyOfAddress(peer);
    switch (shared_.addresses->Accept(address)) {
      case AddressLimits::Admission::kAdmitted:
        break;
      case AddressLimits::Admission::kTooManyConnections:
        shared_.metrics->refusedTooManyConnections.fetch_add(1, std::memory_order_relaxed);
        close(fd);
        continue;
      case AddressLimits::Admission::kTooManyHandshakes:
        shared_.metrics->refusedTooManyHandshakes.fetch_add(1, std::memory_order_relaxed);
        close(fd);
        continue;
      case AddressLimits::Admission::kTooManyInNetwork:
        shared_.metrics->refusedTooManyInNetwork.fetch_add(1, std::memory_order_relaxed);
        close(fd);
        continue;
    }
    // The global cap: copies that hold an ID stay; a connection that holds
    // none yet gives way to the newcomer, the oldest first (it had the most
    // time), on this loop or another. With none to shed, the newcomer is
    // refused.
    if (shared_.maxConnections &&
        shared_.metrics->connections.load(std::memory_order_relaxed) >=
            static_cast<std::int64_t>(shared_.maxConnections) &&
        !ShedHere() && !ShedElsewhere()) {
      shared_.metrics->refusedServerFull.fetch_add(1, std::memory_order_relaxed);
      shared_.addresses->Closed(address, true);
      close(fd);
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The kernel's send buffer grows to megabytes for a peer that does not
    // read; capped like the queue, a non-reader holds little there either
    // and is found stalled once both are full.
    if (shared_.maxQueuedBytes) {
      const int sendBuffer = static_cast<int>(std::min<std::size_t>(shared_.maxQueuedBytes, 1u << 30));
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    }
    SSL* ssl = SSL_new(shared_.ssl);
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
      if (ssl) SSL_free(ssl);
      close(fd);
      shared_.addresses->Closed(address, true);
      continue;
    }
    SSL_set_accept_state(ssl);
    auto c = std::make_unique<Connection>();
    c->id = shared_.nextConnId.fetch_add(1, std::memory_order_relaxed);
    c->fd = fd;
    c->ssl = ssl;
    c->address = address;
    c->accepted = c->lastActivity = c->lastWrite = now_;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = c->id;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {  // c frees fd and ssl
      shared_.addresses->Closed(address, true);
      continue;
    }
    shared_.metrics->accepted.fetch_add(1, std::memory_order_relaxed);
    shared_.metrics->connections.fetch_add(1, std::memory_order_relaxed);
    unsettled_.push_back(c->id);
    unregistered.fetch_add(1, std::memory_order_relaxed);
    idleChecks_.emplace(now_ + shared_.idleTimeout, c->id);
    conns_.emplace(c->id, std::move(c));
  }
}

void EventLoop::HandleIo(Connection& c) {
  if (c.handshaking) {
    ERR_clear_error();
    const int r = SSL_do_handshake(c.ssl);
    if (r != 1) {
      const int err = SSL_get_error(c.ssl, r);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return;
      ERR_clear_error();
      shared_.metrics->tlsHandshakeFailures.fetch_add(1, std::memory_order_relaxed);
      Close(c, CloseReason::kTlsFailure);
      return;
    }
    c.handshaking = false;
    shared_.addresses->HandshakeDone(c.address);
    ++handshakesSinceTrim_;
    lastHandshake_ = now_;
  }
  ReadSome(c);
  if (!c.closed) Flush(c);
}

void EventLoop::ReadSome(Connection& c) {
  std::size_t budget = kReadBudget;
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(c.ssl, scratch_, sizeof scratch_);
    if (n > 0) {
      c.lastActivity = now_;
      const auto result = c.lines.Feed(std::string_view(scratch_, static_cast<std::size_t>(n)),
                                       [this, &c](std::string_view line) { return HandleLine(c, line); });
      if (result.discarded) shared_.metrics->Refused(Refusal::kTooLong, result.discarded);
      if (c.closed) return;
      if (static_cast<std::size_t>(n) >= budget) {
        // Fair share used up; continue in a later round (edge-triggered
        // epoll would not report the rest again).
        if (!c.readQueued) {
          c.readQueued = true;
          toRead_.push_back(c.id);
        }
        return;
      }
      budget -= static_cast<std::size_t>(n);
      continue;
    }
    const int err = SSL_get_error(c.ssl, n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return;
    ERR_clear_error();
    Close(c, CloseReason::kPeer);
    return;
  }
}

bool EventLoop::ShedUnregistered() {
  for (const auto id : unsettled_) {
    Connection* c = Find(id);
    if (!c || c->session.state() == SignalSession::State::kRegistered) continue;
    Close(*c, CloseReason::kShed);
    return true;
  }
  return false;
}

bool EventLoop::ShedHere() {
  if (!ShedUnregistered()) return false;
  unregistered.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

bool EventLoop::ShedElsewhere() {
  // The newcomer is taken now and the other loop sheds in its next round,
  // so the count may pass the cap for a moment: by a round of accepts at
  // most, which the descriptors keep room for.
  constexpr std::int64_t kSlack = 64;
  if (shared_.metrics->connections.load(std::memory_order_relaxed) >=
      static_cast<std::int64_t>(shared_.maxConnections) + kSlack)
    return false;
  for (EventLoop* loop : shared_.loops) {
    if (loop == this) continue;
    std::int64_t n = loop->unregistered.load(std::memory_order_relaxed);
    while (n > 0 && !loop->unregistered.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
    if (n > 0) {
      loop->PostShed();
      return true;
    }
  }
  return false;
}

void EventLoop::CountQueued(std::int64_t delta) {
  if (delta != 0) shared_.metrics->queuedBytes.fetch_add(delta, std::memory_order_relaxed);
}

bool EventLoop::Enqueue(Connection& c, std::string_view bytes, Origin origin, std::string_view more) {
  if (c.closed) return false;
  const std::size_t size = bytes.size() + more.size();
  // The budget of all connections is racy across loops by a line or two,
  // which is all the slack it needs.
  auto overBudget = [&] {
    const std::size_t queued = c.out.size() - c.outOffset;
    return (shared_.maxQueuedBytes && queued + size > shared_.maxQueuedBytes) ||
           (shared_.maxTotalQueuedBytes &&
            shared_.metrics->queuedBytes.load(std::memory_order_relaxed) + static_cast<std::int64_t>(size) >
                static_cast<std::int64_t>(shared_.maxTotalQueuedBytes));
  };
  if (origin == Origin::kRelayed && overBudget()) {
    // A burst relayed in one round waits for the round's end to be
    // written; what the socket takes now does not count against the queue.
    Flush(c);
    if (c.closed || overBudget()) return false;
  }
  const std::size_t queued = c.out.size() - c.outOffset;
  if (origin == Origin::kAnswer && shared_.maxQueuedBytes &&
      queued + size > shared_.maxQueuedBytes + shared_.answerReserveBytes) {
    Close(c, CloseReason::kQueueOverflow);
    return false;
  }
  if (queued == 0) c.lastWrite = now_;
  if (c.outOffset > 0 && c.outOffset >= c.out.size() / 2) {
    c.out.erase(0, c.outOffset);
    c.outOffset = 0;
  }
  c.out.append(bytes);
  c.out.append(more);
  CountQueued(static_cast<std::int64_t>(size));
  if (!c.flushQueued) {
    c.flushQueued = true;
    toFlush_.push_back(c.id);
  }
  return true;
}

void EventLoop::Flush(Connection& c) {
  if (c.handshaking) return;
  while (c.outOffset < c.out.size()) {
    ERR_clear_error();
    const std::size_t left = c.out.size() - c.outOffset;
    const int n =
        SSL_write(c.ssl, c.out.data() + c.outOffset, static_cast<int>(std::min<std::size_t>(left, 1 << 20)));
    if (n > 0) {
      c.outOffset += static_cast<std::size_t>(n);
      c.lastWrite = now_;
      CountQueued(-static_cast<std::int64_t>(n));
      continue;
    }
    const int err = SSL_get_error(c.ssl, n);
    if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
      // EPOLLOUT brings us back; the sweep closes it if that never comes.
      if (!c.backlogListed) {
        c.backlogListed = true;
        backlogged_.push_back(c.id);
      }
      return;
    }
    ERR_clear_error();
    Close(c, CloseReason::kPeer);
    return;
  }
  // Everything sent: give the buffer back, an idle connection keeps none.
  std::string().swap(c.out);
  c.outOffset = 0;
}

void EventLoop::Close(Connection& c, CloseReason reason) {
  if (c.closed) return;
  c.closed = true;
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  if (!c.handshaking && reason != CloseReason::kPeer && reason != CloseReason::kQueueOverflow &&
      reason != CloseReason::kStalled) {
    // A polite close_notify; whatever does not fit in the socket now is lost.
    ERR_clear_error();
    SSL_shutdown(c.ssl);
    ERR_clear_error();
  }
  shared_.metrics->Closed(reason);
  shared_.metrics->connections.fetch_sub(1, std::memory_order_relaxed);
  shared_.addresses->Closed(c.address, c.handshaking);
  // Whatever still waits is freed with the connection.
  CountQueued(-static_cast<std::int64_t>(c.out.size() - c.outOffset));
  std::string().swap(c.out);
  c.outOffset = 0;
  graveyard_.push_back(c.id);
  if (cluster_) {
    ReleaseInCluster(c);
  } else if (c.session.state() != SignalSession::State::kUnregistered) {
    HandOver(shared_.registry->Unregister(c.session.id(), Ref(c)), c.session.id());
  }
}

void EventLoop::Sweep() {
  // A burst of handshakes leaves the heap full of holes between the small
  // objects that stay; once the burst is over, hand the free pages back.
  if (handshakesSinceTrim_ >= 256 && now_ - lastHandshake_ >= std::chrono::seconds(1)) {
    handshakesSinceTrim_ = 0;
    malloc_trim(0);
  }
  if (!accepting_ && now_ >= acceptPausedUntil_) SetAccepting(true);
  if (cluster_) cluster_->Tick(now_);
  if (index_ == 0 && now_ - lastAddressSweep_ >= std::chrono::seconds(10)) {
    lastAddressSweep_ = now_;
    shared_.addresses->Sweep(now_);
  }
  SweepBacklogged();
  const std::int64_t waiting = SweepUnsettled();
  SweepIdle();
  if (shared_.cluster && waiting != waitingJoins_) {
    shared_.cluster->waitingJoins.fetch_add(waiting - waitingJoins_, std::memory_order_relaxed);
    waitingJoins_ = waiting;
  }
}

// Output waiting the stall time-out without the peer taking a byte: nobody
// reads this connection any more.
void EventLoop::SweepBacklogged() {
  std::vector<std::uint64_t> listed;
  listed.swap(backlogged_);  // what closing adds meanwhile lands in the new list
  for (const auto id : listed) {
    Connection* c = Find(id);
    if (!c) continue;
    if (c->out.size() <= c->outOffset) {
      c->backlogListed = false;
      continue;
    }
    if (now_ - c->lastWrite > shared_.stallTimeout) {
      Close(*c, CloseReason::kStalled);
      continue;
    }
    backlogged_.push_back(id);
  }
}

std::int64_t EventLoop::SweepUnsettled() {
  std::int64_t waiting = 0, unregisteredNow = 0;
  std::vector<std::uint64_t> listed;
  listed.swap(unsettled_);
  for (const auto id : listed) {
    Connection* c = Find(id);
    if (!c) continue;
    switch (c->session.state()) {
      case SignalSession::State::kRegistered:
        continue;  // settled for good: the idle checks have it
      case SignalSession::State::kUnregistered:
        if (now_ - c->accepted > shared_.registrationTimeout) {
          Close(*c, CloseReason::kRegistrationTimeout);
          continue;
        }
        break;
      case SignalSession::State::kWaiting:
        if (now_ - c->waitingSince > shared_.waitLimit) {
          Close(*c, CloseReason::kWaitTimeout);
          continue;
        }
        if (cluster_) {
          ++waiting;
          if (!c->claimInFlight && now_ >= c->claimRetryAt) SendClaim(*c);  // waiting for Redis, or for the holder
        }
        break;
    }
    unsettled_.push_back(id);
    ++unregisteredNow;
  }
  unregistered.store(unregisteredNow, std::memory_order_relaxed);
  return waiting;
}

void EventLoop::SweepIdle() {
  while (!idleChecks_.empty() && idleChecks_.top().first <= now_) {
    const std::uint64_t id = idleChecks_.top().second;
    idleChecks_.pop();
    Connection* c = Find(id);
    if (!c) continue;
    Clock::time_point next = now_ + shared_.idleTimeout;  // not registered yet: unsettled_ has it
    if (c->session.state() == SignalSession::State::kRegistered) {
      if (now_ - c->lastActivity > shared_.idleTimeout) {
        Close(*c, CloseReason::kIdleTimeout);
        continue;
      }
      next = c->lastActivity + shared_.idleTimeout;
    }
    idleChecks_.emplace(std::max(next, now_ + Clock::duration(1)), id);
  }
}

}  // namespace corvane::server
