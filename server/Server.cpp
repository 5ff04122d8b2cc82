#include "Server.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::server {

namespace {

int BindListening(const std::string& text, int backlog, std::string& bound, std::string& error) {
  const auto ep = ParseEndpoint(text);
  if (!ep) {
    error = "not an ADDR:PORT: " + text;
    return -1;
  }
  const int fd = socket(ep->addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&ep->addr), ep->len) != 0 || listen(fd, backlog) != 0) {
    error = "cannot listen on " + text + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  sockaddr_storage actual{};
  socklen_t len = sizeof actual;
  getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &len);
  bound = FormatEndpoint(reinterpret_cast<const sockaddr*>(&actual), len);
  return fd;
}

}  // namespace

unsigned long RaiseDescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  return static_cast<unsigned long>(rl.rlim_cur);
}

Server::Server(Options options) : options_(std::move(options)) {}

Server::~Server() {
  Stop();
  if (listenFd_ >= 0) close(listenFd_);
}

bool Server::Start(std::string& error) {
  ssl_ = CreateServerTlsContext(options_.certFile, options_.keyFile, error);
  if (!ssl_) return false;
  if (!options_.stateDir.empty() && !bindings_.Open(options_.stateDir, error)) return false;
  addresses_ = std::make_unique<AddressLimits>(options_.address);

  listenFd_ = BindListening(options_.listen, 4096, listenAddress_, error);
  if (listenFd_ < 0) return false;
  int metricsFd = -1;
  if (!options_.metrics.empty()) {
    metricsFd = BindListening(options_.metrics, 64, metricsAddress_, error);
    if (metricsFd < 0) return false;
    // Blocking accept is not wanted: the endpoint polls.
  }

  shared_.ssl = ssl_.get();
  shared_.registry = &registry_;
  shared_.bindings = &bindings_;
  shared_.addresses = addresses_.get();
  shared_.metrics = &metrics_;
  shared_.messages = options_.messages;
  shared_.invalidIdAnswers = options_.invalidIdAnswers;
  shared_.turn = TurnConfig{options_.turnUrl, options_.turnSecret, options_.turnTtlSeconds};
  shared_.listenFd = listenFd_;
  shared_.idleTimeout = std::chrono::seconds(options_.idleTimeoutSeconds);
  shared_.waitLimit = shared_.idleTimeout + shared_.registrationTimeout;

  unsigned count = options_.threads > 0 ? static_cast<unsigned>(options_.threads)
                                        : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<EventLoop>(i, shared_));
    if (!loops_.back()->Init(error)) {
      if (metricsFd >= 0) close(metricsFd);
      loops_.clear();
      return false;
    }
    shared_.loops.push_back(loops_.back().get());
  }
  if (metricsFd >= 0) {
    metricsEndpoint_ =
        std::make_unique<MetricsEndpoint>(metrics_, MetricsSources{registry_, bindings_, *addresses_});
    if (!metricsEndpoint_->Start(metricsFd)) {
      error = "cannot start the metrics endpoint";
      return false;
    }
  }
  for (auto& loop : loops_) threads_.emplace_back([l = loop.get()] { l->Run(); });
  return true;
}

void Server::Stop() {
  for (auto& loop : loops_) loop->Stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
  loops_.clear();
  shared_.loops.clear();
  if (metricsEndpoint_) metricsEndpoint_->Stop();
  metricsEndpoint_.reset();
  bindings_.Close();  // what the loops bound is on disk
}

}  // namespace corvane::server
