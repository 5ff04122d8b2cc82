// Several corvane-signal nodes sharing one redis-server act as one service:
// the real binaries on 127.0.0.1, a Redis started here, copies spoken to over
// TLS. Every wait has a deadline.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RedisProcess.h"
#include "SignalServerHarness.h"

namespace {

using namespace signal_test;

constexpr const char* kNodeUser = "corvane-signal";
const std::string kNodePassword = "tidewater-pass";

// The nodes' ACL user exactly as PROTOCOL.md gives it, as redis-server
// arguments (empty if the line is not there: every node then fails).
std::vector<std::string> NodeUserFromProtocol() {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/server/PROTOCOL.md");
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("ACL SETUSER corvane-signal ");
    if (at == std::string::npos) continue;
    std::istringstream words(line.substr(at + 12));
    std::vector<std::string> args = {"--user"};
    for (std::string w; words >> w;) args.push_back(w == ">PASSWORD" ? ">" + kNodePassword : w);
    return args;
  }
  return {};
}

// A Redis set up as PROTOCOL.md says: the nodes have a user of their own;
// the default user keeps a password for the test's own questions.
class ServiceRedis : public RedisProcess {
 public:
  ServiceRedis() : RedisProcess("admin-of-the-test", NodeUserFromProtocol()) {}
};

std::string NodePasswordFile() {
  static const std::string path = [] {
    const std::string p = testing::TempDir() + "/signal-cluster-node-password";
    std::ofstream(p) << kNodePassword << "\n";
    return p;
  }();
  return path;
}

// A node of the service on `redis`, as the nodes' user unless `extra` says
// how it reaches Redis.
std::unique_ptr<ServerProcess> Node(const RedisProcess& redis, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--redis", redis.address()};
  const bool ownAccess = std::any_of(extra.begin(), extra.end(), [](const std::string& a) {
    return a == "--redis-password-file" || a == "--redis-insecure-loopback";
  });
  if (!ownAccess) args.insert(args.end(), {"--redis-user", kNodeUser, "--redis-password-file", NodePasswordFile()});
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<ServerProcess>(args);
}

// Up, and unbound IDs are granted (a new service holds them back for a few
// seconds, PROTOCOL.md).
bool Ready(const ServerProcess& node) {
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    if (node.Metric("corvane_signal_redis_up") == 1 && node.Metric("corvane_signal_redis_republishing") == 0)
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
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
  ASSERT_TRUE(Ready(*one));
  ASSERT_TRUE(Ready(*two));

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
  ServiceRedis redis;
  const std::vector<std::string> limits = {"--address-join-burst", "3", "--address-join-rate", "0.01",
                                           "--address-invalid-id-burst", "2", "--address-invalid-id-rate", "0.01"};
  auto one = Node(redis, limits), two = Node(redis, limits);
  ASSERT_TRUE(Ready(*one));
  ASSERT_TRUE(Ready(*two));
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
  ServiceRedis redis;
  // A node's heartbeat lives as long as its idle timeout: short on the one
  // that dies.
  auto one = Node(redis), two = Node(redis), three = Node(redis, {"--idle-timeout", "3"});
  for (auto* n : {one.get(), two.get(), three.get()}) ASSERT_TRUE(Ready(*n));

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
  ServiceRedis redis;
  auto one = Node(redis), two = Node(redis);
  ASSERT_TRUE(Ready(*one));
  ASSERT_TRUE(Ready(*two));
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
  ServiceRedis redis;
  // The per-connection message rate would drop a burst of 1,000.
  auto one = Node(redis, {"--message-rate", "0"}), two = Node(redis, {"--message-rate", "0"});
  ASSERT_TRUE(Ready(*one));
  ASSERT_TRUE(Ready(*two));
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

// Redis restarts without its data while a victim is online with a bound ID.
// Attackers on another node ask for that ID before Redis is back and then
// again and again, so that whichever node reaches Redis first, a claim is
// there. The victim must keep its ID, and its binding.
TEST(SignalCluster, ARedisThatLostItsDataNeverHandsAnOnlineIdToAnother) {
  ServiceRedis redis;
  auto one = Node(redis), two = Node(redis);
  ASSERT_TRUE(Ready(*one));
  ASSERT_TRUE(Ready(*two));
  int attackerJoined = 0, victimClosed = 0;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = "40000000" + std::to_string(round), partnerId = "50000000" + std::to_string(round);
    Client victim(one->port()), partner(two->port());
    ASSERT_TRUE(victim.Join(id, "victim-secret"));
    ASSERT_TRUE(partner.Join(partnerId));

    redis.Stop();
    ASSERT_EQ(one->WaitForMetric("corvane_signal_redis_up", 0), 0);
    ASSERT_EQ(two->WaitForMetric("corvane_signal_redis_up", 0), 0);
    std::vector<std::unique_ptr<Client>> attackers;
    auto attack = [&] {
      attackers.push_back(std::make_unique<Client>(two->port()));
      ASSERT_TRUE(attackers.back()->Send(Client::JoinLine(id, "attacker-secret")));
    };
    attack();
    // An outage of some seconds: the nodes' back-off reaches its top, and
    // they come back at moments of their own.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(redis.Start());
    const auto back = Clock::now();
    while (Clock::now() - back < 4s) {
      attack();
      std::this_thread::sleep_for(100ms);
    }
    bool stolen = false;
    for (auto& a : attackers) {
      const auto answer = a->ReadLine(20s);
      if (answer == Client::JoinedLine()) {
        stolen = true;
      } else {
        EXPECT_EQ(answer, Client::ServerLine("join_refused", "id_owned", id)) << "round " << round;
      }
    }
    attackerJoined += stolen;
    if (victim.WaitClosed(1ms)) {
      ++victimClosed;
      continue;
    }
    // The partner's lines reach the victim again, through Redis.
    EXPECT_TRUE(ArrivesWithin(partner, victim, Message(partnerId, id, "still-yours"), 10s)) << "round " << round;
  }
  EXPECT_EQ(attackerJoined, 0) << "rounds of " << kRounds << " where an attacker got the ID";
  EXPECT_EQ(victimClosed, 0) << "of " << kRounds << " rounds";
}

// Two copies join with the same right secret at the same moment on two
// nodes: whichever Redis saw last holds the ID, the other is closed, in
// whatever order the node hears the claim's answer and the other node's
// "R" line.
TEST(SignalCluster, TwoJoinsWithTheRightSecretOnTwoNodesLeaveOneHolder) {
  ServiceRedis redis;
  auto one = Node(redis), two = Node(redis);
  ASSERT_TRUE(Ready(*one));
  ASSERT_TRUE(Ready(*two));
  constexpr int kRounds = 30;
  int twoHolders = 0, noHolder = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = "60000000" + std::to_string(round);
    Client first(one->port()), second(two->port());
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(first.Send(Client::JoinLine(id, "right-secret")));
    ASSERT_TRUE(second.Send(Client::JoinLine(id, "right-secret")));
    bool open[2] = {first.ReadLine(10s) == Client::JoinedLine(), second.ReadLine(10s) == Client::JoinedLine()};
    // The loser is closed promptly; the winner stays.
    const auto deadline = Clock::now() + 3s;
    while (open[0] && open[1] && Clock::now() < deadline) {
      if (first.WaitClosed(20ms)) open[0] = false;
      if (second.WaitClosed(20ms)) open[1] = false;
    }
    const int holders = int(open[0]) + int(open[1]);
    if (holders == 2) ++twoHolders;
    if (holders == 0) ++noHolder;
  }
  EXPECT_EQ(twoHolders, 0) << "of " << kRounds << " rounds";
  EXPECT_EQ(noHolder, 0) << "of " << kRounds << " rounds";
}

// Whoever reaches a Redis without a password reads the lines nodes carry
// and takes bound IDs: a node uses one only when told it is on this
// machine. With the nodes' own user, they work and nothing more.
TEST(SignalCluster, NoRedisWithoutAPasswordUnlessAskedAndTheNodesUserCannotSnoop) {
  RedisProcess open;
  ServerProcess refused({"--redis", open.address()});
  EXPECT_EQ(refused.port(), 0);
  EXPECT_NE(refused.Terminate(), 0);
  auto insecure = Node(open, {"--redis-insecure-loopback"});
  ASSERT_TRUE(Ready(*insecure));
  Client a(insecure->port());
  EXPECT_TRUE(a.Join("111111111", "secret-of-a"));

  ServiceRedis redis;
  auto node = Node(redis);
  ASSERT_TRUE(Ready(*node));
  Client b(node->port());
  ASSERT_TRUE(b.Join("222222222", "secret-of-b"));
  const std::string asNode = std::string(kNodeUser) + " " + kNodePassword;
  EXPECT_EQ(redis.AskAs("", "PSUBSCRIBE cvs:c:*").substr(0, 7), "-NOAUTH");
  EXPECT_EQ(redis.AskAs("", "HSET cvs:i:222222222 h x").substr(0, 7), "-NOAUTH");
  for (const char* command : {"PSUBSCRIBE cvs:c:*", "KEYS *", "SCAN 0", "MONITOR", "FLUSHALL", "CONFIG GET *",
                              "EVAL \"return 1\" 0", "GET other", "SUBSCRIBE other"})
    EXPECT_EQ(redis.AskAs(asNode, command).substr(0, 7), "-NOPERM") << command;
  EXPECT_EQ(redis.Ask("HGET cvs:i:222222222 n").substr(0, 1), "$");  // held, as the node's user wrote it
}

// Attackers on node one pour lines as long as lines may be at a copy on
// node two that does not read, coming back as soon as they are closed for
// flooding (from many addresses, as it were: the per-address limits are
// off). Meanwhile a pair that has nothing to do with them talks across the
// same nodes, well within its rate: none of its lines may be lost.
TEST(SignalCluster, AFloodThroughOneNodeLeavesAnUnrelatedPairIntact) {
  ServiceRedis redis;
  const std::vector<std::string> manyAddresses = {"--address-join-rate", "0", "--address-connections", "0",
                                                  "--address-handshakes", "0"};
  auto one = Node(redis, manyAddresses), two = Node(redis, manyAddresses);
  ASSERT_TRUE(Ready(*one));
  ASSERT_TRUE(Ready(*two));
  Client victim(two->port()), p(one->port()), q(two->port());
  ASSERT_TRUE(victim.Join("900000000"));
  ASSERT_TRUE(p.Join("911111111"));
  ASSERT_TRUE(q.Join("922222222"));

  std::atomic<bool> stop{false};
  std::atomic<int> floodLines{0};
  std::vector<std::thread> attackers;
  for (int i = 0; i < 32; ++i) {
    attackers.emplace_back([&, port = one->port(), i] {
      for (int round = 0; !stop; ++round) {
        Client a(port);
        const std::string id = "93" + std::to_string(i) + "0" + std::to_string(round);
        if (!a.Join(id)) continue;
        std::string line = Message(id, "900000000", std::string(15000, 'x'));
        line += "\r\n";
        while (!stop && a.Write(line)) ++floodLines;
      }
    });
  }
  // What came, against what was sent: lines skipped over (lost), a line
  // nobody sent, or a stall with no line at all for a long while. A loaded
  // machine only slows the pair's turns; it never takes lines away.
  int received = 0, lost = 0, stalledAt = -1;
  std::string stray;
  std::thread reader([&] {
    auto expected = [](int n) { return Message("911111111", "922222222", "n" + std::to_string(n)) + "\r\n"; };
    for (int n = 0; n < 200;) {
      const auto line = q.ReadLine(30s);
      if (!line) {
        stalledAt = n;
        break;
      }
      int k = n;
      while (k < 200 && *line != expected(k)) ++k;
      if (k == 200) {
        if (stray.empty()) stray = *line;
        continue;
      }
      lost += k - n;
      ++received;
      n = k + 1;
    }
  });
  for (int n = 0; n < 200; ++n) {
    ASSERT_TRUE(p.Send(Message("911111111", "922222222", "n" + std::to_string(n))));
    std::this_thread::sleep_for(25ms);  // 40 lines a second, under the rate of 50
  }
  reader.join();
  stop = true;
  for (auto& t : attackers) t.join();
  EXPECT_GT(floodLines.load(), 1000);
  EXPECT_EQ(received, 200) << "lines of 200 arrived, in order; skipped " << lost << ", stalled at " << stalledAt
                          << ", stray line: " << stray << "\nnode one:\n"
                          << one->Metrics() << "\nnode two:\n"
                          << two->Metrics();
  EXPECT_EQ(one->Metric("corvane_signal_redis_up"), 1);
  EXPECT_EQ(two->Metric("corvane_signal_redis_up"), 1);
}
