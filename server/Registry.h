#pragma once

// Which connection holds which ID.
//
// The event loops reach the registry only through IRegistry. It holds this
// process's IDs only: on a node of several, which node holds an ID is kept
// in Redis (ClusterProtocol.h) and the registry stays the map of the node's
// own IDs.
//
// One ID has at most one holder. A "join" for an ID that another
// connection holds does not displace it: the joiner waits in line and gets
// the ID when the holder unregisters (closes, or is closed for silence).
// Only a join that proved it owns the ID (Bindings.h) takes it over at once.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::server {

// A connection anywhere in the process: its event loop and its number.
struct ConnRef {
  unsigned loop = 0;
  std::uint64_t conn = 0;
  bool operator==(const ConnRef&) const = default;
};

class IRegistry {
 public:
  enum class RegisterResult { kRegistered, kWaiting };

  virtual ~IRegistry() = default;
  // kRegistered also when `conn` already holds `id`.
  virtual RegisterResult Register(const std::string& id, ConnRef conn) = 0;
  virtual std::optional<ConnRef> Lookup(const std::string& id) const = 0;
  // Releases `id` if `conn` holds it, or withdraws `conn`'s waiting join.
  // Returns the waiting connection that holds the ID from now on, if any;
  // the caller tells that connection's loop. Harmless for an unknown pair.
  virtual std::optional<ConnRef> Unregister(const std::string& id, ConnRef conn) = 0;
  // `conn` holds `id` from now on, whoever held it; a waiting join of
  // `conn` for it is withdrawn, other waiters keep waiting. Returns the
  // connection that held it before, if another; the caller closes it.
  virtual std::optional<ConnRef> TakeOver(const std::string& id, ConnRef conn) = 0;
  virtual std::size_t RegisteredCount() const = 0;
  virtual std::size_t WaitingCount() const = 0;
};

// Threads: called from every event loop and from the metrics thread; one
// mutex guards all members.
class LocalRegistry final : public IRegistry {
 public:
  RegisterResult Register(const std::string& id, ConnRef conn) override;
  std::optional<ConnRef> Lookup(const std::string& id) const override;
  std::optional<ConnRef> Unregister(const std::string& id, ConnRef conn) override;
  std::optional<ConnRef> TakeOver(const std::string& id, ConnRef conn) override;
  std::size_t RegisteredCount() const override;
  std::size_t WaitingCount() const override;

 private:
  struct Entry {
    ConnRef holder;
    // First come, first served. Not a deque: an empty one still takes
    // 600 bytes, for every registered ID.
    std::vector<ConnRef> waiters;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
  std::size_t waiting_ = 0;                         // guarded by mutex_
};

}  // namespace corvane::server
