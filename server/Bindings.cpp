#include "Bindings.h"

#include <fcntl.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace corvane::server {

namespace {

constexpr char kFileName[] = "bindings";
constexpr char kDamagedSuffix[] = ".damaged";
constexpr std::size_t kHashBytes = 32;
constexpr auto kMaintenanceInterval = std::chrono::hours(1);

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool SyncFolder(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

HashBytes ToHashBytes(const std::string& hash) {
  HashBytes h{};
  std::memcpy(h.data(), hash.data(), std::min(hash.size(), h.size()));
  return h;
}

bool SameHash(const std::string& hash, const HashBytes& bound) {
  return hash.size() == bound.size() && CRYPTO_memcmp(hash.data(), bound.data(), bound.size()) == 0;
}

}  // namespace

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    out += kDigits[u >> 4];
    out += kDigits[u & 0xF];
  }
  return out;
}

std::string BindingHash(std::string_view id, std::string_view secret) {
  if (secret.empty()) return {};
  // The label keeps these hashes apart from any other use of SHA-256; the
  // length of the ID keeps "ab"+"c" apart from "a"+"bc".
  const std::string prefix = "corvane-signal binding\n" + std::to_string(id.size()) + "\n";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, prefix.data(), prefix.size()) == 1 &&
                  EVP_DigestUpdate(ctx, id.data(), id.size()) == 1 &&
                  EVP_DigestUpdate(ctx, secret.data(), secret.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || len != kHashBytes) std::abort();  // SHA-256 is always there
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string BindingOrigin(const AddressKey& address) {
  // bytes[0] is the family, then the address from its first byte on.
  const std::size_t n = address.bytes[0] == 4 ? 3 : 6;
  return std::string(reinterpret_cast<const char*>(address.bytes.data()), 1 + n);
}

// Reads the file at Open: records into the map, damage into the .damaged file.
class LocalBindingStore::Loader final : public BindingLogReader::Sink {
 public:
  Loader(LocalBindingStore& store, std::uint32_t today) : store_(store), today_(today) {}

  void OnRecord(const LogRecord& r, std::string_view) override {
    ++records_;
    auto& bound = store_.bound_;
    const auto it = bound.find(r.id);
    switch (r.kind) {
      case LogRecord::Kind::kBound: {
        if (r.legacy) ++legacy_;
        const std::uint32_t day = r.legacy ? today_ : r.day;
        if (it == bound.end()) {
          bound.emplace(r.id, Entry{r.hash, day, true});
        } else if (it->second.hash == r.hash) {
          it->second.lastUsed = std::max(it->second.lastUsed, day);
        } else if (store_.policy_.expiryDays > 0 &&
                   std::uint64_t{it->second.lastUsed} + store_.policy_.expiryDays < day) {
          it->second = Entry{r.hash, day, true};  // bound anew after the old one expired
        }
        break;
      }
      case LogRecord::Kind::kUsed:
        if (it != bound.end()) it->second.lastUsed = std::max(it->second.lastUsed, r.day);
        break;
      case LogRecord::Kind::kExpired:
        if (it != bound.end()) bound.erase(it);
        break;
    }
  }
  void OnDamaged(std::string_view piece) override {
    damaged_.append(piece);
    Spill(false);
  }
  void OnDamagedEnd(bool) override {
    damaged_ += '\n';
    Spill(false);
  }

  // Writes the damage kept so far to the .damaged file; `all` also what
  // is still buffered, and syncs it.
  bool Spill(bool all) {
    if (failed_) return false;
    if (damaged_.empty() && (!all || damagedFd_ < 0)) return true;
    if (!all && damaged_.size() < (1u << 16)) return true;
    if (damagedFd_ < 0) {
      const std::string path = store_.path_ + kDamagedSuffix;
      damagedFd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (damagedFd_ < 0) return Fail(path);
    }
    if (!WriteAll(damagedFd_, damaged_)) return Fail(store_.path_ + kDamagedSuffix);
    damaged_.clear();
    if (all && fsync(damagedFd_) != 0) return Fail(store_.path_ + kDamagedSuffix);
    return true;
  }

  ~Loader() override {
    if (damagedFd_ >= 0) close(damagedFd_);
  }

  std::size_t records_ = 0;
  std::size_t legacy_ = 0;
  std::string error_;

 private:
  bool Fail(const std::string& path) {
    failed_ = true;
    error_ = "cannot keep the damaged lines aside in " + path + ": " + std::strerror(errno);
    return false;
  }

  LocalBindingStore& store_;
  const std::uint32_t today_;
  std::string damaged_;
  int damagedFd_ = -1;
  bool failed_ = false;
};

LocalBindingStore::LocalBindingStore(BindingPolicy policy, UnixClock clock)
    : policy_(policy), clock_(clock ? std::move(clock) : [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
      }) {}

LocalBindingStore::~LocalBindingStore() { Close(); }

std::uint32_t LocalBindingStore::Today() const {
  const std::int64_t t = clock_();
  return t <= 0 ? 0 : static_cast<std::uint32_t>(t / 86400);
}

bool LocalBindingStore::Open(const std::string& dir, std::string& error) {
  if (dir.empty()) {
    writer_ = std::thread([this] { WriterLoop(); });
    return true;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create the state folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  dir_ = dir;
  path_ = dir + "/" + kFileName;
  const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = path_ + " is in use by another corvane-signal";
    close(fd);
    return false;
  }
  fd_ = fd;
  onDisk_ = true;

  // Streamed: the file may hold millions of records, and only the map of
  // live bindings is kept.
  Loader loader(*this, Today());
  BindingLogReader reader(loader);
  char buf[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path_ + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    at += n;
    reader.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    if (!loader.error_.empty()) break;
  }
  reader.Finish();
  if (!loader.Spill(true)) {
    error = loader.error_;  // never rewrite what could not be kept aside
    return false;
  }
  stats_.damagedLines = reader.damagedLines();
  stats_.fileRecords = loader.records_;
  if (reader.damagedLines() > 0) {
    std::cerr << "corvane-signal: " << reader.damagedLines() << " damaged line(s) in " << path_
              << " (a crash while writing, or damage on disk); kept in " << path_ << kDamagedSuffix << "\n";
  }
  ExpireNow();  // queues nothing yet: the rewrite below or the writer takes it
  const std::size_t dead = stats_.fileRecords > bound_.size() ? stats_.fileRecords - bound_.size() : 0;
  if (reader.damagedLines() > 0 || loader.legacy_ > 0 ||
      (dead > bound_.size() && dead >= policy_.compactMinDead)) {
    // Damage is cut away (appends start on a clean line), an older file
    // gets checksums and days.
    pending_.clear();
    pendingRecords_ = 0;
    settledRecords_ = queuedRecords_;
    if (!Compact(error)) return false;
  } else {
    goodSize_ = static_cast<std::uint64_t>(lseek(fd_, 0, SEEK_END));
    SyncFolder(dir);  // a file created just now
  }
  writer_ = std::thread([this] { WriterLoop(); });
  return true;
}

void LocalBindingStore::Close() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void LocalBindingStore::Queue(const LogRecord& r) {
  pending_ += EncodeRecord(r);
  ++pendingRecords_;
  ++queuedRecords_;
}

// Writes and syncs a batch; on failure cuts the file back to what was
// synced before, so that no half record stays for the next one to glue on.
bool LocalBindingStore::WriteBatch(std::string_view batch, int& error) {
  if (mustTruncate_) {
    if (ftruncate(fd_, static_cast<off_t>(goodSize_)) != 0) {
      error = errno;
      return false;
    }
    mustTruncate_ = false;
  }
  if (WriteAll(fd_, batch) && fdatasync(fd_) == 0) {
    goodSize_ += batch.size();
    return true;
  }
  error = errno;
  mustTruncate_ = ftruncate(fd_, static_cast<off_t>(goodSize_)) != 0;
  return false;
}

void LocalBindingStore::ReportFailure(const char* what, int error, std::size_t lost) {
  // Loud, but a disk that stays full must not flood the log: one line at
  // once, then at most one every ten seconds with the count meanwhile.
  unreported_ += lost;
  const std::int64_t now = clock_();
  if (lastReport_ != 0 && now - lastReport_ < 10 && now >= lastReport_) return;
  lastReport_ = now;
  std::cerr << "corvane-signal: cannot " << what << " " << path_ << ": " << std::strerror(error) << "; "
            << unreported_ << " new binding(s) refused (joins answered \"unavailable\")\n";
  unreported_ = 0;
}

void LocalBindingStore::WriterLoop() {
  std::unique_lock lock(mutex_);
  auto nextMaintenance = std::chrono::steady_clock::now() + kMaintenanceInterval;
  auto nextCompaction = std::chrono::steady_clock::now();
  for (;;) {
    wake_.wait_until(lock, nextMaintenance, [this] { return stopping_ || !pending_.empty(); });
    if (std::chrono::steady_clock::now() >= nextMaintenance) {
      nextMaintenance = std::chrono::steady_clock::now() + kMaintenanceInterval;
      lock.unlock();
      ExpireNow();
      lock.lock();
    }
    if (!pending_.empty()) {
      std::string batch;
      std::vector<std::string> ids;
      batch.swap(pending_);
      ids.swap(pendingIds_);
      const std::size_t records = pendingRecords_;
      const std::uint64_t upTo = queuedRecords_;
      pendingRecords_ = 0;
      lock.unlock();
      int error = 0;
      const bool ok = WriteBatch(batch, error);
      lock.lock();
      std::size_t lost = 0;
      for (const auto& id : ids) {
        const auto it = bound_.find(id);
        if (it == bound_.end() || it->second.durable) continue;
        if (ok) {
          it->second.durable = true;
        } else {
          bound_.erase(it);
          ++lost;
        }
      }
      if (ok) {
        stats_.fileRecords += records;
      } else {
        ++stats_.writeFailures;
        stats_.lostBindings += lost;
      }
      settledRecords_ = upTo;
      lock.unlock();
      if (!ok) ReportFailure("write", error, lost);
      if (onSettled) onSettled();
      settled_.notify_all();
      lock.lock();
    }
    if (stopping_ && pending_.empty()) return;
    const std::size_t live = bound_.size();
    const std::size_t dead = stats_.fileRecords > live ? stats_.fileRecords - live : 0;
    const auto now = std::chrono::steady_clock::now();
    if (onDisk_ && dead > live && dead >= policy_.compactMinDead && now >= nextCompaction) {
      lock.unlock();
      std::string error;
      if (!Compact(error)) {
        std::cerr << "corvane-signal: " << error << "\n";
        nextCompaction = now + std::chrono::minutes(10);  // the disk is full, most likely
      }
      lock.lock();
    }
  }
}

// Rewrites the file with one record per durable binding: a temporary file,
// locked, synced and renamed over the old one. Bindings not yet durable
// follow through the queue. Writer thread (or Open before it starts).
bool LocalBindingStore::Compact(std::string& error) {
  const std::string temp = path_ + ".new";
  const int t = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (t < 0 || flock(t, LOCK_EX | LOCK_NB) != 0) {
    error = "cannot rewrite " + path_ + ": " + std::strerror(errno);
    if (t >= 0) close(t);
    return false;
  }
  bool ok = true;
  std::size_t written = 0;
  std::uint64_t size = 0;
  {
    // Held while the records go into the page cache, not for the sync.
    std::lock_guard lock(mutex_);
    std::string chunk;
    LogRecord r;
    for (const auto& [id, e] : bound_) {
      if (!e.durable) continue;
      r.id = id;
      r.hash = e.hash;
      r.day = e.lastUsed;
      chunk += EncodeRecord(r);
      ++written;
      if (chunk.size() >= (1u << 16)) {
        ok = ok && WriteAll(t, chunk);
        size += chunk.size();
        chunk.clear();
      }
    }
    ok = ok && WriteAll(t, chunk);
    size += chunk.size();
  }
  ok = ok && fsync(t) == 0 && rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    error = "cannot rewrite " + path_ + ": " + std::strerror(errno);
    close(t);
    unlink(temp.c_str());
    return false;
  }
  if (!SyncFolder(dir_)) std::cerr << "corvane-signal: cannot sync the folder " << dir_ << "\n";
  fcntl(t, F_SETFL, O_APPEND);
  close(fd_);
  fd_ = t;
  goodSize_ = size;
  mustTruncate_ = false;
  std::lock_guard lock(mutex_);
  stats_.fileRecords = written;
  ++stats_.compactions;
  return true;
}

void LocalBindingStore::ExpireNow() {
  if (policy_.expiryDays == 0) return;
  std::unique_lock lock(mutex_);
  const std::uint32_t today = Today();
  const std::uint64_t before = stats_.expired;
  for (auto it = bound_.begin(); it != bound_.end();) {
    if (it->second.durable && std::uint64_t{it->second.lastUsed} + policy_.expiryDays < today) {
      if (onDisk_) {
        LogRecord r;
        r.kind = LogRecord::Kind::kExpired;
        r.id = it->first;
        Queue(r);
      }
      ++stats_.expired;
      it = bound_.erase(it);
    } else {
      ++it;
    }
  }
  if (!pending_.empty()) wake_.notify_one();
  const bool many = stats_.expired - before >= 1000;
  lock.unlock();
  if (many) malloc_trim(0);  // a mass of expired bindings: give the pages back
}

void LocalBindingStore::WaitSettled() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queuedRecords_;
  if (!writer_.joinable()) return;
  settled_.wait(lock, [&] { return settledRecords_ >= target; });
}

IBindingStore::Check LocalBindingStore::CheckLocked(const std::string& id, const std::string& hash) const {
  const auto it = bound_.find(id);
  if (it == bound_.end()) return Check::kUnbound;
  return SameHash(hash, it->second.hash) ? Check::kMatches : Check::kDiffers;
}

IBindingStore::Check LocalBindingStore::Verify(const std::string& id, const std::string& hash) const {
  std::lock_guard lock(mutex_);
  return CheckLocked(id, hash);
}

IBindingStore::Check LocalBindingStore::Bind(const std::string& id, const std::string& hash,
                                             const std::string& origin) {
  if (hash.empty()) return Verify(id, hash);
  {
    std::lock_guard lock(mutex_);
    if (bound_.count(id) > 0) return CheckLocked(id, hash);
    const std::uint32_t today = Today();
    if (!origin.empty() && policy_.perOriginPerDay > 0) {
      if (quotaDay_ != today) {
        quota_.clear();
        quotaDay_ = today;
      }
      std::size_t& used = quota_[origin];
      if (used >= policy_.perOriginPerDay) {
        ++stats_.refusedOverQuota;
        return Check::kOverQuota;
      }
      ++used;
    }
    bound_.emplace(id, Entry{ToHashBytes(hash), today, !onDisk_});
    if (!onDisk_) return Check::kMatches;
    LogRecord r;
    r.id = id;
    r.hash = ToHashBytes(hash);
    r.day = today;
    Queue(r);
    pendingIds_.push_back(id);
  }
  wake_.notify_one();
  return Check::kMatches;
}

IBindingStore::Durability LocalBindingStore::DurabilityOf(const std::string& id,
                                                          const std::string& hash) const {
  std::lock_guard lock(mutex_);
  const auto it = bound_.find(id);
  if (it == bound_.end() || !SameHash(hash, it->second.hash)) return Durability::kLost;
  return it->second.durable ? Durability::kDurable : Durability::kPending;
}

void LocalBindingStore::Used(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    const auto it = bound_.find(id);
    const std::uint32_t today = Today();
    if (it == bound_.end() || it->second.lastUsed >= today) return;
    it->second.lastUsed = today;
    if (!onDisk_) return;
    // Not waited for: a lost record only lets the binding expire a day early.
    LogRecord r;
    r.kind = LogRecord::Kind::kUsed;
    r.id = id;
    r.day = today;
    Queue(r);
  }
  wake_.notify_one();
}

std::size_t LocalBindingStore::BoundCount() const {
  std::lock_guard lock(mutex_);
  return bound_.size();
}

LocalBindingStore::Stats LocalBindingStore::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace corvane::server
