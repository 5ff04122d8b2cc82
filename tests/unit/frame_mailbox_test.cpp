// The hand-over of decoded frames from the decoder's thread to the main
// thread: only the newest frame waits, and neither side waits for the other.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "webrtc/engine/FrameMailbox.h"
#include "webrtc/engine/FrameSink.h"

using corvane::webrtc::engine::DecodedFrame;
using corvane::webrtc::engine::FrameSink;
using corvane::webrtc::engine::I420Planes;
using corvane::webrtc::engine::LatestFrameMailbox;

namespace {

using Mailbox = LatestFrameMailbox<std::unique_ptr<int>>;
using Put = Mailbox::PutResult;

// A consumer that is slow, or busy painting what it took, never holds the
// producer up: every Put below returns on the thread that also consumes,
// which would hang if Put waited for a Take. The newest frame wins, the
// ones it replaced are counted and freed, and only the first of a run
// asks for the consumer.
TEST(LatestFrameMailbox, NewestWinsDropsAreCountedAndNothingWaits) {
  Mailbox box;
  EXPECT_FALSE(box.Take().has_value());  // empty: nothing, at once

  EXPECT_EQ(box.Put(std::make_unique<int>(1)), Put::First);
  std::optional<std::unique_ptr<int>> painting = box.Take();  // held while "painting"
  ASSERT_TRUE(painting.has_value());
  EXPECT_EQ(**painting, 1);

  EXPECT_EQ(box.Put(std::make_unique<int>(2)), Put::First);
  EXPECT_EQ(box.Put(std::make_unique<int>(3)), Put::Replaced);
  EXPECT_EQ(box.Put(std::make_unique<int>(4)), Put::Replaced);
  std::optional<std::unique_ptr<int>> next = box.Take();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(**next, 4);
  EXPECT_FALSE(box.Take().has_value()) << "a frame was handed out twice";

  const Mailbox::Counts c = box.GetCounts();
  EXPECT_EQ(c.Put, 4u);
  EXPECT_EQ(c.Taken, 2u);
  EXPECT_EQ(c.Dropped, 2u);

  // Closed: a waiting frame is let go, later ones are refused uncounted.
  EXPECT_EQ(box.Put(std::make_unique<int>(5)), Put::First);
  box.Close();
  EXPECT_FALSE(box.Take().has_value());
  EXPECT_EQ(box.Put(std::make_unique<int>(6)), Put::Refused);
  EXPECT_FALSE(box.Take().has_value());
  EXPECT_EQ(box.GetCounts().Put, 5u);
}

// A decoder thread against a main thread that takes frames when it gets
// round to it: the frames come out in order, never one older than one
// already shown, every frame is either taken or counted as dropped, and
// the main thread is told exactly once per frame it finds waiting.
TEST(LatestFrameMailbox, ProducerAndConsumerThreadsAgreeOnEveryFrame) {
  constexpr int kFrames = 20000;
  Mailbox box;
  std::atomic<int> wakes{0};
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 1; i <= kFrames; ++i)
      if (box.Put(std::make_unique<int>(i)) == Put::First) ++wakes;
    done = true;
  });
  int last = 0, taken = 0;
  bool orderKept = true;
  for (;;) {
    const bool finished = done.load();
    if (std::optional<std::unique_ptr<int>> f = box.Take()) {
      orderKept = orderKept && **f > last;
      last = **f;
      ++taken;
    } else if (finished) {
      break;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_TRUE(orderKept) << "an older frame came after a newer one";
  EXPECT_EQ(last, kFrames) << "the newest frame was lost";
  const Mailbox::Counts c = box.GetCounts();
  EXPECT_EQ(c.Put, std::uint64_t(kFrames));
  EXPECT_EQ(c.Taken, std::uint64_t(taken));
  EXPECT_EQ(c.Taken + c.Dropped, c.Put);
  EXPECT_EQ(wakes.load(), taken) << "each taken frame had exactly one wake-up";
}

// The session's sink: a frame that lives in the mailbox keeps what holds
// its planes alive, and lets go of it once replaced or shown.
TEST(FrameSink, HoldsTheDecodersBufferOnlyWhileTheFrameWaitsOrIsShown) {
  int wakes = 0;
  FrameSink sink([&] { ++wakes; });
  std::vector<uint8_t> y(16, 100), u(4, 128), v(4, 128);
  const I420Planes planes{y.data(), u.data(), v.data(), 4, 2, 2, 4, 4};
  auto first = std::make_shared<int>(1), second = std::make_shared<int>(2);
  std::weak_ptr<int> firstAlive = first, secondAlive = second;
  sink.Deliver({planes, std::move(first)});
  sink.Deliver({planes, std::move(second)});
  EXPECT_TRUE(firstAlive.expired()) << "a replaced frame kept the decoder's buffer";
  EXPECT_EQ(wakes, 1);
  {
    std::optional<DecodedFrame> shown = sink.TakeNewest();
    ASSERT_TRUE(shown.has_value());
    EXPECT_FALSE(secondAlive.expired());
    EXPECT_EQ(shown->Planes.Width, 4);
  }
  EXPECT_TRUE(secondAlive.expired());
  // A frame without planes is no frame: not counted, nobody woken.
  I420Planes empty = planes;
  empty.Y = nullptr;
  sink.Deliver({empty, nullptr});
  EXPECT_EQ(sink.Counts().Put, 2u);
  EXPECT_EQ(sink.Counts().Dropped, 1u);
  EXPECT_EQ(wakes, 1);
}

}  // namespace
