// corvane-signal's bindings under attack, the real binary with a state
// folder: what was answered "joined" is on disk even when the process is
// killed at once, a disk without room refuses joins instead of granting IDs
// it cannot keep, and one network cannot bind IDs without end.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SignalServerHarness.h"

namespace {

using namespace signal_test;

struct StateDir {
  std::string path = testing::TempDir() + "/signal-state-" + std::to_string(getpid()) + "-" +
                     testing::UnitTest::GetInstance()->current_test_info()->name();
  ~StateDir() {
    for (const char* f : {"/bindings", "/bindings.damaged", "/bindings.new"}) std::remove((path + f).c_str());
    rmdir(path.c_str());
  }
};

std::string IdOf(int i) { return std::to_string(700000000 + i); }
std::string SecretOf(int i) { return "owner-secret-" + std::to_string(i); }

// A squatter with its own secret cannot have the ID; true when refused.
bool Refused(int port, const std::string& id) {
  Client squatter(port);
  return squatter.Send(Client::JoinLine(id, "squatter")) &&
         squatter.ReadLine() == Client::ServerLine("join_refused", "id_owned", id);
}

// The server started with the file size limit `limit` (0: none), as a disk
// that has that much room left.
std::unique_ptr<ServerProcess> StartWithRoom(std::vector<std::string> args, rlim_t limit) {
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  if (limit > 0) {
    rlimit tight = old;
    tight.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &tight);
  }
  auto server = std::make_unique<ServerProcess>(std::move(args));
  setrlimit(RLIMIT_FSIZE, &old);
  return server;
}

}  // namespace

// SIGKILL right after the last "joined": every binding answered is there
// after the restart, and nobody else can take any of them.
TEST(SignalState, KillRightAfterJoinedLosesNothing) {
  signal(SIGPIPE, SIG_IGN);
  StateDir dir;
  constexpr int kIds = 20;
  {
    ServerProcess server({"--state-dir", dir.path});
    ASSERT_GT(server.port(), 0);
    std::vector<std::unique_ptr<Client>> owners;
    for (int i = 0; i < kIds; ++i) owners.push_back(std::make_unique<Client>(server.port()));
    // All joins at once, so that they share the writer's batches.
    for (int i = 0; i < kIds; ++i) ASSERT_TRUE(owners[i]->Send(Client::JoinLine(IdOf(i), SecretOf(i))));
    for (int i = 0; i < kIds; ++i) ASSERT_EQ(owners[i]->ReadLine(), Client::JoinedLine()) << i;
    server.Kill();
  }
  ServerProcess server({"--state-dir", dir.path});
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(server.Metric("corvane_signal_bound_ids"), kIds);
  for (int i = 0; i < kIds; ++i) EXPECT_TRUE(Refused(server.port(), IdOf(i))) << i;
  Client owner(server.port());
  EXPECT_TRUE(owner.Join(IdOf(3), SecretOf(3)));
}

// A state folder without room: joins that would bind are refused
// "unavailable" and logged, none is answered "joined" without its record
// on disk, and after a restart none of the refused IDs is bound to anyone.
TEST(SignalState, AFullDiskRefusesJoinsItCannotKeep) {
  signal(SIGPIPE, SIG_IGN);
  StateDir dir;
  constexpr int kIds = 30;
  std::vector<int> joined, refused;
  {
    // Room for a few records (about 95 bytes each), not for all.
    auto server = StartWithRoom({"--state-dir", dir.path}, 500);
    ASSERT_GT(server->port(), 0);
    for (int i = 0; i < kIds; ++i) {
      Client c(server->port());
      ASSERT_TRUE(c.Send(Client::JoinLine(IdOf(i), SecretOf(i))));
      const auto answer = c.ReadLine();
      if (answer == Client::JoinedLine()) {
        joined.push_back(i);
      } else {
        EXPECT_EQ(answer, Client::ServerLine("join_refused", "unavailable", IdOf(i))) << i;
        refused.push_back(i);
      }
    }
    EXPECT_GE(joined.size(), 1u);
    EXPECT_GE(refused.size(), 20u);
    EXPECT_EQ(server->Metric("corvane_signal_joins_refused_total{reason=\"unavailable\"}"),
              static_cast<long long>(refused.size()));
    EXPECT_EQ(server->Metric("corvane_signal_bound_ids"), static_cast<long long>(joined.size()));
    // Joins without a secret bind nothing and still work; bound IDs too.
    Client legacy(server->port());
    EXPECT_TRUE(legacy.Join("799999999"));
    Client owner(server->port());
    EXPECT_TRUE(owner.Join(IdOf(joined.front()), SecretOf(joined.front())));
    server->Kill();
  }
  ServerProcess server({"--state-dir", dir.path});
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(server.Metric("corvane_signal_bound_ids"), static_cast<long long>(joined.size()));
  for (const int i : joined) EXPECT_TRUE(Refused(server.port(), IdOf(i))) << i;
  // A refused ID was never granted: its owner binds it now that there is room.
  Client owner(server.port());
  EXPECT_TRUE(owner.Join(IdOf(refused.front()), SecretOf(refused.front())));
  std::ifstream damaged(dir.path + "/bindings.damaged");
  EXPECT_FALSE(damaged.good());  // no half record was left behind
}

// One address binds only so many new IDs a day; its copies keep joining
// the IDs they have, and IDs without a secret.
TEST(SignalState, NewBindingsAreCappedPerNetwork) {
  signal(SIGPIPE, SIG_IGN);
  ServerProcess server({"--address-bindings", "3"});
  ASSERT_GT(server.port(), 0);
  for (int i = 0; i < 3; ++i) {
    Client c(server.port());
    EXPECT_TRUE(c.Join(IdOf(i), SecretOf(i)));
  }
  Client over(server.port());
  ASSERT_TRUE(over.Send(Client::JoinLine(IdOf(3), SecretOf(3))));
  EXPECT_EQ(over.ReadLine(), Client::ServerLine("join_refused", "rate_limited", IdOf(3)));
  EXPECT_EQ(server.Metric("corvane_signal_bound_ids"), 3);
  Client again(server.port());
  EXPECT_TRUE(again.Join(IdOf(1), SecretOf(1)));
  Client legacy(server.port());
  EXPECT_TRUE(legacy.Join(IdOf(9)));
  EXPECT_EQ(server.Metric("corvane_signal_bound_ids"), 3);
}
