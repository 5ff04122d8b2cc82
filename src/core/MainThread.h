#pragma once

// The one way work crosses from another thread to the main thread.
//
// Threads that are not the main thread (the signaling read thread, GStreamer
// threads) never touch main-thread state themselves: they hand a closure
// holding owning values to a PostToMain function, which queues it on the
// main thread's event loop and returns. Decoded video frames do not queue:
// the newest waits in its session's frame mailbox
// (webrtc/engine/FrameMailbox.h), and only the word that one waits is
// posted.

#include <QObject>
#include <functional>

namespace corvane {

using Task = std::function<void()>;
using PostToMain = std::function<void(Task)>;

// Queues tasks on the thread of `context` (the main window); tasks queued
// after `context` is destroyed are dropped.
PostToMain MakeQueuedPoster(QObject* context);

}  // namespace corvane
