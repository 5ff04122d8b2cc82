// The line assembler both ends of the signaling connection read with: the
// client's read thread and the server's event loops.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "signaling/protocol/Envelope.h"
#include "signaling/protocol/LineAssembler.h"

using corvane::signaling::LineAssembler;

namespace {

struct Assembled {
  std::vector<std::string> lines;
  std::size_t discarded = 0;
};

Assembled FeedAll(LineAssembler& a, const std::vector<std::string>& chunks) {
  Assembled out;
  for (const auto& chunk : chunks) {
    out.discarded += a.Feed(chunk, [&](std::string_view line) {
                        out.lines.emplace_back(line);
                        return true;
                      }).discarded;
  }
  return out;
}

}  // namespace

TEST(SignalLineAssembler, SplitsAndJoinsChunks) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"two lines in one chunk", {"a\r\nb\n"}, {"a", "b"}},
      {"one line over three chunks", {"ab", "c", "d\r\n"}, {"abcd"}},
      {"CR LF split between chunks", {"abc\r", "\n"}, {"abc"}},
      {"only the CR before LF is dropped", {"a\rb\r\r\n"}, {"a\rb\r"}},
      {"empty lines are lines", {"\n\r\n"}, {"", ""}},
      {"no LF yet: nothing", {"partial"}, {}},
  };
  for (const auto& c : cases) {
    LineAssembler a;
    const auto got = FeedAll(a, c.chunks);
    EXPECT_EQ(got.lines, c.lines) << c.name;
    EXPECT_EQ(got.discarded, 0u) << c.name;
  }
}

TEST(SignalLineAssembler, OverLongLinesAreDiscardedUntilLfWithBoundedMemory) {
  constexpr std::size_t kMax = corvane::signaling::kMaxLineBytes;
  {
    // Exactly the limit passes, with LF or CR LF; one byte more does not.
    LineAssembler a;
    const auto got = FeedAll(a, {std::string(kMax, 'x') + "\r\n" + std::string(kMax + 1, 'y') + "\nok\n"});
    ASSERT_EQ(got.lines.size(), 2u);
    EXPECT_EQ(got.lines[0].size(), kMax);
    EXPECT_EQ(got.lines[1], "ok");
    EXPECT_EQ(got.discarded, 1u);
  }
  {
    // A peer that never sends LF: the buffer never grows past the limit,
    // the line is counted once, and the next line after LF is delivered.
    LineAssembler a;
    std::size_t discarded = 0, delivered = 0;
    const std::string chunk(4096, 'z');
    for (int i = 0; i < 1000; ++i) {
      discarded += a.Feed(chunk, [&](std::string_view) { return ++delivered, true; }).discarded;
      ASSERT_LE(a.BufferedBytes(), kMax + 1);
    }
    std::vector<std::string> after;
    discarded += a.Feed("tail\nnext\n", [&](std::string_view l) {
                    after.emplace_back(l);
                    return true;
                  }).discarded;
    EXPECT_EQ(discarded, 1u);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(after, std::vector<std::string>{"next"});
  }
}

TEST(SignalLineAssembler, ReleasesItsBufferWhenEmptyAndStopsOnRequest) {
  LineAssembler a;
  FeedAll(a, {std::string(5000, 'a'), "\n"});
  EXPECT_EQ(a.BufferedBytes(), 0u);
  EXPECT_LE(a.BufferCapacity(), std::string().capacity());

  int seen = 0;
  const auto r = a.Feed("1\n2\n3\n", [&](std::string_view) { return ++seen < 2; });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(seen, 2);
}
