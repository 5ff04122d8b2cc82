#include "webrtc/RemoteScreenPaintThread.h"

#include <chrono>
#include <memory>

#include "webrtc/engine/WebrtcRenderer.h"

namespace corvane::webrtc {

TRemoteScreenPaintThread::TRemoteScreenPaintThread(PostToMain post, std::function<void()> repaint)
    : post_(std::move(post)), repaint_(std::move(repaint)), thread_([this] { Run(); }) {}

TRemoteScreenPaintThread::~TRemoteScreenPaintThread() { Terminate(); }

void TRemoteScreenPaintThread::Terminate() {
  {
    std::lock_guard lock(sync_->mutex);
    sync_->terminated = true;
  }
  sync_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TRemoteScreenPaintThread::Run() {
  using namespace std::chrono_literals;
  Sync& sync = *sync_;
  std::unique_lock lock(sync.mutex);
  while (!sync.terminated) {
    const int count = RenderedFrameCount.load(std::memory_order_relaxed);
    if (count != prevFrameCnt) {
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
    sync.cv.wait_for(lock, 100ms, [&] { return sync.terminated; });
  }
}

}  // namespace corvane::webrtc
