// Several corvane-signal nodes sharing one redis-server act as one service:
// the real binaries on 127.0.0.1, a Redis started here, copies spoken to over
// TLS. Every wait has a deadline.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "RedisProcess.h"
#include "SignalServerHarness.h"

namespace {

using namespace signal_test;

// A node of the service on `redis`, with options of its own.
std::unique_ptr<ServerProcess> Node(const RedisProcess& redis, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--redis", redis.address()};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<ServerProcess>(args);
}

std::string InvalidIdLine() {
  Envelope e;
  e.msg = "invalid_id";
  return WriteEnvelope(e) + "\r\n";
}

// Sends `line` from `from` every 200 ms until `to` receives it (true), or
// the deadline passes. Lines that reach `from` meanwhile are dropped.
bool ArrivesWithin(Client& from, Client& to, const std::string& line, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (!from.Send(line)) return false;
    if (to.ReadLine(200ms) == line + "\r\n") return true;
    while (from.ReadLine(1ms)) {
    }
  }
  return false;
}

}  // namespace

TEST(SignalCluster, RelayBothWaysInvalidIdAndJoinsAcrossNodes) {
  const std::string passwordFile = testing::TempDir() + "/signal-cluster-redis-password";
  std::ofstream(passwordFile) << "tidewater-pass\n";
  RedisProcess redis("tidewater-pass");
  ASSERT_TRUE(redis.running());
  auto one = Node(redis, {"--redis-password-file", passwordFile, "--node-name", "one"});
  auto two = Node(redis, {"--redis-password-file", passwordFile, "--node-name", "two"});
  ASSERT_GT(one->port(), 0);
  ASSERT_GT(two->port(), 0);
  EXPECT_EQ(one->WaitForMetric("corvane_signal_redis_up", 1), 1);
  EXPECT_EQ(two->WaitForMetric("corvane_signal_redis_up", 1), 1);

  Client a(one->port()), b(two->port());
  ASSERT_TRUE(a.Join("111111111", "secret-of-a"));
  ASSERT_TRUE(b.Join("222222222", "secret-of-b"));

  // Byte for byte across nodes: odd spacing, extra members, escapes.
  const std::string odd = OddMessage();
  ASSERT_TRUE(a.Send(odd));
  EXPECT_EQ(b.ReadLine(), odd + "\r\n");
  ASSERT_TRUE(b.Send(Message("222222222", "111111111", "answer")));
  EXPECT_EQ(a.ReadLine(), Message("222222222", "111111111", "answer") + "\r\n");

  // Registered nowhere.
  ASSERT_TRUE(a.Send(Message("111111111", "999999999")));
  EXPECT_EQ(a.ReadLine(), InvalidIdLine());
  // Lines that reach the node together go to Redis together: each still
  // gets its own answer, and the delivered ones keep their order.
  ASSERT_TRUE(a.Write(Message("111111111", "222222222", "first") + "\r\n" + Message("111111111", "999999998") +
                      "\r\n" + Message("111111111", "222222222", "second") + "\r\n" +
                      Message("111111111", "999999997") + "\r\n"));
  EXPECT_EQ(b.ReadLine(), Message("111111111", "222222222", "first") + "\r\n");
  EXPECT_EQ(b.ReadLine(), Message("111111111", "222222222", "second") + "\r\n");
  EXPECT_EQ(a.ReadLine(), InvalidIdLine());
  EXPECT_EQ(a.ReadLine(), InvalidIdLine());

  // A bound ID cannot be taken on another node; its owner takes it at once
  // and the stale holder on the first node is closed.
  Client squatter(two->port());
  ASSERT_TRUE(squatter.Send(Client::JoinLine("111111111", "guessed")));
  EXPECT_EQ(squatter.ReadLine(), Client::ServerLine("join_refused", "id_owned", "111111111"));
  Client owner(two->port());
  ASSERT_TRUE(owner.Join("111111111", "secret-of-a"));
  EXPECT_TRUE(a.WaitClosed());
  ASSERT_TRUE(b.Send(Message("222222222", "111111111")));
  EXPECT_EQ(owner.ReadLine(), Message("222222222", "111111111") + "\r\n");

  // An unbound ID held on one node: a join for it on the other waits until
  // the holder goes, as inside one node.
  auto holder = std::make_unique<Client>(one->port());
  ASSERT_TRUE(holder->Join("333333333"));
  Client waiter(two->port());
  ASSERT_TRUE(waiter.Send(Client::JoinLine("333333333")));
  EXPECT_EQ(waiter.ReadLine(1500ms), std::nullopt);
  EXPECT_EQ(two->WaitForMetric("corvane_signal_joins_waiting", 1), 1);
  holder.reset();
  EXPECT_EQ(waiter.ReadLine(), Client::JoinedLine());

  EXPECT_GE(one->Metric("corvane_signal_cluster_lines_sent_total"), 1);
  EXPECT_GE(two->Metric("corvane_signal_cluster_lines_received_total"), 1);
  EXPECT_EQ(one->Metrics().find("tidewater"), std::string::npos);
  std::remove(passwordFile.c_str());
  EXPECT_EQ(one->Terminate(), 0);
  EXPECT_EQ(two->Terminate(), 0);
}

// The per-address limits on registrations and on "invalid_id" answers are
// the service's, not each node's: spreading over nodes gains nothing.
TEST(SignalCluster, PerAddressLimitsHoldAcrossNodes) {
  RedisProcess redis;
  const std::vector<std::string> limits = {"--address-join-burst", "3", "--address-join-rate", "0.01",
                                           "--address-invalid-id-burst", "2", "--address-invalid-id-rate", "0.01"};
  auto one = Node(redis, limits), two = Node(redis, limits);
  ASSERT_EQ(one->WaitForMetric("corvane_signal_redis_up", 1), 1);
  ASSERT_EQ(two->WaitForMetric("corvane_signal_redis_up", 1), 1);
  Client a(one->port()), b(two->port()), c(one->port()), d(two->port());
  ASSERT_TRUE(a.Join("111111111"));
  ASSERT_TRUE(b.Join("222222222"));
  ASSERT_TRUE(c.Join("333333333"));
  ASSERT_TRUE(d.Send(Client::JoinLine("444444444")));
  EXPECT_EQ(d.ReadLine(), Client::ServerLine("join_refused", "rate_limited", "444444444"));

  // Two answers for the address, one on each node; the third goes unanswered
  // (a line to the sender itself shows that nothing came before it).
  ASSERT_TRUE(a.Send(Message("111111111", "999999991")));
  EXPECT_EQ(a.ReadLine(), InvalidIdLine());
  ASSERT_TRUE(b.Send(Message("222222222", "999999992")));
  EXPECT_EQ(b.ReadLine(), InvalidIdLine());
  ASSERT_TRUE(c.Send(Message("333333333", "999999993")));
  ASSERT_TRUE(c.Send(Message("333333333", "333333333", "self")));
  EXPECT_EQ(c.ReadLine(), Message("333333333", "333333333", "self") + "\r\n");
  EXPECT_EQ(one->WaitForMetric("corvane_signal_invalid_id_unanswered_total{limit=\"address\"}", 1), 1);
}

TEST(SignalCluster, AKilledNodesIdsAreFreeAgain) {
  RedisProcess redis;
  // A node's heartbeat lives as long as its idle timeout: short on the one
  // that dies.
  auto one = Node(redis), two = Node(redis), three = Node(redis, {"--idle-timeout", "3"});
  for (auto* n : {one.get(), two.get(), three.get()}) ASSERT_EQ(n->WaitForMetric("corvane_signal_redis_up", 1), 1);

  Client doomed(three->port()), partner(two->port());
  ASSERT_TRUE(doomed.Join("444444444"));
  ASSERT_TRUE(partner.Join("555555555"));
  ASSERT_TRUE(partner.Send(Message("555555555", "444444444")));
  EXPECT_EQ(doomed.ReadLine(), Message("555555555", "444444444") + "\r\n");

  three->Kill();
  const auto killed = Clock::now();
  // Still held by the dead node until its heartbeat expires; then the ID is
  // free and the waiting join on another node gets it.
  Client heir(one->port());
  ASSERT_TRUE(heir.Send(Client::JoinLine("444444444")));
  EXPECT_EQ(heir.ReadLine(15s), Client::JoinedLine());
  EXPECT_LT(Clock::now() - killed, 3s + 5s);
  ASSERT_TRUE(partner.Send(Message("555555555", "444444444", "again")));
  EXPECT_EQ(heir.ReadLine(), Message("555555555", "444444444", "again") + "\r\n");

}

TEST(SignalCluster, RedisOutageKeepsLocalRelayAndHealsWithinTenSeconds) {
  RedisProcess redis;
  auto one = Node(redis), two = Node(redis);
  ASSERT_EQ(one->WaitForMetric("corvane_signal_redis_up", 1), 1);
  ASSERT_EQ(two->WaitForMetric("corvane_signal_redis_up", 1), 1);
  Client a(one->port()), b(one->port()), c(two->port());
  ASSERT_TRUE(a.Join("111111111", "secret-of-a"));
  ASSERT_TRUE(b.Join("222222222"));
  ASSERT_TRUE(c.Join("333333333"));
  ASSERT_TRUE(a.Send(Message("111111111", "333333333")));
  ASSERT_EQ(c.ReadLine(), Message("111111111", "333333333") + "\r\n");

  redis.Stop();
  EXPECT_EQ(one->WaitForMetric("corvane_signal_redis_up", 0), 0);
  // Local relay goes on; the other node's copies are unknown here now.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(a.Send(Message("111111111", "222222222", "local" + std::to_string(i))));
    EXPECT_EQ(b.ReadLine(), Message("111111111", "222222222", "local" + std::to_string(i)) + "\r\n");
  }
  ASSERT_TRUE(a.Send(Message("111111111", "333333333")));
  EXPECT_EQ(a.ReadLine(), InvalidIdLine());

  // Redis comes back empty; the nodes publish their registrations again.
  ASSERT_TRUE(redis.Start());
  const auto back = Clock::now();
  EXPECT_TRUE(ArrivesWithin(a, c, Message("111111111", "333333333", "healed"), 10s));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(10s - (Clock::now() - back));
  EXPECT_TRUE(ArrivesWithin(c, a, Message("333333333", "111111111", "healed"), left));
  // A live copy of this node holds an unbound ID that Redis has lost (as
  // between Redis coming back and the node publishing its registrations
  // again): a join for it waits instead of displacing the copy.
  EXPECT_EQ(redis.Ask("DEL cvs:i:222222222"), ":1");
  Client intruder(one->port());
  ASSERT_TRUE(intruder.Send(Client::JoinLine("222222222")));
  EXPECT_EQ(intruder.ReadLine(1500ms), std::nullopt);
  ASSERT_TRUE(a.Send(Message("111111111", "222222222", "after")));
  EXPECT_EQ(b.ReadLine(), Message("111111111", "222222222", "after") + "\r\n");
  // The binding came back with the registration: a squatter on the other
  // node is refused.
  Client squatter(two->port());
  ASSERT_TRUE(squatter.Send(Client::JoinLine("111111111", "guessed")));
  EXPECT_EQ(squatter.ReadLine(), Client::ServerLine("join_refused", "id_owned", "111111111"));
  EXPECT_EQ(one->WaitForMetric("corvane_signal_redis_up", 1), 1);
}

TEST(SignalCluster, OrderKeptForAThousandMessagesBetweenTwoNodes) {
  RedisProcess redis;
  // The per-connection message rate would drop a burst of 1,000.
  auto one = Node(redis, {"--message-rate", "0"}), two = Node(redis, {"--message-rate", "0"});
  ASSERT_EQ(one->WaitForMetric("corvane_signal_redis_up", 1), 1);
  ASSERT_EQ(two->WaitForMetric("corvane_signal_redis_up", 1), 1);
  Client a(one->port()), b(two->port());
  ASSERT_TRUE(a.Join("111111111"));
  ASSERT_TRUE(b.Join("222222222"));
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += Message("111111111", "222222222", "n" + std::to_string(i)) + "\r\n";
  ASSERT_TRUE(a.Write(burst));
  for (int i = 0; i < 1000; ++i) {
    const auto line = b.ReadLine();
    ASSERT_EQ(line, Message("111111111", "222222222", "n" + std::to_string(i)) + "\r\n") << "at " << i;
  }
}
