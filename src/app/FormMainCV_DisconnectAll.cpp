// Ending every session this copy serves as host at once (the tray's
// "Disconnect all"): each partner is told, as on exit, and its session ends.
#include <chrono>

#include "app/FormMainCV.h"
#include "webrtc/WebrtcClient.h"

namespace corvane::app {

void TFormMainCV::DisconnectAll() {
  if (state_.IsStopping) return;
  std::vector<std::string> ids;
  for (const auto& [id, peer] : rtcClient->Peers())
    if (peer->ServesAsHost) ids.push_back(id);
  if (ids.empty()) return;
  for (const std::string& id : ids) SendMessageToPeer(QString::fromStdString(id), QStringLiteral("DISCONNECT"));
  // The word has to leave before the channel it travels on is closed.
  rtcClient->WaitUntilSent(std::chrono::seconds(1));
  for (const std::string& id : ids) rtcClient->RemovePeer(id);
}

}  // namespace corvane::app
