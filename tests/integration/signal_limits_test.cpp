// corvane-signal under attack: what one party can do to another and to the
// server as a whole. Each test runs the real server on 127.0.0.1, attacks it
// the way the attack was run, and checks the canary that shows the harm is
// gone. Every wait polls until a deadline.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SignalServerHarness.h"

namespace {

using namespace signal_test;

const std::string kBusy = "corvane_signal_messages_dropped_total{reason=\"receiver_busy\"}";
const std::string kQueued = "corvane_signal_queued_bytes";

std::string Init(const std::string& from, const std::string& to, const std::string& password) {
  Envelope e;
  e.msg = "message";
  e.from = from;
  e.to = to;
  e.type = "init";
  e.password = password;
  e.username = "guest";
  e.version = "40";
  return WriteEnvelope(e);
}

std::string Id(int base, int i) { return std::to_string(base + i); }

// Reads lines until one satisfies `want` or the deadline passes.
template <typename Want>
bool ReadUntil(Client& c, Want want, std::chrono::milliseconds timeout = kDeadline) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const auto line = c.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!line) return false;
    if (want(*line)) return true;
  }
  return false;
}

}  // namespace

// Four connections send 500 wrong-password "init" lines each to a host and
// read none of the answers. The host answers every one with "error" and the
// password it was given, as a copy does; the attackers chose long passwords,
// so the answers pile up at them and are dropped there. The host did
// nothing wrong: it stays connected and reachable throughout. (The "init"
// limits are off: a botnet reaches the host from many networks.)
TEST(SignalLimits, AHostAnsweringEveryInitIsNeverClosed) {
  signal(SIGPIPE, SIG_IGN);
  constexpr int kInits = 500;
  ServerProcess server({"--init-rate", "0", "--address-init-rate", "0"});
  ASSERT_GT(server.port(), 0);
  const std::string kHost = "111111111", kPartner = "222222222";
  Client host(server.port()), partner(server.port());
  ASSERT_TRUE(host.Join(kHost, "host-secret"));
  ASSERT_TRUE(partner.Join(kPartner));
  std::vector<std::unique_ptr<Client>> attackers;
  for (int i = 0; i < 4; ++i) {
    attackers.push_back(std::make_unique<Client>(server.port(), 0, 2048));
    ASSERT_TRUE(attackers.back()->Join(Id(900000000, i)));
  }

  std::atomic<int> answered{0}, toldDropped{0};
  std::atomic<bool> stop{false}, partnerSeen{false};
  std::thread copy([&] {
    while (!stop && !host.closed()) {
      const auto line = host.ReadLine(100ms);
      if (!line) continue;
      const auto e = corvane::signaling::ReadEnvelope(*line);
      if (e && e->Get("msg") == "not_delivered") ++toldDropped;
      if (!e || e->Get("msg") != "message" || e->Get("type") != "init") continue;
      if (e->Get("from") == kPartner) {
        partnerSeen = true;
        continue;
      }
      Envelope error;
      error.msg = "message";
      error.from = kHost;
      error.to = e->Get("from");
      error.type = "error";
      error.payload = corvane::signaling::WriteErrorPayload("wrong_password", e->Get("password"));
      error.version = "40";
      host.Send(WriteEnvelope(error));
      ++answered;
    }
  });
  // At the pace the host answers, so that every init reaches it.
  for (int n = 0; n < kInits && !host.closed(); ++n) {
    for (int i = 0; i < 4; ++i)
      attackers[i]->Send(Init(Id(900000000, i), kHost, std::to_string(n) + std::string(2000, 'g')));
    const auto roundEnd = Clock::now() + 500ms;
    while (answered < 4 * (n + 1) && Clock::now() < roundEnd) std::this_thread::sleep_for(1ms);
  }

  // Until the host has answered all, or has had nothing new to answer for a
  // while (inits the host's own full queue dropped never come).
  const auto deadline = Clock::now() + 60s;
  int last = -1;
  auto quietSince = Clock::now();
  while (answered < 4 * kInits && !host.closed() && Clock::now() < deadline &&
         Clock::now() - quietSince < 2s) {
    if (answered != last) {
      last = answered;
      quietSince = Clock::now();
    }
    std::this_thread::sleep_for(50ms);
  }
  // The attack bit: the host answered more than the attackers' queues and
  // socket buffers hold (about 200 KB each), and was told of drops.
  std::printf("inits answered: %d of %d; lines dropped at busy receivers: %lld\n", answered.load(), 4 * kInits,
              server.Metric(kBusy));
  EXPECT_GE(answered, 3 * kInits);
  EXPECT_GE(toldDropped, 1);
  EXPECT_GE(server.Metric(kBusy), 100);

  // The canary: the host is still there and its partner reaches it.
  const auto seenBy = Clock::now() + kDeadline;
  while (!partnerSeen && !host.closed() && Clock::now() < seenBy) {
    partner.Send(Init(kPartner, kHost, "right"));
    std::this_thread::sleep_for(200ms);
  }
  stop = true;
  copy.join();
  EXPECT_TRUE(partnerSeen);
  EXPECT_FALSE(host.closed());
  if (host.closed()) std::printf("%s\n", server.Metrics().c_str());
  EXPECT_EQ(server.Metric(ClosedBy("flooding")), 0);
  EXPECT_EQ(server.Metric(ClosedBy("queue_overflow")), 0);
  EXPECT_EQ(server.Metric("corvane_signal_messages_dropped_total{reason=\"rate_limited\"}"), 0);
  EXPECT_EQ(server.Terminate(), 0);
}

// The server is full: connections that hold no ID give way to newcomers,
// the oldest first; copies that hold an ID are never shed; full of those, a
// newcomer is refused at once. The cap itself comes from the descriptor
// limit (a unit test covers that); here it is set low. One loop, so that
// the shedding does not depend on which loop accepts.
TEST(SignalLimits, TheGlobalCapShedsConnectionsWithoutAnIdFirst) {
  signal(SIGPIPE, SIG_IGN);
  ServerProcess server({"--max-connections", "12", "--threads", "1", "--address-connections", "0",
                        "--address-handshakes", "0", "--network-connections", "0"});
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(server.Metric("corvane_signal_max_connections"), 12);
  std::vector<std::unique_ptr<Client>> copies;
  for (int i = 0; i < 6; ++i) {
    copies.push_back(std::make_unique<Client>(server.port()));
    ASSERT_TRUE(copies.back()->Join(Id(700000000, i)));
  }
  // The attack: 40 TCP connections that never start TLS.
  std::vector<int> raw;
  for (int i = 0; i < 40; ++i) raw.push_back(Client::RawConnect(server.port()));
  EXPECT_EQ(server.WaitForMetric("corvane_signal_connections_accepted_total", 46), 46);
  EXPECT_EQ(server.Metric("corvane_signal_connections"), 12);
  EXPECT_EQ(server.Metric(ClosedBy("shed")), 34);

  // A copy arriving now is served, and the copies with IDs still relay.
  Client late(server.port());
  ASSERT_TRUE(late.Join("799999999"));
  ASSERT_TRUE(copies[0]->Send(Message(Id(700000000, 0), Id(700000000, 1))));
  EXPECT_EQ(copies[1]->ReadLine(), Message(Id(700000000, 0), Id(700000000, 1)) + "\r\n");
  EXPECT_EQ(server.Metric("corvane_signal_registered_ids"), 7);
  EXPECT_LE(server.Metric("corvane_signal_connections"), 12);

  // Full of copies that hold IDs: the newcomer is refused, nobody is shed.
  for (const int fd : raw) close(fd);
  EXPECT_EQ(server.WaitForMetric("corvane_signal_connections", 7), 7);
  for (int i = 6; i < 11; ++i) {
    copies.push_back(std::make_unique<Client>(server.port()));
    ASSERT_TRUE(copies.back()->Join(Id(700000000, i)));
  }
  const long long shed = server.Metric(ClosedBy("shed"));
  {
    Client refused(server.port());
    EXPECT_FALSE(refused.ok());
  }
  EXPECT_EQ(server.Metric("corvane_signal_connections_refused_total{limit=\"server_connections\"}"), 1);
  EXPECT_EQ(server.Metric(ClosedBy("shed")), shed);
  EXPECT_EQ(server.Metric("corvane_signal_registered_ids"), 12);
  EXPECT_EQ(server.Terminate(), 0);
}

// Ten connections that never read, flooded with long lines: the output
// waiting for all of them stays within the global budget, their flooder is
// not blamed for their not reading, and they are closed within seconds.
TEST(SignalLimits, QueuedBytesAreBoundedAndNonReadersGoInSeconds) {
  signal(SIGPIPE, SIG_IGN);
  const long long kBudget = 200000;
  ServerProcess server({"--message-rate", "0", "--total-queue-bytes", std::to_string(kBudget), "--stall-timeout",
                        "3"});
  ASSERT_GT(server.port(), 0);
  const std::string kWriter = "500000000";
  Client writer(server.port());
  ASSERT_TRUE(writer.Join(kWriter));
  std::vector<std::unique_ptr<Client>> sinks;
  for (int i = 0; i < 10; ++i) {
    sinks.push_back(std::make_unique<Client>(server.port(), 0, 2048));
    ASSERT_TRUE(sinks.back()->Join(Id(510000000, i)));
  }
  long long most = 0;
  for (int round = 0; round < 30 && server.Metric(ClosedBy("stalled")) == 0; ++round) {
    for (int i = 0; i < 10; ++i) writer.Send(BigCandidate(kWriter, Id(510000000, i)));
    most = std::max(most, server.Metric(kQueued));
  }
  std::printf("most output waiting: %lld bytes\n", most);
  EXPECT_GT(most, 64 << 10);             // more than one connection's share: the budget was put to the test
  EXPECT_LE(most, kBudget + 2 * 16002);  // a line or two of slack between loops
  EXPECT_GE(server.Metric(kBusy), 1);

  // A sink whose line found the budget spent has nothing waiting in the
  // server yet; the next line waits, and it goes too.
  const auto deadline = Clock::now() + 30s;
  while (server.Metric(ClosedBy("stalled")) < 10 && Clock::now() < deadline) {
    for (int i = 0; i < 10; ++i) writer.Send(BigCandidate(kWriter, Id(510000000, i)));
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(server.Metric(ClosedBy("stalled")), 10);
  EXPECT_EQ(server.WaitForMetric(kQueued, 0), 0);
  EXPECT_EQ(server.Metric(ClosedBy("flooding")), 0);
  // The writer is still served.
  Envelope ask;
  ask.msg = "getpublicturn";
  ask.from = kWriter;
  ask.type = "newconnection";
  ASSERT_TRUE(writer.Send(WriteEnvelope(ask)));
  EXPECT_TRUE(ReadUntil(writer, [](const std::string& l) { return l.find("\"publicturn\"") != std::string::npos; }));
  EXPECT_EQ(server.Terminate(), 0);
}

// Probing for online IDs with "init": only a few to IDs that never spoke to
// the sender get through, per connection and per address; an ID that spoke
// to the sender is a partner, and "init" to it is not limited.
TEST(SignalLimits, InitsToIdsThatNeverSpokeAreLimited) {
  signal(SIGPIPE, SIG_IGN);
  ServerProcess server({"--init-burst", "3", "--init-rate", "0.001", "--address-init-burst", "5",
                        "--address-init-rate", "0.001"});
  ASSERT_GT(server.port(), 0);
  std::vector<std::unique_ptr<Client>> hosts;
  for (int i = 0; i < 8; ++i) {
    hosts.push_back(std::make_unique<Client>(server.port()));
    ASSERT_TRUE(hosts.back()->Join(Id(600000000, i)));
  }
  const std::string kProber = "800000001", kSecond = "800000002";
  Client prober(server.port()), second(server.port());
  ASSERT_TRUE(prober.Join(kProber));
  ASSERT_TRUE(second.Join(kSecond));
  auto reached = [&](int host, const std::string& from) {
    const auto line = hosts[host]->ReadLine(300ms);
    return line && line->find("\"from\":\"" + from + "\"") != std::string::npos;
  };
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(prober.Send(Init(kProber, Id(600000000, i), "x")));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(prober.ReadLine(), Client::ServerLine("not_delivered", "rate_limited", Id(600000000, 3 + i)));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(reached(i, kProber), i < 3) << i;
  // The address had five: two are left for its second connection.
  for (int i = 3; i < 8; ++i) ASSERT_TRUE(second.Send(Init(kSecond, Id(600000000, i), "x")));
  for (int i = 3; i < 8; ++i) EXPECT_EQ(reached(i, kSecond), i < 5) << i;
  // The second's third found the address empty, its fourth and fifth its
  // own bucket.
  EXPECT_EQ(server.Metric("corvane_signal_inits_refused_total{limit=\"connection\"}"), 7);
  EXPECT_EQ(server.Metric("corvane_signal_inits_refused_total{limit=\"address\"}"), 1);

  // Host 7 speaks to the prober first: the prober may answer it with "init".
  ASSERT_TRUE(hosts[7]->Send(Message(Id(600000000, 7), kProber, "turn")));
  EXPECT_TRUE(ReadUntil(prober, [](const std::string& l) { return l.find("\"turn\"") != std::string::npos; }));
  ASSERT_TRUE(prober.Send(Init(kProber, Id(600000000, 7), "x")));
  EXPECT_TRUE(reached(7, kProber));
  EXPECT_EQ(server.Terminate(), 0);
}
