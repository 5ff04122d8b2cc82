#include <gtest/gtest.h>

#include "signaling/protocol/Envelope.h"

using namespace corvane::signaling;

TEST(Envelope, JoinHasAllEightMembersInOrder) {
  Envelope e;
  e.msg = "join";
  e.from = "123456789";
  e.payload = "123456789";
  EXPECT_EQ(WriteEnvelope(e), R"({"msg":"join","from":"123456789","to":"","type":"","payload":"123456789",)"
                              R"("password":"","username":"","version":""})");
}

TEST(Envelope, EscapesByTheWireRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a/b", R"("a\/b")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x01\x1f", R"("\u0001\u001F")"},
      {"\x7f", "\"\x7f\""},
      {"Zo\xc3\xab", R"("Zo\u00EB")"},            // e with diaeresis, upper-case hex
      {"\xe2\x82\xac", R"("\u20AC")"},            // euro sign
      {"\xf0\x9f\x98\x80", R"("\uD83D\uDE00")"},  // beyond the BMP: surrogate pair
      {"\xff", R"("\uFFFD")"},                    // malformed input never leaks raw bytes
      {"\xc3", R"("\uFFFD")"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.in), c.out) << c.in;
}

TEST(Envelope, NonAsciiNameSurvivesTheRoundTrip) {
  Envelope e;
  e.msg = "message";
  e.username = "Zo\xc3\xab";
  const std::string line = WriteEnvelope(e);
  EXPECT_NE(line.find(R"(\u00EB)"), std::string::npos);
  for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  auto back = ReadEnvelope(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Get("username"), "Zo\xc3\xab");
}

TEST(Envelope, SdpIsEscapedTwiceAndRestoredExactly) {
  const std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n";
  Envelope e;
  e.msg = "message";
  e.type = "offer";
  e.payload = WriteSdpPayload("offer", sdp);
  const std::string line = WriteEnvelope(e);
  EXPECT_NE(line.find(R"(\\r\\n)"), std::string::npos);
  EXPECT_NE(line.find(R"({\"type\":\"offer\")"), std::string::npos);
  auto env = ReadEnvelope(line);
  ASSERT_TRUE(env);
  auto payload = ParseJsonObject(env->Get("payload"));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->Get("sdp"), sdp);
}

// The windowed file exchange is offered beside the description, as a member
// a partner without it never reads; the description itself is unchanged.
TEST(Envelope, SdpPayloadOffersTheFileWindow) {
  const std::string sdp = "v=0\r\n";
  for (const bool offer : {false, true}) {
    auto payload = ParseJsonObject(WriteSdpPayload("answer", sdp, offer));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->Get("type"), "answer");
    EXPECT_EQ(payload->Get("sdp"), sdp);
    EXPECT_EQ(OffersFileWindow(*payload), offer);
  }
  EXPECT_EQ(WriteSdpPayload("offer", sdp), R"({"type":"offer","sdp":"v=0\r\n"})");
  auto other = ParseJsonObject(R"({"type":"offer","sdp":"","filewindow":"yes"})");
  ASSERT_TRUE(other);
  EXPECT_FALSE(OffersFileWindow(*other));
}

TEST(Envelope, ErrorPayloadOfALockOut) {
  Envelope e;
  e.msg = "message";
  e.from = "111111111";
  e.to = "222222222";
  e.type = "error";
  e.payload = WriteErrorPayload("invalid_password_too_many_attempts_wait_30", "pw");
  EXPECT_EQ(WriteEnvelope(e),
            R"({"msg":"message","from":"111111111","to":"222222222","type":"error","payload":)"
            R"("{\"type\":\"invalid_password_too_many_attempts_wait_30\",\"payload\":\"pw\"}",)"
            R"("password":"","username":"","version":""})");
}

TEST(Envelope, TurnPayloadLeavesCredentialsOutWithoutUrl) {
  EXPECT_EQ(WriteTurnPayload({"pw", "user", "", 1440, 900}),
            R"({"ice_password":"","ice_username":"","ice_url":"","screen_desktopwidth":1440,)"
            R"("screen_desktopheight":900})");
  EXPECT_EQ(WriteTurnPayload({"pw", "1:2", "turn:h:3478", 1, 2}),
            R"({"ice_password":"pw","ice_username":"1:2","ice_url":"turn:h:3478",)"
            R"("screen_desktopwidth":1,"screen_desktopheight":2})");
}

TEST(Envelope, ReadingIsLenient) {
  EXPECT_FALSE(ReadEnvelope("p"));
  EXPECT_FALSE(ReadEnvelope("[1,2]"));
  EXPECT_FALSE(ReadEnvelope(R"({"from":"1"})"));  // "msg" is required
  EXPECT_FALSE(ReadEnvelope(R"({"msg":"joined")"));
  auto e = ReadEnvelope(R"({"msg":"message","version":40,"label":1.0,"x":null})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Get("version"), "40");  // a number reads as its text
  EXPECT_EQ(e->Get("label"), "1");
  EXPECT_FALSE(e->Has("x"));
  EXPECT_FALSE(e->Has("username"));
}

TEST(Envelope, VersionText) {
  EXPECT_EQ(TextToInt(""), 0);
  EXPECT_EQ(TextToInt("40"), 40);
  EXPECT_EQ(TextToInt("4x"), 0);
  EXPECT_EQ(TextToInt("-3"), -3);
  EXPECT_EQ(TextToInt(" 4"), 0);
}
