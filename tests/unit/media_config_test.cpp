#include <gtest/gtest.h>

#include "core/FitRect.h"
#include "webrtc/MediaConfig.h"

using namespace corvane::webrtc;

namespace {
const std::string kVideo =
    "v=0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 103\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=rtpmap:103 ISAC/16000\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101 127\r\n"
    "a=rtpmap:96 VP9/90000\r\n"
    "a=rtpmap:98 VP8/90000\r\n";
}  // namespace

TEST(PreferCodec, MovesThePayloadTypeToTheFront) {
  const std::string out = PreferCodec(kVideo, "VP8", false);
  EXPECT_NE(out.find("m=video 9 UDP/TLS/RTP/SAVPF 98 96 97 99 100 101 127\r\n"), std::string::npos);
  EXPECT_NE(out.find("m=audio 9 UDP/TLS/RTP/SAVPF 111 103\r\n"), std::string::npos);
  EXPECT_NE(PreferCodec(kVideo, "ISAC", true).find("m=audio 9 UDP/TLS/RTP/SAVPF 103 111\r\n"),
            std::string::npos);
}

TEST(PreferCodec, UnchangedOrOnlyRejoined) {
  // No such codec, no such m-line: byte for byte the same.
  const std::string lf = "v=0\nm=video 9 RTP 96\na=rtpmap:96 VP9/90000";
  EXPECT_EQ(PreferCodec(lf, "VP8", false), lf);
  EXPECT_EQ(PreferCodec(lf, "opus", true), lf);
  // Three parts: the m-line stays, but the lines are joined with CR LF,
  // the last one included.
  const std::string three = "v=0\nm=video 9 RTP\na=rtpmap:96 VP8/90000";
  EXPECT_EQ(PreferCodec(three, "VP8", false), "v=0\r\nm=video 9 RTP\r\na=rtpmap:96 VP8/90000\r\n");
  // Codec names are case-sensitive.
  EXPECT_EQ(PreferCodec(kVideo, "vp8", false), kVideo);
}

TEST(PreferCodec, RunsOfSpacesInTheMediaLine) {
  // A double space neither ends the line with a blank nor moves the proto
  // into the format list.
  EXPECT_EQ(PreferCodec("m=video 9 RTP/SAVPF 96  98\r\na=rtpmap:98 VP8/90000\r\n", "VP8", false),
            "m=video 9 RTP/SAVPF 98 96\r\na=rtpmap:98 VP8/90000\r\n");
  EXPECT_EQ(PreferCodec("m=video  9 RTP/SAVPF 96 98\r\na=rtpmap:98 VP8/90000\r\n", "VP8", false),
            "m=video 9 RTP/SAVPF 98 96\r\na=rtpmap:98 VP8/90000\r\n");
}

TEST(SetStartBitrate, InsertsOrAppends) {
  const std::string plain = "m=video 9 RTP 96\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\n";
  EXPECT_EQ(SetStartBitrate("VP8", true, plain, 500),
            "m=video 9 RTP 96\r\na=rtpmap:96 VP8/90000\r\na=fmtp:96 x-google-start-bitrate=500\r\n"
            "a=rtcp-fb:96 nack\r\n");
  const std::string withFmtp = "a=rtpmap:96 VP8/90000\r\na=fmtp:96 max-fr=30\r\n";
  EXPECT_EQ(SetStartBitrate("VP8", true, withFmtp, 500),
            "a=rtpmap:96 VP8/90000\r\na=fmtp:96 max-fr=30; x-google-start-bitrate=500\r\n");
  EXPECT_NE(SetStartBitrate("opus", false, kVideo, 32)
                .find("a=fmtp:111 minptime=10;useinbandfec=1; maxaveragebitrate=32000\r\n"),
            std::string::npos);
  EXPECT_EQ(SetStartBitrate("H264", true, kVideo, 1), kVideo);
}

TEST(SetStartBitrate, OnlyTheFormatLineOfThatPayloadType) {
  // Payload type 11: the line of 110 is another codec's and stays as it is.
  const std::string sdp = "a=rtpmap:11 VP8/90000\r\na=fmtp:110 apt=100\r\na=fmtp:11 max-fr=30\r\n";
  EXPECT_EQ(
      SetStartBitrate("VP8", true, sdp, 500),
      "a=rtpmap:11 VP8/90000\r\na=fmtp:110 apt=100\r\na=fmtp:11 max-fr=30; x-google-start-bitrate=500\r\n");
  // With only the longer number present, the line is inserted.
  EXPECT_EQ(SetStartBitrate("VP8", true, "a=rtpmap:11 VP8/90000\r\na=fmtp:110 apt=100\r\n", 500),
            "a=rtpmap:11 VP8/90000\r\na=fmtp:11 x-google-start-bitrate=500\r\na=fmtp:110 apt=100\r\n");
}

TEST(IceServers, TurnServersJoinInOrder) {
  TIceServers list = {{"stun:a", "", ""}, {"stun:b:19302", "", ""}};
  EXPECT_TRUE(ApplyTurnServer(list, {"turn:own:3478", "u", "p"}, true, true, false));
  // A partner's server goes ahead of the viewer's own while not yet active.
  EXPECT_TRUE(ApplyTurnServer(list, {"turn:host:3478", "hu", "hp"}, false, true, false));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2].Url, "turn:host:3478");
  EXPECT_EQ(list[3].Url, "turn:own:3478");
  // Once taken, a URL keeps its first credentials.
  EXPECT_FALSE(ApplyTurnServer(list, {"turn:host:3478", "new", "new"}, false, true, false));
  EXPECT_EQ(list[2].UserName, "hu");
  // Active client, or the host role: appended.
  EXPECT_TRUE(ApplyTurnServer(list, {"turn:late:3478", "", ""}, false, true, true));
  EXPECT_EQ(list.back().Url, "turn:late:3478");
  EXPECT_FALSE(ApplyTurnServer(list, {"", "x", "y"}, true, false, false));
}

TEST(IceServers, StunListFromTheBuild) {
  EXPECT_TRUE(StunServersFromList("").empty());
  const TIceServers l = StunServersFromList(" stun:127.0.0.1:3478 ,, stun:b ");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].Url, "stun:127.0.0.1:3478");
  EXPECT_EQ(l[1].Url, "stun:b");
}

TEST(FitRect, BarsOnTwoSides) {
  const corvane::RectF wide = corvane::FitRect(1000, 500, 1440, 900);
  EXPECT_DOUBLE_EQ(wide.X, 100);
  EXPECT_DOUBLE_EQ(wide.Width, 800);
  EXPECT_DOUBLE_EQ(wide.Height, 500);
  const corvane::RectF tall = corvane::FitRect(800, 800, 1600, 900);
  EXPECT_DOUBLE_EQ(tall.Y, 175);
  EXPECT_DOUBLE_EQ(tall.Height, 450);
  EXPECT_DOUBLE_EQ(corvane::FitRect(0, 10, 10, 10).Width, 0);
}
