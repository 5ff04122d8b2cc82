#include "Registry.h"

#include <algorithm>

namespace corvane::server {

IRegistry::RegisterResult LocalRegistry::Register(const std::string& id, ConnRef conn) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = entries_.try_emplace(id);
  if (inserted) {
    it->second.holder = conn;
    return RegisterResult::kRegistered;
  }
  if (it->second.holder == conn) return RegisterResult::kRegistered;
  auto& w = it->second.waiters;
  if (std::find(w.begin(), w.end(), conn) == w.end()) {
    w.push_back(conn);
    ++waiting_;
  }
  return RegisterResult::kWaiting;
}

std::optional<ConnRef> LocalRegistry::Lookup(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.holder;
}

std::optional<ConnRef> LocalRegistry::Unregister(const std::string& id, ConnRef conn) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  Entry& e = it->second;
  if (e.holder == conn) {
    if (e.waiters.empty()) {
      entries_.erase(it);
      return std::nullopt;
    }
    e.holder = e.waiters.front();
    e.waiters.erase(e.waiters.begin());
    --waiting_;
    return e.holder;
  }
  const auto w = std::find(e.waiters.begin(), e.waiters.end(), conn);
  if (w != e.waiters.end()) {
    e.waiters.erase(w);
    --waiting_;
  }
  return std::nullopt;
}

std::optional<ConnRef> LocalRegistry::TakeOver(const std::string& id, ConnRef conn) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = entries_.try_emplace(id);
  Entry& e = it->second;
  const ConnRef previous = e.holder;
  e.holder = conn;
  if (inserted || previous == conn) return std::nullopt;
  if (const auto w = std::find(e.waiters.begin(), e.waiters.end(), conn); w != e.waiters.end()) {
    e.waiters.erase(w);
    --waiting_;
  }
  return previous;
}

std::size_t LocalRegistry::RegisteredCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t LocalRegistry::WaitingCount() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace corvane::server
