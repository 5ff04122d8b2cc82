#include "signaling/Messages.h"

#include "core/Rounding.h"

namespace corvane::signaling {

Envelope MakeEnvelope(std::string_view myId, std::string_view msg, std::string_view to, std::string_view type,
                      std::string_view payload, std::string_view password, std::string_view username,
                      std::string_view version) {
  Envelope e;
  e.msg = msg;
  e.from = myId;
  e.to = to;
  e.type = type;
  e.payload = payload;
  e.password = password;
  e.username = username;
  e.version = version;
  return e;
}

std::string GetMessage(std::string_view myId, std::string_view msg, std::string_view to,
                       std::string_view type, std::string_view payload, std::string_view password,
                       std::string_view username, std::string_view version) {
  return WriteEnvelope(MakeEnvelope(myId, msg, to, type, payload, password, username, version));
}

std::string JoinMessage(std::string_view myId, std::string_view registrationSecret) {
  return GetMessage(myId, "join", {}, {}, myId, registrationSecret);
}

std::string GetPublicTurnMessage(std::string_view myId) {
  return GetMessage(myId, "getpublicturn", {}, "newconnection");
}

std::string BuildTurnPayload(std::string_view ownTurnUrl, std::string_view ownTurnUserName,
                             std::string_view ownTurnPassword, double mainScreenWidthPoints,
                             double mainScreenHeightPoints) {
  TurnPayload p;
  p.IceUrl = ownTurnUrl;
  p.IceUserName = ownTurnUserName;
  p.IcePassword = ownTurnPassword;
  p.DesktopWidth = RoundHalfEven(mainScreenWidthPoints);
  p.DesktopHeight = RoundHalfEven(mainScreenHeightPoints);
  return WriteTurnPayload(p);
}

}  // namespace corvane::signaling
