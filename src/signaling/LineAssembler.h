#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::signaling {

// Cuts a received byte stream into lines: a line ends at LF and a CR right
// before the LF is dropped. A line longer than maxLineBytes (without its
// line end) is never returned; its bytes are discarded up to the next LF, so
// memory stays bounded whatever the peer sends.
class LineAssembler {
 public:
  explicit LineAssembler(size_t maxLineBytes) : max_(maxLineBytes) {}
  // Appends the complete lines found in data to out.
  void Feed(std::string_view data, std::vector<std::string>& out);
  void Clear() {
    partial_.clear();
    discarding_ = false;
  }

 private:
  size_t max_;
  std::string partial_;
  bool discarding_ = false;
};

}  // namespace corvane::signaling
