#pragma once

// One client connection of an event loop, shared by the loop's three files:
// EventLoop.cpp (sockets, TLS, timers), Routing.cpp (what lines do) and
// ClusterRouting.cpp (the same through Redis, on a node of several).
// Loop thread only.

#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "AddressLimits.h"
#include "EventLoop.h"
#include "Partners.h"
#include "SignalSession.h"
#include "TokenBucket.h"
#include "signaling/protocol/LineAssembler.h"

namespace corvane::server {

// The "joined" line with its CR LF.
const std::string& JoinedLine();

struct EventLoop::Connection {
  std::uint64_t id = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  bool handshaking = true;
  bool closed = false;
  bool flushQueued = false;
  bool readQueued = false;
  bool backlogListed = false;  // in the loop's backlogged_
  SignalSession session;
  signaling::LineAssembler lines;
  std::string out;  // bytes not yet taken by SSL_write, from outOffset on
  std::size_t outOffset = 0;
  Clock::time_point accepted, lastActivity, waitingSince;
  Clock::time_point lastWrite;  // output last taken by the socket, or queued into an empty queue
  AddressKey address;
  TokenBucket messages, newInits, invalidIds, drops, busyNotices;
  Partners partners;
  // The BindingHash of the join's secret: while waiting; on a node of
  // several for as long as the ID is held (republished with it).
  std::string joinHash;
  // On a node of several: a claim is on its way to Redis; when a waiting
  // join asks again; whether its join was counted against its address.
  bool claimInFlight = false;
  // Single server: granted, and "joined" waits until the binding is on disk.
  bool awaitingDurable = false;
  bool joinCounted = false;
  // Another node said this connection lost the ID to its owner while the
  // join still waited for its claim's answer (the two come on different
  // links, in either order): a grant is checked in Redis before "joined".
  bool displacedWhileWaiting = false;
  Clock::time_point claimRetryAt;

  ~Connection() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) close(fd);
  }
};

}  // namespace corvane::server
