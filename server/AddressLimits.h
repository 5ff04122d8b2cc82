#pragma once

// Limits per source address: open connections, TLS handshakes in progress,
// registrations ("join"), "init" lines to new IDs and "invalid_id" answers.
// An IPv6 address counts by its /64, since one subscriber usually gets a
// whole /64; an IPv4 address mapped into IPv6 counts as the IPv4 address.
// Open connections and registrations are also counted per network (IPv4
// /24, IPv6 /48): whoever holds a block of addresses gets one block's share,
// not one address's share per address in it.
//
// An address is tracked only while it has connections or a bucket that is
// not yet full again; Sweep forgets the others, so the table stays as small
// as the set of recently active addresses.

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "TokenBucket.h"

namespace corvane::server {

// The part of a source address that limits apply to: the family and the
// first 4 (IPv4) or 8 (IPv6) bytes.
struct AddressKey {
  std::array<std::uint8_t, 9> bytes{};  // bytes[0]: 4 or 6; a network's key: 24 or 48
  bool operator==(const AddressKey&) const = default;
};
AddressKey KeyOfAddress(const sockaddr_storage& address);
// The network an address belongs to: its IPv4 /24 or IPv6 /48.
AddressKey NetworkOf(const AddressKey& address);

// Defaults: see PROTOCOL.md, "Limits and their figures".
struct AddressLimitConfig {
  std::size_t maxConnections = 256;           // per address; 0: no limit
  std::size_t maxHandshakes = 64;             // TLS handshakes in progress per address; 0: no limit
  std::size_t maxNetworkConnections = 1024;   // per /24 or /48; 0: no limit
  RateLimit joins{2, 60};
  RateLimit networkJoins{5, 200};
  RateLimit newInits{0.5, 30};  // "init" lines to IDs that never spoke to the sender
  RateLimit invalidIdAnswers{5, 100};
};

// Threads: every event loop calls in; the metrics thread reads Size. The
// table is split into shards, each with its own mutex, so that loops
// accepting from different addresses do not wait for each other.
class AddressLimits {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Admission { kAdmitted, kTooManyConnections, kTooManyHandshakes, kTooManyInNetwork };

  explicit AddressLimits(AddressLimitConfig config) : config_(config) {}

  // A new connection from `key`: counted as open and handshaking when
  // admitted, and as open in its network.
  Admission Accept(const AddressKey& key);
  void HandshakeDone(const AddressKey& key);
  // The connection is gone; `handshaking` says whether it still counted as such.
  void Closed(const AddressKey& key, bool handshaking);

  // The address's bucket and then its network's: both must have a token.
  bool TakeJoin(const AddressKey& key, Clock::time_point now);
  // Only the network's bucket: a node of several counts the address's
  // joins in Redis.
  bool TakeNetworkJoin(const AddressKey& key, Clock::time_point now);
  bool TakeNewInit(const AddressKey& key, Clock::time_point now);
  bool TakeInvalidIdAnswer(const AddressKey& key, Clock::time_point now);

  // Forgets addresses with no connections and full buckets.
  void Sweep(Clock::time_point now);
  std::size_t Size() const;

  const AddressLimitConfig& config() const { return config_; }

 private:
  struct KeyHash {
    std::size_t operator()(const AddressKey& k) const;
  };
  struct Entry {
    std::size_t connections = 0;
    std::size_t handshakes = 0;
    TokenBucket joins, invalidIds, inits;  // a network's entry: only joins
  };
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<AddressKey, Entry, KeyHash> entries;  // guarded by mutex
  };
  static constexpr std::size_t kShards = 16;

  Shard& ShardOf(const AddressKey& key) { return shards_[KeyHash()(key) % kShards]; }
  bool Take(const AddressKey& key, Clock::time_point now, TokenBucket Entry::*bucket, const RateLimit& limit);

  const AddressLimitConfig config_;
  std::array<Shard, kShards> shards_;
};

}  // namespace corvane::server
