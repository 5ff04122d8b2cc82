// corvane-signal as it runs: the real binary on 127.0.0.1 and a port of its
// choosing, spoken to over TLS by a small client that verifies the chain
// against the development CA and the host name. Every wait has a deadline.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SignalServerHarness.h"
#include "signaling/protocol/Envelope.h"

namespace {

using namespace signal_test;

std::string Base64HmacSha1(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  std::string out(64, '\0');
  out.resize(static_cast<size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(len))));
  return out;
}

}  // namespace

TEST(SignalServer, JoinRelayInvalidIdAndTurnCredentials) {
  const std::string secretFile = testing::TempDir() + "/signal-turn-secret";
  const std::string secret = "north-wind-secret";
  std::ofstream(secretFile) << secret << "\n";
  ServerProcess server(
      {"--turn-url", "turn:127.0.0.1:3478", "--turn-secret-file", secretFile, "--turn-ttl", "600"});
  ASSERT_GT(server.port(), 0);

  Client a(server.port(), TLS1_2_VERSION);  // what the application speaks
  Client b(server.port());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.version(), "TLSv1.2");
  EXPECT_EQ(b.version(), "TLSv1.3");
  ASSERT_TRUE(a.Join("111111111"));
  ASSERT_TRUE(b.Join("222222222"));
  EXPECT_EQ(server.Metric("corvane_signal_registered_ids"), 2);

  // Relayed byte for byte: odd spacing, extra members, escapes that a
  // re-serialising server would change.
  const std::string odd = OddMessage();
  ASSERT_TRUE(a.Send(odd));
  EXPECT_EQ(b.ReadLine(), odd + "\r\n");
  ASSERT_TRUE(a.Write(Message("111111111", "222222222") + "\n"));  // LF only: still CR LF out
  EXPECT_EQ(b.ReadLine(), Message("111111111", "222222222") + "\r\n");
  ASSERT_TRUE(b.Send(Message("222222222", "111111111", "answer")));
  EXPECT_EQ(a.ReadLine(), Message("222222222", "111111111", "answer") + "\r\n");

  // Unknown addressee.
  ASSERT_TRUE(a.Send(Message("111111111", "999999999")));
  Envelope invalid;
  invalid.msg = "invalid_id";
  EXPECT_EQ(a.ReadLine(), WriteEnvelope(invalid) + "\r\n");

  // TURN credentials in the REST scheme, checked against our own HMAC.
  Envelope ask;
  ask.msg = "getpublicturn";
  ask.from = "111111111";
  ask.type = "newconnection";
  const auto before = std::time(nullptr);
  ASSERT_TRUE(a.Send(WriteEnvelope(ask)));
  const auto line = a.ReadLine();
  const auto after = std::time(nullptr);
  ASSERT_TRUE(line);
  const auto env = ReadEnvelope(*line);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->Get("msg"), "publicturn");
  EXPECT_EQ(env->Get("type"), "newconnection");
  const auto turn = corvane::signaling::ParseJsonObject(env->Get("payload"));
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->Get("ice_url"), "turn:127.0.0.1:3478");
  const std::string user = turn->Get("ice_username");
  const auto colon = user.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(user.substr(colon + 1), "111111111");
  const long long expiry = std::stoll(user.substr(0, colon));
  EXPECT_GE(expiry, before + 600);
  EXPECT_LE(expiry, after + 600);
  EXPECT_EQ(turn->Get("ice_password"), Base64HmacSha1(secret, user));

  EXPECT_EQ(server.Metric("corvane_signal_lines_relayed_total"), 3);
  EXPECT_EQ(server.Metric("corvane_signal_invalid_id_total"), 1);
  EXPECT_EQ(server.Metric("corvane_signal_turn_credentials_total"), 1);
  EXPECT_EQ(server.Metrics().find(secret), std::string::npos);
  std::remove(secretFile.c_str());
  EXPECT_EQ(server.Terminate(), 0);  // with connections still open
}

TEST(SignalServer, TurnCredentialsAreEmptyWithoutTurnServer) {
  ServerProcess server({});
  Client a(server.port());
  ASSERT_TRUE(a.Join("111111111"));
  Envelope ask;
  ask.msg = "getpublicturn";
  ask.from = "111111111";
  ask.type = "newconnection";
  ASSERT_TRUE(a.Send(WriteEnvelope(ask)));
  Envelope expected;
  expected.msg = "publicturn";
  expected.type = "newconnection";
  expected.payload = corvane::signaling::WriteTurnCredentials("", "", "");
  EXPECT_EQ(a.ReadLine(), WriteEnvelope(expected) + "\r\n");
  EXPECT_EQ(server.Terminate(), 0);
}

// Each refused line is followed by an accepted one: the receiver's first
// line shows that nothing slipped through, without waiting for silence.
TEST(SignalServer, RefusesSpoofedUnregisteredAndOverLongLines) {
  ServerProcess server({});
  Client a(server.port()), b(server.port()), stranger(server.port());
  ASSERT_TRUE(a.Join("111111111"));
  ASSERT_TRUE(b.Join("222222222"));

  ASSERT_TRUE(a.Send(Message("333333333", "222222222")));         // speaking as another copy
  ASSERT_TRUE(stranger.Send(Message("444444444", "222222222")));  // never joined
  ASSERT_TRUE(a.Send(Message("111111111", "222222222", "too-long") + std::string(20000, ' ')));
  ASSERT_TRUE(a.Send(Message("111111111", "222222222", "after")));
  EXPECT_EQ(b.ReadLine(), Message("111111111", "222222222", "after") + "\r\n");
  EXPECT_EQ(server.WaitForMetric(Refused("unregistered"), 1), 1);
  ASSERT_TRUE(stranger.Join("444444444"));
  ASSERT_TRUE(stranger.Send(Message("444444444", "222222222", "joined-now")));
  EXPECT_EQ(b.ReadLine(), Message("444444444", "222222222", "joined-now") + "\r\n");

  // A join whose two IDs differ, and a second ID on a registered connection.
  Envelope bad;
  bad.msg = "join";
  bad.from = "555555555";
  bad.payload = "666666666";
  ASSERT_TRUE(a.Send(WriteEnvelope(bad)));
  bad.payload = bad.from;
  ASSERT_TRUE(a.Send(WriteEnvelope(bad)));
  ASSERT_TRUE(a.Send(Message("555555555", "222222222")));  // still not 555555555
  // Re-joining the held ID is answered again.
  ASSERT_TRUE(a.Join("111111111"));

  EXPECT_EQ(server.Metric(Refused("spoofed_from")), 2);
  EXPECT_EQ(server.Metric(Refused("too_long")), 1);
  EXPECT_EQ(server.Metric(Refused("bad_join")), 2);
  EXPECT_EQ(server.Metric("corvane_signal_lines_relayed_total"), 2);

  // Not TLS at all.
  const int raw = Client::RawConnect(server.port());
  const std::string junk = "GET / HTTP/1.0\r\n\r\n";
  [[maybe_unused]] auto n = send(raw, junk.data(), junk.size(), MSG_NOSIGNAL);
  EXPECT_EQ(server.WaitForMetric("corvane_signal_tls_handshake_failures_total", 1), 1);
  close(raw);
  EXPECT_EQ(server.Terminate(), 0);
}

TEST(SignalServer, LinesAcrossTlsRecords) {
  ServerProcess server({});
  Client a(server.port()), b(server.port());
  ASSERT_TRUE(b.Join("222222222"));
  // "join" and a first message in one record.
  Envelope join;
  join.msg = "join";
  join.from = join.payload = "111111111";
  ASSERT_TRUE(a.Write(WriteEnvelope(join) + "\r\n" + Message("111111111", "222222222", "one") + "\r\n"));
  EXPECT_EQ(a.ReadLine(), Client::JoinedLine());
  EXPECT_EQ(b.ReadLine(), Message("111111111", "222222222", "one") + "\r\n");
  // One line in three records, the CR and LF apart.
  const std::string line = Message("111111111", "222222222", "split");
  ASSERT_TRUE(a.Write(line.substr(0, 10)));
  ASSERT_TRUE(a.Write(line.substr(10) + "\r"));
  ASSERT_TRUE(a.Write("\n"));
  EXPECT_EQ(b.ReadLine(), line + "\r\n");
  EXPECT_EQ(server.Terminate(), 0);
}

TEST(SignalServer, SecondJoinWaitsUntilTheHolderCloses) {
  ServerProcess server({});
  Client c(server.port());
  ASSERT_TRUE(c.Join("222222222"));
  auto first = std::make_unique<Client>(server.port());
  ASSERT_TRUE(first->Join("111111111"));

  Client second(server.port());
  Envelope join;
  join.msg = "join";
  join.from = join.payload = "111111111";
  ASSERT_TRUE(second.Send(WriteEnvelope(join)));
  EXPECT_EQ(server.WaitForMetric("corvane_signal_joins_waiting", 1), 1);
  // The online holder keeps its ID and its messages.
  ASSERT_TRUE(c.Send(Message("222222222", "111111111", "to-first")));
  EXPECT_EQ(first->ReadLine(), Message("222222222", "111111111", "to-first") + "\r\n");

  first.reset();  // the holder goes away
  EXPECT_EQ(second.ReadLine(), Client::JoinedLine());
  ASSERT_TRUE(c.Send(Message("222222222", "111111111", "to-second")));
  EXPECT_EQ(second.ReadLine(), Message("222222222", "111111111", "to-second") + "\r\n");
  EXPECT_EQ(server.Metric("corvane_signal_joins_waiting"), 0);
  EXPECT_EQ(server.Terminate(), 0);
}

TEST(SignalServer, IdleConnectionsAreClosedAndTheirIdPassesOn) {
  ServerProcess server({"--idle-timeout", "1"});
  Client lurker(server.port());  // TLS, then never a "join"
  Client silent(server.port());
  ASSERT_TRUE(silent.Join("111111111"));
  Client waiter(server.port());
  Envelope join;
  join.msg = "join";
  join.from = join.payload = "111111111";
  ASSERT_TRUE(waiter.Send(WriteEnvelope(join)));
  // The silent holder is closed; the waiting join then gets the ID.
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_EQ(waiter.ReadLine(), Client::JoinedLine());
  EXPECT_GE(server.Metric(ClosedBy("idle_timeout")), 1);

  // Keep-alives keep a connection open well past the idle timeout.
  Envelope ask;
  ask.msg = "getpublicturn";
  ask.from = "111111111";
  ask.type = "newconnection";
  const auto until = Clock::now() + 2500ms;
  while (Clock::now() < until) {
    ASSERT_TRUE(waiter.Send("p"));
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(waiter.Send(WriteEnvelope(ask)));
  const auto answer = waiter.ReadLine();
  ASSERT_TRUE(answer);
  EXPECT_EQ(ReadEnvelope(*answer)->Get("msg"), "publicturn");
  // The copy that never joined outlived many idle time-outs; ten seconds
  // after it came, it is closed for that.
  EXPECT_TRUE(lurker.WaitClosed(15s));
  EXPECT_EQ(server.WaitForMetric(ClosedBy("registration_timeout"), 1), 1);  // counted just after the close
  EXPECT_EQ(server.Terminate(), 0);
}

// Trust: who may hold an ID, and what one copy can do to others. Each case
// runs against a server of its own, started with the options it names.
namespace trust {

const std::string kOwner = "111111111", kPartner = "222222222", kOther = "333333333";

// The squatter's attempts: another secret, and none at all.
void SquatterIsRefused(Client& squatter, const std::string& id) {
  ASSERT_TRUE(squatter.Send(Client::JoinLine(id, "squatter-secret")));
  EXPECT_EQ(squatter.ReadLine(), Client::ServerLine("join_refused", "id_owned", id));
  ASSERT_TRUE(squatter.Send(Client::JoinLine(id)));
  EXPECT_EQ(squatter.ReadLine(), Client::ServerLine("join_refused", "id_owned", id));
}

void SquatterOnline(ServerProcess& server) {
  Client owner(server.port()), squatter(server.port()), partner(server.port());
  ASSERT_TRUE(owner.Join(kOwner, "owner-secret"));
  ASSERT_TRUE(partner.Join(kPartner));
  SquatterIsRefused(squatter, kOwner);
  // The owner keeps the ID and its partners' messages.
  ASSERT_TRUE(partner.Send(Message(kPartner, kOwner, "init")));
  EXPECT_EQ(owner.ReadLine(), Message(kPartner, kOwner, "init") + "\r\n");
  // Refused, the squatter holds nothing, but may join an ID of its own.
  ASSERT_TRUE(squatter.Join(kOther, "its-own"));
  EXPECT_EQ(server.Metric("corvane_signal_joins_refused_total{reason=\"id_owned\"}"), 2);
  EXPECT_EQ(server.Metric("corvane_signal_bound_ids"), 2);
  EXPECT_EQ(server.Metric("corvane_signal_joins_waiting"), 0);
}

void SquatterOffline(ServerProcess& server) {
  auto owner = std::make_unique<Client>(server.port());
  ASSERT_TRUE(owner->Join(kOwner, "owner-secret"));
  owner.reset();
  EXPECT_EQ(server.WaitForMetric("corvane_signal_registered_ids", 0), 0);
  Client squatter(server.port()), partner(server.port());
  SquatterIsRefused(squatter, kOwner);
  ASSERT_TRUE(partner.Join(kPartner));
  ASSERT_TRUE(partner.Send(Message(kPartner, kOwner, "init")));
  Envelope invalid;
  invalid.msg = "invalid_id";
  EXPECT_EQ(partner.ReadLine(), WriteEnvelope(invalid) + "\r\n");  // nobody got the owner's "init"
  // The owner comes back and has its ID at once.
  Client back(server.port());
  ASSERT_TRUE(back.Join(kOwner, "owner-secret"));
}

void OwnerReplacesItsStaleConnection(ServerProcess& server) {
  Client stale(server.port()), partner(server.port());
  ASSERT_TRUE(stale.Join(kOwner, "owner-secret"));
  ASSERT_TRUE(partner.Join(kPartner));
  // The copy restarted; its old connection has not noticed yet.
  Client fresh(server.port());
  ASSERT_TRUE(fresh.Join(kOwner, "owner-secret"));  // answered at once, no waiting
  EXPECT_TRUE(stale.WaitClosed());
  ASSERT_TRUE(partner.Send(Message(kPartner, kOwner, "init")));
  EXPECT_EQ(fresh.ReadLine(), Message(kPartner, kOwner, "init") + "\r\n");
  EXPECT_EQ(server.Metric(ClosedBy("replaced")), 1);
  EXPECT_EQ(server.Metric("corvane_signal_id_takeovers_total"), 1);
  EXPECT_EQ(server.Metric("corvane_signal_registered_ids"), 2);
}

// The host reads nothing while an attacker floods it with 16 KiB lines, far
// past every buffer on the way and the server's queue. The lines dropped at
// the host's full queue are not the attacker's choice and do not close it
// (its own rate would, were it not switched off here).
void FloodLeavesTheHostReachable(ServerProcess& server) {
  Client host(server.port()), attacker(server.port()), partner(server.port());
  ASSERT_TRUE(host.Join(kOwner, "host-secret"));
  ASSERT_TRUE(attacker.Join(kOther));
  ASSERT_TRUE(partner.Join(kPartner));
  const std::string flood = BigCandidate(kOther, kOwner);
  const std::string busy = "corvane_signal_messages_dropped_total{reason=\"receiver_busy\"}";
  for (int i = 0; i < 4000 && server.Metric(busy) < 100; ++i) {
    if (!attacker.Send(flood)) break;
  }
  EXPECT_GE(server.Metric(busy), 100);
  EXPECT_EQ(server.Metric(ClosedBy("flooding")), 0);
  EXPECT_EQ(server.Metric(ClosedBy("queue_overflow")), 0);
  EXPECT_EQ(server.Metric("corvane_signal_registered_ids"), 3);
  // The attacker was told.
  bool told = false;
  while (auto line = attacker.ReadLine(2s)) told = told || *line == Client::ServerLine("not_delivered", "receiver_busy", kOwner);
  EXPECT_TRUE(told);

  // The host reads again; its partner reaches it. The partner sends until
  // its line is not dropped (the host's queue drains as it reads).
  std::atomic<bool> seen{false};
  const std::string hello = Message(kPartner, kOwner, "init");
  std::thread reader([&] {
    const auto deadline = Clock::now() + 30s;
    while (!seen && Clock::now() < deadline) {
      const auto line = host.ReadLine(1s);
      if (line && *line == hello + "\r\n") seen = true;
    }
  });
  const auto deadline = Clock::now() + 30s;
  while (!seen && Clock::now() < deadline) {
    ASSERT_TRUE(partner.Send(hello));
    const auto answer = partner.ReadLine(500ms);  // "not_delivered" while the queue is still full
    if (answer) {
      EXPECT_EQ(*answer, Client::ServerLine("not_delivered", "receiver_busy", kOwner));
    }
  }
  reader.join();
  EXPECT_TRUE(seen);
}

// A connection that sends keep-alives but never reads is closed once its
// output has waited the stall timeout (3 s here), so it cannot hold memory.
void NonReaderIsClosedAsStalled(ServerProcess& server) {
  Client writer(server.port()), sink(server.port());
  ASSERT_TRUE(writer.Join(kOther));
  ASSERT_TRUE(sink.Join(kOwner));
  // Until the server's queue for the sink is full: kernel buffers first.
  const std::string flood = BigCandidate(kOther, kOwner);
  const std::string busy = "corvane_signal_messages_dropped_total{reason=\"receiver_busy\"}";
  for (int i = 0; i < 2000 && server.Metric(busy) == 0 && server.Metric(ClosedBy("stalled")) == 0; ++i) {
    if (!writer.Send(flood)) break;
    if (i % 16 == 0) sink.Send("p");  // it speaks, it just does not read
  }
  // The first "receiver busy" may come while the sink's kernel can still
  // take what the server holds for it; the flood goes on so that output
  // keeps waiting for the sink.
  const auto deadline = Clock::now() + 30s;
  while (server.Metric(ClosedBy("stalled")) == 0 && Clock::now() < deadline) {
    sink.Send("p");
    writer.Send(flood);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(server.Metric(ClosedBy("stalled")), 1);
  EXPECT_EQ(server.Metric(ClosedBy("queue_overflow")), 0);
}

void MessageRatePerConnection(ServerProcess& server) {
  Client a(server.port()), b(server.port());
  ASSERT_TRUE(a.Join(kOwner));
  ASSERT_TRUE(b.Join(kPartner));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(a.Send(Message(kOwner, kPartner, "m" + std::to_string(i))));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.ReadLine(), Message(kOwner, kPartner, "m" + std::to_string(i)) + "\r\n");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(a.ReadLine(), Client::ServerLine("not_delivered", "rate_limited", kPartner));
  EXPECT_EQ(server.Metric("corvane_signal_messages_dropped_total{reason=\"rate_limited\"}"), 2);
}

// Answers to unknown IDs: 2 per connection, 3 per address (both without
// refill to speak of). A "getpublicturn" after the probes shows which
// answers came: the next line after the last answer is "publicturn".
void InvalidIdAnswersAreLimited(ServerProcess& server) {
  auto probe = [](Client& c, const std::string& from, int n) {
    for (int i = 0; i < n; ++i) c.Send(Message(from, "9" + std::to_string(10000000 + i)));
    Envelope ask;
    ask.msg = "getpublicturn";
    ask.from = from;
    ask.type = "newconnection";
    c.Send(WriteEnvelope(ask));
    int answers = 0;
    for (;;) {
      const auto line = c.ReadLine();
      if (!line || line->find("\"publicturn\"") != std::string::npos) return answers;
      if (line->find("\"invalid_id\"") != std::string::npos) ++answers;
    }
  };
  Client a(server.port()), b(server.port());
  ASSERT_TRUE(a.Join(kOwner));
  ASSERT_TRUE(b.Join(kPartner));
  EXPECT_EQ(probe(a, kOwner, 5), 2);    // the connection's limit
  EXPECT_EQ(probe(b, kPartner, 5), 1);  // what the address had left
  EXPECT_EQ(server.Metric("corvane_signal_invalid_id_total"), 3);
  EXPECT_EQ(server.Metric("corvane_signal_invalid_id_unanswered_total{limit=\"connection\"}"), 6);
  EXPECT_EQ(server.Metric("corvane_signal_invalid_id_unanswered_total{limit=\"address\"}"), 1);
}

void JoinsPerAddress(ServerProcess& server) {
  Client a(server.port()), b(server.port()), c(server.port());
  ASSERT_TRUE(a.Join("100000001"));
  ASSERT_TRUE(b.Join("100000002"));
  ASSERT_TRUE(c.Send(Client::JoinLine("100000003")));
  EXPECT_EQ(c.ReadLine(), Client::ServerLine("join_refused", "rate_limited", "100000003"));
  ASSERT_TRUE(a.Join("100000001"));  // a repeat costs nothing
  EXPECT_EQ(server.Metric("corvane_signal_joins_refused_total{reason=\"rate_limited\"}"), 1);
  EXPECT_EQ(server.Metric("corvane_signal_registered_ids"), 2);
}

void ConnectionsPerAddress(ServerProcess& server) {
  Client a(server.port()), b(server.port()), c(server.port());
  EXPECT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE(c.ok());  // a third open connection
  EXPECT_EQ(server.Metric("corvane_signal_connections_refused_total{limit=\"address_connections\"}"), 1);
  ASSERT_TRUE(a.Join(kOwner));
}

void HandshakesPerAddress(ServerProcess& server) {
  // One TCP connection that never starts TLS holds the only handshake slot.
  const int raw = Client::RawConnect(server.port());
  EXPECT_EQ(server.WaitForMetric("corvane_signal_connections", 1), 1);
  {
    Client refused(server.port());
    EXPECT_FALSE(refused.ok());
  }
  EXPECT_EQ(server.Metric("corvane_signal_connections_refused_total{limit=\"address_handshakes\"}"), 1);
  close(raw);
  EXPECT_EQ(server.WaitForMetric("corvane_signal_connections", 0), 0);
  Client a(server.port());
  ASSERT_TRUE(a.Join(kOwner));
}

void BindingsSurviveARestart(ServerProcess& first, const std::string& stateDir) {
  {
    Client owner(first.port());
    ASSERT_TRUE(owner.Join(kOwner, "owner-secret"));
  }
  ASSERT_EQ(first.Terminate(), 0);
  ServerProcess second({"--state-dir", stateDir});
  EXPECT_EQ(second.Metric("corvane_signal_bound_ids"), 1);
  Client squatter(second.port());
  SquatterIsRefused(squatter, kOwner);
  Client owner(second.port());
  ASSERT_TRUE(owner.Join(kOwner, "owner-secret"));
  EXPECT_EQ(second.Terminate(), 0);
}

}  // namespace trust

TEST(SignalServer, TrustTable) {
  signal(SIGPIPE, SIG_IGN);  // writes to connections the server closed
  const std::string stateDir = testing::TempDir() + "/signal-trust-state-" + std::to_string(getpid());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(ServerProcess&)> run;
  } cases[] = {
      {"a squatter cannot take an online bound ID", {}, trust::SquatterOnline},
      {"a squatter cannot take an offline bound ID", {}, trust::SquatterOffline},
      {"the owner's reconnect replaces its stale connection at once", {}, trust::OwnerReplacesItsStaleConnection},
      {"a flood leaves the host registered and reachable", {"--message-rate", "0", "--stall-timeout", "60"},
       trust::FloodLeavesTheHostReachable},
      {"a connection that reads nothing is closed", {"--message-rate", "0", "--stall-timeout", "3"},
       trust::NonReaderIsClosedAsStalled},
      {"message rate per connection", {"--message-rate", "0.001", "--message-burst", "3"},
       trust::MessageRatePerConnection},
      {"invalid_id answers per connection and address",
       {"--invalid-id-rate", "0.001", "--invalid-id-burst", "2", "--address-invalid-id-rate", "0.001",
        "--address-invalid-id-burst", "3"},
       trust::InvalidIdAnswersAreLimited},
      {"registrations per address", {"--address-join-rate", "0.001", "--address-join-burst", "2"},
       trust::JoinsPerAddress},
      {"connections per address", {"--address-connections", "2"}, trust::ConnectionsPerAddress},
      {"handshakes in progress per address", {"--address-handshakes", "1"}, trust::HandshakesPerAddress},
      {"bindings survive a restart", {"--state-dir", stateDir},
       [&](ServerProcess& s) { trust::BindingsSurviveARestart(s, stateDir); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server(c.args);
    ASSERT_GT(server.port(), 0);
    c.run(server);
    server.Terminate();
  }
  std::remove((stateDir + "/bindings").c_str());
  rmdir(stateDir.c_str());
}

// Idle and half-open scrapers do not hold the metrics back: a scrape is
// answered while twenty connections sit there saying nothing.
TEST(SignalServer, MetricsAreServedBesideIdleScrapers) {
  ServerProcess server({});
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server.metricsPort()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    idle.push_back(fd);
  }
  EXPECT_EQ(server.Metric("corvane_signal_connections"), 0);
  for (const int fd : idle) close(fd);
  EXPECT_EQ(server.Terminate(), 0);
}

TEST(SignalServer, StartUpErrorsExitNonZero) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"unreadable certificate", {"--cert", "/nonexistent.pem", "--key", kPki + "/server.key"}},
      {"key of another certificate", {"--cert", kPki + "/server.pem", "--key", kPki + "/ca.key"}},
      {"bad option", {"--cert", kPki + "/server.pem", "--key", kPki + "/server.key", "--idle-timeout", "x"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {kBinary, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    const auto deadline = Clock::now() + kDeadline;
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_NE(WEXITSTATUS(status), 0) << c.name;
    EXPECT_NE(WEXITSTATUS(status), 127) << c.name;
  }
}
