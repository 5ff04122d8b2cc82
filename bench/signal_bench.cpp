// Load benchmark of corvane-signal, on 127.0.0.1 only, in a network
// namespace of its own that has nothing but loopback.
//
// Starts the server itself (so it knows its PID), opens N TLS connections and
// registers each under its own ID with a registration secret of its own,
// reports the server's resident memory per idle registered connection, then
// lets P pairs of connections bounce "message" envelopes between them for a
// fixed time and reports the relayed envelopes per second. Then it sends
// envelopes at a fixed rate R across the pairs and reports how long they take
// from the sender to the addressee (p50, p99). Finally stops the server with
// SIGTERM and reports its exit status.
//
// The server runs with its per-address and per-connection limits off (all
// connections come from 127.0.0.1 and relay far above a copy's rate) and
// keeps its ID bindings in a temporary state folder, as a deployment does.
//
//   signal-bench [--connections N] [--pairs P] [--window W] [--duration S]
//                [--rate R] [--rate-duration S]
//                [--server PATH] [--pki DIR] [--threads T]

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "TlsCrowd.h"
#include "signaling/protocol/Envelope.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using corvane::signaling::Envelope;
using corvane::signaling::WriteEnvelope;
using namespace bench;

struct Config {
  long connections = 20000;
  long pairs = 1000;
  long window = 4;
  double duration = 10;
  double rate = 10000;
  double rateDuration = 10;
  std::string server;
  std::string pki = CORVANE_PKI_DIR;
  long threads = 0;  // 0: the server's default
};

class Bench {
 public:
  explicit Bench(const Config& c) : cfg_(c) {}
  int Run();

 private:
  using Conn = TlsCrowd::Conn;
  bool StartServer();
  int StopServer();
  void Step(int timeoutMs) { crowd_->Step(timeoutMs); }
  void OnLine(Conn& c, std::string_view line);
  void Queue(Conn& c, const std::string& bytes) { crowd_->Queue(c, bytes); }
  Conn& At(long i) { return *crowd_->At(static_cast<size_t>(i)); }

  Config cfg_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::unique_ptr<TlsCrowd> crowd_;
  long dead_ = 0;
  bool relaying_ = false;
  long long received_ = 0;
  std::vector<double> latenciesMs_;  // paced phase: sender to addressee
  std::string stateDir_;
};

bool Bench::StartServer() {
  std::vector<std::string> extra = {"--state-dir", stateDir_, "--address-connections", "0",
                                    "--address-handshakes", "0", "--address-join-rate", "0", "--message-rate", "0",
                                    "--network-connections", "0", "--network-join-rate", "0",
                                    "--init-rate", "0", "--address-init-rate", "0"};
  if (cfg_.threads > 0) extra.insert(extra.end(), {"--threads", std::to_string(cfg_.threads)});
  ServerNode node;
  const bool started = StartNode(cfg_.server, cfg_.pki, extra, node);
  pid_ = node.pid;
  port_ = node.port;
  return started;
}

int Bench::StopServer() { return StopPid(pid_); }

void Bench::OnLine(Conn& c, std::string_view line) {
  if (line.find("\"message\"") == std::string_view::npos) return;
  if (const long long sent = SentStamp(line); sent >= 0) {
    latenciesMs_.push_back(static_cast<double>(NowNs() - sent) / 1e6);
    return;
  }
  ++received_;
  if (relaying_) Queue(c, c.toPartner);  // bounce it back: keeps the window full
}

int Bench::Run() {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  // The server's limit is the same hard limit; leave room for its own
  // descriptors (listening socket, epoll, eventfds, standard streams).
  const long room = static_cast<long>(rl.rlim_cur) - 64;
  if (cfg_.connections > room) {
    std::printf("descriptor limit %lu: %ld connections instead of %ld\n",
                static_cast<unsigned long>(rl.rlim_cur), room, cfg_.connections);
    cfg_.connections = room;
  }
  cfg_.connections &= ~1L;
  if (cfg_.pairs * 2 > cfg_.connections) cfg_.pairs = cfg_.connections / 2;

  char stateTemplate[] = "/tmp/signal-bench-state-XXXXXX";
  if (!mkdtemp(stateTemplate)) {
    std::fprintf(stderr, "signal-bench: cannot make a state folder\n");
    return 1;
  }
  stateDir_ = stateTemplate;
  if (!StartServer()) {
    std::fprintf(stderr, "signal-bench: cannot start %s\n", cfg_.server.c_str());
    return 1;
  }
  crowd_ = std::make_unique<TlsCrowd>(static_cast<size_t>(cfg_.connections));
  crowd_->onLine = [this](Conn& c, std::string_view line) { OnLine(c, line); };
  crowd_->onFailed = [this](Conn&) { ++dead_; };

  usleep(300000);
  const long rssBefore = RssKiB(pid_);
  std::printf("server pid %d on 127.0.0.1:%d, VmRSS before: %ld KiB\n", pid_, port_, rssBefore);

  // Registration: a bounded number of handshakes in flight, as a crowd of
  // copies reconnecting would look.
  const auto t0 = Clock::now();
  const double cpu0 = CpuSeconds(pid_), ownCpu0 = CpuSeconds(getpid());
  long next = 0;
  while ((crowd_->joined() + dead_ < cfg_.connections) && Clock::now() - t0 < 90s) {
    while (next < cfg_.connections && crowd_->handshaking() < 256) {
      crowd_->Open(static_cast<size_t>(next), next, port_);
      ++next;
    }
    Step(10);
  }
  const long joined = crowd_->joined();
  const double regSeconds = Seconds(Clock::now() - t0);
  std::printf("registered %ld of %ld connections in %.1f s (%.0f per second), %ld failed or closed\n",
              joined, cfg_.connections, regSeconds, joined / regSeconds, dead_);
  std::printf("CPU per registration: server %.2f ms, benchmark client %.2f ms\n",
              1000 * (CpuSeconds(pid_) - cpu0) / double(joined ? joined : 1),
              1000 * (CpuSeconds(getpid()) - ownCpu0) / double(joined ? joined : 1));
  const auto settle = Clock::now() + 2500ms;
  while (Clock::now() < settle) Step(50);
  const long rssAfter = RssKiB(pid_);
  std::printf("server VmRSS with %ld idle registered connections: %ld KiB, %.2f KiB per connection\n",
              joined, rssAfter, joined ? double(rssAfter - rssBefore) / double(joined) : 0.0);

  // Relay: pair (2k, 2k+1) bounces `window` envelopes each way.
  for (long k = 0; k < cfg_.pairs; ++k) {
    Conn& a = At(2 * k);
    Conn& b = At(2 * k + 1);
    a.toPartner = CandidateLine(Id(a.index), Id(b.index), "candidate");
    b.toPartner = CandidateLine(Id(b.index), Id(a.index), "candidate");
  }
  relaying_ = true;
  for (long k = 0; k < cfg_.pairs; ++k) {
    for (long w = 0; w < cfg_.window; ++w) {
      Queue(At(2 * k), At(2 * k).toPartner);
      Queue(At(2 * k + 1), At(2 * k + 1).toPartner);
    }
  }
  const auto warm = Clock::now() + 1s;
  while (Clock::now() < warm) Step(10);
  const long long startCount = received_;
  const auto t1 = Clock::now();
  const double cpu1 = CpuSeconds(pid_);
  const auto end =
      t1 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg_.duration));
  while (Clock::now() < end) Step(10);
  const double relSeconds = Seconds(Clock::now() - t1);
  const long long relayed = received_ - startCount;
  relaying_ = false;
  std::printf(
      "relayed %lld envelopes in %.1f s between %ld pairs (window %ld each way): %.0f envelopes per second\n",
      relayed, relSeconds, cfg_.pairs, cfg_.window, relayed / relSeconds);
  std::printf("server CPU while relaying: %.0f%% of one core; VmRSS after relaying: %ld KiB\n",
              100 * (CpuSeconds(pid_) - cpu1) / relSeconds, RssKiB(pid_));

  // Paced: R envelopes a second spread over the pairs, each stamped with its
  // send time; the bounced ones of the last phase drain first.
  const auto drain = Clock::now() + 1s;
  while (Clock::now() < drain) Step(10);
  const auto t3 = Clock::now();
  const double cpu3 = CpuSeconds(pid_);
  const auto paceEnd = t3 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg_.rateDuration));
  long long sent = 0;
  while (Clock::now() < paceEnd) {
    const long long due = static_cast<long long>(Seconds(Clock::now() - t3) * cfg_.rate);
    for (; sent < due; ++sent) {
      const long k = static_cast<long>(sent / 2 % cfg_.pairs);
      Conn& from = At(2 * k + sent % 2);
      Conn& to = At(2 * k + 1 - sent % 2);
      std::string stamp = "t";  // (not "t" + ...: GCC 12 warns wrongly about that at -O3)
      stamp += std::to_string(NowNs());
      Queue(from, CandidateLine(Id(from.index), Id(to.index), stamp));
    }
    Step(1);
  }
  const auto late = Clock::now() + 1s;
  while (static_cast<long long>(latenciesMs_.size()) < sent && Clock::now() < late) Step(1);
  const double paceSeconds = Seconds(paceEnd - t3);
  const size_t arrived = latenciesMs_.size();
  const Percentiles latency = Of(latenciesMs_, sent);
  std::printf("paced %.0f envelopes per second for %.1f s: %zu of %lld arrived; latency p50 %.2f ms, p99 %.2f ms, "
              "max %.2f ms; server CPU %.0f%% of one core\n",
              cfg_.rate, paceSeconds, arrived, sent, latency.p50, latency.p99, latency.max,
              100 * (CpuSeconds(pid_) - cpu3) / paceSeconds);

  const auto t2 = Clock::now();
  const int rc = StopServer();
  std::printf("SIGTERM with %ld connections open: exit status %d after %.1f s\n", crowd_->joined(), rc,
              Seconds(Clock::now() - t2));
  crowd_.reset();
  unlink((stateDir_ + "/bindings").c_str());
  rmdir(stateDir_.c_str());
  return rc == 0 && dead_ == 0 ? 0 : 1;
}

const char kUsage[] =
    "usage: signal-bench [--connections N] [--pairs P] [--window W] [--duration S]\n"
    "                    [--rate R] [--rate-duration S]\n"
    "                    [--server PATH] [--pki DIR] [--threads T]\n"
    "\n"
    "Load benchmark of corvane-signal. Starts the server on 127.0.0.1 in a\n"
    "network namespace of its own (nothing but loopback; needs root or user\n"
    "namespaces), registers N idle TLS connections (default 20000) and reports\n"
    "the server's memory per connection, then lets P pairs (default 1000) with\n"
    "W envelopes in flight each (default 4) relay for S seconds (default 10)\n"
    "and reports envelopes per second, then sends R envelopes a second\n"
    "(default 10000) across the pairs for S seconds (default 10) and reports\n"
    "how long they take to the addressee.\n"
    "  --server PATH   the corvane-signal to run (default: beside this program)\n"
    "  --pki DIR       folder with server.pem and server.key\n"
    "  --threads T     passed on to the server\n";

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  cfg.server = BesideThisProgram("corvane-signal");
  const OptionSpec specs[] = {
      {"--connections", &cfg.connections, nullptr, nullptr}, {"--pairs", &cfg.pairs, nullptr, nullptr},
      {"--window", &cfg.window, nullptr, nullptr},           {"--duration", nullptr, &cfg.duration, nullptr},
      {"--rate", nullptr, &cfg.rate, nullptr},               {"--rate-duration", nullptr, &cfg.rateDuration, nullptr},
      {"--server", nullptr, nullptr, &cfg.server},           {"--pki", nullptr, nullptr, &cfg.pki},
      {"--threads", &cfg.threads, nullptr, nullptr},
  };
  switch (ParseOptions(argc, argv, specs, "signal-bench", kUsage)) {
    case OptionsResult::kHelp:
      return 0;
    case OptionsResult::kBad:
      return 2;
    case OptionsResult::kRun:
      break;
  }
  std::string why;
  if (!IsolateNetwork(why)) {
    std::fprintf(stderr, "signal-bench: %s\n", why.c_str());
    return 1;
  }
  std::printf("network namespace of its own: loopback only\n");
  signal(SIGPIPE, SIG_IGN);
  return Bench(cfg).Run();
}
