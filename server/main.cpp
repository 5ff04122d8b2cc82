// corvane-signal: the signaling server. Everything but start-up and the
// signal wait lives in the corvane_signal_server library.

#include <signal.h>

#include <cstdio>
#include <iostream>

#include "Options.h"
#include "Server.h"

int main(int argc, char** argv) {
  using namespace corvane::server;
  const ParseResult parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::cerr << "corvane-signal: " << parsed.error << "\n(see corvane-signal --help)\n";
    return 2;
  }
  if (parsed.options->help) {
    std::cout << UsageText();
    return 0;
  }
  if (parsed.options->checkConfig) {
    const ConfigReport report = CheckConfig(*parsed.options);
    for (const std::string& line : report.lines) std::cout << line << "\n";
    return report.ok ? 0 : 1;
  }
  for (const std::string& note : parsed.options->notes) std::cerr << "corvane-signal: " << note << "\n";
  RaiseDescriptorLimit();

  // SIGTERM and SIGINT are taken by sigwait below; every thread started
  // after this point inherits the mask, so none of them is interrupted.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a peer that vanished must not kill the server
  // A file size limit reached fails the write (and the join it was for)
  // instead of killing the server.
  signal(SIGXFSZ, SIG_IGN);

  Server server(*parsed.options);
  std::string error;
  if (!server.Start(error)) {
    std::cerr << "corvane-signal: " << error << "\n";
    return 1;
  }
  std::printf("listening %s\n", server.listenAddress().c_str());
  if (!server.metricsAddress().empty()) std::printf("metrics %s\n", server.metricsAddress().c_str());
  if (!server.clusterNode().empty()) std::printf("node %s\n", server.clusterNode().c_str());
  std::fflush(stdout);

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0) {
  }
  server.Stop();
  return 0;
}
