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
// The event loops reach the bindings only through IBindingStore, so that a
// store shared between processes or machines can replace the local one.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane::server {

// The stored form of a registration secret (32 raw bytes); empty for an
// empty secret.
std::string BindingHash(std::string_view id, std::string_view secret);

// Bytes as lower-case hexadecimal digits.
std::string ToHex(std::string_view bytes);

class IBindingStore {
 public:
  enum class Check {
    kUnbound,  // no secret has been seen with this ID
    kMatches,  // bound, and the hash is the bound one
    kDiffers,  // bound to another secret, or bound and no secret given
  };
  virtual ~IBindingStore() = default;
  // `hash` is BindingHash of the secret offered, empty when none.
  virtual Check Verify(const std::string& id, const std::string& hash) const = 0;
  // Binds `id` to `hash` if it is still unbound; then the same as Verify.
  // A non-empty hash only.
  virtual Check Bind(const std::string& id, const std::string& hash) = 0;
  virtual std::size_t BoundCount() const = 0;
};

// Bindings in memory, optionally kept in an append-only file in a state
// folder: "bindings", one line per binding, "<ID> <hash in hex>". A binding
// never changes, so the file is only ever appended to; a writer thread
// appends what the loops bound and syncs it to disk, many bindings per sync.
// A line cut short by a crash, or any line that cannot be read, is dropped
// when the file is read at start, and the file is then rewritten whole
// (temporary file, sync, rename).
//
// Threads: Verify, Bind and BoundCount from every loop and the metrics
// thread, guarded by mutex_; the writer thread takes the queued lines under
// the same mutex and writes without it.
class LocalBindingStore final : public IBindingStore {
 public:
  LocalBindingStore() = default;
  ~LocalBindingStore() override;
  LocalBindingStore(const LocalBindingStore&) = delete;
  LocalBindingStore& operator=(const LocalBindingStore&) = delete;

  // Reads `dir`/bindings (creating the folder, mode 0700, and the file,
  // mode 0600, when missing), locks it against a second server, and starts
  // the writer. False with `error` on failure.
  bool Open(const std::string& dir, std::string& error);
  // Writes out what is queued and stops the writer. Also done by the destructor.
  void Close();

  Check Verify(const std::string& id, const std::string& hash) const override;
  Check Bind(const std::string& id, const std::string& hash) override;
  std::size_t BoundCount() const override;

  // Lines dropped while reading the file at Open.
  std::size_t damagedLines() const { return damaged_; }

 private:
  void WriterLoop();
  Check CheckLocked(const std::string& id, const std::string& hash) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> bound_;  // ID -> hash; guarded by mutex_
  std::condition_variable wake_;
  std::string pending_;   // lines not yet written; guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  int fd_ = -1;            // the open file, appended to by the writer only
  std::thread writer_;
  std::size_t damaged_ = 0;
};

}  // namespace corvane::server
