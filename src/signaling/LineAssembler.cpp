#include "signaling/LineAssembler.h"

namespace corvane::signaling {

void LineAssembler::Feed(std::string_view data, std::vector<std::string>& out) {
  while (!data.empty()) {
    const size_t lf = data.find('\n');
    const std::string_view chunk = data.substr(0, lf);
    if (!discarding_) {
      // The CR of a CR LF end may still be in partial_, so allow one byte more
      // until the line is complete.
      if (partial_.size() + chunk.size() > max_ + 1) {
        partial_.clear();
        discarding_ = true;
      } else {
        partial_.append(chunk);
      }
    }
    if (lf == std::string_view::npos) return;
    if (!discarding_) {
      if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      if (partial_.size() <= max_) out.push_back(std::move(partial_));
    }
    partial_.clear();
    discarding_ = false;
    data.remove_prefix(lf + 1);
  }
}

}  // namespace corvane::signaling
