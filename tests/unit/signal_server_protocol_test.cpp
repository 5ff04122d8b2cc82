// The parts of corvane-signal that need no socket: line assembly, the
// per-connection rules, the registry's hand-over of IDs, TURN credentials and
// the command line.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "LineAssembler.h"
#include "Options.h"
#include "Registry.h"
#include "SignalSession.h"
#include "TurnCredentials.h"
#include "signaling/protocol/Envelope.h"

using namespace corvane::server;
using corvane::signaling::Envelope;
using corvane::signaling::WriteEnvelope;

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

std::string Line(std::string msg, std::string from, std::string to = "", std::string payload = "",
                 std::string type = "") {
  Envelope e;
  e.msg = std::move(msg);
  e.from = std::move(from);
  e.to = std::move(to);
  e.payload = std::move(payload);
  e.type = std::move(type);
  return WriteEnvelope(e);
}

std::string Join(const std::string& id) { return Line("join", id, "", id); }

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

TEST(SignalSession, RulesOfOneConnection) {
  using Kind = SignalSession::Action::Kind;
  struct Step {
    std::string line;
    Kind kind;
    Refusal refusal = Refusal::kUnregistered;
    std::string arg = "";
  };
  struct Case {
    const char* name;
    bool granted;  // the registry gives the ID at once
    std::vector<Step> steps;
  } cases[] = {
      {"join, relay, turn, keep-alive",
       true,
       {{Join("111"), Kind::kJoin, {}, "111"},
        {Line("message", "111", "222"), Kind::kRelay, {}, "222"},
        {Line("getpublicturn", "111", "", "", "newconnection"), Kind::kTurn, {}, "newconnection"},
        {"p", Kind::kKeepAlive},
        {Join("111"), Kind::kRejoin}}},
      {"nothing but join before registration",
       true,
       {{Line("message", "111", "222"), Kind::kRefuse, Refusal::kUnregistered},
        {Line("getpublicturn", "111"), Kind::kRefuse, Refusal::kUnregistered},
        {Line("whatever", "111"), Kind::kRefuse, Refusal::kUnregistered},
        {"p", Kind::kKeepAlive},
        {"not json", Kind::kIgnore}}},
      {"spoofed from after registration",
       true,
       {{Join("111"), Kind::kJoin, {}, "111"},
        {Line("message", "999", "222"), Kind::kRefuse, Refusal::kSpoofedFrom},
        {Line("message", "", "222"), Kind::kRefuse, Refusal::kSpoofedFrom},
        {Line("getpublicturn", "999"), Kind::kRefuse, Refusal::kSpoofedFrom},
        {Join("999"), Kind::kRefuse, Refusal::kBadJoin},
        {Line("joined", "111"), Kind::kIgnore},
        {"{\"to\":\"x\"}", Kind::kIgnore}}},
      {"malformed joins",
       true,
       {{Line("join", "111", "", "112"), Kind::kRefuse, Refusal::kBadJoin},
        {Join(""), Kind::kRefuse, Refusal::kBadJoin},
        {Join(std::string(65, '1')), Kind::kRefuse, Refusal::kBadJoin},
        {Join("12\n3"), Kind::kRefuse, Refusal::kBadJoin},
        {Join("12 3"), Kind::kRefuse, Refusal::kBadJoin},
        {Join("caf\xc3\xa9"), Kind::kRefuse, Refusal::kBadJoin},
        {Join(std::string(64, '1')), Kind::kJoin, {}, std::string(64, '1')}}},
      {"while waiting for a held ID nothing is accepted",
       false,
       {{Join("111"), Kind::kJoin, {}, "111"},
        {Join("111"), Kind::kRefuse, Refusal::kUnregistered},
        {Line("message", "111", "222"), Kind::kRefuse, Refusal::kUnregistered}}},
  };
  for (const auto& c : cases) {
    SignalSession s;
    for (const auto& step : c.steps) {
      const auto a = s.OnLine(step.line);
      EXPECT_EQ(a.kind, step.kind) << c.name << ": " << step.line;
      if (a.kind == Kind::kRefuse) {
        EXPECT_EQ(a.refusal, step.refusal) << c.name << ": " << step.line;
      }
      if (!step.arg.empty()) {
        EXPECT_EQ(a.arg, step.arg) << c.name << ": " << step.line;
      }
      if (a.kind == Kind::kJoin && c.granted) s.OnGranted();
    }
  }
}

TEST(SignalRegistry, HeldIdIsNotDisplacedAndPassesToTheFirstWaiter) {
  LocalRegistry r;
  const ConnRef a{0, 16}, b{1, 17}, c{0, 18};
  EXPECT_EQ(r.Register("111", a), IRegistry::RegisterResult::kRegistered);
  EXPECT_EQ(r.Register("111", a), IRegistry::RegisterResult::kRegistered);  // re-join
  EXPECT_EQ(r.Register("111", b), IRegistry::RegisterResult::kWaiting);
  EXPECT_EQ(r.Register("111", c), IRegistry::RegisterResult::kWaiting);
  EXPECT_EQ(r.Lookup("111"), a);
  EXPECT_EQ(r.WaitingCount(), 2u);

  EXPECT_EQ(r.Unregister("111", a), b);  // the first waiter gets it
  EXPECT_EQ(r.Lookup("111"), b);
  EXPECT_EQ(r.Unregister("111", c), std::nullopt);  // a waiter that gave up
  EXPECT_EQ(r.Unregister("111", a), std::nullopt);  // a stale release changes nothing
  EXPECT_EQ(r.Lookup("111"), b);
  EXPECT_EQ(r.Unregister("111", b), std::nullopt);
  EXPECT_EQ(r.Lookup("111"), std::nullopt);
  EXPECT_EQ(r.RegisteredCount(), 0u);
  EXPECT_EQ(r.WaitingCount(), 0u);
}

TEST(SignalTurnCredentials, RestSchemeOfTheTurnServer) {
  // Computed independently:
  //   printf '%s' '1700000000:123456789' | openssl dgst -sha1 -hmac 'north-wind' -binary | base64
  EXPECT_EQ(TurnUserName(1700000000, "123456789"), "1700000000:123456789");
  EXPECT_EQ(TurnPassword("north-wind", "1700000000:123456789"), "8COZvGupOuMQBADpDrm2YLxQlp4=");

  const TurnConfig config{"turn:127.0.0.1:3478", "north-wind", 86400};
  EXPECT_EQ(TurnCredentialsPayload(config, "123456789", 1700000000 - 86400),
            R"({"ice_url":"turn:127.0.0.1:3478","ice_username":"1700000000:123456789",)"
            R"("ice_password":"8COZvGupOuMQBADpDrm2YLxQlp4="})");
  EXPECT_EQ(TurnCredentialsPayload(TurnConfig{"", "", 86400}, "123456789", 1700000000),
            R"({"ice_url":"","ice_username":"","ice_password":""})");
}

TEST(SignalOptions, DefaultsAndErrors) {
  const auto ok = ParseOptions({"--cert", "c.pem", "--key=k.pem"});
  ASSERT_TRUE(ok.options) << ok.error;
  EXPECT_EQ(ok.options->listen, "0.0.0.0:8996");
  EXPECT_EQ(ok.options->idleTimeoutSeconds, 45);
  EXPECT_EQ(ok.options->turnTtlSeconds, 86400);
  EXPECT_TRUE(ok.options->turnUrl.empty());
  EXPECT_TRUE(ParseOptions({"--help"}).options->help);

  const std::vector<std::vector<std::string>> bad = {
      {"--key", "k"},
      {"--cert", "c"},
      {"--cert", "c", "--key", "k", "--bogus"},
      {"--cert", "c", "--key", "k", "--listen", "127.0.0.1"},
      {"--cert", "c", "--key", "k", "--listen", "127.0.0.1:70000"},
      {"--cert", "c", "--key", "k", "--listen", "nowhere:1"},
      {"--cert", "c", "--key", "k", "--idle-timeout", "0"},
      {"--cert", "c", "--key", "k", "--turn-ttl", "1d"},
      {"--cert", "c", "--key", "k", "--turn-url", "turn:x"},
      {"--cert", "c", "--key", "k", "--turn-secret", "s"},
      {"--cert", "c", "--key", "k", "--turn-url", "turn:x", "--turn-secret", "s", "--turn-secret-file", "f"},
      {"--cert", "c", "--key", "k", "--turn-url", "turn:x", "--turn-secret-file", "/nonexistent/secret"},
      {"--cert", "c", "--key", "k", "--threads"},
  };
  for (const auto& args : bad) {
    const auto r = ParseOptions(args);
    EXPECT_FALSE(r.options) << args.back();
    EXPECT_FALSE(r.error.empty()) << args.back();
  }
}

TEST(SignalOptions, SecretFileLosesItsLineEnd) {
  const std::string path = testing::TempDir() + "/turn-secret";
  std::ofstream(path) << "north-wind\n";
  const auto r =
      ParseOptions({"--cert", "c", "--key", "k", "--turn-url", "turn:x", "--turn-secret-file", path});
  std::remove(path.c_str());
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->turnSecret, "north-wind");
}
