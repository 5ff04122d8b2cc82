#include "signaling/protocol/Envelope.h"

namespace corvane::signaling {

std::string WriteEnvelope(const Envelope& e) {
  return JsonObjectWriter()
      .String("msg", e.msg)
      .String("from", e.from)
      .String("to", e.to)
      .String("type", e.type)
      .String("payload", e.payload)
      .String("password", e.password)
      .String("username", e.username)
      .String("version", e.version)
      .Finish();
}

std::optional<JsonFields> ReadEnvelope(std::string_view line) {
  auto f = ParseJsonObject(line);
  if (!f || !f->Has("msg")) return std::nullopt;
  return f;
}

std::string WriteTurnPayload(const TurnPayload& p) {
  // Without a TURN server there are no credentials to hand on.
  const bool hasTurn = !p.IceUrl.empty();
  return JsonObjectWriter()
      .String("ice_password", hasTurn ? p.IcePassword : std::string())
      .String("ice_username", hasTurn ? p.IceUserName : std::string())
      .String("ice_url", p.IceUrl)
      .Number("screen_desktopwidth", p.DesktopWidth)
      .Number("screen_desktopheight", p.DesktopHeight)
      .Finish();
}

std::string WriteSdpPayload(std::string_view type, std::string_view sdp, bool fileWindow) {
  JsonObjectWriter w;
  w.String("type", type).String("sdp", sdp);
  if (fileWindow) w.String("filewindow", "1");
  return w.Finish();
}

bool OffersFileWindow(const JsonFields& sdpPayload) { return sdpPayload.Get("filewindow") == "1"; }

std::string WriteCandidatePayload(long long label, std::string_view id, std::string_view candidate) {
  return JsonObjectWriter().Number("label", label).String("id", id).String("candidate", candidate).Finish();
}

std::string WriteErrorPayload(std::string_view reason, std::string_view echoedPassword) {
  return JsonObjectWriter().String("type", reason).String("payload", echoedPassword).Finish();
}

std::string WriteTurnCredentials(std::string_view url, std::string_view userName, std::string_view password) {
  return JsonObjectWriter()
      .String("ice_url", url)
      .String("ice_username", userName)
      .String("ice_password", password)
      .Finish();
}

}  // namespace corvane::signaling
