// The line assembler as the copy's read thread uses it: whatever the server
// sends, in reads of any size, gives the lines a line reader must return.

#include "FuzzInput.h"
#include "signaling/protocol/LineAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::Input in(data, size);
  const size_t maxLine = 8 + in.Byte() % 120;
  corvane::signaling::LineAssembler lines(maxLine);
  std::vector<std::string> seen;
  const std::string_view stream = in.Rest();
  for (const std::string_view chunk : in.Chunks())
    lines.Feed(chunk, [&](std::string_view line) {
      seen.emplace_back(line);
      return true;
    });
  FUZZ_CHECK(seen ==
             corvane::fuzz::ExpectedLines(stream.substr(std::min<size_t>(2, stream.size())), maxLine));
  return 0;
}
