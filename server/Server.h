#pragma once

// The whole server: listening socket, TLS context, registry, event loops and
// metrics endpoint. main() parses options, starts a Server, waits for
// SIGTERM or SIGINT and stops it.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AddressLimits.h"
#include "Bindings.h"
#include "EventLoop.h"
#include "Metrics.h"
#include "Options.h"
#include "Registry.h"
#include "TlsContext.h"

namespace corvane::server {

// Threads: Start and Stop on the owner's thread. The loops and the metrics
// endpoint run on threads of their own and share only what LoopShared says.
class Server {
 public:
  explicit Server(Options options);
  ~Server();

  // Binds, loads the certificate and starts the threads; false with `error`.
  bool Start(std::string& error);
  // Closes every connection and joins every thread.
  void Stop();

  // The addresses actually bound (a port 0 resolved).
  const std::string& listenAddress() const { return listenAddress_; }
  const std::string& metricsAddress() const { return metricsAddress_; }
  // With --redis: "NAME TAG", this node in Redis; empty otherwise.
  std::string clusterNode() const;

 private:
  Options options_;
  SslCtxPtr ssl_;
  LocalRegistry registry_;
  LocalBindingStore bindings_;
  // Whether the loops may be told of settled bindings (the store's writer
  // thread asks); guarded by settleMutex_.
  std::mutex settleMutex_;
  bool loopsRunning_ = false;
  std::unique_ptr<AddressLimits> addresses_;
  Metrics metrics_;
  std::unique_ptr<ClusterShared> cluster_;
  LoopShared shared_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::vector<std::thread> threads_;
  std::unique_ptr<MetricsEndpoint> metricsEndpoint_;
  int listenFd_ = -1;
  std::string listenAddress_, metricsAddress_;
};

// Raises the soft limit on open descriptors to the hard limit; returns the
// limit now in force.
unsigned long RaiseDescriptorLimit();

// The global connection cap for a descriptor limit of `descriptors` and
// `loops` event loops: `requested` if given (not 0) and no higher than the
// descriptors allow. Room is kept for what is not a client connection (the
// listening sockets, each loop's epoll, wake-up and Redis descriptors, the
// metrics clients, the state log) and for a round of accepts beyond the cap,
// so that a connection the server cannot take is still accepted and closed
// at once instead of waiting in the backlog until its handshake times out.
std::size_t ConnectionCap(unsigned long descriptors, unsigned loops, std::size_t requested);

}  // namespace corvane::server
