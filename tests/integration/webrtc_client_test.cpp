// The WebRTC client component over real webrtcbin sessions (viewer side,
// but for the capture the host opens from its platform): endpoint slots,
// activation rules and the rewriting of descriptions as they leave.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <map>

#include "core/MainThread.h"
#include "platform/fake/FakePlatform.h"
#include "webrtc/WebrtcClient.h"
#include "webrtc/engine/PeerSession.h"

using namespace corvane;
using namespace corvane::webrtc;

namespace {

// Views are widgets: one application for the whole program.
QApplication& App() {
  static int argc = 1;
  static char arg0[] = "webrtc_client_test";
  static char* argv[] = {arg0, nullptr};
  static QApplication app(argc, argv);
  return app;
}

class Client : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { App(); }
  void SetUp() override {
    client = std::make_unique<TWebrtcClient>(pf.P, MakeQueuedPoster(&context));
    client->View = &local;
    client->RemoteView = &remote;
    client->VideoCallEnabled = false;  // no capture needed here
    client->SetActive(true);
  }
  void TearDown() override { client->SetActive(false); }

  QObject context;
  platform::fake::FakePlatform pf;
  TWebrtcView local;
  TWebrtcView remote;
  std::unique_ptr<TWebrtcClient> client;
};

}  // namespace

TEST_F(Client, EndpointSlotsAreReused) {
  client->AddPeer("100000000", client->FindEndPoint());
  client->AddPeer("200000000", client->FindEndPoint());
  EXPECT_EQ(client->FindEndPoint(), 2);
  client->RemovePeer("100000000");
  EXPECT_EQ(client->FindEndPoint(), 0);
  EXPECT_EQ(client->AddPeer("300000000", client->FindEndPoint())->FEndPoint, 0);
  EXPECT_EQ(client->Peers().size(), 2u);
  client->SetActive(false);
  EXPECT_TRUE(client->Peers().empty());
  EXPECT_EQ(client->FindEndPoint(), 0);
}

TEST_F(Client, ActivationNeedsBothViews) {
  client->SetActive(false);
  client->RemoteView = nullptr;
  EXPECT_THROW(client->SetActive(true), std::runtime_error);
  EXPECT_TRUE(client->Active());  // the flag is set before the check
  client->View = nullptr;
  EXPECT_THAT([&] { client->SetActive(true); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq("no view defined")));
  client->RemoteView = &remote;
  client->View = &local;
}

TEST_F(Client, CandidatesBeforeTheRemoteDescriptionAreDropped) {
  client->AddPeer("100000000", 0);
  EXPECT_FALSE(client->AddIceCandidate("100000000", "0", "0", "candidate:1 1 UDP 1 127.0.0.1 9 typ host"));
  EXPECT_FALSE(client->AddIceCandidate("999999999", "0", "0", "candidate:1 1 UDP 1 127.0.0.1 9 typ host"));
}

namespace {

// An offer as an implementation that prefers VP9 sends it: a VP9 payload
// type put first in the video m-line of one of ours.
std::string Vp9First(const std::string& sdp) {
  const auto m = sdp.find("m=video ");
  const auto end = sdp.find("\r\n", m);
  std::string line = sdp.substr(m, end - m);
  size_t formats = 0;
  for (int spaces = 0; spaces < 3; ++spaces) formats = line.find(' ', formats) + 1;
  line.insert(formats, "98 ");
  return sdp.substr(0, m) + line + "\r\na=rtpmap:98 VP9/90000" + sdp.substr(end);
}

std::string VideoFormats(const std::string& sdp) {
  const auto m = sdp.find("m=video ");
  if (m == std::string::npos) return {};
  std::string line = sdp.substr(m, sdp.find("\r\n", m) - m);
  size_t formats = 0;
  for (int spaces = 0; spaces < 3; ++spaces) formats = line.find(' ', formats) + 1;
  return line.substr(formats);
}

}  // namespace

TEST_F(Client, DescriptionsPreferVp8AndCarryTheirType) {
  std::map<std::string, std::pair<std::string, std::string>> sent;  // partner -> type, sdp
  client->OnSdpCreateSuccess = [&](const PeerPtr& p, const std::string& t, const std::string& sdp) {
    sent[p->FId] = {t, sdp};
  };
  auto waitFor = [&](const std::string& id) {
    QElapsedTimer timer;
    timer.start();
    while (!sent.count(id) && timer.elapsed() < 20000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return sent.count(id) != 0;
  };
  client->AddPeer("100000000", 0);
  client->CreateOffer("100000000");
  ASSERT_TRUE(waitFor("100000000"));
  const auto& [type, offer] = sent["100000000"];
  EXPECT_EQ(type, "offer");
  EXPECT_EQ(offer.find("\r\n"), offer.find('\n') - 1) << "lines end with CR LF";
  // VP8 as 96, then its retransmission format (NACK is on).
  const std::string formats = VideoFormats(offer);
  ASSERT_EQ(formats.substr(0, 3), "96 ") << "this engine offers VP8 as 96: " << formats;
  const std::string rest = formats.substr(2);

  // VP8 goes first on the way out and on the way in.
  const std::string vp9 = Vp9First(offer);
  ASSERT_EQ(VideoFormats(vp9), "98 " + formats);
  EXPECT_EQ(VideoFormats(client->RewriteLocalDescription(vp9)), "96 98" + rest);
  EXPECT_EQ(VideoFormats(client->RewriteRemoteDescription(vp9)), "96 98" + rest);

  // The partner takes the VP9-first offer, rewritten, and answers it with VP8.
  client->AddPeer("200000000", 1);
  client->CreateAnswer("200000000", "offer", vp9);
  ASSERT_TRUE(waitFor("200000000"));
  EXPECT_EQ(sent["200000000"].first, "answer");
  EXPECT_EQ(VideoFormats(sent["200000000"].second).substr(0, 2), "96");
}

TEST_F(Client, PauseSwitchesAudioAndVideoOfEverySession) {
  const PeerPtr a = client->AddPeer("100000000", 0);
  const PeerPtr b = client->AddPeer("200000000", 1);
  client->SetTrackState(a, true);  // this side talks to a only
  client->Pause();
  for (const PeerPtr& p : {a, b}) {
    EXPECT_FALSE(p->FPc->AudioEnabled()) << p->FId;
    EXPECT_FALSE(p->FPc->VideoEnabled()) << p->FId;
  }
  // Video comes back everywhere; the microphone only where it was open.
  client->Resume();
  EXPECT_TRUE(a->FPc->AudioEnabled());
  EXPECT_FALSE(b->FPc->AudioEnabled());
  for (const PeerPtr& p : {a, b}) EXPECT_TRUE(p->FPc->VideoEnabled()) << p->FId;
}

TEST_F(Client, HostCapturesTheSharedDisplayOnceThroughItsPlatform) {
  pf.Screen->List = {{QStringLiteral("left"), 0, 0, 320, 240, true},
                     {QStringLiteral("right"), 320, 0, 160, 120, false}};
  client->CameraId = 1;
  client->VideoCallEnabled = true;
  client->AddPeer("100000000", 0);
  client->AddPeer("200000000", 1);
  // One capture for every viewer, of the display CameraId names.
  ASSERT_EQ(pf.Capture->Opened.size(), 1u);
  EXPECT_EQ(pf.Capture->Opened[0].Name, QStringLiteral("right"));
  EXPECT_EQ(pf.Capture->Opened[0].Left, 320);
  EXPECT_EQ(pf.Capture->Opened[0].Width, 160);
}
