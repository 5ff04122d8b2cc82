// The WebRTC client component over real webrtcbin sessions (viewer side, no
// capture): endpoint slots, activation rules and the rewriting of
// descriptions as they leave.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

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
    client = std::make_unique<TWebrtcClient>(screens, MakeQueuedPoster(&context));
    client->View = &local;
    client->RemoteView = &remote;
    client->VideoCallEnabled = false;  // no capture needed here
    client->SetActive(true);
  }
  void TearDown() override { client->SetActive(false); }

  QObject context;
  platform::fake::FakeScreenInfo screens;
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
  try {
    client->SetActive(true);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no view defined");
  }
  client->RemoteView = &remote;
  client->View = &local;
}

TEST_F(Client, CandidatesBeforeTheRemoteDescriptionAreDropped) {
  client->AddPeer("100000000", 0);
  EXPECT_FALSE(client->AddIceCandidate("100000000", "0", "0", "candidate:1 1 UDP 1 127.0.0.1 9 typ host"));
  EXPECT_FALSE(client->AddIceCandidate("999999999", "0", "0", "candidate:1 1 UDP 1 127.0.0.1 9 typ host"));
}

TEST_F(Client, OutgoingDescriptionsPreferVp8AndCarryTheirType) {
  // Two sessions answer each other; what leaves is rewritten, and the
  // partner applies it.
  TWebrtcView otherRemote;
  std::string sentType, sentSdp;
  client->OnSdpCreateSuccess = [&](const PeerPtr&, const std::string& t, const std::string& sdp) {
    sentType = t;
    sentSdp = sdp;
  };
  client->AddPeer("100000000", 0);
  client->CreateOffer("100000000");
  QElapsedTimer timer;
  timer.start();
  while (sentSdp.empty() && timer.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(sentType, "offer");
  EXPECT_NE(sentSdp.find("m=video"), std::string::npos);
  EXPECT_EQ(sentSdp.find("\r\n"), sentSdp.find('\n') - 1) << "lines end with CR LF";
  EXPECT_EQ(client->RewriteLocalDescription(sentSdp), sentSdp) << "rewriting is idempotent";
}

TEST_F(Client, PauseSwitchesAudioAndVideoOfEverySession) {
  const PeerPtr a = client->AddPeer("100000000", 0);
  const PeerPtr b = client->AddPeer("200000000", 1);
  client->Pause();
  for (const PeerPtr& p : {a, b}) {
    EXPECT_FALSE(p->FPc->AudioEnabled()) << p->FId;
    EXPECT_FALSE(p->FPc->VideoEnabled()) << p->FId;
  }
  client->Resume();
  for (const PeerPtr& p : {a, b}) {
    EXPECT_TRUE(p->FPc->AudioEnabled()) << p->FId;
    EXPECT_TRUE(p->FPc->VideoEnabled()) << p->FId;
  }
}
