#pragma once

// What the WebRTC client hands to the media engine as configuration: the ICE
// server list, and the text rewriting applied to every session description.
// Pure functions, no I/O.

#include <string>
#include <vector>

namespace corvane::webrtc {

struct TIceServer {
  std::string Url;  // "stun:host[:port]" or "turn:host:port[?transport=...]"
  std::string UserName;
  std::string Password;
  bool operator==(const TIceServer&) const = default;
};

// Items in insertion order; that order is the order given to the engine.
using TIceServers = std::vector<TIceServer>;

// The STUN servers of this build, from a comma-separated list.
TIceServers StunServersFromList(const std::string& commaSeparated);

struct TurnCredentials {
  std::string Url, UserName, Password;
};

// Takes a TURN server learned from the signaling server (own = true) or
// from a partner into the list. A URL already in the list is not added again
// (nor are its credentials refreshed). On a viewer whose client is not yet
// active, a partner's server goes after the first two entries (the STUN
// servers), ahead of the viewer's own TURN server. Returns whether the list
// changed.
bool ApplyTurnServer(TIceServers& servers, const TurnCredentials& turn, bool own, bool isViewerRole,
                     bool clientActive);

// Moves a codec's payload type to the front of the first matching m-line.
// An SDP without that m-line or codec comes back unchanged; otherwise the
// lines are joined again with CR LF after each one.
std::string PreferCodec(const std::string& sdp, const std::string& codec, bool isAudio);

// Adds a start bitrate to a codec's format line (video: x-google-start-bitrate
// in kbit/s; audio: maxaveragebitrate in bit/s).
std::string SetStartBitrate(const std::string& codec, bool isVideo, const std::string& sdp, int kbps);

}  // namespace corvane::webrtc
