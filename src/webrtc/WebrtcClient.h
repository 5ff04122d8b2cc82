#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/MainThread.h"
#include "platform/Platform.h"
#include "webrtc/MediaConfig.h"
#include "webrtc/WebrtcView.h"

namespace corvane::webrtc {

namespace engine {
class PeerSession;
class HostVideo;
}

class TWebrtcClient;

enum class TWebrtcState { CHECKING, CLOSED, COMPLETED, CONNECTING, CONNECTED, DISCONNECTED, FAILED, NEW };
enum class TVideoSource { Camera, VideoFile, Screen };
enum class TVideoCodec { VP8, VP9, H264 };
enum class TAudioCodec { OPUS, ISAC };

struct TVideoConstraints {
  int MaxWidth = 0;
  int MaxFramerate = 0;
  int MinFramerate = 0;  // not used
  int MaxHeight = 0;
};

struct TPeerConnectionConstraints {
  bool ReceiveAudio = true;
  bool ReceiveVideo = true;
  bool DtlsSrtpKeyAgreement = true;
};

struct TMonitor {
  bool Primary = false;
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

// One session with one partner: its peer connection (a webrtcbin pipeline),
// the partner's announced details and screen geometry. Main thread only.
class TPeer {
 public:
  TPeer(TWebrtcClient* client, std::string id, int endPoint)
      : FClient(client), FId(std::move(id)), FEndPoint(endPoint) {}

  // Text on this side's own data channel, as UTF-8; false when the channel
  // is not open (the message is then lost, as the protocol expects).
  bool SendDataToPeer(const QString& text);
  bool SendFileDataToPeer(const QByteArray& bytes);
  // Bytes handed to this side's channel that still wait to leave, and the
  // level at which OnBufferedAmountLow says they fell.
  qint64 BufferedAmount() const;
  void SetBufferedLowLevel(qint64 bytes);

  TWebrtcClient* FClient;
  const std::string FId;
  const int FEndPoint;
  std::shared_ptr<engine::PeerSession> FPc;

  // This copy shares its screen with this partner (it answered the
  // partner's "init"); otherwise it views the partner's. Fixed for the
  // session's life, whatever the window shows meanwhile.
  bool ServesAsHost = true;
  QString UserName;
  QString Password;
  bool DemonstrationMode = false;
  // The partner offered the windowed file exchange in its description, and
  // this side has it on.
  bool WindowedTransfer = false;
  int AppVersion = 0;
  int MultipleMonitorsCount = 0;
  std::vector<TMonitor> MultipleMonitors;
  int DesktopLeft = 0, DesktopTop = 0, DesktopWidth = 0, DesktopHeight = 0;
  int CurrentMonitor = 0;
  bool TalkingBeforePause = false;  // the microphone Resume opens again
};

using PeerPtr = std::shared_ptr<TPeer>;

// The WebRTC client component: the ICE servers, the capture source, the
// session table and the endpoint slots. Its results come back as events,
// all raised on the main thread. Main thread only.
class TWebrtcClient : public QObject {
  Q_OBJECT
 public:
  static constexpr int kEndPointCount = 1000;
  // A host's session ends when its viewer has sent nothing back for this
  // long. A live viewer reports twice a second (every 7.5 s at most before
  // any media reached it); consent freshness would allow 30 s.
  static constexpr std::chrono::seconds kPartnerSilenceLimit{20};

  // Displays and capture come from `platform`, which outlives the client.
  TWebrtcClient(const platform::Platform& platform, PostToMain post, QObject* parent = nullptr);
  ~TWebrtcClient() override;

  // Published properties.
  TVideoConstraints VideoConstraints;
  TPeerConnectionConstraints PeerConnectionConstraints;
  TIceServers IceServers;  // in order; the STUN servers of the build first
  TVideoCodec VideoCodec = TVideoCodec::VP8;
  TAudioCodec AudioCodec = TAudioCodec::OPUS;
  int VideoBitrate = 0;  // kbit/s; 0 leaves descriptions alone
  int AudioBitrate = 0;
  bool VideoCallEnabled = true;
  bool AudioCallEnabled = true;
  TWebrtcView* View = nullptr;
  TWebrtcView* RemoteView = nullptr;
  int CameraId = 0;
  // The monitor a host shares when it has several (a setting): its output's
  // name or number; empty for the single-screen rule.
  QString SharedMonitor;
  TVideoSource VideoSource = TVideoSource::Camera;
  QString CurrentViewingPeerID;

  // Events.
  std::function<void(const PeerPtr&, const std::string& sdpType, const std::string& sdp)> OnSdpCreateSuccess;
  std::function<void(const PeerPtr&, int label, const std::string& mid, const std::string& candidate)>
      OnIceCandidate;
  std::function<void(const PeerPtr&, const QByteArray& data, bool binary)> OnReceiveData;
  std::function<void(const PeerPtr&)> OnBufferedAmountLow;
  std::function<void(const PeerPtr&, TWebrtcState state)> OnStatusChanged;
  std::function<void(const PeerPtr&)> OnAddRemoteStream;
  // A frame of the partner's screen was drawn into RemoteView, which will
  // repaint. Frames that came faster than the main thread could show them
  // were skipped: this is raised for the newest only.
  std::function<void(const PeerPtr&)> OnRemoteFrameShown;
  std::function<void(const PeerPtr&)> OnRemoveRemoteStream;
  std::function<void()> OnAddLocalStream;
  std::function<void(const QString& error)> OnError;

  bool Active() const { return FActive; }
  // Activation checks the views and forgets the session table (ending what
  // it held); deactivation ends every session.
  void SetActive(bool on);

  const std::map<std::string, PeerPtr>& Peers() const { return FPeers; }
  bool HasPeer(const std::string& id) const { return FPeers.count(id) != 0; }
  PeerPtr FindPeer(const std::string& id) const;

  // Lowest free slot, or kEndPointCount when all are taken.
  int FindEndPoint() const;
  PeerPtr AddPeer(const std::string& id, int endPoint);
  void CreateOffer(const std::string& id);
  void CreateAnswer(const std::string& id, const std::string& sdpType, const std::string& sdp);
  void SetRemoteSDP(const std::string& id, const std::string& sdpType, const std::string& sdp);
  // Discarded when the session has no remote description yet.
  bool AddIceCandidate(const std::string& id, const std::string& mid, const std::string& label,
                       const std::string& candidate);
  // Disables (Pause) or enables again (Resume) the local audio and video
  // of every session. Resume opens a session's microphone only when it was
  // open before the pause.
  void Pause();
  void Resume();
  // Waits, at most `limit`, until every session's own channel has handed
  // what was sent to the network. For an end without the event loop.
  void WaitUntilSent(std::chrono::milliseconds limit) const;
  void EndCall(const std::string& id);
  void SetTrackState(const PeerPtr& peer, bool enabled);
  void RemovePeer(const std::string& id);
  void ReportError(const QString& message);

  // The display a host shares (the one SharedMonitor names, else the video
  // source CameraId names; the first display, the primary monitor, by
  // default), in pixels with its offset.
  // One rule for all three uses: its size is sent to viewers, it is what is
  // captured, and viewers' pointer positions are relative to its corner.
  platform::DisplayInfo SharedDisplay() const;

  // Capture devices first (this platform lists none), then the displays.
  int GetVideoSourceCount() const;
  QString GetVideoSourceName(int index) const;

  // The text rewriting of descriptions, as sent and as applied.
  std::string RewriteLocalDescription(const std::string& sdp) const;
  std::string RewriteRemoteDescription(const std::string& sdp) const;

 private:
  std::shared_ptr<engine::HostVideo> HostVideoForSession();
  // The partner of this session is gone (ICE failed, or it fell silent).
  void RemoveGonePeer(const std::weak_ptr<TPeer>& peer);

  const platform::IScreenInfo& screens_;
  platform::IScreenCapture& capture_;
  PostToMain post_;
  std::array<unsigned char, kEndPointCount> FEndPoints{};
  bool FPaused = false;
  bool FActive = false;
  std::map<std::string, PeerPtr> FPeers;
  // One capture and encoder for every viewer; it ends with the last session.
  std::weak_ptr<engine::HostVideo> hostVideo_;
  // Every second the host's sessions read their viewers' receiver reports.
  QTimer* statsTimer_ = nullptr;
};

}  // namespace corvane::webrtc
