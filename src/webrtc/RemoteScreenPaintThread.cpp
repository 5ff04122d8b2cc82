#include "webrtc/RemoteScreenPaintThread.h"

#include <chrono>
#include <memory>

#include "webrtc/engine/WebrtcRenderer.h"

namespace corvane::webrtc {

namespace {
constexpr std::chrono::milliseconds kMinRepaintInterval{100};
}

TRemoteScreenPaintThread::TRemoteScreenPaintThread(PostToMain post, std::function<void()> repaint)
    : post_(std::move(post)), repaint_(std::move(repaint)) {
  SetRenderedFrameListener([sync = sync_] {
    { std::lock_guard lock(sync->mutex); }  // no wake-up lost between test and wait
    sync->cv.notify_all();
  });
  thread_ = std::thread([this] { Run(); });
}

TRemoteScreenPaintThread::~TRemoteScreenPaintThread() { Terminate(); }

void TRemoteScreenPaintThread::Terminate() {
  SetRenderedFrameListener(nullptr);
  {
    std::lock_guard lock(sync_->mutex);
    sync_->terminated = true;
  }
  sync_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TRemoteScreenPaintThread::Run() {
  using Clock = std::chrono::steady_clock;
  Sync& sync = *sync_;
  std::unique_lock lock(sync.mutex);
  Clock::time_point lastRepaint{};
  while (!sync.terminated) {
    sync.cv.wait(lock, [&] {
      return sync.terminated || RenderedFrameCount.load(std::memory_order_relaxed) != prevFrameCnt;
    });
    // The rate limit: the rest of the 100 ms since the last repaint.
    sync.cv.wait_until(lock, lastRepaint + kMinRepaintInterval, [&] { return sync.terminated; });
    if (sync.terminated) break;
    const int count = RenderedFrameCount.load(std::memory_order_relaxed);
    lastRepaint = Clock::now();
    // The repaint may run after this thread stopped waiting for it (at
    // shut-down); `done` and the shared sync outlive both.
    auto done = std::make_shared<bool>(false);
    lock.unlock();
    post_([sync = sync_, done, repaint = repaint_] {
      repaint();
      {
        std::lock_guard inner(sync->mutex);
        *done = true;
      }
      sync->cv.notify_all();
    });
    lock.lock();
    sync.cv.wait(lock, [&] { return *done || sync.terminated; });
    prevFrameCnt = count;
  }
}

}  // namespace corvane::webrtc
