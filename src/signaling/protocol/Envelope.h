#pragma once

// The envelope that every signaling line carries, and the payloads that
// travel inside "message" envelopes.

#include <optional>
#include <string>
#include <string_view>

#include "signaling/protocol/Json.h"

namespace corvane::signaling {

inline constexpr const char* kProtocolVersion = "40";
inline constexpr size_t kMaxLineBytes = 16384;

// All eight members, always written, in this order.
struct Envelope {
  std::string msg, from, to, type, payload, password, username, version;
};

// One line of JSON, without line end.
std::string WriteEnvelope(const Envelope& e);

// A received line as its members' texts; nullopt when the line is not a
// JSON object or has no "msg".
std::optional<JsonFields> ReadEnvelope(std::string_view line);

// The payload texts (JSON written by the same rules, then carried as a
// string in the envelope).
struct TurnPayload {
  std::string IcePassword, IceUserName, IceUrl;
  long long DesktopWidth = 0, DesktopHeight = 0;
};
std::string WriteTurnPayload(const TurnPayload& p);
// `fileWindow`: this side offers the windowed file exchange, as the member
// "filewindow" = "1", which a partner without it never reads.
std::string WriteSdpPayload(std::string_view type, std::string_view sdp, bool fileWindow = false);
// Whether a received offer or answer offers the windowed file exchange.
bool OffersFileWindow(const JsonFields& sdpPayload);
std::string WriteCandidatePayload(long long label, std::string_view id, std::string_view candidate);
std::string WriteErrorPayload(std::string_view reason, std::string_view echoedPassword);
// What the server answers to "getpublicturn".
std::string WriteTurnCredentials(std::string_view url, std::string_view userName, std::string_view password);

}  // namespace corvane::signaling
