#include "Server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ClusterProtocol.h"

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

// A numeric address for HOST, resolved once at start: hiredis would resolve
// a name on every connect, inside an event loop.
bool ResolveHost(const std::string& host, std::string& numeric, std::string& error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    error = "cannot resolve the Redis host " + host + ": " + gai_strerror(rc);
    return false;
  }
  char buf[INET6_ADDRSTRLEN] = {};
  const void* addr = found->ai_family == AF_INET6
                         ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                         : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
  inet_ntop(found->ai_family, addr, buf, sizeof buf);
  freeaddrinfo(found);
  numeric = buf;
  return true;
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

std::size_t ConnectionCap(unsigned long descriptors, unsigned loops, std::size_t requested) {
  // Per loop: epoll, eventfd, two Redis links and one round of accepts
  // (64) in which the shed connections are freed only at the round's end.
  // For the process: standard streams, listening sockets, the state log,
  // the metrics endpoint's clients (64) and its poll set, and a margin.
  const unsigned long reserve = 160 + 72ul * loops;
  const std::size_t room = descriptors > reserve * 2 ? descriptors - reserve : descriptors / 2;
  return requested && requested < room ? requested : room;
}

Server::Server(Options options) : options_(std::move(options)), bindings_(options_.bindings) {}

Server::~Server() {
  Stop();
  if (listenFd_ >= 0) close(listenFd_);
}

bool Server::Start(std::string& error) {
  ssl_ = CreateServerTlsContext(options_.certFile, options_.keyFile, error);
  if (!ssl_) return false;
  bindings_.onSettled = [this] {
    std::lock_guard lock(settleMutex_);
    if (!loopsRunning_) return;
    for (auto& loop : loops_) loop->PostBindingsSettled();
  };
  // A node of several keeps its bindings in Redis.
  if (options_.redis.empty() && !bindings_.Open(options_.stateDir, error)) return false;
  if (!options_.redis.empty()) {
    const auto hostPort = ParseHostPort(options_.redis);
    cluster_ = std::make_unique<ClusterShared>();
    if (!hostPort || !ResolveHost(hostPort->first, cluster_->redis.host, error)) return false;
    cluster_->redis.port = hostPort->second;
    cluster_->redis.user = options_.redisUser;
    cluster_->redis.password = options_.redisPassword;
    cluster_->redis.label = options_.redis;
    cluster_->nodeName = options_.nodeName;
    if (cluster_->nodeName.empty()) {
      char host[256] = {};
      gethostname(host, sizeof host - 1);
      cluster_->nodeName = host;
    }
    cluster_->tag = cluster::NewNodeTag();
    // A dead node's IDs are free no later than its silent connections
    // would have been closed.
    cluster_->heartbeatTtl = std::chrono::seconds(options_.idleTimeoutSeconds);
    cluster_->joins = options_.address.joins;
    cluster_->invalidIdAnswers = options_.address.invalidIdAnswers;
    shared_.cluster = cluster_.get();
  }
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
  shared_.newInits = options_.newInits;
  shared_.invalidIdAnswers = options_.invalidIdAnswers;
  shared_.maxQueuedBytes = options_.queueBytes;
  shared_.maxTotalQueuedBytes = options_.totalQueueBytes;
  shared_.stallTimeout = std::chrono::seconds(options_.stallTimeoutSeconds);
  shared_.turn = TurnConfig{options_.turnUrl, options_.turnSecret, options_.turnTtlSeconds};
  shared_.listenFd = listenFd_;
  shared_.idleTimeout = std::chrono::seconds(options_.idleTimeoutSeconds);
  shared_.waitLimit = shared_.idleTimeout + shared_.registrationTimeout;

  unsigned count = options_.threads > 0 ? static_cast<unsigned>(options_.threads)
                                        : std::max(1u, std::thread::hardware_concurrency());
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  shared_.maxConnections = ConnectionCap(static_cast<unsigned long>(files.rlim_cur), count, options_.maxConnections);
  metrics_.maxConnections.store(static_cast<std::int64_t>(shared_.maxConnections), std::memory_order_relaxed);
  if (cluster_) cluster_->loops = count;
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
        std::make_unique<MetricsEndpoint>(metrics_, MetricsSources{registry_, bindings_, *addresses_, cluster_.get()});
    if (!metricsEndpoint_->Start(metricsFd)) {
      error = "cannot start the metrics endpoint";
      return false;
    }
  }
  {
    std::lock_guard lock(settleMutex_);
    loopsRunning_ = true;
  }
  for (auto& loop : loops_) threads_.emplace_back([l = loop.get()] { l->Run(); });
  return true;
}

std::string Server::clusterNode() const { return cluster_ ? cluster_->nodeName + " " + cluster_->tag : ""; }

void Server::Stop() {
  {
    std::lock_guard lock(settleMutex_);
    loopsRunning_ = false;
  }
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
