#pragma once

// Configuration of one WebRTC session, and the pure helpers that turn the
// application's settings into what webrtcbin and libnice accept.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Environment.h"

namespace corvane::webrtc::engine {

class HostVideo;

struct TurnServer {
  std::string Url;  // "turn:host:port[?transport=udp|tcp]" or "turns:host:port..."
  std::string UserName;
  std::string Password;  // never logged
};

struct EngineConfig {
  // "stun:host[:port]". libnice uses a single STUN server: the first one.
  std::vector<std::string> StunUrls;
  std::vector<TurnServer> TurnServers;
  // Only relayed candidates: the partner never learns this machine's addresses.
  bool ForceRelay = false;
  // Addresses ICE gathers from; empty means every interface, as libnice does.
  std::vector<std::string> IceAddresses;

  // Host side: the host's shared screen video, sent to this viewer. Null:
  // the session only receives video.
  std::shared_ptr<HostVideo> Video;

  // The microphone: a gst-launch description of a live raw-audio source,
  // opened only while this side talks; empty means PulseAudio's default
  // source.
  std::string AudioSource;

  // A partner that sends nothing back for this long (no RTCP report, no
  // data-channel message) is taken as gone: PeerSessionCallbacks::
  // OnPartnerGone. Zero: not watched.
  std::chrono::milliseconds PartnerSilenceLimit{0};
};

// The host's capture rate, frames a second: the peer's maximum frame rate
// (0: not set, then kDefaultFrameRate), replaced by the environment's when
// that is set; always between 1 and kMaxFrameRate. Beyond 60 a second the
// screen's own refresh is the limit, and the 2-core machines the product
// runs on cannot encode more anyway.
constexpr int kDefaultFrameRate = 30;
constexpr int kMaxFrameRate = 60;
int CaptureFrameRate(int maxFramerate, std::optional<int> environment);

// Puts the process's overrides (ReadEngineEnvironment()) into `config`,
// leaving the rest as it is. Without ICE addresses the rule of
// IceAddressesFor() applies to this machine's interfaces (getifaddrs).
void ApplyEnvironment(EngineConfig& config, const EngineEnvironment& env);

// The ICE gathering addresses: the comma-separated list from the
// environment when it names any; otherwise every interface (empty list),
// except on a machine whose only interface is loopback, where libnice would
// find none and ICE would silently never complete: then 127.0.0.1.
// `hasNonLoopbackInterface`: some interface that is up has a non-loopback
// IPv4 or IPv6 address.
std::vector<std::string> IceAddressesFor(const std::string& envValue, bool hasNonLoopbackInterface);

// Whether this machine has an up interface with a non-loopback address.
bool HasNonLoopbackInterface();

// "turn:host:port?transport=udp" + credentials -> the
// "turn://user:pass@host:port?transport=udp" form webrtcbin takes, user and
// password percent-escaped (a REST user name "expiry:id" becomes
// "expiry%3Aid"). A missing port becomes 3478 (5349 for turns). Returns
// nothing for another scheme, an empty host, or missing credentials, which
// webrtcbin would reject anyway.
std::optional<std::string> TurnUrlForWebrtcbin(const std::string& url, const std::string& user,
                                               const std::string& password);

// "stun:host[:port]" -> "stun://host:port" (port 3478 when missing).
std::optional<std::string> StunUrlForWebrtcbin(const std::string& url);

// Percent-escapes everything but RFC 3986 unreserved characters.
std::string PercentEscape(const std::string& text);

// The value of the "a=mid:" line of the m-line with index `mlineIndex`
// (0-based) of an SDP text; empty when there is no such m-line or mid.
std::string SdpMidForMLine(const std::string& sdp, int mlineIndex);

}  // namespace corvane::webrtc::engine
