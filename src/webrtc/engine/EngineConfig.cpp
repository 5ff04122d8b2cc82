#include "webrtc/engine/EngineConfig.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace corvane::webrtc::engine {

namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Splits "host:port" (host may be a bracketed IPv6 literal). Returns false
// for an empty host or a port that is not a number in 1..65535.
bool SplitHostPort(const std::string& hostPort, std::string& host, std::string& port) {
  std::string rest;
  if (StartsWith(hostPort, "[")) {
    const auto close = hostPort.find(']');
    if (close == std::string::npos) return false;
    host = hostPort.substr(0, close + 1);
    rest = hostPort.substr(close + 1);
  } else {
    const auto colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    rest = colon == std::string::npos ? std::string() : hostPort.substr(colon);
  }
  if (host.empty() || host == "[]") return false;
  if (rest.empty()) {
    port.clear();
    return true;
  }
  if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
  port = rest.substr(1);
  for (char c : port)
    if (c < '0' || c > '9') return false;
  const int value = std::atoi(port.c_str());
  return value >= 1 && value <= 65535;
}

}  // namespace

std::vector<std::string> IceAddressesFor(const std::string& envValue, bool hasNonLoopbackInterface) {
  std::vector<std::string> out;
  std::stringstream ss(envValue);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item = Trim(item);
    if (!item.empty()) out.push_back(item);
  }
  if (out.empty() && !hasNonLoopbackInterface) out.emplace_back("127.0.0.1");
  return out;
}

bool HasNonLoopbackInterface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;  // unknown: keep libnice's default
  bool found = false;
  for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    found = true;
  }
  freeifaddrs(list);
  return found;
}

int CaptureFrameRate(int maxFramerate, std::optional<int> environment) {
  const int rate = environment ? *environment : maxFramerate > 0 ? maxFramerate : kDefaultFrameRate;
  return std::clamp(rate, 1, kMaxFrameRate);
}

void ApplyEnvironment(EngineConfig& config, const EngineEnvironment& env) {
  config.IceAddresses = IceAddressesFor(env.IceAddresses, HasNonLoopbackInterface());
  if (env.ForceRelay) config.ForceRelay = *env.ForceRelay;
}

std::string PercentEscape(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> TurnUrlForWebrtcbin(const std::string& url, const std::string& user,
                                               const std::string& password) {
  std::string scheme;
  std::string rest;
  if (StartsWith(url, "turns:")) {
    scheme = "turns";
    rest = url.substr(6);
  } else if (StartsWith(url, "turn:")) {
    scheme = "turn";
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  if (StartsWith(rest, "//")) rest = rest.substr(2);  // tolerate the URI form too
  if (user.empty() || password.empty()) return std::nullopt;
  const auto q = rest.find('?');
  const std::string hostPort = rest.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : rest.substr(q);
  if (hostPort.find('@') != std::string::npos) return std::nullopt;  // credentials come separately
  std::string host, port;
  if (!SplitHostPort(hostPort, host, port)) return std::nullopt;
  if (port.empty()) port = scheme == "turns" ? "5349" : "3478";
  return scheme + "://" + PercentEscape(user) + ":" + PercentEscape(password) + "@" + host + ":" + port +
         query;
}

std::optional<std::string> StunUrlForWebrtcbin(const std::string& url) {
  if (!StartsWith(url, "stun:")) return std::nullopt;
  std::string rest = url.substr(5);
  if (StartsWith(rest, "//")) rest = rest.substr(2);
  rest = rest.substr(0, rest.find('?'));
  std::string host, port;
  if (!SplitHostPort(rest, host, port)) return std::nullopt;
  if (port.empty()) port = "3478";
  return "stun://" + host + ":" + port;
}

std::string SdpMidForMLine(const std::string& sdp, int mlineIndex) {
  std::stringstream ss(sdp);
  std::string line;
  int index = -1;
  while (std::getline(ss, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsWith(line, "m=")) {
      if (index == mlineIndex) break;  // left our m-line without a mid
      ++index;
    } else if (index == mlineIndex && StartsWith(line, "a=mid:")) {
      return line.substr(6);
    }
  }
  return {};
}

}  // namespace corvane::webrtc::engine
