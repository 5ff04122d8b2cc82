#pragma once

// Which ID belongs to which copy: an ID is bound to the first registration
// secret the server sees with it, and from then on only a "join" with that
// secret may hold it.
//
// The server never keeps a secret, only its hash: SHA-256 over a fixed label,
// the ID and the secret. The ID works as the salt, so equal secrets of two IDs
// hash differently, and the hash can be made before the store is asked, which
// is what a store shared between machines needs (a compare-or-set on one key).
//
// A single server's event loops reach the bindings only through
// IBindingStore. A node of several keeps its bindings in Redis instead
// (ClusterProtocol.h), and claims an ID together with its binding there.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AddressLimits.h"
#include "BindingLog.h"

namespace corvane::server {

// The stored form of a registration secret (32 raw bytes); empty for an
// empty secret.
std::string BindingHash(std::string_view id, std::string_view secret);

// Bytes as lower-case hexadecimal digits.
std::string ToHex(std::string_view bytes);

// What new bindings are counted against: an IPv4 /24 or an IPv6 /48, the
// networks one party commonly holds.
std::string BindingOrigin(const AddressKey& address);

class IBindingStore {
 public:
  enum class Check {
    kUnbound,    // no secret has been seen with this ID
    kMatches,    // bound, and the hash is the bound one
    kDiffers,    // bound to another secret, or bound and no secret given
    kOverQuota,  // Bind only: unbound, and its origin made its bindings for the day
  };
  // Whether a binding has reached the disk; only a durable binding is granted.
  enum class Durability {
    kDurable,  // on disk (or the store keeps nothing on disk)
    kPending,  // written out soon; ask again when the store says so
    kLost,     // not bound (any more) to this hash: its write failed, or it expired
  };
  virtual ~IBindingStore() = default;
  // `hash` is BindingHash of the secret offered, empty when none.
  virtual Check Verify(const std::string& id, const std::string& hash) const = 0;
  // Binds `id` to `hash` if it is still unbound, counting it against
  // `origin` (BindingOrigin; empty: not counted); then the same as Verify.
  // A non-empty hash only.
  virtual Check Bind(const std::string& id, const std::string& hash, const std::string& origin) = 0;
  virtual Durability DurabilityOf(const std::string& id, const std::string& hash) const = 0;
  // The owner joined with the ID's secret: the binding stays for another
  // expiry period.
  virtual void Used(const std::string& id) = 0;
  virtual std::size_t BoundCount() const = 0;
};

struct BindingPolicy {
  // New bindings per origin (BindingOrigin) and UTC day; 0: no cap.
  std::size_t perOriginPerDay = 200;
  // Days a binding stays after its owner's last join; 0: for ever.
  std::uint32_t expiryDays = 180;
  // The file is rewritten when it holds more dead records (superseded,
  // expired) than live ones, and at least this many.
  std::size_t compactMinDead = 10000;
};

// Bindings in memory, optionally kept in a log file in a state folder,
// "bindings", records as in BindingLog.h. A writer thread appends what the
// loops bound and syncs it to disk, many bindings per sync; a binding is
// durable, and may be granted, only once its sync succeeded. A failed write
// or sync is cut off the file again and its bindings are dropped (so a
// binding never lives in memory only, to be lost at the next start).
//
// At start the file is read in pieces; damaged lines and a last line cut
// short are reported and kept aside in "bindings.damaged" before the file
// is rewritten. The file is rewritten (temporary file, sync, rename) when
// dead records dominate, and once to the current format after an older
// server's file was read.
//
// Threads: the IBindingStore calls from every loop and the metrics thread,
// guarded by mutex_; the writer thread takes the queued records under the
// same mutex and writes without it. onSettled runs on the writer thread.
class LocalBindingStore final : public IBindingStore {
 public:
  using UnixClock = std::function<std::int64_t()>;  // seconds since 1970

  explicit LocalBindingStore(BindingPolicy policy = {}, UnixClock clock = {});
  ~LocalBindingStore() override;
  LocalBindingStore(const LocalBindingStore&) = delete;
  LocalBindingStore& operator=(const LocalBindingStore&) = delete;

  // Called after each batch of records has been written or has failed:
  // pending bindings have become durable or lost. Set before Open.
  std::function<void()> onSettled;

  // Reads `dir`/bindings (creating the folder, mode 0700, and the file,
  // mode 0600, when missing), locks it against a second server, and starts
  // the writer. An empty `dir` keeps the bindings in memory only. False
  // with `error` on failure.
  bool Open(const std::string& dir, std::string& error);
  // Writes out what is queued and stops the writer. Also done by the destructor.
  void Close();

  Check Verify(const std::string& id, const std::string& hash) const override;
  Check Bind(const std::string& id, const std::string& hash, const std::string& origin) override;
  Durability DurabilityOf(const std::string& id, const std::string& hash) const override;
  void Used(const std::string& id) override;
  std::size_t BoundCount() const override;

  // Drops the bindings whose expiry passed (the writer does it hourly).
  void ExpireNow();
  // Blocks until every record queued so far is written (or failed).
  void WaitSettled();

  struct Stats {
    std::size_t damagedLines = 0;  // at Open, kept in bindings.damaged
    std::uint64_t writeFailures = 0;
    std::uint64_t lostBindings = 0;  // dropped because their write failed
    std::uint64_t expired = 0;
    std::uint64_t refusedOverQuota = 0;
    std::size_t fileRecords = 0;
    std::uint64_t compactions = 0;
  };
  Stats stats() const;

 private:
  struct Entry {
    HashBytes hash{};
    std::uint32_t lastUsed = 0;  // day
    bool durable = true;
  };
  class Loader;

  std::uint32_t Today() const;
  void WriterLoop();
  void Queue(const LogRecord& r);  // mutex_ held
  bool WriteBatch(std::string_view batch, int& error);
  bool Compact(std::string& error);
  void ReportFailure(const char* what, int error, std::size_t lost);
  Check CheckLocked(const std::string& id, const std::string& hash) const;

  const BindingPolicy policy_;
  const UnixClock clock_;
  std::string dir_, path_;

  mutable std::mutex mutex_;
  std::condition_variable wake_, settled_;
  std::unordered_map<std::string, Entry> bound_;          // guarded by mutex_
  std::unordered_map<std::string, std::size_t> quota_;    // origin -> bindings today; guarded by mutex_
  std::uint32_t quotaDay_ = 0;                            // guarded by mutex_
  std::string pending_;                                   // records not yet written; guarded by mutex_
  std::size_t pendingRecords_ = 0;                        // guarded by mutex_
  std::vector<std::string> pendingIds_;                   // IDs bound by pending_; guarded by mutex_
  std::uint64_t queuedRecords_ = 0, settledRecords_ = 0;  // guarded by mutex_
  bool stopping_ = false;                                 // guarded by mutex_
  Stats stats_;                                           // guarded by mutex_
  bool onDisk_ = false;                                   // set by Open before the writer starts
  // The writer's own (and Open's, before the writer starts).
  int fd_ = -1;
  std::uint64_t goodSize_ = 0;  // bytes of the file known to be synced
  bool mustTruncate_ = false;   // a failed write is still in the file
  std::int64_t lastReport_ = 0;
  std::size_t unreported_ = 0;
  std::thread writer_;
};

}  // namespace corvane::server
