#include "webrtc/WebrtcClient.h"

#include <stdexcept>
#include <vector>

namespace corvane::webrtc {

TWebrtcClient::TWebrtcClient(const platform::IScreenInfo& screens, QObject* parent)
    : QObject(parent), screens_(screens) {}

TWebrtcClient::~TWebrtcClient() = default;

void TWebrtcClient::SetActive(bool on) {
  if (on) {
    FActive = true;
    if (View == nullptr) throw std::runtime_error("no view defined");
    if (RemoteView == nullptr) throw std::runtime_error("no remote view defined");
    FPeers.clear();
    return;
  }
  FActive = false;
  std::vector<std::string> ids;
  for (const auto& [id, peer] : FPeers) ids.push_back(id);
  for (const auto& id : ids) RemovePeer(id);
}

int TWebrtcClient::FindEndPoint() const {
  for (int i = 0; i < kEndPointCount; ++i)
    if (FEndPoints[i] == 0) return i;
  return kEndPointCount;
}

std::shared_ptr<TPeer> TWebrtcClient::AddPeer(const std::string& id, int endPoint) {
  auto peer = std::make_shared<TPeer>();
  peer->FId = id;
  peer->FEndPoint = endPoint;
  FPeers[id] = peer;
  FEndPoints.at(endPoint) = 1;
  return peer;
}

void TWebrtcClient::RemovePeer(const std::string& id) {
  auto it = FPeers.find(id);
  if (it == FPeers.end()) return;
  FEndPoints.at(it->second->FEndPoint) = 0;
  FPeers.erase(it);
}

int TWebrtcClient::GetVideoSourceCount() const { return int(screens_.Displays().size()); }

QString TWebrtcClient::GetVideoSourceName(int index) const {
  return QStringLiteral("Screen %1").arg(index);
}

}  // namespace corvane::webrtc
