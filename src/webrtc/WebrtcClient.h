#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <map>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "webrtc/MediaConfig.h"
#include "webrtc/WebrtcView.h"

namespace corvane::webrtc {

class TWebrtcClient;

// One session with one partner.
struct TPeer {
  std::string FId;     // partner ID, key in FPeers
  int FEndPoint = 0;   // slot in FEndPoints
  QString UserName;
  QString Password;
  bool DemonstrationMode = false;
  int AppVersion = 0;
};

// The WebRTC client component: the session table, the endpoint slots and
// the capture source. Main thread only.
class TWebrtcClient : public QObject {
  Q_OBJECT
 public:
  static constexpr int kEndPointCount = 1000;

  explicit TWebrtcClient(const platform::IScreenInfo& screens, QObject* parent = nullptr);
  ~TWebrtcClient() override;

  TWebrtcView* View = nullptr;
  TWebrtcView* RemoteView = nullptr;
  int CameraId = 0;
  bool VideoCallEnabled = true;
  QString CurrentViewingPeerID;
  TIceServers IceServers;  // in order; the STUN servers of the build first

  bool Active() const { return FActive; }
  void SetActive(bool on);

  const std::map<std::string, std::shared_ptr<TPeer>>& Peers() const { return FPeers; }
  bool HasPeer(const std::string& id) const { return FPeers.count(id) != 0; }

  // Lowest free slot, or kEndPointCount when all are taken.
  int FindEndPoint() const;
  std::shared_ptr<TPeer> AddPeer(const std::string& id, int endPoint);
  void RemovePeer(const std::string& id);

  // Capture devices first (this platform lists none), then the displays.
  int GetVideoSourceCount() const;
  QString GetVideoSourceName(int index) const;

 private:
  const platform::IScreenInfo& screens_;
  std::array<unsigned char, kEndPointCount> FEndPoints{};
  bool FActive = false;
  std::map<std::string, std::shared_ptr<TPeer>> FPeers;
};

}  // namespace corvane::webrtc
