#pragma once

// What the signaling benchmarks share: a network namespace of their own,
// the processes they start and stop by PID, what /proc says about them, a
// metrics scrape and a strict command line.

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Latency percentiles of a run of `sent` envelopes whose arrivals are in
// `v` (sorted here); what did not arrive counts as later than anything that
// did (infinite). Zeros for an empty run.
struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
};
inline Percentiles Of(std::vector<double>& v, long long sent) {
  if (static_cast<long long>(v.size()) < sent) v.resize(static_cast<size_t>(sent), INFINITY);
  Percentiles p;
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  p.p50 = v[(v.size() - 1) / 2];
  p.p99 = v[static_cast<size_t>(0.99 * static_cast<double>(v.size() - 1))];
  p.max = v.back();
  return p;
}

inline long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
    in.ignore(1 << 16, '\n');
  }
  return -1;
}

// User plus system CPU seconds used by the process so far.
inline double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The machine is shared: the figures say what else was running.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Moves this process (and so everything it starts) into a network namespace
// of its own with only loopback up: the load never touches the machine's own
// network. As root a plain network namespace; otherwise one inside a user
// namespace, where the kernel allows that.
inline bool IsolateNetwork(std::string& why) {
  if (unshare(CLONE_NEWNET) != 0) {
    const int first = errno;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      why = std::string("cannot make a network namespace: ") + std::strerror(first) + " (run as root)";
      return false;
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
  }
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, true) &&
                  ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (!up) why = std::string("cannot bring loopback up: ") + std::strerror(errno);
  if (s >= 0) close(s);
  return up;
}

// The program `name` in this program's folder.
inline std::string BesideThisProgram(const std::string& name) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return name;
  const std::string dir = self;
  return dir.substr(0, dir.rfind('/')) + "/" + name;
}

// Starts `args`; its standard output goes to *stdoutFd (a pipe) or, when
// quiet, nowhere.
inline pid_t Spawn(std::vector<std::string> args, int* stdoutFd, bool quiet) {
  int out[2] = {-1, -1};
  if (stdoutFd && pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (stdoutFd) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
    } else if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (stdoutFd) {
    close(out[1]);
    *stdoutFd = out[0];
  }
  return pid;
}

// SIGTERM, up to 30 s, then SIGKILL; the exit status (-1 if killed).
inline int StopPid(pid_t pid) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A corvane-signal started on 127.0.0.1:0, with the ports it printed.
struct ServerNode {
  pid_t pid = -1;
  int port = 0;
  int metricsPort = 0;
};

inline bool StartNode(const std::string& server, const std::string& pki, std::vector<std::string> extra,
                      ServerNode& node) {
  std::vector<std::string> args = {server, "--listen", "127.0.0.1:0", "--cert", pki + "/server.pem",
                                   "--key", pki + "/server.key"};
  args.insert(args.end(), extra.begin(), extra.end());
  int out = -1;
  node.pid = Spawn(args, &out, false);
  if (node.pid <= 0) return false;
  const bool wantMetrics = std::find(extra.begin(), extra.end(), "--metrics") != extra.end();
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline && (node.port == 0 || (wantMetrics && node.metricsPort == 0))) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char ch;
    if (read(out, &ch, 1) != 1) break;
    if (ch != '\n') {
      line += ch;
      continue;
    }
    if (line.rfind("listening 127.0.0.1:", 0) == 0) node.port = std::atoi(line.c_str() + 20);
    if (line.rfind("metrics 127.0.0.1:", 0) == 0) node.metricsPort = std::atoi(line.c_str() + 18);
    line.clear();
  }
  close(out);
  return node.port > 0;
}

// One sample of a node's metrics (-1 if it is not there).
inline long Metric(int port, const std::string& name) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    [[maybe_unused]] auto n = send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[8192];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 2000) > 0) {
      const ssize_t got = recv(fd, buf, sizeof buf, 0);
      if (got <= 0) break;
      text.append(buf, static_cast<size_t>(got));
    }
  }
  close(fd);
  const auto at = text.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + name.size() + 2);
}

inline double TotalCpu(const std::vector<ServerNode>& nodes) {
  double sum = 0;
  for (const auto& n : nodes) sum += CpuSeconds(n.pid);
  return sum;
}

// A strict command line: every option has a value; numbers are positive.
struct OptionSpec {
  const char* name;
  long* whole;
  double* real;
  std::string* text;
};
enum class OptionsResult { kRun, kHelp, kBad };

template <std::size_t N>
OptionsResult ParseOptions(int argc, char** argv, const OptionSpec (&specs)[N], const char* program,
                           const char* usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--help" || k == "-h") {
      std::fputs(usage, stdout);
      return OptionsResult::kHelp;
    }
    const OptionSpec* spec = nullptr;
    for (const auto& s : specs)
      if (k == s.name) spec = &s;
    if (!spec) {
      std::fprintf(stderr, "%s: unknown option %s (see --help)\n", program, k.c_str());
      return OptionsResult::kBad;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", program, k.c_str());
      return OptionsResult::kBad;
    }
    const std::string v = argv[++i];
    char* end = nullptr;
    errno = 0;
    bool ok = true;
    if (spec->whole) {
      const long n = std::strtol(v.c_str(), &end, 10);
      ok = !v.empty() && *end == '\0' && errno == 0 && n > 0;
      if (ok) *spec->whole = n;
    } else if (spec->real) {
      const double d = std::strtod(v.c_str(), &end);
      ok = !v.empty() && *end == '\0' && errno == 0 && d > 0 && std::isfinite(d);
      if (ok) *spec->real = d;
    } else {
      *spec->text = v;
    }
    if (!ok) {
      std::fprintf(stderr, "%s: %s %s: not a positive number\n", program, k.c_str(), v.c_str());
      return OptionsResult::kBad;
    }
  }
  return OptionsResult::kRun;
}

}  // namespace bench
