#include "signaling/RefusalReplies.h"

namespace corvane::signaling {

RefusalReplies::Window& RefusalReplies::Current(Window& w, TimePoint now) {
  if (now - w.start >= kWindow || now < w.start) w = Window{now, 0};
  return w;
}

bool RefusalReplies::MayAnswer(const std::string& partnerId) {
  const TimePoint now = clock_.Now();
  Window& all = Current(all_, now);
  auto it = partners_.find(partnerId);
  if (it == partners_.end()) {
    if (partners_.size() >= kMaxPartners) {
      for (auto i = partners_.begin(); i != partners_.end();)
        i = now - i->second.start >= kWindow ? partners_.erase(i) : std::next(i);
    }
    // Still full: this many partners within one window have used up the cap
    // in all long ago, so nothing is answered until the table frees up.
    if (partners_.size() >= kMaxPartners) {
      ++dropped_;
      return false;
    }
    it = partners_.emplace(partnerId, Window{now, 0}).first;
  }
  Window& mine = Current(it->second, now);
  if (mine.answered >= kPerPartner || all.answered >= kInAll) {
    ++dropped_;
    return false;
  }
  ++mine.answered;
  ++all.answered;
  return true;
}

std::int64_t RefusalReplies::TakeDropped() {
  const TimePoint now = clock_.Now();
  if (dropped_ == 0 || (now - lastReport_ < kWindow && now >= lastReport_)) return 0;
  lastReport_ = now;
  const std::int64_t n = dropped_;
  dropped_ = 0;
  return n;
}

}  // namespace corvane::signaling
