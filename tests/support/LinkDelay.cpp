// A poor network link for tests and benchmarks, where the kernel has no
// netem: every packet that an iptables NFQUEUE rule hands over is held for a
// fixed delay and then let through, or dropped with a given probability.
// The rate limit is the kernel's own (tc tbf on the same interface).
//
//   link-delay --queue 7 --delay-ms 40 --loss-percent 2 [--seed 1]
//
// Prints "ready" once it holds the queue; runs until SIGTERM or SIGINT.
// Packets keep their order: the delay is the same for all of them.

// glibc's socket headers before the kernel's, which then defer to them.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
  uint32_t Id;
  Clock::time_point Due;
  bool Drop;
};

struct State {
  std::deque<Held> held;
  std::chrono::microseconds delay{40000};
  double loss = 0;
  std::mt19937 random{1};
  std::uniform_real_distribution<double> uniform{0.0, 1.0};
};

volatile sig_atomic_t stopping = 0;
void Stop(int) { stopping = 1; }

int OnPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* arg) {
  auto& s = *static_cast<State*>(arg);
  const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
  if (header == nullptr) return 0;
  s.held.push_back({ntohl(header->packet_id), Clock::now() + s.delay, s.uniform(s.random) < s.loss});
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: link-delay --queue N --delay-ms MS [--loss-percent P] [--seed S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  State s;
  int queue = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--queue") {
      queue = std::atoi(value);
    } else if (option == "--delay-ms") {
      s.delay = std::chrono::microseconds(static_cast<long long>(std::atof(value) * 1000));
    } else if (option == "--loss-percent") {
      s.loss = std::atof(value) / 100.0;
    } else if (option == "--seed") {
      s.random.seed(static_cast<unsigned>(std::atoi(value)));
    } else {
      return Usage();
    }
  }
  if (queue < 0 || (argc % 2) != 1) return Usage();

  nfq_handle* handle = nfq_open();
  if (handle == nullptr) {
    std::perror("nfq_open");
    return 1;
  }
  nfq_q_handle* q = nfq_create_queue(handle, static_cast<uint16_t>(queue), &OnPacket, &s);
  if (q == nullptr) {
    std::perror("nfq_create_queue");
    return 1;
  }
  // Only the packet ids are needed; a full queue lets packets through
  // rather than stalling the link.
  nfq_set_mode(q, NFQNL_COPY_META, 0);
  nfq_set_queue_maxlen(q, 20000);
  nfq_set_queue_flags(q, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN);
  const int fd = nfq_fd(handle);
  int buffer = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);

  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);
  std::printf("ready\n");
  std::fflush(stdout);

  char packet[4096] __attribute__((aligned));
  while (!stopping) {
    const auto now = Clock::now();
    while (!s.held.empty() && s.held.front().Due <= now) {
      const Held h = s.held.front();
      s.held.pop_front();
      nfq_set_verdict(q, h.Id, h.Drop ? NF_DROP : NF_ACCEPT, 0, nullptr);
    }
    int timeout = 100;
    if (!s.held.empty()) {
      const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(s.held.front().Due - now);
      timeout = static_cast<int>((wait.count() + 999) / 1000);
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout) > 0) {
      const ssize_t n = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
      if (n > 0) nfq_handle_packet(handle, packet, static_cast<int>(n));
    }
  }
  // Whatever is still held goes through: the rule is removed before this.
  for (const Held& h : s.held) nfq_set_verdict(q, h.Id, NF_ACCEPT, 0, nullptr);
  nfq_destroy_queue(q);
  nfq_close(handle);
  return 0;
}
