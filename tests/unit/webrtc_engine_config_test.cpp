#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "webrtc/engine/EngineConfig.h"
#include "webrtc/engine/WebrtcRenderer.h"

using namespace corvane::webrtc;
using namespace corvane::webrtc::engine;

namespace {

struct TurnCase {
  std::string url, user, password;
  std::optional<std::string> expected;
};

TEST(TurnUrlForWebrtcbin, TranslatesAndEscapes) {
  const std::vector<TurnCase> cases = {
      {"turn:10.0.0.5:3478", "alice", "secret", "turn://alice:secret@10.0.0.5:3478"},
      {"turn:turn.example.test:3478?transport=udp", "1700000000:AB12",
       "k/9+Zx=", "turn://1700000000%3AAB12:k%2F9%2BZx%3D@turn.example.test:3478?transport=udp"},
      {"turn:h:3478?transport=tcp", "u", "p@ss word%", "turn://u:p%40ss%20word%25@h:3478?transport=tcp"},
      {"turns:h:443?transport=tcp", "u", "p", "turns://u:p@h:443?transport=tcp"},
      {"turn:h", "u", "p", "turn://u:p@h:3478"},
      {"turns:h", "u", "p", "turns://u:p@h:5349"},
      {"turn:[::1]:3479", "u", "p", "turn://u:p@[::1]:3479"},
      {"turn://h:3478", "u", "p", "turn://u:p@h:3478"},
      {"stun:h:3478", "u", "p", std::nullopt},
      {"http://h:3478", "u", "p", std::nullopt},
      {"turn::3478", "u", "p", std::nullopt},
      {"turn:h:99999", "u", "p", std::nullopt},
      {"turn:h:34x8", "u", "p", std::nullopt},
      {"turn:x@h:3478", "u", "p", std::nullopt},
      {"turn:h:3478", "", "p", std::nullopt},
      {"turn:h:3478", "u", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TurnUrlForWebrtcbin(c.url, c.user, c.password), c.expected) << c.url << " " << c.user;
  }
}

TEST(StunUrlForWebrtcbin, AddsSchemeSlashesAndDefaultPort) {
  EXPECT_EQ(StunUrlForWebrtcbin("stun:stun.example.test"), "stun://stun.example.test:3478");
  EXPECT_EQ(StunUrlForWebrtcbin("stun:stun.example.test:19302"), "stun://stun.example.test:19302");
  EXPECT_EQ(StunUrlForWebrtcbin("turn:h:3478"), std::nullopt);
  EXPECT_EQ(StunUrlForWebrtcbin("stun:"), std::nullopt);
}

TEST(IceAddressesFor, EnvironmentFirstThenLoopbackOnlyRule) {
  struct Case {
    std::string env;
    bool hasNonLoopback;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", true, {}},                     // every interface, as libnice does
      {"", false, {"127.0.0.1"}},         // loopback-only machine
      {" , ,", false, {"127.0.0.1"}},     // nothing usable named
      {"10.1.2.3", false, {"10.1.2.3"}},  // explicit list wins
      {" 10.1.2.3 ,127.0.0.1,", true, {"10.1.2.3", "127.0.0.1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(IceAddressesFor(c.env, c.hasNonLoopback), c.expected) << c.env;
}

// The engine's variables as the process reads them, and what they do to a
// session's configuration: an unset relay variable keeps the session's
// choice, a set one decides it ("1" only means yes).
TEST(EngineEnvironment, ReadsTheVariablesAndOverridesOnlyWhatIsSet) {
  struct Case {
    const char* addresses;  // null: unset
    const char* relay;      // null: unset
    bool relayBefore;
    std::vector<std::string> addressesAfter;
    bool relayAfter;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, true, {}, true},
      {nullptr, nullptr, false, {}, false},
      {" 10.1.2.3 , 10.4.5.6", "1", false, {"10.1.2.3", "10.4.5.6"}, true},
      {"10.1.2.3", "0", true, {"10.1.2.3"}, false},
      {"10.1.2.3", "", true, {"10.1.2.3"}, false},
      {"10.1.2.3", "yes", true, {"10.1.2.3"}, false},
  };
  for (const auto& c : cases) {
    const auto set = [](const char* name, const char* value) {
      if (value != nullptr)
        setenv(name, value, 1);
      else
        unsetenv(name);
    };
    set("CORVANE_ICE_ADDRESSES", c.addresses);
    set("CORVANE_FORCE_RELAY", c.relay);
    EngineConfig config;
    config.ForceRelay = c.relayBefore;
    ApplyEnvironment(config, corvane::ReadEngineEnvironment());
    const std::string label = std::string(c.addresses ? c.addresses : "(unset)") + " / " +
                              (c.relay ? c.relay : "(unset)");
    EXPECT_EQ(config.ForceRelay, c.relayAfter) << label;
    // Unset addresses follow this machine's interfaces.
    if (c.addresses != nullptr)
      EXPECT_EQ(config.IceAddresses, c.addressesAfter) << label;
    else
      EXPECT_EQ(config.IceAddresses, IceAddressesFor("", HasNonLoopbackInterface())) << label;
  }
  unsetenv("CORVANE_ICE_ADDRESSES");
  unsetenv("CORVANE_FORCE_RELAY");
}

// The host's capture rate: the peer's maximum frame rate, 30 when it sets
// none, the environment's when set; 1 to 60 whatever is asked.
TEST(CaptureFrameRate, PeerRateOrEnvironmentWithinOneToSixty) {
  struct Case {
    int peer;
    std::optional<int> environment;
    int expected;
  };
  const Case cases[] = {
      {0, std::nullopt, 30}, {10, std::nullopt, 10},  {60, std::nullopt, 60}, {120, std::nullopt, 60},
      {-5, std::nullopt, 30}, {30, 60, 60},          {30, 15, 15},           {30, 0, 1},
      {30, 1000, 60},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CaptureFrameRate(c.peer, c.environment), c.expected)
        << c.peer << " / " << (c.environment ? std::to_string(*c.environment) : "(unset)");

  setenv("CORVANE_FRAME_RATE", " 60 ", 1);
  EXPECT_EQ(corvane::ReadEngineEnvironment().FrameRate, 60);
  setenv("CORVANE_FRAME_RATE", "fast", 1);
  EXPECT_EQ(corvane::ReadEngineEnvironment().FrameRate, std::nullopt) << "not a number: the peer's rate";
  unsetenv("CORVANE_FRAME_RATE");
  EXPECT_EQ(corvane::ReadEngineEnvironment().FrameRate, std::nullopt);
}

TEST(SdpMidForMLine, ReadsTheMidOfThatMediaSection) {
  const std::string sdp =
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio0 video1\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:audio0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=sendonly\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:data2\r\n";
  EXPECT_EQ(SdpMidForMLine(sdp, 0), "audio0");
  EXPECT_EQ(SdpMidForMLine(sdp, 1), "");  // no mid of its own: never the next section's
  EXPECT_EQ(SdpMidForMLine(sdp, 2), "data2");
  EXPECT_EQ(SdpMidForMLine(sdp, 3), "");
  EXPECT_EQ(SdpMidForMLine("v=0\nm=audio 9 X 0\na=mid:0\n", 0), "0");  // bare LF
}

// A frame of one colour per chroma block, with padding bytes after each row
// that must never be read as pixels.
struct Frame {
  int width, height;
  std::vector<uint8_t> y, u, v;
  int strideY, strideC;
  Frame(int w, int h, uint8_t yv, uint8_t uv, uint8_t vv)
      : width(w), height(h), strideY(w + 7), strideC((w + 1) / 2 + 5) {
    const int ch = (h + 1) / 2;
    y.assign(static_cast<size_t>(strideY * h), 0xEE);
    u.assign(static_cast<size_t>(strideC * ch), 0xEE);
    v.assign(static_cast<size_t>(strideC * ch), 0xEE);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) y[static_cast<size_t>(r * strideY + c)] = yv;
    for (int r = 0; r < ch; ++r)
      for (int c = 0; c < (w + 1) / 2; ++c) {
        u[static_cast<size_t>(r * strideC + c)] = uv;
        v[static_cast<size_t>(r * strideC + c)] = vv;
      }
  }
  I420Planes Planes() const {
    return {y.data(), u.data(), v.data(), strideY, strideC, strideC, width, height};
  }
};

void ExpectEveryPixel(const QImage& image, int r, int g, int b) {
  ASSERT_EQ(image.format(), QImage::Format_RGBA8888);
  for (int row = 0; row < image.height(); ++row) {
    const uint8_t* p = image.constScanLine(row);
    for (int col = 0; col < image.width(); ++col, p += 4) {
      ASSERT_NEAR(p[0], r, 2) << col << "," << row;
      ASSERT_NEAR(p[1], g, 2) << col << "," << row;
      ASSERT_NEAR(p[2], b, 2) << col << "," << row;
      ASSERT_EQ(p[3], 255) << col << "," << row;
    }
  }
}

TEST(TWebrtcRendererConvert, WritesRgbaBytesAndFollowsTheFrameSize) {
  struct Case {
    const char* name;
    QSize bitmap;
    QImage::Format format;
    int width, height;
  };
  const std::vector<Case> cases = {
      {"same size", {6, 4}, QImage::Format_RGBA8888, 6, 4},
      {"odd size", {5, 3}, QImage::Format_RGBA8888, 5, 3},
      {"larger bitmap", {64, 48}, QImage::Format_RGBA8888, 7, 5},
      {"smaller bitmap", {2, 2}, QImage::Format_RGBA8888, 33, 17},
      {"no bitmap yet", {0, 0}, QImage::Format_RGBA8888, 3, 1},
      {"other format", {6, 4}, QImage::Format_RGB32, 6, 4},
  };
  // BT.601 limited range: red, white, black.
  struct Colour {
    uint8_t y, u, v;
    int r, g, b;
  };
  const Colour colours[] = {
      {81, 90, 240, 255, 0, 0}, {235, 128, 128, 255, 255, 255}, {16, 128, 128, 0, 0, 0}};
  for (const auto& c : cases) {
    for (const auto& colour : colours) {
      SCOPED_TRACE(c.name);
      QImage image = c.bitmap.isEmpty() ? QImage() : QImage(c.bitmap, c.format);
      if (!image.isNull()) image.fill(QColor(1, 2, 3, 4));
      const Frame frame(c.width, c.height, colour.y, colour.u, colour.v);
      ASSERT_TRUE(TWebrtcRenderer::ConvertI420(frame.Planes(), image));
      ASSERT_EQ(image.size(), QSize(c.width, c.height));
      ExpectEveryPixel(image, colour.r, colour.g, colour.b);
    }
  }
}

TEST(TWebrtcRendererConvert, RejectsEmptyFramesAndKeepsTheBitmap) {
  QImage image(4, 4, QImage::Format_RGBA8888);
  image.fill(QColor(9, 8, 7));
  const Frame frame(4, 4, 16, 128, 128);
  I420Planes noPlanes = frame.Planes();
  noPlanes.U = nullptr;
  I420Planes noSize = frame.Planes();
  noSize.Width = 0;
  EXPECT_FALSE(TWebrtcRenderer::ConvertI420(noPlanes, image));
  EXPECT_FALSE(TWebrtcRenderer::ConvertI420(noSize, image));
  EXPECT_EQ(image.size(), QSize(4, 4));
  EXPECT_EQ(image.pixelColor(0, 0), QColor(9, 8, 7));
}

}  // namespace
