#pragma once

// The one place where a decoded picture crosses from the decoder's thread
// to the thread that shows it: a mailbox that holds only the newest frame.
//
// The producer never waits for the consumer: Put() replaces a frame that
// is still waiting (that one is dropped and counted) and returns at once.
// The consumer never waits for the producer: Take() hands out what is there,
// or nothing. So a slow paint skips old pictures instead of queueing them,
// and neither side can block the other beyond the few instructions under
// the lock (frames are moved, never copied, under it).
//
// Put() says when the mailbox went from empty to holding a frame: that is
// the one moment the consumer needs to be told, and it is told once however
// many frames replace each other before it takes one. After Close() the
// mailbox takes nothing and gives nothing.
//
// Threads: any number of producers and consumers; all members are guarded
// by mutex_. Pure: no I/O, no clock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::webrtc::engine {

template <class Frame>
class LatestFrameMailbox {
 public:
  struct Counts {
    std::uint64_t Put = 0;      // frames handed in (after Close() none are)
    std::uint64_t Taken = 0;    // frames handed out
    std::uint64_t Dropped = 0;  // frames replaced by a newer one before anyone took them
  };

  enum class PutResult {
    First,     // nothing was waiting: the consumer must be told
    Replaced,  // an older frame was waiting and is dropped; the consumer was told already
    Refused,   // closed: the frame is let go, uncounted
  };

  // Leaves `frame` as the newest. A replaced frame is destroyed after the
  // lock is released.
  PutResult Put(Frame frame) {
    std::optional<Frame> older;
    std::lock_guard lock(mutex_);
    if (closed_) return PutResult::Refused;
    ++counts_.Put;
    const bool wasEmpty = !waiting_.has_value();
    if (!wasEmpty) {
      ++counts_.Dropped;
      older = std::move(waiting_);
    }
    waiting_ = std::move(frame);
    return wasEmpty ? PutResult::First : PutResult::Replaced;
  }  // `lock` goes before `older`: the replaced frame is freed outside the lock

  // The newest frame, or nothing when none waits. Never waits itself.
  std::optional<Frame> Take() {
    std::lock_guard lock(mutex_);
    std::optional<Frame> out;
    if (waiting_.has_value()) {
      ++counts_.Taken;
      out.swap(waiting_);
    }
    return out;
  }

  // Drops a waiting frame (uncounted) and refuses every later one.
  void Close() {
    std::optional<Frame> older;
    std::lock_guard lock(mutex_);
    closed_ = true;
    older.swap(waiting_);
  }  // freed outside the lock, as in Put()

  Counts GetCounts() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Frame> waiting_;  // guarded by mutex_
  Counts counts_;                 // guarded by mutex_
  bool closed_ = false;           // guarded by mutex_
};

}  // namespace corvane::webrtc::engine
