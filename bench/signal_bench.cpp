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

std::string Id(long i) { return std::to_string(100000000 + i); }

struct Conn {
  long index = 0;
  int fd = -1;
  SSL* ssl = nullptr;
  enum State { kConnecting, kHandshaking, kJoining, kJoined, kDead } state = kConnecting;
  std::string in, out;
  bool dirty = false;
  std::string toPartner;  // the prepared line to this connection's partner
};

class Bench {
 public:
  explicit Bench(const Config& c) : cfg_(c) {}
  int Run();

 private:
  bool StartServer();
  int StopServer();
  void Open(long i);
  void Step(int timeoutMs);
  void OnEvent(Conn& c);
  void ReadAll(Conn& c);
  void Flush(Conn& c);
  void OnLine(Conn& c, std::string_view line);
  void Queue(Conn& c, const std::string& bytes) {
    c.out += bytes;
    if (!c.dirty) {
      c.dirty = true;
      dirty_.push_back(c.index);
    }
  }

  Config cfg_;
  pid_t pid_ = -1;
  int port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  int ep_ = -1;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<long> dirty_;
  long handshaking_ = 0, joined_ = 0, dead_ = 0;
  bool relaying_ = false;
  long long received_ = 0;
  std::vector<double> latenciesMs_;  // paced phase: sender to addressee
  std::string stateDir_;
  // Keep-alives go round the connections a few at a time, each one every
  // 10 s, as copies that started at different times send them.
  Clock::time_point keepAliveFrom_ = Clock::now();
  double keepAliveDue_ = 0;
  size_t keepAliveNext_ = 0;
};

bool Bench::StartServer() {
  std::vector<std::string> extra = {"--state-dir", stateDir_, "--address-connections", "0",
                                    "--address-handshakes", "0", "--address-join-rate", "0", "--message-rate", "0"};
  if (cfg_.threads > 0) extra.insert(extra.end(), {"--threads", std::to_string(cfg_.threads)});
  ServerNode node;
  const bool started = StartNode(cfg_.server, cfg_.pki, extra, node);
  pid_ = node.pid;
  port_ = node.port;
  return started;
}

int Bench::StopServer() { return StopPid(pid_); }

void Bench::Open(long i) {
  auto c = std::make_unique<Conn>();
  c->index = i;
  c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(c->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  c->ssl = SSL_new(ctx_);
  SSL_set_fd(c->ssl, c->fd);
  SSL_set_connect_state(c->ssl);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
  ev.data.u64 = static_cast<uint64_t>(i);
  epoll_ctl(ep_, EPOLL_CTL_ADD, c->fd, &ev);
  ++handshaking_;
  conns_[static_cast<size_t>(i)] = std::move(c);
}

void Bench::OnEvent(Conn& c) {
  if (c.state == Conn::kDead) return;
  if (c.state == Conn::kConnecting) c.state = Conn::kHandshaking;
  if (c.state == Conn::kHandshaking) {
    ERR_clear_error();
    const int r = SSL_do_handshake(c.ssl);
    if (r != 1) {
      const int e = SSL_get_error(c.ssl, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
      c.state = Conn::kDead;
      ++dead_;
      --handshaking_;
      return;
    }
    --handshaking_;
    c.state = Conn::kJoining;
    Envelope e;
    e.msg = "join";
    e.from = e.payload = Id(c.index);
    e.password = "bench-registration-secret-" + Id(c.index);
    Queue(c, WriteEnvelope(e) + "\r\n");
  }
  ReadAll(c);
  Flush(c);
}

void Bench::ReadAll(Conn& c) {
  char buf[16384];
  for (;;) {
    ERR_clear_error();
    const int n = SSL_read(c.ssl, buf, sizeof buf);
    if (n <= 0) {
      const int e = SSL_get_error(c.ssl, n);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE && c.state != Conn::kDead) {
        if (c.state == Conn::kJoined) --joined_;
        c.state = Conn::kDead;
        ++dead_;
      }
      return;
    }
    c.in.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t lf; (lf = c.in.find('\n', start)) != std::string::npos; start = lf + 1)
      OnLine(c, std::string_view(c.in).substr(start, lf - start));
    c.in.erase(0, start);
    if (c.in.empty()) std::string().swap(c.in);
  }
}

void Bench::OnLine(Conn& c, std::string_view line) {
  if (c.state == Conn::kJoining) {
    if (line.find("\"joined\"") != std::string_view::npos) {
      c.state = Conn::kJoined;
      ++joined_;
    }
    return;
  }
  if (line.find("\"message\"") == std::string_view::npos) return;
  // Paced envelopes carry their send time in "type".
  if (const auto at = line.find("\"type\":\"t"); at != std::string_view::npos) {
    const long long sent = std::atoll(std::string(line.substr(at + 9, 20)).c_str());
    const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    latenciesMs_.push_back(static_cast<double>(now - sent) / 1e6);
    return;
  }
  ++received_;
  if (relaying_) Queue(c, c.toPartner);  // bounce it back: keeps the window full
}

void Bench::Flush(Conn& c) {
  c.dirty = false;
  while (!c.out.empty() && c.state != Conn::kDead) {
    ERR_clear_error();
    const int n = SSL_write(c.ssl, c.out.data(), static_cast<int>(c.out.size()));
    if (n <= 0) return;  // want write: EPOLLOUT comes back
    c.out.erase(0, static_cast<size_t>(n));
  }
  if (c.out.empty()) std::string().swap(c.out);
}

void Bench::Step(int timeoutMs) {
  // Keep-alives, as copies send them, so that the server's idle timeout
  // does not close connections registered early in a long run. Spread out,
  // so that no step of the benchmark stalls on 20,000 writes at once.
  const auto now = Clock::now();
  keepAliveDue_ += Seconds(now - keepAliveFrom_) / 10.0 * double(conns_.size());
  keepAliveFrom_ = now;
  for (; keepAliveDue_ >= 1; keepAliveDue_ -= 1) {
    Conn* c = conns_[keepAliveNext_].get();
    keepAliveNext_ = (keepAliveNext_ + 1) % conns_.size();
    if (c && c->state == Conn::kJoined) Queue(*c, "p\r\n");
  }
  epoll_event events[512];
  const int n = epoll_wait(ep_, events, 512, timeoutMs);
  for (int i = 0; i < n; ++i) OnEvent(*conns_[events[i].data.u64]);
  std::vector<long> work;
  work.swap(dirty_);
  for (const long i : work) Flush(*conns_[static_cast<size_t>(i)]);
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
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // The chain is not verified here: that is the client's cost, not the
  // server's, and the integration test checks the chain and host name.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_mode(ctx_, SSL_MODE_RELEASE_BUFFERS);
  ep_ = epoll_create1(EPOLL_CLOEXEC);
  conns_.resize(static_cast<size_t>(cfg_.connections));

  usleep(300000);
  const long rssBefore = RssKiB(pid_);
  std::printf("server pid %d on 127.0.0.1:%d, VmRSS before: %ld KiB\n", pid_, port_, rssBefore);

  // Registration: a bounded number of handshakes in flight, as a crowd of
  // copies reconnecting would look.
  const auto t0 = Clock::now();
  const double cpu0 = CpuSeconds(pid_), ownCpu0 = CpuSeconds(getpid());
  long next = 0;
  while ((joined_ + dead_ < cfg_.connections) && Clock::now() - t0 < 90s) {
    while (next < cfg_.connections && handshaking_ < 256) Open(next++);
    Step(10);
  }
  const double regSeconds = Seconds(Clock::now() - t0);
  std::printf("registered %ld of %ld connections in %.1f s (%.0f per second), %ld failed or closed\n",
              joined_, cfg_.connections, regSeconds, joined_ / regSeconds, dead_);
  std::printf("CPU per registration: server %.2f ms, benchmark client %.2f ms\n",
              1000 * (CpuSeconds(pid_) - cpu0) / double(joined_ ? joined_ : 1),
              1000 * (CpuSeconds(getpid()) - ownCpu0) / double(joined_ ? joined_ : 1));
  const auto settle = Clock::now() + 2500ms;
  while (Clock::now() < settle) Step(50);
  const long rssAfter = RssKiB(pid_);
  std::printf("server VmRSS with %ld idle registered connections: %ld KiB, %.2f KiB per connection\n",
              joined_, rssAfter, joined_ ? double(rssAfter - rssBefore) / double(joined_) : 0.0);

  // Relay: pair (2k, 2k+1) bounces `window` envelopes each way.
  for (long k = 0; k < cfg_.pairs; ++k) {
    Conn& a = *conns_[static_cast<size_t>(2 * k)];
    Conn& b = *conns_[static_cast<size_t>(2 * k + 1)];
    Envelope e;
    e.msg = "message";
    e.type = "candidate";
    e.payload = corvane::signaling::WriteCandidatePayload(
        0, "0", "candidate:1 1 UDP 2122260223 192.0.2.10 54321 typ host generation 0");
    e.username = "bench";
    e.version = "40";
    e.from = Id(a.index), e.to = Id(b.index);
    a.toPartner = WriteEnvelope(e) + "\r\n";
    e.from = Id(b.index), e.to = Id(a.index);
    b.toPartner = WriteEnvelope(e) + "\r\n";
  }
  relaying_ = true;
  for (long k = 0; k < cfg_.pairs; ++k) {
    for (long w = 0; w < cfg_.window; ++w) {
      Queue(*conns_[static_cast<size_t>(2 * k)], conns_[static_cast<size_t>(2 * k)]->toPartner);
      Queue(*conns_[static_cast<size_t>(2 * k + 1)], conns_[static_cast<size_t>(2 * k + 1)]->toPartner);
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
      Conn& from = *conns_[static_cast<size_t>(2 * k + sent % 2)];
      Conn& to = *conns_[static_cast<size_t>(2 * k + 1 - sent % 2)];
      Envelope e;
      e.msg = "message";
      e.from = Id(from.index);
      e.to = Id(to.index);
      e.type = "t" + std::to_string(
                         std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
      e.payload = corvane::signaling::WriteCandidatePayload(
          0, "0", "candidate:1 1 UDP 2122260223 192.0.2.10 54321 typ host generation 0");
      e.username = "bench";
      e.version = "40";
      Queue(from, WriteEnvelope(e) + "\r\n");
    }
    Step(1);
  }
  const auto late = Clock::now() + 1s;
  while (static_cast<long long>(latenciesMs_.size()) < sent && Clock::now() < late) Step(1);
  const double paceSeconds = Seconds(paceEnd - t3);
  std::sort(latenciesMs_.begin(), latenciesMs_.end());
  auto pct = [&](double p) {
    return latenciesMs_.empty() ? 0.0 : latenciesMs_[static_cast<size_t>(p * double(latenciesMs_.size() - 1))];
  };
  std::printf("paced %.0f envelopes per second for %.1f s: %zu of %lld arrived; latency p50 %.2f ms, p99 %.2f ms, "
              "max %.2f ms; server CPU %.0f%% of one core\n",
              cfg_.rate, paceSeconds, latenciesMs_.size(), sent, pct(0.5), pct(0.99), pct(1.0),
              100 * (CpuSeconds(pid_) - cpu3) / paceSeconds);

  const auto t2 = Clock::now();
  const int rc = StopServer();
  std::printf("SIGTERM with %ld connections open: exit status %d after %.1f s\n", joined_, rc,
              Seconds(Clock::now() - t2));
  for (auto& c : conns_) {
    if (!c) continue;
    SSL_free(c->ssl);
    close(c->fd);
  }
  SSL_CTX_free(ctx_);
  close(ep_);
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
