#include "AddressLimits.h"

#include <netinet/in.h>

#include <cstring>
#include <string_view>

namespace corvane::server {

AddressKey KeyOfAddress(const sockaddr_storage& address) {
  AddressKey k;
  if (address.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      k.bytes[0] = 4;
      std::memcpy(&k.bytes[1], &a6.s6_addr[12], 4);
    } else {
      k.bytes[0] = 6;
      std::memcpy(&k.bytes[1], &a6.s6_addr[0], 8);  // the /64
    }
  } else if (address.ss_family == AF_INET) {
    k.bytes[0] = 4;
    std::memcpy(&k.bytes[1], &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
  }
  return k;
}

AddressKey NetworkOf(const AddressKey& address) {
  AddressKey n;
  const bool v4 = address.bytes[0] == 4;
  n.bytes[0] = v4 ? 24 : 48;
  std::memcpy(&n.bytes[1], &address.bytes[1], v4 ? 3 : 6);
  return n;
}

std::size_t AddressLimits::KeyHash::operator()(const AddressKey& k) const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(k.bytes.data()), k.bytes.size()));
}

AddressLimits::Admission AddressLimits::Accept(const AddressKey& key) {
  const AddressKey network = NetworkOf(key);
  Shard& s = ShardOf(key);
  Shard& ns = ShardOf(network);
  // Both shards at once, in one order for every caller.
  std::unique_lock first(&s < &ns ? s.mutex : ns.mutex, std::defer_lock);
  std::unique_lock second(&s < &ns ? ns.mutex : s.mutex, std::defer_lock);
  first.lock();
  if (&s != &ns) second.lock();
  Entry& e = s.entries[key];
  if (config_.maxConnections && e.connections >= config_.maxConnections) return Admission::kTooManyConnections;
  if (config_.maxHandshakes && e.handshakes >= config_.maxHandshakes) return Admission::kTooManyHandshakes;
  Entry& n = ns.entries[network];
  if (config_.maxNetworkConnections && n.connections >= config_.maxNetworkConnections)
    return Admission::kTooManyInNetwork;
  ++e.connections;
  ++e.handshakes;
  ++n.connections;
  return Admission::kAdmitted;
}

void AddressLimits::HandshakeDone(const AddressKey& key) {
  Shard& s = ShardOf(key);
  std::lock_guard lock(s.mutex);
  if (const auto it = s.entries.find(key); it != s.entries.end() && it->second.handshakes > 0)
    --it->second.handshakes;
}

void AddressLimits::Closed(const AddressKey& key, bool handshaking) {
  {
    Shard& s = ShardOf(key);
    std::lock_guard lock(s.mutex);
    if (const auto it = s.entries.find(key); it != s.entries.end()) {
      if (it->second.connections > 0) --it->second.connections;
      if (handshaking && it->second.handshakes > 0) --it->second.handshakes;
    }
  }
  const AddressKey network = NetworkOf(key);
  Shard& ns = ShardOf(network);
  std::lock_guard lock(ns.mutex);
  if (const auto it = ns.entries.find(network); it != ns.entries.end() && it->second.connections > 0)
    --it->second.connections;
}

bool AddressLimits::Take(const AddressKey& key, Clock::time_point now, TokenBucket Entry::*bucket,
                         const RateLimit& limit) {
  if (limit.Off()) return true;
  Shard& s = ShardOf(key);
  std::lock_guard lock(s.mutex);
  return (s.entries[key].*bucket).Take(limit, now);
}

bool AddressLimits::TakeJoin(const AddressKey& key, Clock::time_point now) {
  return Take(key, now, &Entry::joins, config_.joins) && TakeNetworkJoin(key, now);
}

bool AddressLimits::TakeNetworkJoin(const AddressKey& key, Clock::time_point now) {
  return Take(NetworkOf(key), now, &Entry::joins, config_.networkJoins);
}

bool AddressLimits::TakeNewInit(const AddressKey& key, Clock::time_point now) {
  return Take(key, now, &Entry::inits, config_.newInits);
}

bool AddressLimits::TakeInvalidIdAnswer(const AddressKey& key, Clock::time_point now) {
  return Take(key, now, &Entry::invalidIds, config_.invalidIdAnswers);
}

void AddressLimits::Sweep(Clock::time_point now) {
  for (Shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    std::erase_if(s.entries, [&](const auto& kv) {
      const Entry& e = kv.second;
      const bool network = kv.first.bytes[0] == 24 || kv.first.bytes[0] == 48;
      return e.connections == 0 && e.handshakes == 0 &&
             e.joins.Full(network ? config_.networkJoins : config_.joins, now) &&
             e.invalidIds.Full(config_.invalidIdAnswers, now) && e.inits.Full(config_.newInits, now);
    });
  }
}

std::size_t AddressLimits::Size() const {
  std::size_t n = 0;
  for (const Shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    n += s.entries.size();
  }
  return n;
}

}  // namespace corvane::server
