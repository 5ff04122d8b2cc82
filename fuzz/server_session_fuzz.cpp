// The server's side of one connection: the bytes of a read cut into lines
// (checked against what a line reader must return), and each line handled
// by the connection's session as the event loop would.

#include "FuzzInput.h"
#include "server/SignalSession.h"
#include "signaling/protocol/LineAssembler.h"

using namespace corvane::server;
using corvane::signaling::LineAssembler;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::Input in(data, size);
  // A small limit, so that over-long lines are common.
  const size_t maxLine = 8 + in.Byte() % 120;
  const std::string_view stream = in.Rest();
  LineAssembler lines(maxLine);
  SignalSession session;
  std::vector<std::string> seen;
  for (const std::string_view chunk : in.Chunks()) {
    lines.Feed(chunk, [&](std::string_view line) {
      FUZZ_CHECK(line.size() <= maxLine);
      seen.emplace_back(line);
      const SignalSession::Action a = session.OnLine(line);
      switch (a.kind) {
        case SignalSession::Action::Kind::kJoin:
          FUZZ_CHECK(IsAcceptableId(a.arg));
          session.OnGranted();
          FUZZ_CHECK(session.id() == a.arg);
          break;
        case SignalSession::Action::Kind::kRelay:
        case SignalSession::Action::Kind::kTurn:
          FUZZ_CHECK(session.state() == SignalSession::State::kRegistered);
          break;
        default:
          break;
      }
      return true;
    });
    FUZZ_CHECK(lines.BufferedBytes() <= maxLine + 1);
  }
  // Bytes 0 and 1 only sized the chunks.
  FUZZ_CHECK(seen ==
             corvane::fuzz::ExpectedLines(stream.substr(std::min<size_t>(2, stream.size())), maxLine));
  return 0;
}
