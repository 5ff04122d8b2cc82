#include "Bindings.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "SignalSession.h"

namespace corvane::server {

namespace {

constexpr char kFileName[] = "bindings";
constexpr std::size_t kHashBytes = 32;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "<ID> <64 hex digits>" -> ID and raw hash; false for anything else.
bool ParseLine(std::string_view line, std::string& id, std::string& hash) {
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view hex = line.substr(blank + 1);
  if (!IsAcceptableId(line.substr(0, blank)) || hex.size() != 2 * kHashBytes) return false;
  hash.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    hash += static_cast<char>(hi << 4 | lo);
  }
  id = line.substr(0, blank);
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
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

LocalBindingStore::~LocalBindingStore() { Close(); }

bool LocalBindingStore::Open(const std::string& dir, std::string& error) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create the state folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  const std::string path = dir + "/" + kFileName;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = path + " is in use by another corvane-signal";
    close(fd);
    return false;
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }

  std::string good;  // the readable lines, for a rewrite
  std::string id, hash;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lf = text.find('\n', pos);
    if (lf == std::string::npos) {
      ++damaged_;  // the last line was cut short
      break;
    }
    const std::string_view line(text.data() + pos, lf - pos);
    pos = lf + 1;
    if (!ParseLine(line, id, hash)) {
      ++damaged_;
      continue;
    }
    // A binding never changes: the first line for an ID holds.
    if (bound_.try_emplace(id, hash).second) {
      good.append(line);
      good += '\n';
    }
  }
  if (damaged_ > 0) {
    // Rewrite without the damage, so that appends start on a clean line.
    const std::string temp = path + ".new";
    const int t = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool ok = t >= 0 && WriteAll(t, good) && fsync(t) == 0;
    if (t >= 0) close(t);
    if (!ok || rename(temp.c_str(), path.c_str()) != 0 || !SyncFolder(dir)) {
      error = "cannot rewrite " + path + ": " + std::strerror(errno);
      unlink(temp.c_str());
      close(fd);
      return false;
    }
    close(fd);
    // The lock goes with the old file: take it on the new one.
    const int again = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (again < 0 || flock(again, LOCK_EX | LOCK_NB) != 0) {
      error = "cannot reopen " + path;
      if (again >= 0) close(again);
      return false;
    }
    fd_ = again;
  } else {
    fd_ = fd;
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

void LocalBindingStore::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty() && stopping_) return;
    std::string batch;
    batch.swap(pending_);
    lock.unlock();
    // A failed write loses at most these bindings: the next join with the
    // owner's secret binds the ID again.
    if (WriteAll(fd_, batch)) fdatasync(fd_);
    lock.lock();
  }
}

IBindingStore::Check LocalBindingStore::CheckLocked(const std::string& id, const std::string& hash) const {
  const auto it = bound_.find(id);
  if (it == bound_.end()) return Check::kUnbound;
  if (hash.size() == it->second.size() && CRYPTO_memcmp(hash.data(), it->second.data(), hash.size()) == 0)
    return Check::kMatches;
  return Check::kDiffers;
}

IBindingStore::Check LocalBindingStore::Verify(const std::string& id, const std::string& hash) const {
  std::lock_guard lock(mutex_);
  return CheckLocked(id, hash);
}

IBindingStore::Check LocalBindingStore::Bind(const std::string& id, const std::string& hash) {
  if (hash.empty()) return Verify(id, hash);
  bool added;
  {
    std::lock_guard lock(mutex_);
    added = bound_.try_emplace(id, hash).second;
    if (!added) return CheckLocked(id, hash);
    if (fd_ >= 0) {
      pending_ += id;
      pending_ += ' ';
      pending_ += ToHex(hash);
      pending_ += '\n';
    }
  }
  wake_.notify_one();
  return Check::kMatches;
}

std::size_t LocalBindingStore::BoundCount() const {
  std::lock_guard lock(mutex_);
  return bound_.size();
}

}  // namespace corvane::server
