#pragma once

// What one connection's read thread shares with the owner thread: the
// hand-over of each received line. Private to SignalConnection's own files.
//
// The read thread posts one line to the owner thread (post) and waits on cv
// until that posted call has run the handler (done reaches the line's
// number) or until Disconnect releases it (released). The read thread holds
// the Link itself, so a posted call that runs after Disconnect, or after
// the connection is gone, finds it released and does nothing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "signaling/SignalConnection.h"

namespace corvane::signaling {

struct SignalConnection::Link {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::uint64_t posted = 0;
  std::uint64_t done = 0;
  LineFn onLine;
  PostFn post;
  std::atomic<bool> gone{false};  // the read thread saw the connection close or break
};

}  // namespace corvane::signaling
