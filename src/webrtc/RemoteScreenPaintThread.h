#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/MainThread.h"

namespace corvane::webrtc {

// Asks the main thread to repaint the remote view as soon as a new frame
// was drawn into it, at most once every 100 ms, and waits until it has: a
// frame that arrives 100 ms or more after the last repaint is shown at once,
// one that comes sooner waits for the rest of the 100 ms.
//
// Threads: the loop runs on its own thread and reads RenderedFrameCount
// (atomic, written by the renderer, which wakes the loop through the
// rendered-frame listener). The repaint runs on the main thread through
// `post`; the thread waits for it under Sync::mutex, and Terminate()
// releases that wait so stopping never deadlocks against a main thread that
// is itself waiting in Terminate().
class TRemoteScreenPaintThread {
 public:
  // `repaint` runs on the main thread.
  TRemoteScreenPaintThread(PostToMain post, std::function<void()> repaint);
  ~TRemoteScreenPaintThread();

  // Ask to stop and wait for the thread (main thread).
  void Terminate();

 private:
  void Run();

  PostToMain post_;
  std::function<void()> repaint_;
  int prevFrameCnt = 0;  // paint thread only
  // Shared with repaints still queued on the main thread, which may run
  // after this object is gone, and with the renderer's wake-up.
  struct Sync {
    std::mutex mutex;
    std::condition_variable cv;
    bool terminated = false;  // guarded by mutex
  };
  std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
  std::thread thread_;
};

}  // namespace corvane::webrtc
