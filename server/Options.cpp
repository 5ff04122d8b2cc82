#include "Options.h"

#include "SignalSession.h"
#include "signaling/protocol/Envelope.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace corvane::server {

namespace {

bool ParseInt(const std::string& text, std::int64_t min, std::int64_t max, std::int64_t& out) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || text.empty() || v < min || v > max) return false;
  out = v;
  return true;
}

bool ParseRate(const std::string& text, double& out) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || text.empty() || !(v >= 0) || v > 1e9) return false;
  out = v;
  return true;
}

// `what` names the file in messages ("TURN secret file").
std::optional<std::string> ReadSecretFile(const std::string& path, const std::string& what, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the " + what + " " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string secret = text.str();
  // An editor's trailing line end is not part of the secret.
  while (!secret.empty() &&
         (secret.back() == '\n' || secret.back() == '\r' || secret.back() == ' ' || secret.back() == '\t'))
    secret.pop_back();
  if (secret.empty()) {
    error = "the " + what + " " + path + " is empty";
    return std::nullopt;
  }
  return secret;
}

}  // namespace

std::string UsageText() {
  return R"(Usage: corvane-signal --cert FILE --key FILE [options]

The Corvane signaling server: registers each copy under its ID, relays
messages between copies and hands out TURN credentials, over TLS.

  --listen ADDR:PORT        where to accept TLS connections (default 0.0.0.0:8996;
                            port 0 picks a free port)
  --cert FILE               server certificate chain (PEM)
  --key FILE                private key of the certificate (PEM)
  --turn-url URL            TURN server handed to copies, e.g. turn:turn.your-domain:3478
                            (none: TURN is off and a TURN secret is not used)
  --turn-secret-file FILE   file holding the TURN server's static-auth-secret
  --turn-secret SECRET      the same secret on the command line; discouraged:
                            every local user can read it in the process list
  --turn-ttl SECONDS        lifetime of TURN credentials (default 86400)
  --idle-timeout SECONDS    close a registered connection silent this long (default 45)
  --metrics [ADDR:]PORT     serve Prometheus metrics over plain HTTP at GET /metrics
                            (a bare port listens on 127.0.0.1)
  --threads N               event loops (default: number of cores)
  --state-dir DIR           keep the IDs' registration bindings in DIR across
                            restarts (default: in memory only)
  --binding-expiry DAYS     forget a binding its owner has not used this long
                            (default 180; 0: never)

Several nodes as one service (every node given the same Redis):
  --redis HOST:PORT         the Redis that holds the registry and the bindings
                            and carries lines between nodes (not with --state-dir)
  --redis-password-file FILE  file holding the password of Redis's user (required)
  --redis-user NAME         Redis's ACL user for the nodes (default: the default user)
  --redis-insecure-loopback  allow a Redis without a password: insecure, loopback only
  --node-name NAME          this node's name in Redis (default: the host name)

Limits (0 switches a limit off; rates are per second and may have decimals):
  --max-connections N       open connections in all (default: the descriptor
                            limit less room to accept and refuse cleanly)
  --queue-bytes N           output waiting for one connection (default 65536)
  --total-queue-bytes N     output waiting for all connections (default 67108864)
  --stall-timeout SECONDS   close a connection that takes none of its waiting
                            output this long (default 10)
  --message-rate R          "message" lines one connection may send (default 50)
  --message-burst N         ... at once, above the rate (default 500)
  --init-rate R             "init" lines one connection may send to IDs that
                            never spoke to it (default 0.2)
  --init-burst N            ... at once (default 10)
  --invalid-id-rate R       "invalid_id" answers to one connection (default 1)
  --invalid-id-burst N      ... at once (default 10)
  --address-invalid-id-rate R   "invalid_id" answers to one source address (default 5)
  --address-invalid-id-burst N  ... at once (default 100)
  --address-init-rate R     "init" lines to new IDs from one source address (default 0.5)
  --address-init-burst N    ... at once (default 30)
  --address-join-rate R     registrations from one source address (default 2)
  --address-join-burst N    ... at once (default 60)
  --address-connections N   open connections from one source address (default 256)
  --address-handshakes N    TLS handshakes in progress from one address (default 64)
  --network-join-rate R     registrations from one network (default 5)
  --network-join-burst N    ... at once (default 200)
  --network-connections N   open connections from one network (default 1024)
  --address-bindings N      new ID bindings a day from one IPv4 /24 or IPv6 /48
                            (default 200)
A source address is an IPv4 address or an IPv6 /64; a network an IPv4 /24
or an IPv6 /48.

Settings file:
  --config FILE             read settings from FILE first, one "name = value" a
                            line with the names above without "--" (the package
                            installs /etc/corvane/corvane-signal.conf); options on
                            the command line win
  --check-config            report what the settings lack and exit (0: the server
                            would start); reads /etc/corvane/corvane-signal.conf
                            unless --config names another file

  --help                    show this text

On start the server prints "listening ADDR:PORT" (and "metrics ADDR:PORT")
on standard output. SIGTERM or SIGINT closes every connection and exits 0.
)";
}

namespace {

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& commandLine) {
  Options o;
  ParseResult r;
  // The settings file's options come first, so that the command line's
  // own win; --config itself is taken out.
  std::vector<std::string> args;
  {
    std::string configFile;
    bool check = false;
    std::vector<std::string> rest;
    for (size_t i = 0; i < commandLine.size(); ++i) {
      const std::string& a = commandLine[i];
      if (a == "--check-config") {
        check = true;
      } else if (a.rfind("--config=", 0) == 0) {
        configFile = a.substr(9);
      } else if (a == "--config") {
        if (i + 1 >= commandLine.size()) {
          r.error = "--config needs a file";
          return r;
        }
        configFile = commandLine[++i];
      } else {
        rest.push_back(a);
      }
    }
    if (check && configFile.empty()) configFile = kDefaultConfigFile;
    if (!configFile.empty() && !ReadConfigFile(configFile, args, r.error)) return r;
    args.insert(args.end(), rest.begin(), rest.end());
    o.checkConfig = check;
    o.configFile = configFile;
  }
  std::string secretFile, redisPasswordFile;
  bool secretOnCommandLine = false;
  auto fail = [&](std::string message) {
    r.error = std::move(message);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "--help" || name == "-h") {
      o.help = true;
      continue;
    }
    if (name == "--redis-insecure-loopback" && !inlineValue) {
      o.redisInsecureLoopback = true;
      continue;
    }
    static const char* const kWithValue[] = {"--listen",
                                             "--cert",
                                             "--key",
                                             "--turn-url",
                                             "--turn-secret",
                                             "--turn-secret-file",
                                             "--turn-ttl",
                                             "--idle-timeout",
                                             "--metrics",
                                             "--threads",
                                             "--state-dir",
                                             "--binding-expiry",
                                             "--address-bindings",
                                             "--message-rate",
                                             "--message-burst",
                                             "--invalid-id-rate",
                                             "--invalid-id-burst",
                                             "--address-invalid-id-rate",
                                             "--address-invalid-id-burst",
                                             "--address-join-rate",
                                             "--address-join-burst",
                                             "--address-connections",
                                             "--address-handshakes",
                                             "--max-connections",
                                             "--queue-bytes",
                                             "--total-queue-bytes",
                                             "--stall-timeout",
                                             "--init-rate",
                                             "--init-burst",
                                             "--address-init-rate",
                                             "--address-init-burst",
                                             "--network-join-rate",
                                             "--network-join-burst",
                                             "--network-connections",
                                             "--redis",
                                             "--redis-password-file",
                                             "--redis-user",
                                             "--node-name"};
    bool known = false;
    for (const char* k : kWithValue) known = known || name == k;
    if (!known) return fail("unknown option " + name);
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else {
      if (i + 1 >= args.size()) return fail(name + " needs a value");
      value = args[++i];
    }
    std::int64_t n = 0;
    double rate = 0;
    // Rates, bursts and counts of the limits.
    struct Limit {
      const char* name;
      double* rate;
      std::size_t* count;
    };
    const Limit limits[] = {
        {"--message-rate", &o.messages.perSecond, nullptr},
        {"--message-burst", &o.messages.burst, nullptr},
        {"--invalid-id-rate", &o.invalidIdAnswers.perSecond, nullptr},
        {"--invalid-id-burst", &o.invalidIdAnswers.burst, nullptr},
        {"--address-invalid-id-rate", &o.address.invalidIdAnswers.perSecond, nullptr},
        {"--address-invalid-id-burst", &o.address.invalidIdAnswers.burst, nullptr},
        {"--address-join-rate", &o.address.joins.perSecond, nullptr},
        {"--address-join-burst", &o.address.joins.burst, nullptr},
        {"--address-connections", nullptr, &o.address.maxConnections},
        {"--address-handshakes", nullptr, &o.address.maxHandshakes},
        {"--address-bindings", nullptr, &o.bindings.perOriginPerDay},
        {"--max-connections", nullptr, &o.maxConnections},
        {"--queue-bytes", nullptr, &o.queueBytes},
        {"--total-queue-bytes", nullptr, &o.totalQueueBytes},
        {"--init-rate", &o.newInits.perSecond, nullptr},
        {"--init-burst", &o.newInits.burst, nullptr},
        {"--address-init-rate", &o.address.newInits.perSecond, nullptr},
        {"--address-init-burst", &o.address.newInits.burst, nullptr},
        {"--network-join-rate", &o.address.networkJoins.perSecond, nullptr},
        {"--network-join-burst", &o.address.networkJoins.burst, nullptr},
        {"--network-connections", nullptr, &o.address.maxNetworkConnections},
    };
    bool isLimit = false;
    for (const Limit& l : limits) {
      if (name != l.name) continue;
      isLimit = true;
      const bool burst = name.size() > 6 && name.compare(name.size() - 6, 6, "-burst") == 0;
      if (l.rate && !burst) {
        if (!ParseRate(value, rate)) return fail(name + ": not a rate per second: " + value);
        *l.rate = rate;
      } else {
        if (!ParseInt(value, 0, 1000000000, n)) return fail(name + ": not a whole number: " + value);
        if (l.rate) *l.rate = static_cast<double>(n);
        if (l.count) *l.count = static_cast<std::size_t>(n);
      }
    }
    if (isLimit) continue;
    if (name == "--listen") {
      if (!ParseEndpoint(value)) return fail("--listen: not an ADDR:PORT: " + value);
      o.listen = value;
    } else if (name == "--metrics") {
      // A bare port: the metrics stay on this machine unless the operator
      // names another address.
      if (value.find(':') == std::string::npos) value = "127.0.0.1:" + value;
      if (!ParseEndpoint(value)) return fail("--metrics: not an ADDR:PORT or a PORT: " + value);
      o.metrics = value;
    } else if (name == "--state-dir") {
      if (value.empty()) return fail("--state-dir needs a folder");
      o.stateDir = value;
    } else if (name == "--binding-expiry") {
      if (!ParseInt(value, 0, 100000, n)) return fail("--binding-expiry: not a number of days: " + value);
      o.bindings.expiryDays = static_cast<std::uint32_t>(n);
    } else if (name == "--redis") {
      if (!ParseHostPort(value)) return fail("--redis: not a HOST:PORT: " + value);
      o.redis = value;
    } else if (name == "--redis-password-file") {
      redisPasswordFile = value;
    } else if (name == "--redis-user") {
      if (!IsAcceptableId(value)) return fail("--redis-user: 1 to 64 printable characters without blanks: " + value);
      o.redisUser = value;
    } else if (name == "--node-name") {
      if (!IsAcceptableId(value)) return fail("--node-name: 1 to 64 printable characters without blanks: " + value);
      o.nodeName = value;
    } else if (name == "--cert") {
      o.certFile = value;
    } else if (name == "--key") {
      o.keyFile = value;
    } else if (name == "--turn-url") {
      o.turnUrl = value;
    } else if (name == "--turn-secret") {
      o.turnSecret = value;
      secretOnCommandLine = true;
    } else if (name == "--turn-secret-file") {
      secretFile = value;
    } else if (name == "--turn-ttl") {
      if (!ParseInt(value, 1, 10LL * 365 * 86400, n))
        return fail("--turn-ttl: not a number of seconds: " + value);
      o.turnTtlSeconds = n;
    } else if (name == "--idle-timeout") {
      if (!ParseInt(value, 1, 86400, n)) return fail("--idle-timeout: not a number of seconds: " + value);
      o.idleTimeoutSeconds = static_cast<int>(n);
    } else if (name == "--stall-timeout") {
      if (!ParseInt(value, 1, 86400, n)) return fail("--stall-timeout: not a number of seconds: " + value);
      o.stallTimeoutSeconds = static_cast<int>(n);
    } else if (name == "--threads") {
      if (!ParseInt(value, 1, 256, n)) return fail("--threads: not a number from 1 to 256: " + value);
      o.threads = static_cast<int>(n);
    }
  }
  if (o.help) {
    r.options = o;
    return r;
  }
  // One relayed line must fit, or nothing reaches the connection.
  if (o.queueBytes != 0 && o.queueBytes < signaling::kMaxLineBytes + 2)
    return fail("--queue-bytes: at least " + std::to_string(signaling::kMaxLineBytes + 2) + " (one line), or 0");
  if (o.totalQueueBytes != 0 && o.totalQueueBytes < o.queueBytes)
    return fail("--total-queue-bytes: at least --queue-bytes, or 0");
  // --check-config reports missing files itself, all at once.
  if (o.certFile.empty() && !o.checkConfig) return fail("--cert is required");
  if (o.keyFile.empty() && !o.checkConfig) return fail("--key is required");
  if (secretOnCommandLine && !secretFile.empty())
    return fail("give the TURN secret either with --turn-secret or with --turn-secret-file, not both");
  if (!secretFile.empty() && o.turnUrl.empty()) {
    // The installed service always hands the secret over: until a TURN
    // server is named, TURN is off and the secret stays unread.
    o.notes.push_back("TURN is off: no turn-url is set, so the TURN secret file " + secretFile + " is not used");
    secretFile.clear();
  }
  if (!secretFile.empty()) {
    auto secret = ReadSecretFile(secretFile, "TURN secret file", r.error);
    if (!secret) return r;
    o.turnSecret = std::move(*secret);
  }
  if (secretOnCommandLine && o.turnSecret.empty()) return fail("--turn-secret is empty");
  if (!o.turnUrl.empty() && o.turnSecret.empty())
    return fail("--turn-url needs the TURN server's secret (--turn-secret-file)");
  if (o.turnUrl.empty() && !o.turnSecret.empty()) return fail("a TURN secret was given without --turn-url");
  if (o.redis.empty() && (!redisPasswordFile.empty() || !o.nodeName.empty() || !o.redisUser.empty() ||
                          o.redisInsecureLoopback))
    return fail("--redis-password-file, --redis-user, --redis-insecure-loopback and --node-name belong to --redis");
  // Redis holds the bindings and carries the passwords viewers type: anyone
  // who reaches it without a password can read them and take IDs.
  if (!o.redis.empty() && redisPasswordFile.empty() && !o.redisInsecureLoopback)
    return fail("--redis needs --redis-password-file (a Redis without a password lets anyone who reaches it read "
                "what copies send and take their IDs); --redis-insecure-loopback allows one without, on this "
                "machine only");
  if (o.redisInsecureLoopback && !redisPasswordFile.empty())
    return fail("--redis-insecure-loopback is for a Redis without a password: not with --redis-password-file");
  if (o.redisInsecureLoopback && !IsLoopbackHost(ParseHostPort(o.redis)->first))
    return fail("--redis-insecure-loopback: " + o.redis + " is not on this machine (127.0.0.0/8, ::1, localhost)");
  if (!o.redisUser.empty() && redisPasswordFile.empty()) return fail("--redis-user needs --redis-password-file");
  if (!o.redis.empty() && !o.stateDir.empty())
    return fail("--state-dir keeps the bindings of a single server; with --redis they live in Redis");
  if (!redisPasswordFile.empty()) {
    auto password = ReadSecretFile(redisPasswordFile, "Redis password file", r.error);
    if (!password) return r;
    o.redisPassword = std::move(*password);
  }
  r.options = std::move(o);
  return r;
}

bool ReadConfigFile(const std::string& path, std::vector<std::string>& args, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the settings file " + path + ": " + std::strerror(errno);
    return false;
  }
  const auto trim = [](std::string t) {
    const auto first = t.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const auto last = t.find_last_not_of(" \t\r");
    return t.substr(first, last - first + 1);
  };
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    const std::string name = trim(line.substr(0, eq));
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (name.empty() || name.rfind("-", 0) == 0 || name.find_first_of(" \t") != std::string::npos) {
      error = where + "not a \"name = value\" line: " + line;
      return false;
    }
    if (name == "config" || name == "check-config" || name == "help") {
      error = where + name + " belongs on the command line";
      return false;
    }
    if (eq == std::string::npos) {
      args.push_back("--" + name);  // a switch, such as redis-insecure-loopback
      continue;
    }
    args.push_back("--" + name + "=" + trim(line.substr(eq + 1)));
  }
  return true;
}

std::optional<std::pair<std::string, int>> ParseHostPort(const std::string& text) {
  const auto colon = text.rfind(':');
  std::int64_t port = 0;
  if (colon == std::string::npos || !ParseInt(text.substr(colon + 1), 1, 65535, port)) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.find_first_of(" \t[]") != std::string::npos) return std::nullopt;
  return std::make_pair(host, static_cast<int>(port));
}

std::optional<Endpoint> ParseEndpoint(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  std::int64_t port = 0;
  if (!ParseInt(text.substr(colon + 1), 0, 65535, port)) return std::nullopt;
  Endpoint e;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&e.addr);
    if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) != 1) return std::nullopt;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    e.len = sizeof(sockaddr_in6);
    return e;
  }
  if (host == "localhost") host = "127.0.0.1";
  auto* a4 = reinterpret_cast<sockaddr_in*>(&e.addr);
  if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1) return std::nullopt;
  a4->sin_family = AF_INET;
  a4->sin_port = htons(static_cast<uint16_t>(port));
  e.len = sizeof(sockaddr_in);
  return e;
}

std::string FormatEndpoint(const sockaddr* addr, socklen_t /*len*/) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &a6->sin6_addr, buf, sizeof buf);
    std::string out = "[";
    out += buf;
    out += "]:";
    out += std::to_string(ntohs(a6->sin6_port));
    return out;
  }
  const auto* a4 = reinterpret_cast<const sockaddr_in*>(addr);
  inet_ntop(AF_INET, &a4->sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(a4->sin_port));
}

}  // namespace corvane::server
