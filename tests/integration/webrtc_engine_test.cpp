// Two PeerSessions in one process talking over loopback: descriptions and
// candidates go straight from one side's callbacks to the other, the Qt
// event loop plays the main thread.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <gst/gst.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Xvfb.h"
#include "core/MainThread.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/X11ScreenGrabber.h"
#include "webrtc/WebrtcView.h"
#include "webrtc/engine/GstRuntime.h"
#include "webrtc/engine/HostVideo.h"
#include "webrtc/engine/PeerSession.h"
#include "webrtc/engine/RequiredElements.h"
#include "webrtc/engine/FrameSink.h"

extern char** environ;

// GLib and GStreamer are built without frame pointers, so the fast unwinder
// stops inside them and LeakSanitizer could not tell their intentional
// start-up allocations (see tests/lsan.supp) from ours.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

using namespace corvane;
using namespace corvane::webrtc;
using namespace corvane::webrtc::engine;

namespace {

constexpr int kDeadlineMs = 30000;
// A microphone that hears a steady tone, whatever sound the machine has.
constexpr const char* kTestMicrophone = "audiotestsrc is-live=true wave=sine freq=440";

// Pumps the main loop until `done` holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& done, int deadlineMs = kDeadlineMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > deadlineMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void PumpFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Names of this process's threads.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

// One side of a connection and everything its callbacks reported.
struct Side {
  std::shared_ptr<PeerSession> Session;
  std::vector<QByteArray> Received;
  std::vector<bool> ReceivedBinary;
  std::vector<std::string> Descriptions;
  std::vector<IceConnectionState> States;
  std::vector<std::string> Errors;
  bool Open = false;
  bool VideoStarted = false;
  int FramesShown = 0;  // taken from the session's frame sink and drawn into the view
  bool PartnerGone = false;
  int CandidatesDropped = 0;

  bool Connected() const {
    for (auto s : States)
      if (s == IceConnectionState::Connected || s == IceConnectionState::Completed) return true;
    return false;
  }
};

// Records the name of every element GStreamer makes, on any thread, from
// its element-factory log lines, while it lives.
class ElementsMade {
 public:
  ElementsMade() {
    gst_debug_set_active(TRUE);
    gst_debug_set_threshold_for_name("GST_ELEMENT_FACTORY", GST_LEVEL_INFO);
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(&ElementsMade::Log, this, nullptr);
  }
  ~ElementsMade() {
    gst_debug_remove_log_function(&ElementsMade::Log);
    gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    gst_debug_unset_threshold_for_name("GST_ELEMENT_FACTORY");
  }
  std::set<std::string> Names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }
  bool Has(const std::string& name) const { return Names().count(name) > 0; }

 private:
  static void Log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                  GstDebugMessage* message, gpointer self) {
    if (g_strcmp0(gst_debug_category_get_name(category), "GST_ELEMENT_FACTORY") != 0) return;
    const std::string text = gst_debug_message_get(message);
    const std::string prefix = "creating element \"";
    if (text.rfind(prefix, 0) != 0) return;
    const std::string name = text.substr(prefix.size(), text.find('"', prefix.size()) - prefix.size());
    auto* me = static_cast<ElementsMade*>(self);
    std::lock_guard<std::mutex> lock(me->mutex_);
    me->names_.insert(name);
  }

  mutable std::mutex mutex_;
  std::set<std::string> names_;
};

// The plugin an element factory belongs to; empty for an unknown one.
std::string PluginOf(const std::string& element) {
  GstElementFactory* f = gst_element_factory_find(element.c_str());
  if (f == nullptr) return {};
  const gchar* plugin = gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(f));
  std::string name = plugin != nullptr ? plugin : "";
  gst_object_unref(f);
  return name;
}

bool IsAudioDevice(const std::string& element) {
  GstElementFactory* f = gst_element_factory_find(element.c_str());
  if (f == nullptr) return false;
  const gchar* klass = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS);
  const bool device = klass != nullptr && std::string(klass).find("Sink/Audio") != std::string::npos;
  gst_object_unref(f);
  return device;
}

class WebrtcEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "webrtc_engine_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);  // lives until exit
    std::string error;
    ASSERT_TRUE(GstRuntime::Init(&error)) << error;
  }

  // A machine without the elements the product needs cannot run it: that
  // fails here, the way the application tells its user at start-up.
  void SetUp() override {
    const std::vector<std::string> missing = GstRuntime::MissingElements();
    std::string names, packages;
    for (const std::string& e : missing) names += " " + e;
    for (const std::string& p : PackagesFor(missing)) packages += " " + p;
    ASSERT_TRUE(missing.empty()) << "GStreamer elements missing:" << names << "; install:" << packages;
    context_ = std::make_unique<QObject>();
  }

  void TearDown() override {
    for (auto& s : sides_) {
      if (s->Session) s->Session->Close();
    }
    sides_.clear();
    context_.reset();
  }

  static EngineConfig HostConfig(std::shared_ptr<HostVideo> video) {
    EngineConfig c = ViewerConfig();
    c.Video = std::move(video);
    return c;
  }
  static EngineConfig ViewerConfig() {
    EngineConfig c;
    c.IceAddresses = {"127.0.0.1"};
    c.AudioSource = kTestMicrophone;
    return c;
  }
  // The host's shared video of a 320x240 screen of one colour (bytes B, G,
  // R, unused: 0xFF2080E0 is R 0x20, G 0x80, B 0xE0).
  std::shared_ptr<HostVideo> FakeScreen(uint32_t colour,
                                        platform::fake::FakeScreenGrabber** screen = nullptr) {
    auto grabber = std::make_unique<platform::fake::FakeScreenGrabber>(320, 240, colour);
    if (screen != nullptr) *screen = grabber.get();
    HostVideo::Options options;
    options.StartBitrate = 1'000'000;
    return HostVideo::Create(std::move(grabber), options);
  }

  Side& MakeSide(const std::string& id, const EngineConfig& config, TWebrtcView* view, Side** partner) {
    sides_.push_back(std::make_unique<Side>());
    Side* side = sides_.back().get();
    PeerSessionCallbacks cb;
    cb.OnLocalDescription = [side, partner](const std::string& type, const std::string& sdp) {
      side->Descriptions.push_back(type);
      Side* other = *partner;
      ASSERT_TRUE(other->Session->SetRemoteDescription(type, sdp));
      if (type == "offer") {
        ASSERT_TRUE(other->Session->CreateAnswer());
      }
    };
    cb.OnIceCandidate = [partner](int mline, const std::string& mid, const std::string& candidate) {
      EXPECT_FALSE(mid.empty());
      if (!(*partner)->Session->AddIceCandidate(mline, candidate)) ++(*partner)->CandidatesDropped;
    };
    cb.OnData = [side](const QByteArray& data, bool binary) {
      side->Received.push_back(data);
      side->ReceivedBinary.push_back(binary);
    };
    cb.OnIceConnectionState = [side](IceConnectionState s) { side->States.push_back(s); };
    cb.OnDataChannelOpen = [side] { side->Open = true; };
    cb.OnRemoteVideoStarted = [side] { side->VideoStarted = true; };
    cb.OnError = [side](const std::string& m) { side->Errors.push_back(m); };
    cb.OnPartnerGone = [side] { side->PartnerGone = true; };
    // As the client does: the newest frame goes to the view.
    cb.OnFrameReady = [side, view] {
      std::optional<DecodedFrame> frame = side->Session->TakeFrame();
      if (frame && view != nullptr && view->ShowFrame(frame->Planes)) ++side->FramesShown;
    };
    side->Session = PeerSession::Create(id, config, MakeQueuedPoster(context_.get()), cb);
    return *side;
  }

  // A host session and a viewer session wired to each other; returns once
  // both data channels are open.
  std::pair<Side*, Side*> Connect(std::shared_ptr<HostVideo> video, TWebrtcView* view,
                                  std::chrono::milliseconds hostSilenceLimit = {},
                                  const std::string& hostMicrophone = kTestMicrophone) {
    auto* hostPartner = new Side*(nullptr);
    auto* viewerPartner = new Side*(nullptr);
    partners_.emplace_back(hostPartner);
    partners_.emplace_back(viewerPartner);
    EngineConfig hostConfig = HostConfig(std::move(video));
    hostConfig.PartnerSilenceLimit = hostSilenceLimit;
    hostConfig.AudioSource = hostMicrophone;
    Side& host = MakeSide("111222333", hostConfig, nullptr, hostPartner);
    Side& viewer = MakeSide("444555666", ViewerConfig(), view, viewerPartner);
    *hostPartner = &viewer;
    *viewerPartner = &host;
    EXPECT_TRUE(host.Session->CreateOffer());
    EXPECT_TRUE(PumpUntil([&] { return host.Open && viewer.Open; })) << "data channels did not open";
    return {&host, &viewer};
  }

  // A view that outlives every session of the test: frames are drawn into
  // it until the session is closed.
  TWebrtcView& NewView(int tag) {
    views_.push_back(std::make_unique<TWebrtcView>());
    views_.back()->Tag = tag;
    return *views_.back();
  }

  std::unique_ptr<QObject> context_;
  std::vector<std::unique_ptr<TWebrtcView>> views_;  // destroyed after sides_
  std::vector<std::unique_ptr<Side>> sides_;
  std::vector<std::unique_ptr<Side*>> partners_;
};

TEST_F(WebrtcEngineTest, DataChannelsCarryMessagesBothWaysInOrder) {
  auto [host, viewer] = Connect(FakeScreen(0xFF000000), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return host->Connected() && viewer->Connected(); }));
  EXPECT_EQ(host->Descriptions, std::vector<std::string>{"offer"});
  EXPECT_EQ(viewer->Descriptions, std::vector<std::string>{"answer"});
  EXPECT_EQ(host->CandidatesDropped + viewer->CandidatesDropped, 0);

  QByteArray big(16384, '\0');
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  const std::string text = "Grüße, 中文, ✓";
  const std::vector<QByteArray> expected = {QByteArray(1, '\0'), big, QByteArray::fromStdString(text),
                                            QByteArray("ZOOMIN"), QByteArray(1, 'x')};
  for (Side* from : {host, viewer}) {
    ASSERT_TRUE(from->Session->SendBinary(expected[0]));
    ASSERT_TRUE(from->Session->SendBinary(expected[1]));
    ASSERT_TRUE(from->Session->SendText(text));
    ASSERT_TRUE(from->Session->SendText("ZOOMIN"));
    ASSERT_TRUE(from->Session->SendText("x"));
  }
  ASSERT_TRUE(PumpUntil([&] { return host->Received.size() >= 5 && viewer->Received.size() >= 5; }));
  PumpFor(300);  // nothing extra may follow
  EXPECT_EQ(viewer->Received, expected);
  EXPECT_EQ(host->Received, expected);
  // The flag tells file data from commands on the receiving side.
  const std::vector<bool> binary = {true, true, false, false, false};
  EXPECT_EQ(std::vector<bool>(viewer->ReceivedBinary.begin(), viewer->ReceivedBinary.begin() + 5), binary);
  EXPECT_EQ(std::vector<bool>(host->ReceivedBinary.begin(), host->ReceivedBinary.begin() + 5), binary);

  // Opening and closing the microphone is a run-time switch: no new
  // negotiation, and the session keeps working.
  for (bool on : {false, true, false}) {
    host->Session->SetAudioEnabled(on);
    viewer->Session->SetAudioEnabled(on);
    EXPECT_EQ(host->Session->AudioEnabled(), on);
  }
  PumpFor(1000);
  EXPECT_EQ(host->Descriptions.size(), 1u);
  EXPECT_EQ(viewer->Descriptions.size(), 1u);
  ASSERT_TRUE(host->Session->SendText("still here"));
  ASSERT_TRUE(PumpUntil([&] { return viewer->Received.size() == 6; }));
  EXPECT_EQ(viewer->Received.back(), QByteArray("still here"));
  EXPECT_TRUE(host->Errors.empty()) << host->Errors.front();
  EXPECT_TRUE(viewer->Errors.empty()) << viewer->Errors.front();
}

// The required list is what the sessions really make: every element on it
// is made (or the alternative chosen on this machine), and every element a
// session makes, webrtcbin's own included, comes from a plugin of the list.
// The sound device autoaudiosink picks is the machine's, not ours.
TEST_F(WebrtcEngineTest, RequiredElementsAreWhatSessionsMake) {
  GstRuntime::AudioOutputAvailable();  // its probe tries every sound sink
  ElementsMade made;
  TWebrtcView& view = NewView(1);
  auto [host, viewer] = Connect(FakeScreen(0xFF2080E0), &view);
  // Both sides talk, so that sound flows both ways and each makes its
  // receiver.
  host->Session->SetAudioEnabled(true);
  viewer->Session->SetAudioEnabled(true);
  EXPECT_TRUE(PumpUntil([&] {
    return viewer->VideoStarted && made.Has("opusdec") && made.Has("vp8dec") && made.Has("rtpopusdepay");
  })) << "the sessions never received both tracks";
  const std::set<std::string> names = made.Names();
  ASSERT_TRUE(names.count("webrtcbin")) << "GStreamer's log shows no element being made";

  // Each pair: the one used depends on the machine's sound.
  const std::vector<std::pair<std::string, std::string>> alternatives = {{"pulsesrc", "audiotestsrc"},
                                                                         {"autoaudiosink", "fakesink"}};
  std::set<std::string> plugins = {"staticelements"};  // bin and pipeline, in GStreamer's core
  for (const TRequiredElement& e : RequiredElements()) {
    plugins.insert(PluginOf(e.Element));
    bool used = names.count(e.Element) > 0;
    for (const auto& [a, b] : alternatives)
      if (e.Element == a || e.Element == b) used = names.count(a) > 0 || names.count(b) > 0;
    EXPECT_TRUE(used) << e.Element << " is on the list but no session made it";
  }
  for (const std::string& name : names)
    EXPECT_TRUE(plugins.count(PluginOf(name)) > 0 || IsAudioDevice(name))
        << name << " (plugin " << PluginOf(name)
        << ") is made by a session but its plugin is not on the list";
  EXPECT_TRUE(host->Errors.empty()) << host->Errors.front();
  EXPECT_TRUE(viewer->Errors.empty()) << viewer->Errors.front();
}

// A sound server that only counts who comes to it: it closes each
// connection at once, so a microphone that tries it fails to open.
class RefusingSoundServer {
 public:
  RefusingSoundServer() : path_(::testing::TempDir() + "corvane-sound-" + std::to_string(getpid())) {
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    listening_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
    if (!listening_) return;
    // Its own thread: the microphone waits for the answer on the main thread.
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      while (!stop_) {
        if (poll(&p, 1, 20) <= 0) continue;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++connections_;
        close(c);
      }
    });
  }
  ~RefusingSoundServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  bool Listening() const { return listening_; }
  std::string Microphone() const { return "pulsesrc server=unix:" + path_; }
  int Connections() const { return connections_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(WebrtcEngineTest, MicrophoneIsOpenedOnlyWhileTalkingAndItsFailureEndsOnlyTheVoice) {
  RefusingSoundServer sound;
  ASSERT_TRUE(sound.Listening());
  auto [host, viewer] = Connect(FakeScreen(0xFF000000), nullptr, {}, sound.Microphone());
  ASSERT_TRUE(PumpUntil([&] { return host->Connected() && viewer->Connected(); }));
  PumpFor(500);
  EXPECT_EQ(sound.Connections(), 0) << "the microphone was opened with nobody talking";

  // Talking opens it; the sound server turns it away: that is reported,
  // and the session goes on.
  host->Session->SetAudioEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return sound.Connections() == 1 && !host->Errors.empty(); }))
      << "the microphone was not opened, or its failure not reported";
  EXPECT_TRUE(host->Session->AudioEnabled());
  ASSERT_TRUE(host->Session->SendText("still here"));
  ASSERT_TRUE(PumpUntil([&] { return !viewer->Received.empty(); }));

  // Talking again tries again; closing it sends nobody to the server.
  host->Session->SetAudioEnabled(false);
  EXPECT_EQ(sound.Connections(), 1);
  host->Session->SetAudioEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return sound.Connections() == 2; }));
  host->Session->SetAudioEnabled(false);
  PumpFor(300);
  EXPECT_EQ(sound.Connections(), 2);
  EXPECT_EQ(host->Descriptions.size(), 1u);
  EXPECT_TRUE(viewer->Errors.empty()) << viewer->Errors.front();
}

TEST_F(WebrtcEngineTest, RejectsEarlyCandidatesAndBadDescriptions) {
  Side* none = nullptr;
  Side& side = MakeSide("444555666", ViewerConfig(), nullptr, &none);
  const std::string candidate = "candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host";
  EXPECT_FALSE(side.Session->AddIceCandidate(0, candidate));  // no remote description: dropped
  EXPECT_FALSE(side.Session->CreateAnswer());
  EXPECT_FALSE(side.Session->SetRemoteDescription("pranswer", "v=0\r\n"));
  EXPECT_FALSE(side.Session->SetRemoteDescription("offer", "not an sdp"));
  EXPECT_FALSE(side.Session->HasRemoteDescription());
  EXPECT_FALSE(side.Session->SendText("too early"));  // channel not open
}

TEST_F(WebrtcEngineTest, VideoArrivesInTheViewWithItsColours) {
  TWebrtcView& view = NewView(1);
  auto [host, viewer] = Connect(FakeScreen(0xFF2080E0), &view);
  ASSERT_TRUE(PumpUntil([&, viewer = viewer] { return viewer->Session->FrameCounts().Put >= 10; }))
      << "no frames rendered";
  EXPECT_TRUE(viewer->VideoStarted);
  EXPECT_GT(viewer->FramesShown, 0);
  const QImage& image = view.Bitmap();
  ASSERT_EQ(image.size(), QSize(320, 240));
  for (QPoint p : {QPoint(1, 1), QPoint(160, 120), QPoint(318, 238)}) {
    const QColor c = image.pixelColor(p);
    EXPECT_NEAR(c.red(), 0x20, 16) << p.x();
    EXPECT_NEAR(c.green(), 0x80, 16) << p.x();
    EXPECT_NEAR(c.blue(), 0xE0, 16) << p.x();
  }
}

TEST_F(WebrtcEngineTest, ViewersShareOneEncoderAndClosingOneLeavesTheOtherReceiving) {
  TWebrtcView& viewA = NewView(1);
  TWebrtcView& viewB = NewView(1);
  platform::fake::FakeScreenGrabber* screen = nullptr;
  std::shared_ptr<HostVideo> video = FakeScreen(0xFFFF0000, &screen);
  auto [hostA, viewerA] = Connect(video, &viewA);
  auto [hostB, viewerB] = Connect(video, &viewB);
  ASSERT_TRUE(PumpUntil(
      [&] { return viewA.BitmapSize() == QSize(320, 240) && viewB.BitmapSize() == QSize(320, 240); }));

  hostA->Session->Close();
  hostA->Session->Close();  // idempotent
  viewerA->Session->Close();
  EXPECT_TRUE(hostA->Session->Closed());
  EXPECT_FALSE(hostA->Session->SendText("after close"));
  EXPECT_FALSE(hostA->Session->CreateOffer());

  // The screen turns green: only viewer B can see it now.
  const auto after = viewerB->Session->FrameCounts().Put;
  const auto afterA = viewerA->Session->FrameCounts().Put;
  screen->SetColour(0xFF00FF00);
  ASSERT_TRUE(PumpUntil([&] { return viewB.Bitmap().pixelColor(160, 120).green() > 200; }))
      << "viewer B lost the picture";
  EXPECT_GT(viewerB->Session->FrameCounts().Put, after);
  EXPECT_EQ(viewerA->Session->FrameCounts().Put, afterA);
  EXPECT_LT(viewA.Bitmap().pixelColor(160, 120).green(), 100) << "a closed session still drew";
  ASSERT_TRUE(hostB->Session->SendText("B"));
  ASSERT_TRUE(PumpUntil([&] { return !viewerB->Received.empty(); }));
  const size_t receivedA = viewerA->Received.size();
  PumpFor(300);
  EXPECT_EQ(viewerA->Received.size(), receivedA);  // no callback after Close
}

TEST_F(WebrtcEngineTest, DisabledVideoStopsAndComesBack) {
  TWebrtcView& view = NewView(1);
  platform::fake::FakeScreenGrabber* screen = nullptr;
  auto [host, viewer] = Connect(FakeScreen(0xFF2080E0, &screen), &view);
  auto rendered = [viewer = viewer] { return viewer->Session->FrameCounts().Put; };
  ASSERT_TRUE(PumpUntil([&] { return rendered() > 0; })) << "no frames rendered";

  host->Session->SetVideoEnabled(false);
  EXPECT_FALSE(host->Session->VideoEnabled());
  // The screen changes, but frames already on their way may be all that
  // lands; then the picture stands still for a whole second (where a
  // still screen alone would bring one), while the data channel works.
  screen->SetColour(0xFFFF0000);
  auto seen = rendered();
  QElapsedTimer still;
  still.start();
  ASSERT_TRUE(PumpUntil([&] {
    if (rendered() != seen) {
      seen = rendered();
      still.restart();
    }
    return still.elapsed() >= 1500;
  })) << "video kept arriving";
  ASSERT_TRUE(host->Session->SendText("still here"));
  ASSERT_TRUE(PumpUntil([&] { return !viewer->Received.empty(); }));

  host->Session->SetVideoEnabled(true);
  screen->SetColour(0xFF00FF00);
  ASSERT_TRUE(PumpUntil([&] { return view.Bitmap().pixelColor(160, 120).green() > 200; }))
      << "video did not come back";
}

TEST_F(WebrtcEngineTest, HostNoticesAViewerThatFellSilentButNeverAnIdleOne) {
  using namespace std::chrono_literals;
  auto [host, viewer] = Connect(FakeScreen(0xFF000000), nullptr, 2s);
  // Polled as the client does, once a second, while the main loop runs.
  QElapsedTimer sinceCheck;
  sinceCheck.start();
  auto check = [&] {
    if (sinceCheck.elapsed() >= 1000) {
      host->Session->CheckPartner();
      sinceCheck.restart();
    }
    return host->PartnerGone;
  };
  // Idle both ways: no media at all (the host paused, neither side
  // speaking), nothing on the data channel. The viewer's RTCP alone must
  // keep the session, for well over the limit.
  host->Session->SetVideoEnabled(false);
  host->Session->SetAudioEnabled(false);
  viewer->Session->SetAudioEnabled(false);
  EXPECT_FALSE(PumpUntil(check, 7000)) << "an idle viewer was taken as gone";

  // The viewer vanishes without a word, as a killed process does: ICE
  // reports nothing, the silence is noticed.
  viewer->Session->Close();
  ASSERT_TRUE(PumpUntil(check)) << "the silent viewer was never noticed";
  host->PartnerGone = false;
  PumpUntil(check, 2500);
  EXPECT_FALSE(host->PartnerGone) << "reported once only";
}

// Frames are counted where a session's decoder delivers them, not where
// they are drawn; a closed sink takes none.
TEST_F(WebrtcEngineTest, OnlyTheRemoteViewCountsFrames) {
  TWebrtcView local, remote;
  int woken = 0;
  FrameSink sink([&] { ++woken; });
  std::vector<uint8_t> y(16, 100), u(4, 128), v(4, 128);
  const I420Planes frame{y.data(), u.data(), v.data(), 4, 2, 2, 4, 4};
  EXPECT_TRUE(local.ShowFrame(frame));
  EXPECT_EQ(sink.Counts().Put, 0u);
  EXPECT_EQ(local.BitmapSize(), QSize(4, 4));
  sink.Deliver({frame, nullptr});
  EXPECT_EQ(sink.Counts().Put, 1u);
  EXPECT_EQ(woken, 1);
  std::optional<DecodedFrame> taken = sink.TakeNewest();
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(remote.ShowFrame(taken->Planes));
  EXPECT_EQ(remote.BitmapSize(), QSize(4, 4));
  sink.Close();
  sink.Deliver({frame, nullptr});
  EXPECT_EQ(sink.Counts().Put, 1u);
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(sink.TakeNewest().has_value());
}

TEST_F(WebrtcEngineTest, ClosedSessionsLeaveNoMediaThreads) {
  {
    TWebrtcView view;
    Connect(FakeScreen(0xFF0000FF), &view);
    ASSERT_TRUE(PumpUntil([&] { return view.BitmapSize() == QSize(320, 240); }));
    for (const auto& s : sides_) s->Session->Close();
  }

  sides_.clear();
  // webrtcbin's signalling (webrtc:pc) and ICE (webrtc:ice) threads end
  // when the session's objects are freed, which only happens when nothing
  // holds a reference any more. GLib's idle pool threads (which keep the
  // name of the last task they ran), the system clock and the PulseAudio
  // client thread left by the sound-device probe are process-wide.
  auto leftover = [] {
    for (const auto& n : ThreadNames())
      if (n.rfind("webrtc:", 0) == 0) return n;
    return std::string();
  };
  const bool ended = PumpUntil([&] { return leftover().empty(); }, 5000);
  EXPECT_TRUE(ended) << leftover();
}

// --- the host's real screen, on an Xvfb display we start ---

class XvfbDisplay {
 public:
  bool Start() { return server_.Start({}, "640x480x24"); }
  const std::string& Name() const { return server_.Display(); }
  const std::string& Error() const { return server_.Error(); }

  // Runs a client on this display and waits (with a deadline) for it.
  bool Run(std::vector<std::string> args) const {
    const pid_t pid = Spawn(args, {"DISPLAY=" + Name()});
    if (pid <= 0) return false;
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (timer.elapsed() > 10000) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
      }
      usleep(20000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  static pid_t Spawn(std::vector<std::string> args, std::vector<std::string> extraEnv) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = std::move(extraEnv);
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  corvane::testing::Xvfb server_;
};

TEST_F(WebrtcEngineTest, StillXScreenKeepsArrivingInItsColour) {
  XvfbDisplay display;
  ASSERT_TRUE(display.Start()) << "Xvfb could not be started: " << display.Error();
  // Sessions end before the display does: Xlib exits the process when its
  // server goes away under a capture.
  struct CloseFirst {
    std::vector<std::unique_ptr<Side>>& sides;
    ~CloseFirst() {
      for (auto& s : sides) s->Session->Close();
    }
  } closeFirst{sides_};
  ASSERT_TRUE(display.Run({"xsetroot", "-solid", "#2080E0"}));

  TWebrtcView& view = NewView(1);
  auto video = HostVideo::Create(platform::CreateX11ScreenGrabber(display.Name(), {}), HostVideo::Options{});
  auto [host, viewer] = Connect(video, &view);
  ASSERT_TRUE(PumpUntil([&] { return view.BitmapSize() == QSize(640, 480); }));
  PumpFor(500);
  {
    // A corner, away from the pointer, which sits in the middle.
    const QColor c = view.Bitmap().pixelColor(20, 20);
    EXPECT_NEAR(c.red(), 0x20, 16);
    EXPECT_NEAR(c.green(), 0x80, 16);
    EXPECT_NEAR(c.blue(), 0xE0, 16);
  }
  // Nothing moves on the screen: the host grabs it once a second, so the
  // viewer keeps getting frames, and no more.
  const int grabbed = video->FramesGrabbed();
  const auto start = viewer->Session->FrameCounts().Put;
  QElapsedTimer timer;
  timer.start();
  PumpFor(3500);
  const double seconds = timer.elapsed() / 1000.0;
  EXPECT_GE(viewer->Session->FrameCounts().Put - start, 2u) << "the still screen stopped arriving";
  EXPECT_LE(video->FramesGrabbed() - grabbed, int(seconds) + 2) << "a still screen is grabbed once a second";

  // A change is grabbed at once: the viewer sees the new colour.
  ASSERT_TRUE(display.Run({"xsetroot", "-solid", "#E04020"}));
  EXPECT_TRUE(PumpUntil([&] {
    const QColor c = view.Bitmap().pixelColor(20, 20);
    return std::abs(c.red() - 0xE0) < 16 && std::abs(c.green() - 0x40) < 16;
  })) << "the change did not arrive";
  EXPECT_TRUE(host->Errors.empty()) << host->Errors.front();
}

// A screen that changes 30 times a second reaches the viewer at that rate.
// Counted rather than timed, so that a loaded machine cannot fail it: at
// least 25 in 30 of the frames the host sent arrive as frames of their own,
// and the host sent at least two in three of the changes the source made,
// however slowly it made them (a capture thread that wakes more than a
// frame late on a busy machine rightly merges two changes; a rate capped
// at 10 or 15 a second would show here).
TEST_F(WebrtcEngineTest, BusyScreenArrivesAtItsRate) {
  constexpr int kChanges = 90;
  TWebrtcView& view = NewView(1);
  auto grabber = std::make_unique<platform::fake::FakeScreenGrabber>(320, 240, 0xFF000000);
  platform::fake::FakeScreenGrabber* screen = grabber.get();
  HostVideo::Options options;
  options.MaxFramesPerSecond = 30;
  options.StartBitrate = 1'000'000;
  auto video = HostVideo::Create(std::move(grabber), options);
  auto [host, viewer] = Connect(video, &view);
  ASSERT_TRUE(PumpUntil([&] { return view.BitmapSize() == QSize(320, 240); })) << "no picture";

  const int grabbedBefore = video->FramesGrabbed();
  auto arrived = [viewer = viewer] { return int(viewer->Session->FrameCounts().Put); };
  const int renderedBefore = arrived();
  std::atomic<int> changes{0};
  std::thread source([&] {
    auto next = std::chrono::steady_clock::now();
    for (int i = 1; i <= kChanges; ++i) {
      next += std::chrono::microseconds(1'000'000 / 30);
      std::this_thread::sleep_until(next);
      screen->SetColour(0xFF000000u | uint32_t((i * 53) & 0xFF) << 16 | uint32_t((i * 97) & 0xFF) << 8 | 0x40u);
      ++changes;
    }
  });
  QElapsedTimer timer;
  timer.start();
  const bool ran = PumpUntil([&] { return changes.load() == kChanges; }, 60000);
  source.join();
  ASSERT_TRUE(ran);
  const double seconds = timer.elapsed() / 1000.0;
  const int grabbed = video->FramesGrabbed() - grabbedBefore;
  // Frames on their way land within a moment; then the count stands still.
  int rendered = arrived() - renderedBefore;
  QElapsedTimer still;
  still.start();
  PumpUntil([&] {
    const int now = arrived() - renderedBefore;
    if (now != rendered) {
      rendered = now;
      still.restart();
    }
    return rendered >= grabbed || still.elapsed() > 1000;
  });
  std::printf("%d changes in %.2f s: %d grabbed, %d arrived\n", kChanges, seconds, grabbed, rendered);
  EXPECT_GE(grabbed * 3, kChanges * 2) << "changes merged on the host";
  EXPECT_GE(rendered * 30, grabbed * 25) << "frames lost on the way";
  EXPECT_TRUE(host->Errors.empty()) << host->Errors.front();
}

}  // namespace
