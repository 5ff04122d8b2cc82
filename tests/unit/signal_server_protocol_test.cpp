// The parts of corvane-signal that need no socket: the per-connection rules,
// the registry's hand-over of IDs, ID ownership and its file, per-address
// limits, TURN credentials and the command line. Line assembly is in
// signal_line_assembler_test.cpp.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>
#include <sys/stat.h>

#include "AddressLimits.h"
#include "Bindings.h"
#include "Options.h"
#include "Ownership.h"
#include "Partners.h"
#include "Registry.h"
#include "Server.h"
#include "SignalSession.h"
#include "TurnCredentials.h"
#include "signaling/protocol/Envelope.h"

using namespace corvane::server;
using corvane::signaling::Envelope;
using corvane::signaling::WriteEnvelope;

namespace {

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

std::string Join(const std::string& id, const std::string& secret = "") {
  Envelope e;
  e.msg = "join";
  e.from = e.payload = id;
  e.password = secret;
  return WriteEnvelope(e);
}

}  // namespace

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
      {"an ID is a JSON string, and members come once",
       true,
       {{R"({"msg":"join","from":1e3,"payload":1e3})", Kind::kRefuse, Refusal::kMalformed},
        {R"({"msg":"join","from":"1000","payload":["1000"]})", Kind::kRefuse, Refusal::kMalformed},
        {R"({"msg":"join","from":"999","from":"1000","payload":"1000"})", Kind::kRefuse, Refusal::kMalformed},
        {R"({"msg":"join","from":"1000","payload":"1000","password":7})", Kind::kRefuse, Refusal::kMalformed},
        {R"({"msg":"join","from":"1000","payload":"1000","extra":{"from":1,"x":[{"y":null}]}})", Kind::kJoin,
         {}, "1000"},
        {R"({"msg":"message","from":"1000","to":"222","to":"333"})", Kind::kRefuse, Refusal::kMalformed},
        {R"({"msg":"message","from":"1000","to":222})", Kind::kRefuse, Refusal::kMalformed},
        {R"({"msg":"message","from":"1000","to":"222","x":1,"x":2})", Kind::kRefuse, Refusal::kMalformed},
        {R"({"msg":"message","from":"1000","to":"222","version":40,"payload":"{\"a\":1,\"a\":2}"})",
         Kind::kRelay, {}, "222"},
        {R"({"msg":"message","from":"1000","to":"222"} trailing)", Kind::kIgnore},
        {R"(["msg","message"])", Kind::kIgnore}}},
      {"relayed lines are 7-bit ASCII",
       true,
       {{Join("111"), Kind::kJoin, {}, "111"},
        {"{\"msg\":\"message\",\"from\":\"111\",\"to\":\"222\",\"username\":\"Zo\xc3\xab\"}", Kind::kRefuse,
         Refusal::kNotAscii},
        {"{\"msg\":\"message\",\"from\":\"111\",\"to\":\"222\",\"username\":\"Zo\\u00EB\"}", Kind::kRelay,
         {}, "222"}}},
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

// Only a "message" of "type" "init" opens a connection: the one kind the
// probing limit applies to.
TEST(SignalSession, RelayedInitIsMarked) {
  SignalSession s;
  s.OnLine(Join("111"));
  s.OnGranted();
  const struct {
    std::string line;
    bool init;
  } cases[] = {
      {Line("message", "111", "222", "", "init"), true},
      {Line("message", "111", "222", "", "turn"), false},
      {Line("message", "111", "222", "init", "candidate"), false},  // "init" in the payload is no init
      {Line("message", "111", "222"), false},
  };
  for (const auto& c : cases) {
    const auto a = s.OnLine(c.line);
    EXPECT_EQ(a.kind, SignalSession::Action::Kind::kRelay) << c.line;
    EXPECT_EQ(a.init, c.init) << c.line;
  }
}

TEST(SignalSession, JoinCarriesTheSecretAndMayBeRepeatedAfterARefusal) {
  SignalSession s;
  auto a = s.OnLine(Join("111", "s3cret"));
  EXPECT_EQ(a.kind, SignalSession::Action::Kind::kJoin);
  EXPECT_EQ(a.secret, "s3cret");
  s.OnJoinRefused();  // the ID belongs to another copy
  EXPECT_EQ(s.state(), SignalSession::State::kUnregistered);
  EXPECT_EQ(s.OnLine(Line("message", "111", "222")).kind, SignalSession::Action::Kind::kRefuse);
  a = s.OnLine(Join("222", "other"));
  EXPECT_EQ(a.kind, SignalSession::Action::Kind::kJoin);
  EXPECT_EQ(a.arg, "222");
}

TEST(SignalOwnership, BoundIdsGoOnlyToTheirSecret) {
  using Kind = ClaimResult::Kind;
  LocalBindingStore bindings;
  LocalRegistry registry;
  const ConnRef owner{0, 16}, stale{1, 17}, squatter{0, 18}, legacy{1, 19};
  const std::string right = BindingHash("111", "right"), wrong = BindingHash("111", "wrong");
  EXPECT_NE(right, wrong);
  EXPECT_EQ(right.size(), 32u);
  EXPECT_NE(BindingHash("111", "x"), BindingHash("11", "1x"));  // the ID is part of the hash
  EXPECT_EQ(BindingHash("111", ""), "");

  // The first join with a secret binds the free ID.
  auto r = ClaimId(bindings, registry, "111", right, stale, "");
  EXPECT_EQ(r.kind, Kind::kGranted);
  EXPECT_EQ(bindings.BoundCount(), 1u);
  // Another secret or none: refused at once, the holder keeps the ID.
  EXPECT_EQ(ClaimId(bindings, registry, "111", wrong, squatter, "").kind, Kind::kRefused);
  EXPECT_EQ(ClaimId(bindings, registry, "111", "", squatter, "").kind, Kind::kRefused);
  EXPECT_EQ(registry.Lookup("111"), stale);
  // The right secret takes the ID from the holder at once.
  r = ClaimId(bindings, registry, "111", right, owner, "");
  EXPECT_EQ(r.kind, Kind::kGranted);
  EXPECT_EQ(r.displaced, stale);
  EXPECT_EQ(registry.Lookup("111"), owner);
  EXPECT_EQ(registry.Unregister("111", stale), std::nullopt);  // the displaced one's close changes nothing
  EXPECT_EQ(registry.Lookup("111"), owner);

  // An unbound ID keeps first come, first served; a waiting join with a
  // secret binds it when it gets it, and a waiter with another secret is
  // refused then.
  EXPECT_EQ(ClaimId(bindings, registry, "222", "", legacy, "").kind, Kind::kGranted);
  EXPECT_EQ(ClaimId(bindings, registry, "222", BindingHash("222", "a"), owner, "").kind, Kind::kWaiting);
  EXPECT_EQ(registry.Unregister("222", legacy), owner);
  EXPECT_EQ(MayHoldGrantedId(bindings, "222", BindingHash("222", "a"), ""), HoldVerdict::kMayHold);
  EXPECT_EQ(MayHoldGrantedId(bindings, "222", BindingHash("222", "b"), ""), HoldVerdict::kOwned);
  EXPECT_EQ(MayHoldGrantedId(bindings, "222", "", ""), HoldVerdict::kOwned);
  EXPECT_EQ(MayHoldGrantedId(bindings, "333", "", ""), HoldVerdict::kMayHold);  // never bound
  EXPECT_EQ(bindings.BoundCount(), 2u);
}

TEST(SignalOwnership, BindingsFileSurvivesCrashesAndIsLocked) {
  const std::string dir = testing::TempDir() + "/signal-state-" + std::to_string(getpid());
  std::string error;
  {
    LocalBindingStore store;
    ASSERT_TRUE(store.Open(dir, error)) << error;
    store.Bind("111", BindingHash("111", "a"), "");
    store.Bind("222", BindingHash("222", "b"), "");
    store.Bind("111", BindingHash("111", "changed"), "");  // a binding never changes
    LocalBindingStore second;
    EXPECT_FALSE(second.Open(dir, error));  // one server per state folder
    EXPECT_NE(error.find("in use"), std::string::npos);
  }
  struct stat st{};
  ASSERT_EQ(stat((dir + "/bindings").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A crash in the middle of a line, and a line that is not a binding.
  std::ofstream(dir + "/bindings", std::ios::app) << "junk\n333 0123";
  {
    LocalBindingStore store;
    ASSERT_TRUE(store.Open(dir, error)) << error;
    EXPECT_EQ(store.stats().damagedLines, 2u);
    EXPECT_EQ(store.BoundCount(), 2u);
    EXPECT_EQ(store.Verify("111", BindingHash("111", "a")), IBindingStore::Check::kMatches);
    EXPECT_EQ(store.Verify("222", BindingHash("222", "a")), IBindingStore::Check::kDiffers);
    store.Bind("333", BindingHash("333", "c"), "");
  }
  LocalBindingStore store;
  ASSERT_TRUE(store.Open(dir, error)) << error;
  EXPECT_EQ(store.stats().damagedLines, 0u);  // the damage was cut away, appends start clean
  EXPECT_EQ(store.Verify("333", BindingHash("333", "c")), IBindingStore::Check::kMatches);
  store.Close();
  std::remove((dir + "/bindings").c_str());
  std::remove((dir + "/bindings.damaged").c_str());
  rmdir(dir.c_str());
}

TEST(SignalAddressLimits, CountPerAddressAndPerIpv6Slash64) {
  auto v4 = [](const char* text) {
    sockaddr_storage ss{};
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return KeyOfAddress(ss);
  };
  auto v6 = [](const char* text) {
    sockaddr_storage ss{};
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return KeyOfAddress(ss);
  };
  EXPECT_EQ(v6("2001:db8:1:2::1"), v6("2001:db8:1:2:ffff::9"));  // one /64
  EXPECT_FALSE(v6("2001:db8:1:2::1") == v6("2001:db8:1:3::1"));
  EXPECT_EQ(v6("::ffff:192.0.2.1"), v4("192.0.2.1"));
  EXPECT_FALSE(v4("192.0.2.1") == v4("192.0.2.2"));

  using Admission = AddressLimits::Admission;
  AddressLimitConfig config;
  config.maxConnections = 3;
  config.maxHandshakes = 2;
  config.joins = {1, 2};
  AddressLimits limits(config);
  const auto a = v6("2001:db8::1"), b = v6("2001:db8::2"), other = v4("192.0.2.1");
  EXPECT_EQ(limits.Accept(a), Admission::kAdmitted);
  EXPECT_EQ(limits.Accept(b), Admission::kAdmitted);
  EXPECT_EQ(limits.Accept(a), Admission::kTooManyHandshakes);  // two still shaking hands in that /64
  limits.HandshakeDone(a);
  EXPECT_EQ(limits.Accept(a), Admission::kAdmitted);
  limits.HandshakeDone(b);
  EXPECT_EQ(limits.Accept(b), Admission::kTooManyConnections);
  EXPECT_EQ(limits.Accept(other), Admission::kAdmitted);

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(limits.TakeJoin(a, t0));
  EXPECT_TRUE(limits.TakeJoin(a, t0));
  EXPECT_FALSE(limits.TakeJoin(b, t0));  // burst used up by the same /64
  EXPECT_TRUE(limits.TakeJoin(other, t0));
  EXPECT_TRUE(limits.TakeJoin(a, t0 + std::chrono::seconds(1)));  // refilled at 1 a second

  // Gone and refilled: forgotten.
  limits.Closed(a, true);
  limits.Closed(a, false);
  limits.Closed(a, false);
  limits.Closed(other, true);
  limits.Sweep(t0 + std::chrono::seconds(10));
  EXPECT_EQ(limits.Size(), 0u);
}

// A block of addresses gets one network's share: connections and joins
// are counted per IPv4 /24 and IPv6 /48 as well.
TEST(SignalAddressLimits, NetworksAreCountedTogether) {
  auto key = [](int family, const char* text) {
    sockaddr_storage ss{};
    if (family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(ss);
      a.sin_family = AF_INET;
      inet_pton(AF_INET, text, &a.sin_addr);
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(ss);
      a.sin6_family = AF_INET6;
      inet_pton(AF_INET6, text, &a.sin6_addr);
    }
    return KeyOfAddress(ss);
  };
  EXPECT_EQ(NetworkOf(key(AF_INET, "192.0.2.1")), NetworkOf(key(AF_INET, "192.0.2.254")));
  EXPECT_FALSE(NetworkOf(key(AF_INET, "192.0.2.1")) == NetworkOf(key(AF_INET, "192.0.3.1")));
  EXPECT_EQ(NetworkOf(key(AF_INET6, "2001:db8:1:2::1")), NetworkOf(key(AF_INET6, "2001:db8:1:ff::1")));
  EXPECT_FALSE(NetworkOf(key(AF_INET6, "2001:db8:1::1")) == NetworkOf(key(AF_INET6, "2001:db8:2::1")));
  EXPECT_FALSE(NetworkOf(key(AF_INET, "192.0.2.1")) == key(AF_INET, "192.0.2.0"));

  using Admission = AddressLimits::Admission;
  AddressLimitConfig config;
  config.maxConnections = 2;
  config.maxNetworkConnections = 3;
  config.joins = {1, 2};
  config.networkJoins = {1, 3};
  AddressLimits limits(config);
  const auto a = key(AF_INET, "192.0.2.1"), b = key(AF_INET, "192.0.2.2"), c = key(AF_INET, "192.0.2.3");
  const auto elsewhere = key(AF_INET, "198.51.100.1");
  EXPECT_EQ(limits.Accept(a), Admission::kAdmitted);
  EXPECT_EQ(limits.Accept(a), Admission::kAdmitted);
  EXPECT_EQ(limits.Accept(b), Admission::kAdmitted);
  EXPECT_EQ(limits.Accept(c), Admission::kTooManyInNetwork);  // c's own count is 0
  EXPECT_EQ(limits.Accept(elsewhere), Admission::kAdmitted);
  limits.Closed(a, true);
  EXPECT_EQ(limits.Accept(c), Admission::kAdmitted);  // a place in the network is free again

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(limits.TakeJoin(a, t0));
  EXPECT_TRUE(limits.TakeJoin(a, t0));
  EXPECT_TRUE(limits.TakeJoin(b, t0));
  EXPECT_FALSE(limits.TakeJoin(c, t0));  // the network's three are gone
  EXPECT_TRUE(limits.TakeJoin(elsewhere, t0));
  EXPECT_FALSE(limits.TakeNetworkJoin(b, t0));
  EXPECT_TRUE(limits.TakeNetworkJoin(b, t0 + std::chrono::seconds(1)));
}

// Who spoke to a connection, and the answers it owes them.
TEST(SignalPartners, AnswersArePaidByTheLinesAnsweredAndTheTableIsBounded) {
  Partners p;
  EXPECT_FALSE(p.Knows("A"));
  EXPECT_FALSE(p.TakeAnswer("A"));
  p.Heard("A");
  p.Heard("A");
  EXPECT_TRUE(p.Knows("A"));
  EXPECT_TRUE(p.TakeAnswer("A"));
  EXPECT_TRUE(p.TakeAnswer("A"));
  EXPECT_FALSE(p.TakeAnswer("A"));  // two lines, two answers
  EXPECT_TRUE(p.Knows("A"));        // still a partner
  for (std::uint32_t i = 0; i < Partners::kMaxOwed + 10; ++i) p.Heard("B");
  std::uint32_t owed = 0;
  while (p.TakeAnswer("B")) ++owed;
  EXPECT_EQ(owed, Partners::kMaxOwed);
  // A flood of new IDs pushes out the one heard from least lately.
  p.Heard("A");
  for (std::size_t i = 0; i < Partners::kMaxPartners - 1; ++i) p.Heard("X" + std::to_string(i));
  EXPECT_FALSE(p.Knows("B"));
  EXPECT_TRUE(p.Knows("A"));
}

TEST(SignalServerLimits, ConnectionCapLeavesRoomBelowTheDescriptorLimit) {
  const std::size_t at1100 = ConnectionCap(1100, 2, 0);
  EXPECT_LT(at1100, 1100u - 64 * 2);  // a round of accepts per loop fits beyond the cap
  EXPECT_GT(at1100, 700u);
  EXPECT_EQ(ConnectionCap(1100, 2, 500), 500u);     // lower on request
  EXPECT_EQ(ConnectionCap(1100, 2, 5000), at1100);  // never above what the descriptors allow
  EXPECT_GT(ConnectionCap(65536, 2, 0), 65000u);
  EXPECT_GT(ConnectionCap(100, 8, 0), 0u);  // tiny limits still serve someone
  EXPECT_LT(ConnectionCap(100, 8, 0), 100u);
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
  EXPECT_EQ(ok.options->address.maxConnections, 256u);
  EXPECT_EQ(ok.options->address.maxNetworkConnections, 1024u);
  EXPECT_EQ(ok.options->address.joins.burst, 60);
  EXPECT_EQ(ok.options->address.joins.perSecond, 2);
  EXPECT_EQ(ok.options->queueBytes, 64u << 10);
  EXPECT_EQ(ok.options->stallTimeoutSeconds, 10);
  EXPECT_EQ(ok.options->maxConnections, 0u);  // from the descriptor limit
  EXPECT_TRUE(ok.options->stateDir.empty());

  const auto limits = ParseOptions({"--cert", "c", "--key", "k", "--metrics", "9896", "--message-rate", "0.5",
                                    "--message-burst", "0", "--address-connections", "0"});
  ASSERT_TRUE(limits.options) << limits.error;
  EXPECT_EQ(limits.options->metrics, "127.0.0.1:9896");  // a bare port stays on this machine
  EXPECT_EQ(limits.options->messages.perSecond, 0.5);
  EXPECT_TRUE(limits.options->messages.Off());
  EXPECT_EQ(limits.options->address.maxConnections, 0u);

  const auto node = ParseOptions(
      {"--cert", "c", "--key", "k", "--redis", "[::1]:6379", "--node-name", "east-1", "--redis-insecure-loopback"});
  ASSERT_TRUE(node.options) << node.error;
  EXPECT_TRUE(node.options->redisInsecureLoopback);
  EXPECT_EQ(node.options->redis, "[::1]:6379");
  EXPECT_EQ(ParseHostPort(node.options->redis), std::make_pair(std::string("::1"), 6379));
  EXPECT_EQ(node.options->nodeName, "east-1");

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
      {"--cert", "c", "--key", "k", "--message-rate", "-1"},
      {"--cert", "c", "--key", "k", "--address-join-burst", "1.5"},
      {"--cert", "c", "--key", "k", "--address-connections", "many"},
      {"--cert", "c", "--key", "k", "--queue-bytes", "1000"},  // not even one line
      {"--cert", "c", "--key", "k", "--total-queue-bytes", "20000"},
      {"--cert", "c", "--key", "k", "--stall-timeout", "0"},
      {"--cert", "c", "--key", "k", "--metrics", "host:"},
      {"--cert", "c", "--key", "k", "--redis", "redis.example"},
      {"--cert", "c", "--key", "k", "--redis", "redis.example:0"},
      {"--cert", "c", "--key", "k", "--node-name", "n1"},
      {"--cert", "c", "--key", "k", "--redis", "r:6379", "--node-name", "two words"},
      // Redis without a password: only when asked for, and only on this machine.
      {"--cert", "c", "--key", "k", "--redis", "127.0.0.1:6379"},
      {"--cert", "c", "--key", "k", "--redis", "10.0.0.5:6379", "--redis-insecure-loopback"},
      {"--cert", "c", "--key", "k", "--redis", "redis.example:6379", "--redis-insecure-loopback"},
      {"--cert", "c", "--key", "k", "--redis", "128.0.0.1:6379", "--redis-insecure-loopback"},
      {"--cert", "c", "--key", "k", "--redis-insecure-loopback"},
      {"--cert", "c", "--key", "k", "--redis", "127.0.0.1:6379", "--redis-user", "corvane-signal"},
      {"--cert", "c", "--key", "k", "--redis", "127.0.0.1:6379", "--redis-insecure-loopback", "--redis-user", "u"},
      {"--cert", "c", "--key", "k", "--redis", "r:6379", "--state-dir", "/var/lib/x"},
      {"--cert", "c", "--key", "k", "--redis", "r:6379", "--redis-password-file", "/nonexistent/pw"},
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

namespace corvane::server {
namespace {

TEST(SignalOptions, SettingsFileFirstThenTheCommandLine) {
  const std::string dir = testing::TempDir();
  const std::string conf = dir + "/corvane-signal.conf";
  const std::string secret = dir + "/conf-turn-secret";
  std::ofstream(secret) << "south-wind\n";
  std::ofstream(conf) << "# the installed file\n\n"
                         "listen = 127.0.0.1:9000\n"
                         "  cert=/etc/x/server.pem  \n"
                         "key = /etc/x/server.key\n"
                         "turn-secret-file = " << secret << "\n"
                         "message-rate = 7\n";
  // As the service runs it: the credentials' copies named on the command line.
  auto r = ParseOptions({"--config", conf, "--cert", "/run/c/server.pem"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->listen, "127.0.0.1:9000");
  EXPECT_EQ(r.options->certFile, "/run/c/server.pem");
  EXPECT_EQ(r.options->keyFile, "/etc/x/server.key");
  EXPECT_EQ(r.options->messages.perSecond, 7);
  // No TURN server named: TURN is off, the secret unread, and it is said.
  EXPECT_TRUE(r.options->turnUrl.empty());
  EXPECT_TRUE(r.options->turnSecret.empty());
  ASSERT_EQ(r.options->notes.size(), 1u);
  EXPECT_NE(r.options->notes[0].find("TURN is off"), std::string::npos);

  r = ParseOptions({"--config=" + conf, "--turn-url", "turn:127.0.0.1:3478"});
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->turnSecret, "south-wind");
  EXPECT_TRUE(r.options->notes.empty());

  // --check-config reports instead of refusing a file without cert and key.
  std::ofstream(conf) << "listen = 127.0.0.1:9000\n";
  r = ParseOptions({"--check-config", "--config", conf});
  ASSERT_TRUE(r.options) << r.error;
  const ConfigReport report = CheckConfig(*r.options);
  EXPECT_FALSE(report.ok);
  int missing = 0;
  for (const std::string& line : report.lines) missing += line.rfind("missing: ", 0) == 0;
  EXPECT_EQ(missing, 2);

  struct Bad {
    const char* text;
    const char* says;
  } bad[] = {{"--listen = 1.2.3.4:5\n", "not a \"name = value\" line"},
             {"config = /etc/other.conf\n", "belongs on the command line"},
             {"bogus = 1\n", "unknown option --bogus"},
             {"threads = many\n", "--threads"}};
  for (const Bad& b : bad) {
    std::ofstream(conf) << "# comment\n" << b.text;
    r = ParseOptions({"--config", conf, "--cert", "c", "--key", "k"});
    EXPECT_FALSE(r.options) << b.text;
    EXPECT_NE(r.error.find(b.says), std::string::npos) << r.error;
  }
  EXPECT_FALSE(ParseOptions({"--config", dir + "/nonexistent.conf", "--cert", "c", "--key", "k"}).options);
  std::remove(conf.c_str());
  std::remove(secret.c_str());
}

}  // namespace
}  // namespace corvane::server
