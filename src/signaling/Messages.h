#pragma once

// Building the lines this copy sends. Every sender goes through
// MakeEnvelope/GetMessage so that "from" is always our own ID and the wire
// escaping is never written by hand.

#include <string>
#include <string_view>

#include "signaling/protocol/Envelope.h"

namespace corvane::signaling {

// The envelope with "from" = myId and the given members; a member not given
// stays empty.
Envelope MakeEnvelope(std::string_view myId, std::string_view msg, std::string_view to = {},
                      std::string_view type = {}, std::string_view payload = {},
                      std::string_view password = {}, std::string_view username = {},
                      std::string_view version = {});

// The same envelope as one line of JSON, without line end.
std::string GetMessage(std::string_view myId, std::string_view msg, std::string_view to = {},
                       std::string_view type = {}, std::string_view payload = {},
                       std::string_view password = {}, std::string_view username = {},
                       std::string_view version = {});

// "join": registers myId on the connection, with this copy's registration
// secret in "password" (empty when it has none).
std::string JoinMessage(std::string_view myId, std::string_view registrationSecret = {});
// "getpublicturn" of kind "newconnection".
std::string GetPublicTurnMessage(std::string_view myId);

// The TURN payload about this copy. The screen size is in points and is
// rounded halves-to-even; without a TURN URL the credentials stay empty.
std::string BuildTurnPayload(std::string_view ownTurnUrl, std::string_view ownTurnUserName,
                             std::string_view ownTurnPassword, double mainScreenWidthPoints,
                             double mainScreenHeightPoints);

}  // namespace corvane::signaling
