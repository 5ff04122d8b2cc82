#pragma once

// The IDs that spoke to one connection lately, and how many of their lines
// it has not answered yet. No I/O; loop thread only.
//
// What the relay makes of it:
// - A line to a partner that is owed an answer is an answer: it is paid for
//   by the partner's line, not by the sender's own rate, so a host that
//   answers every "init" an attacker sends is never limited, let alone
//   closed, for what the attacker made it say.
// - An "init" to an ID that never spoke to the connection may be a probe
//   for online IDs: those are limited (a partner's "init" again is not).
//
// Bounded: kMaxPartners IDs (the one heard from least lately goes first),
// kMaxOwed answers owed to each.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::server {

class Partners {
 public:
  static constexpr std::size_t kMaxPartners = 16;
  static constexpr std::uint32_t kMaxOwed = 1024;  // above any sender's burst of lines

  // A line from `id` was queued to this connection.
  void Heard(std::string_view id) {
    Entry* e = Find(id);
    if (!e) {
      if (entries_.size() >= kMaxPartners) {
        entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                        [](const Entry& a, const Entry& b) { return a.heard < b.heard; }));
      }
      entries_.push_back(Entry{std::string(id), 0, 0});
      e = &entries_.back();
    }
    e->owed = std::min(e->owed + 1, kMaxOwed);
    e->heard = ++clock_;
  }

  bool Knows(std::string_view id) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  }

  // Takes one answer owed to `id`; false if none is.
  bool TakeAnswer(std::string_view id) {
    Entry* e = Find(id);
    if (!e || e->owed == 0) return false;
    --e->owed;
    return true;
  }

 private:
  struct Entry {
    std::string id;
    std::uint32_t owed = 0;
    std::uint64_t heard = 0;  // clock_ at the last line
  };
  Entry* Find(std::string_view id) {
    for (Entry& e : entries_)
      if (e.id == id) return &e;
    return nullptr;
  }

  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
};

}  // namespace corvane::server
