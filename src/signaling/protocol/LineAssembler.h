#pragma once

// Cuts the bytes of one connection into lines, for the client's read thread
// and the server's loops alike. No I/O.
//
// A line ends at LF; a CR right before the LF is dropped. A line longer than
// the limit is discarded whole: once the pending part passes the limit the
// bytes are thrown away until the next LF, so a peer that never sends LF
// costs at most the limit in memory. Complete lines inside one chunk are
// handed out without copying; only a line split over chunks is buffered, and
// the buffer is released as soon as it is empty, so an idle connection holds
// no buffer at all.

#include <cstddef>
#include <string>
#include <string_view>

#include "signaling/protocol/Envelope.h"

namespace corvane::signaling {

class LineAssembler {
 public:
  explicit LineAssembler(std::size_t maxLineBytes = kMaxLineBytes) : max_(maxLineBytes) {}

  struct FeedResult {
    std::size_t discarded = 0;  // over-long lines dropped while feeding this chunk
    bool stopped = false;       // onLine returned false; the rest of the chunk was dropped
  };

  // onLine(std::string_view line) -> bool: false stops feeding (the
  // connection is going away). The view is valid only during the call.
  template <typename OnLine>
  FeedResult Feed(std::string_view chunk, OnLine&& onLine);

  std::size_t BufferedBytes() const { return partial_.size(); }
  std::size_t BufferCapacity() const { return partial_.capacity(); }

 private:
  void Release();

  std::size_t max_;
  std::string partial_;      // the start of a line whose LF has not arrived
  bool discarding_ = false;  // inside an over-long line, already counted
};

template <typename OnLine>
LineAssembler::FeedResult LineAssembler::Feed(std::string_view chunk, OnLine&& onLine) {
  FeedResult result;
  // The pending part may hold one byte more than the limit: the CR of CR LF.
  const std::size_t maxPending = max_ + 1;
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    const std::size_t lf = chunk.find('\n', pos);
    if (lf == std::string_view::npos) {
      const std::string_view rest = chunk.substr(pos);
      if (!discarding_) {
        if (partial_.size() + rest.size() > maxPending) {
          discarding_ = true;
          ++result.discarded;
          Release();
        } else {
          partial_.append(rest);
        }
      }
      break;
    }
    const std::string_view piece = chunk.substr(pos, lf - pos);
    pos = lf + 1;
    if (discarding_) {
      discarding_ = false;  // this LF ends the line already counted
      continue;
    }
    std::string_view line = piece;
    if (!partial_.empty()) {
      if (partial_.size() + piece.size() > maxPending) {
        ++result.discarded;
        partial_.clear();
        continue;
      }
      partial_.append(piece);
      line = partial_;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool keepGoing = true;
    if (line.size() > max_) {
      ++result.discarded;
    } else {
      keepGoing = onLine(line);
    }
    partial_.clear();
    if (!keepGoing) {
      result.stopped = true;
      break;
    }
  }
  if (partial_.empty()) Release();
  return result;
}

}  // namespace corvane::signaling
