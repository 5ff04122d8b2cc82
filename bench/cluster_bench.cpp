// Load benchmark of corvane-signal nodes that share one Redis, on loopback
// only, in a network namespace of its own that has nothing but loopback.
//
// Starts a redis-server and N nodes itself (so it knows their PIDs), then K
// client processes (one process may open at most its descriptor limit of
// connections), each with source addresses of its own in 127.0.0.0/8. Every
// connection registers under its own ID with its own registration secret and
// sends keep-alives; connection i goes to node i mod N. Then it reports:
// - memory per registered connection on each node, and Redis's memory per ID;
// - the relay rate between nodes: pairs on two different nodes bounce
//   envelopes with a window each way;
// - p50/p99 from sender to addressee at a fixed rate, for pairs on two nodes
//   and for pairs inside one node. One client process sends them (the
//   others keep their connections alive): the copies are on other machines
//   in a real service, and every process woken for its share of the rate
//   takes a turn on the same cores that the nodes and Redis need.
// Stops everything it started by PID.
//
//   signal-cluster-bench [--nodes N] [--connections C] [--clients K] [--pairs P]
//                        [--window W] [--duration S] [--rate R] [--rate-duration S]
//                        [--pacers N] [--server PATH] [--redis-server PATH] [--pki DIR]

#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "TlsCrowd.h"
#include "Server.h"
#include "signaling/protocol/Envelope.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using corvane::signaling::Envelope;
using corvane::signaling::WriteEnvelope;
using namespace bench;

struct Config {
  long nodes = 6;
  long connections = 100000;
  long clients = 6;
  long pairs = 600;  // per client process
  long window = 4;
  long pacers = 1;  // client processes that send at the fixed rate
  double duration = 10;
  double rate = 10000;
  double rateDuration = 10;
  std::string server;
  std::string redisServer = "/usr/bin/redis-server";
  std::string pki = CORVANE_PKI_DIR;
};

// ---------------------------------------------------------------------------
// A client process: its share of the connections, driven by one epoll set,
// and commands from the parent on a pipe (one per line), answered on another.

class ClientProcess {
 public:
  ClientProcess(const Config& cfg, long index, long first, long last, std::vector<int> ports, int control,
                int answer)
      : cfg_(cfg), index_(index), first_(first), last_(last), ports_(std::move(ports)), control_(control),
        answer_(answer), crowd_(static_cast<size_t>(last - first)) {}
  int Run();

 private:
  using Conn = TlsCrowd::Conn;
  Conn& At(long i) { return *crowd_.At(static_cast<size_t>(i - first_)); }
  void Open(long i) {
    // Source addresses of this process: 127.<10+index>.0.x.
    const auto source = (127u << 24) | (static_cast<uint32_t>(10 + index_) << 16) | static_cast<uint32_t>(1 + i % 250);
    crowd_.Open(static_cast<size_t>(i - first_), i, ports_[static_cast<size_t>(i % cfg_.nodes)], source);
  }
  void Died(Conn& c);
  void OnLine(Conn& c, std::string_view line);
  void OnControl();
  void OnCommand(const std::string& line);
  void Reply(const std::string& text) {
    [[maybe_unused]] auto n = write(answer_, text.data(), text.size());
  }
  // Pair m of a phase: on two nodes (cross) or on one (local).
  std::pair<long, long> Pair(long m, bool cross) const {
    return cross ? std::make_pair(first_ + 2 * m, first_ + 2 * m + 1)
                 : std::make_pair(first_ + m, first_ + m + cfg_.nodes);
  }
  long PairCount(bool cross, long wanted) const {
    const long n = last_ - first_;
    return std::min(wanted, cross ? n / 2 : n - cfg_.nodes);
  }

  const Config& cfg_;
  const long index_, first_, last_;
  const std::vector<int> ports_;
  const int control_, answer_;
  TlsCrowd crowd_;
  std::string controlIn_;
  long next_ = 0, dead_ = 0, retried_ = 0;
  std::vector<long> retry_;  // connections to open again
  enum class Phase { kIdle, kRegistering, kBouncing, kPacing, kDraining } phase_ = Phase::kIdle;
  Clock::time_point phaseStart_, phaseEnd_, countFrom_;
  long long received_ = 0, counted_ = 0, sent_ = 0;
  bool crossPace_ = true;
  double paceRate_ = 0;
  long pacePairs_ = 0;
  long long paceFromNs_ = 0;  // NowNs at the start of the paced phase
  std::vector<double> latenciesMs_;
};

// A copy whose connection fails comes again: while registering, so does
// the benchmark's (its deadline may pass on a loaded machine).
void ClientProcess::Died(Conn& c) {
  if (phase_ == Phase::kRegistering) {
    retry_.push_back(c.index);
    ++retried_;
  } else {
    ++dead_;
  }
}

void ClientProcess::OnLine(Conn& c, std::string_view line) {
  if (line.find("\"message\"") == std::string_view::npos) return;
  if (const long long sent = SentStamp(line); sent >= 0) {
    // Late envelopes of an earlier phase are not this phase's.
    if (sent >= paceFromNs_) latenciesMs_.push_back(static_cast<double>(NowNs() - sent) / 1e6);
    return;
  }
  ++received_;
  if (phase_ == Phase::kBouncing) crowd_.Queue(c, c.toPartner);  // keeps the window full
}

void ClientProcess::OnControl() {
  char buf[256];
  const ssize_t got = read(control_, buf, sizeof buf);
  if (got <= 0) {
    OnCommand("quit");
    return;
  }
  controlIn_.append(buf, static_cast<size_t>(got));
  for (size_t lf; (lf = controlIn_.find('\n')) != std::string::npos;) {
    const std::string cmd = controlIn_.substr(0, lf);
    controlIn_.erase(0, lf + 1);
    OnCommand(cmd);
  }
}

void ClientProcess::OnCommand(const std::string& line) {
  char what[32] = {};
  double a = 0, b = 0;
  long pairs = 0;
  std::sscanf(line.c_str(), "%31s %lf %lf %ld", what, &a, &b, &pairs);
  const std::string cmd = what;
  const auto seconds = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  if (cmd == "register") {
    phase_ = Phase::kRegistering;
    phaseStart_ = Clock::now();
  } else if (cmd == "bounce") {
    for (long m = 0; m < PairCount(true, cfg_.pairs); ++m) {
      auto [x, y] = Pair(m, true);
      At(x).toPartner = CandidateLine(Id(x), Id(y), "candidate");
      At(y).toPartner = CandidateLine(Id(y), Id(x), "candidate");
      for (long w = 0; w < cfg_.window; ++w) {
        crowd_.Queue(At(x), At(x).toPartner);
        crowd_.Queue(At(y), At(y).toPartner);
      }
    }
    phase_ = Phase::kBouncing;
    countFrom_ = Clock::now() + 1s;  // warm-up first
    phaseEnd_ = countFrom_ + seconds(a);
    counted_ = -1;
  } else if (cmd == "cross" || cmd == "local") {
    crossPace_ = cmd == "cross";
    paceRate_ = a;
    pacePairs_ = pairs;
    latenciesMs_.clear();
    paceFromNs_ = NowNs();
    sent_ = 0;
    phase_ = Phase::kPacing;
    phaseStart_ = Clock::now();
    phaseEnd_ = phaseStart_ + seconds(b);
  } else if (cmd == "quit") {
    _exit(0);
  }
}

int ClientProcess::Run() {
  crowd_.onLine = [this](Conn& c, std::string_view line) { OnLine(c, line); };
  crowd_.onFailed = [this](Conn& c) { Died(c); };
  crowd_.Watch(control_, [this] { OnControl(); });
  next_ = first_;
  for (;;) {
    switch (phase_) {
      case Phase::kIdle:
        // Keep-alives go out at most 5 ms late: copies send theirs at random
        // times, not in bursts that the paced lines would queue behind.
        crowd_.Step(5);
        break;
      case Phase::kRegistering:
        while (crowd_.handshaking() < 64 && (!retry_.empty() || next_ < last_)) {
          if (!retry_.empty()) {
            Open(retry_.back());
            retry_.pop_back();
          } else {
            Open(next_++);
          }
        }
        crowd_.Step(5);
        if ((next_ == last_ && retry_.empty() && crowd_.joined() + dead_ >= last_ - first_) ||
            Clock::now() - phaseStart_ > 900s) {
          dead_ += static_cast<long>(retry_.size());
          Reply("registered " + std::to_string(crowd_.joined()) + " " + std::to_string(dead_) + " " +
                std::to_string(retried_) + "\n");
          phase_ = Phase::kIdle;
        }
        break;
      case Phase::kBouncing:
        crowd_.Step(5);
        if (counted_ < 0 && Clock::now() >= countFrom_) counted_ = received_;
        if (Clock::now() >= phaseEnd_) {
          Reply("bounced " + std::to_string(received_ - counted_) + "\n");
          phase_ = Phase::kDraining;
          phaseEnd_ = Clock::now() + 2s;  // what is in flight arrives before the next phase
        }
        break;
      case Phase::kPacing: {
        const long pairs = PairCount(crossPace_, pacePairs_);
        const double elapsed = std::chrono::duration<double>(Clock::now() - phaseStart_).count();
        const long long due = static_cast<long long>(elapsed * paceRate_);
        for (; sent_ < due && pairs > 0; ++sent_) {
          auto [x, y] = Pair(static_cast<long>(sent_ / 2 % pairs), crossPace_);
          if (sent_ % 2) std::swap(x, y);
          std::string stamp = "t";  // (not "t" + ...: GCC 12 warns wrongly about that at -O3)
          stamp += std::to_string(NowNs());
          crowd_.Queue(At(x), CandidateLine(Id(x), Id(y), stamp));
        }
        crowd_.Step(1);
        if (Clock::now() >= phaseEnd_) {
          const auto late = Clock::now() + 2s;
          while (static_cast<long long>(latenciesMs_.size()) < sent_ && Clock::now() < late) crowd_.Step(1);
          Reply("paced " + std::to_string(sent_) + " " + std::to_string(latenciesMs_.size()) + "\n");
          if (!latenciesMs_.empty())
            [[maybe_unused]] auto n = write(answer_, latenciesMs_.data(), latenciesMs_.size() * sizeof(double));
          phase_ = Phase::kIdle;
        }
        break;
      }
      case Phase::kDraining:
        crowd_.Step(5);
        if (Clock::now() >= phaseEnd_) phase_ = Phase::kIdle;
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// The parent: Redis, the nodes, the client processes and the figures.

struct Child {
  pid_t pid = -1;
  int control = -1, answer = -1;
  std::string in;
};

std::string ReadAnswerLine(Child& c, Clock::time_point deadline) {
  for (;;) {
    if (const auto lf = c.in.find('\n'); lf != std::string::npos) {
      std::string line = c.in.substr(0, lf);
      c.in.erase(0, lf + 1);
      return line;
    }
    pollfd p{c.answer, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return "";
    char buf[4096];
    const ssize_t n = read(c.answer, buf, sizeof buf);
    if (n <= 0) return "";
    c.in.append(buf, static_cast<size_t>(n));
  }
}

bool ReadExactly(Child& c, char* out, size_t size) {
  const size_t buffered = std::min(size, c.in.size());
  std::memcpy(out, c.in.data(), buffered);
  c.in.erase(0, buffered);
  for (size_t got = buffered; got < size;) {
    const ssize_t n = read(c.answer, out + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void Tell(std::vector<Child>& children, const std::string& command) {
  for (auto& c : children) [[maybe_unused]] auto n = write(c.control, command.data(), command.size());
}

long long RedisNumber(redisContext* redis, const char* command, const char* field) {
  auto* r = static_cast<redisReply*>(redisCommand(redis, command));
  long long v = -1;
  if (r && r->type == REDIS_REPLY_INTEGER) v = r->integer;
  if (r && r->type == REDIS_REPLY_STRING && field) {
    const char* at = std::strstr(r->str, field);
    if (at) v = std::atoll(at + std::strlen(field));
  }
  if (r) freeReplyObject(r);
  return v;
}

const char kUsage[] =
    "usage: signal-cluster-bench [--nodes N] [--connections C] [--clients K] [--pairs P]\n"
    "                            [--window W] [--duration S] [--rate R] [--rate-duration S]\n"
    "                            [--pacers N] [--server PATH] [--redis-server PATH] [--pki DIR]\n"
    "\n"
    "Load benchmark of corvane-signal nodes sharing one Redis. In a network\n"
    "namespace of its own (nothing but loopback; needs root or user namespaces)\n"
    "it starts redis-server and N nodes (default 6), and K client processes\n"
    "(default 6) that register C TLS connections (default 100000) with\n"
    "keep-alives, connection i on node i mod N. It reports memory per registered\n"
    "connection per node and Redis's memory per ID, then the relay rate between\n"
    "nodes (P pairs per client process, default 600, W envelopes in flight each\n"
    "way, default 4, for S seconds, default 10), then p50/p99 at R envelopes a\n"
    "second (default 10000) for S seconds (default 10), between nodes and inside\n"
    "one node, sent by N client processes (default 1) over the same number of\n"
    "pairs as the relay rate.\n";

int RunParent(Config cfg) {
  corvane::server::RaiseDescriptorLimit();
  const int redisPort = 6379;  // the namespace is ours: the port is free
  const pid_t redisPid = Spawn({cfg.redisServer, "--bind", "127.0.0.1", "--port", std::to_string(redisPort),
                                "--save", "", "--appendonly", "no", "--daemonize", "no", "--loglevel", "warning"},
                               nullptr, true);
  redisContext* redis = nullptr;
  for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    redis = redisConnect("127.0.0.1", redisPort);
    if (redis && !redis->err) break;
    if (redis) redisFree(redis);
    redis = nullptr;
  }
  if (!redis) {
    std::fprintf(stderr, "signal-cluster-bench: redis-server did not come up\n");
    StopPid(redisPid);
    return 1;
  }

  std::vector<ServerNode> nodes;
  for (long n = 0; n < cfg.nodes; ++n) {
    ServerNode node;
    if (!StartNode(cfg.server, cfg.pki,
                   // Redis on loopback in the bench's own namespace: no password.
                   {"--redis", "127.0.0.1:" + std::to_string(redisPort), "--redis-insecure-loopback", "--node-name",
                    "bench-" + std::to_string(n),
                    "--threads", "1", "--address-connections", "0", "--address-handshakes", "0",
                    "--address-join-rate", "0", "--address-invalid-id-rate", "0", "--message-rate", "0",
                    "--network-connections", "0", "--network-join-rate", "0", "--init-rate", "0",
                    "--address-init-rate", "0", "--metrics", "127.0.0.1:0"},
                   node)) {
      std::fprintf(stderr, "signal-cluster-bench: node %ld did not start\n", n);
      for (auto& started : nodes) StopPid(started.pid);
      StopPid(redisPid);
      return 1;
    }
    nodes.push_back(node);
  }
  // Until every node's heartbeat is in place, and while a new Redis holds
  // unbound IDs back (its first seconds), joins wait.
  for (const auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    bool all = true;
    for (auto& node : nodes)
      all = all && Metric(node.metricsPort, "corvane_signal_redis_up") == 1 &&
            Metric(node.metricsPort, "corvane_signal_redis_republishing") == 0;
    if (all) break;
  }
  // After the nodes connected: their connections' buffers are not the IDs'.
  const long long redisBefore = RedisNumber(redis, "INFO memory", "used_memory:");
  std::vector<long> rssBefore;
  for (auto& node : nodes) rssBefore.push_back(RssKiB(node.pid));
  std::vector<int> ports;
  for (auto& node : nodes) ports.push_back(node.port);
  std::printf("redis-server pid %d, %ld nodes (one event loop each), %ld client processes; load average %s\n",
              redisPid, cfg.nodes, cfg.clients, LoadAverage().c_str());

  // Client processes: each its share of the connections.
  std::vector<Child> children;
  for (long k = 0; k < cfg.clients; ++k) {
    int control[2], answer[2];
    if (pipe(control) != 0 || pipe(answer) != 0) return 1;
    std::fflush(stdout);  // or the child prints it again
    const long first = cfg.connections * k / cfg.clients, last = cfg.connections * (k + 1) / cfg.clients;
    const pid_t pid = fork();
    if (pid == 0) {
      close(control[1]);
      close(answer[0]);
      redisFree(redis);
      _exit(ClientProcess(cfg, k, first, last, ports, control[0], answer[1]).Run());
    }
    close(control[0]);
    close(answer[1]);
    children.push_back(Child{pid, control[1], answer[0], {}});
  }

  // The client processes' CPU: on a shared machine with few cores they may
  // be what limits the figures.
  const auto clientsCpu = [&children] {
    double sum = 0;
    for (const auto& c : children) sum += CpuSeconds(c.pid);
    return sum;
  };

  // Registration.
  const auto t0 = Clock::now();
  const double nodeCpu0 = TotalCpu(nodes), redisCpu0 = CpuSeconds(redisPid);
  Tell(children, "register\n");
  long joined = 0, dead = 0, retried = 0;
  for (auto& c : children) {
    long j = 0, d = 0, r = 0;
    std::sscanf(ReadAnswerLine(c, Clock::now() + 1000s).c_str(), "registered %ld %ld %ld", &j, &d, &r);
    joined += j;
    dead += d;
    retried += r;
  }
  const double regSeconds = Seconds(Clock::now() - t0);
  std::printf("registered %ld of %ld connections in %.1f s (%.0f per second), %ld failed; %ld connected again "
              "after a failed handshake or a missed deadline\n",
              joined, cfg.connections, regSeconds, joined / regSeconds, dead, retried);
  std::printf("CPU per registration: nodes %.2f ms, Redis %.3f ms\n",
              1000 * (TotalCpu(nodes) - nodeCpu0) / double(joined ? joined : 1),
              1000 * (CpuSeconds(redisPid) - redisCpu0) / double(joined ? joined : 1));
  std::this_thread::sleep_for(3s);
  long registeredTotal = 0;
  for (size_t n = 0; n < nodes.size(); ++n) {
    const long ids = Metric(nodes[n].metricsPort, "corvane_signal_registered_ids");
    const long rss = RssKiB(nodes[n].pid);
    registeredTotal += ids;
    std::printf("node %zu: %ld registered, VmRSS %ld KiB, %.2f KiB per registered connection\n", n, ids, rss,
                ids > 0 ? double(rss - rssBefore[n]) / double(ids) : 0.0);
  }
  const long long keys = RedisNumber(redis, "DBSIZE", nullptr);
  const long long redisAfter = RedisNumber(redis, "INFO memory", "used_memory:");
  std::printf("Redis: %lld keys, used_memory %lld bytes more than before: %.0f bytes per registered ID\n", keys,
              redisAfter - redisBefore,
              registeredTotal ? double(redisAfter - redisBefore) / double(registeredTotal) : 0.0);

  // What the keep-alives alone cost: the floor under the figures below.
  {
    const double cpu0 = TotalCpu(nodes), rcpu0 = CpuSeconds(redisPid), ccpu0 = clientsCpu();
    std::this_thread::sleep_for(5s);
    std::printf("keep-alives only, for 5 s: nodes %.0f%%, Redis %.0f%%, clients %.0f%% of one core\n",
                100 * (TotalCpu(nodes) - cpu0) / 5, 100 * (CpuSeconds(redisPid) - rcpu0) / 5,
                100 * (clientsCpu() - ccpu0) / 5);
  }

  // Relay between nodes at full speed.
  const double cpuRelay0 = TotalCpu(nodes), redisRelay0 = CpuSeconds(redisPid), clientsRelay0 = clientsCpu();
  Tell(children, "bounce " + std::to_string(cfg.duration) + "\n");
  long long bounced = 0;
  for (auto& c : children) {
    long long b = 0;
    std::sscanf(ReadAnswerLine(c, Clock::now() + 120s).c_str(), "bounced %lld", &b);
    bounced += b;
  }
  const double relaySeconds = cfg.duration + 1;  // the warm-up second is not counted but ran
  std::printf("relay between nodes: %lld envelopes in %.1f s over %ld pairs (window %ld each way): %.0f per second; "
              "nodes %.0f%%, Redis %.0f%%, clients %.0f%% of one core; load average %s\n",
              bounced, cfg.duration, cfg.pairs * cfg.clients, cfg.window, double(bounced) / cfg.duration,
              100 * (TotalCpu(nodes) - cpuRelay0) / relaySeconds, 100 * (CpuSeconds(redisPid) - redisRelay0) / relaySeconds,
              100 * (clientsCpu() - clientsRelay0) / relaySeconds, LoadAverage().c_str());
  std::this_thread::sleep_for(2500ms);

  // A fixed rate: between nodes, then inside one node.
  for (const char* mode : {"cross", "local"}) {
    const double cpu0 = TotalCpu(nodes), rcpu0 = CpuSeconds(redisPid), ccpu0 = clientsCpu();
    // Only the pacers send; the other client processes go on with their
    // keep-alives (and so wake the machine less often).
    // (By reference: a child's buffered answer bytes stay with it.)
    const auto pacers = std::span(children).first(static_cast<size_t>(std::min(cfg.pacers, cfg.clients)));
    const long pacerPairs = cfg.pairs * cfg.clients / long(pacers.size());
    const std::string command = std::string(mode) + " " + std::to_string(cfg.rate / double(pacers.size())) + " " +
                                std::to_string(cfg.rateDuration) + " " + std::to_string(pacerPairs) + "\n";
    for (auto& c : pacers) [[maybe_unused]] auto n = write(c.control, command.data(), command.size());
    std::vector<double> all;
    long long sent = 0;
    for (auto& c : pacers) {
      long long s = 0;
      size_t n = 0;
      std::sscanf(ReadAnswerLine(c, Clock::now() + 120s).c_str(), "paced %lld %zu", &s, &n);
      sent += s;
      std::vector<double> part(n);
      if (n && !ReadExactly(c, reinterpret_cast<char*>(part.data()), n * sizeof(double))) break;
      all.insert(all.end(), part.begin(), part.end());
    }
    const size_t arrived = all.size();
    const Percentiles p = Of(all, sent);
    std::printf("%s at %.0f per second for %.0f s: %zu of %lld arrived; p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
                "nodes %.0f%%, Redis %.0f%%, clients %.0f%% of one core; load average %s\n",
                std::string(mode) == "cross" ? "between nodes" : "inside one node", cfg.rate, cfg.rateDuration,
                arrived, sent, p.p50, p.p99, p.max, 100 * (TotalCpu(nodes) - cpu0) / cfg.rateDuration,
                100 * (CpuSeconds(redisPid) - rcpu0) / cfg.rateDuration,
                100 * (clientsCpu() - ccpu0) / cfg.rateDuration, LoadAverage().c_str());
  }
  // A link that dropped on the way (a lagging subscriber, an overdue
  // answer) would have its IDs published again: say so next to the figures.
  long connects = 0, failures = 0, lost = 0;
  for (auto& node : nodes) {
    connects += Metric(node.metricsPort, "corvane_signal_redis_connects_total");
    failures += Metric(node.metricsPort, "corvane_signal_redis_failures_total");
    lost += Metric(node.metricsPort, "corvane_signal_cluster_lines_lost_total");
  }
  std::printf("Redis links made by the nodes: %ld (two per node at the start); commands failed or unanswered: %ld; "
              "lines that found no addressee: %ld\n",
              connects, failures, lost);
  std::printf("load average at the end: %s\n", LoadAverage().c_str());

  Tell(children, "quit\n");
  for (auto& c : children) {
    waitpid(c.pid, nullptr, 0);
    close(c.control);
    close(c.answer);
  }
  int rc = 0;
  for (auto& node : nodes) rc |= StopPid(node.pid);
  redisFree(redis);
  StopPid(redisPid);
  return rc == 0 && dead == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  cfg.server = BesideThisProgram("corvane-signal");
  const OptionSpec specs[] = {
      {"--nodes", &cfg.nodes, nullptr, nullptr},       {"--connections", &cfg.connections, nullptr, nullptr},
      {"--clients", &cfg.clients, nullptr, nullptr},   {"--pairs", &cfg.pairs, nullptr, nullptr},
      {"--window", &cfg.window, nullptr, nullptr},     {"--pacers", &cfg.pacers, nullptr, nullptr},     {"--duration", nullptr, &cfg.duration, nullptr},
      {"--rate", nullptr, &cfg.rate, nullptr},         {"--rate-duration", nullptr, &cfg.rateDuration, nullptr},
      {"--server", nullptr, nullptr, &cfg.server},     {"--redis-server", nullptr, nullptr, &cfg.redisServer},
      {"--pki", nullptr, nullptr, &cfg.pki},
  };
  switch (ParseOptions(argc, argv, specs, "signal-cluster-bench", kUsage)) {
    case OptionsResult::kHelp:
      return 0;
    case OptionsResult::kBad:
      return 2;
    case OptionsResult::kRun:
      break;
  }
  if (cfg.nodes < 2) {
    std::fprintf(stderr, "signal-cluster-bench: --nodes must be at least 2\n");
    return 2;
  }
  std::string why;
  if (!IsolateNetwork(why)) {
    std::fprintf(stderr, "signal-cluster-bench: %s\n", why.c_str());
    return 1;
  }
  std::printf("network namespace of its own: loopback only\n");
  signal(SIGPIPE, SIG_IGN);
  return RunParent(cfg);
}
