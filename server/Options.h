#pragma once

// Command line of corvane-signal.

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "AddressLimits.h"
#include "Bindings.h"
#include "TokenBucket.h"

namespace corvane::server {

struct Options {
  std::string listen = "0.0.0.0:8996";
  std::string certFile, keyFile;
  std::string turnUrl;
  // The shared secret of the TURN server, read from --turn-secret-file or
  // taken from --turn-secret. Never printed.
  std::string turnSecret;
  std::int64_t turnTtlSeconds = 86400;
  int idleTimeoutSeconds = 45;
  std::string metrics;  // empty: no metrics endpoint
  int threads = 0;      // 0: one event loop per core
  // Where the ID bindings are kept across restarts; empty: in memory only.
  std::string stateDir;
  // New bindings per origin a day, expiry, compaction.
  BindingPolicy bindings;
  // Per connection: "message" lines, "init" lines to IDs that never spoke
  // to it, and "invalid_id" answers.
  RateLimit messages{50, 500};
  RateLimit newInits{0.2, 10};
  RateLimit invalidIdAnswers{1, 10};
  // Per source address (IPv6: per /64) and network (/24, /48).
  AddressLimitConfig address;
  // Open connections in all; 0: what the descriptor limit leaves room for.
  std::size_t maxConnections = 0;
  // Output waiting for one connection, and for all together.
  std::size_t queueBytes = 64u << 10;
  std::size_t totalQueueBytes = 64u << 20;
  // A connection that takes none of its waiting output this long is closed.
  int stallTimeoutSeconds = 10;
  // A node of a service of several: Redis as HOST:PORT (empty: a single
  // server), its password (from --redis-password-file; never printed) and
  // this node's name (default: the host name).
  std::string redis;
  std::string redisUser;  // empty: Redis's default user
  std::string redisPassword;
  // A Redis without a password, allowed only on this machine.
  bool redisInsecureLoopback = false;
  std::string nodeName;
  bool help = false;
  // --check-config: report what the settings lack, then exit.
  bool checkConfig = false;
  // The settings file read before the command line (--config), if any.
  std::string configFile;
  // Said on start-up and by --check-config: settings that were given but
  // are not used (a TURN secret without a TURN server).
  std::vector<std::string> notes;
};

struct ParseResult {
  std::optional<Options> options;  // nullopt on error
  std::string error;
};

// Arguments without the program name. Reads --turn-secret-file, and the
// settings file of --config first: the command line wins over the file.
ParseResult ParseOptions(const std::vector<std::string>& args);

// Where --check-config looks without --config, and what the package
// installs.
inline constexpr const char* kDefaultConfigFile = "/etc/corvane/corvane-signal.conf";

// The settings file as options: one "name = value" a line, the names those
// of the command line without "--"; blank lines and lines starting with "#"
// are skipped. False (with `error`) for a line that is not of that form.
bool ReadConfigFile(const std::string& path, std::vector<std::string>& args, std::string& error);

// What --check-config prints: one line per finding, and whether the server
// would start with these settings (certificate and key readable and of one
// pair, TURN complete or off).
struct ConfigReport {
  std::vector<std::string> lines;
  bool ok = true;
};
ConfigReport CheckConfig(const Options& o);

std::string UsageText();

// A socket address written as HOST:PORT (IPv6 as [HOST]:PORT).
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
};
std::optional<Endpoint> ParseEndpoint(const std::string& text);
// HOST:PORT where HOST may be a name; IPv6 as [HOST]:PORT. Host and port.
std::optional<std::pair<std::string, int>> ParseHostPort(const std::string& text);
std::string FormatEndpoint(const sockaddr* addr, socklen_t len);

}  // namespace corvane::server
