// What nodes of one service say to one another through Redis: holders and
// the lines of a node's channel. No Redis here (the cluster integration test
// runs the scripts).

#include <gtest/gtest.h>

#include <string>

#include "ClusterProtocol.h"

using namespace corvane::server::cluster;

TEST(SignalClusterProtocol, HoldersRoundTripAndStrangeOnesAreRefused) {
  const std::string tag = NewNodeTag();
  EXPECT_EQ(tag.size(), 12u);
  EXPECT_NE(tag, NewNodeTag());
  const auto h = ParseHolder(FormatHolder(tag, 3, 18446744073709551615ull));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tag, tag);
  EXPECT_EQ(h->loop, 3u);
  EXPECT_EQ(h->conn, 18446744073709551615ull);
  for (const char* bad : {"", "abc", "abc.1", "ABC.1.2", "abc.x.2", "abc.1.2.3", ".1.2", "abc.1.", "abc.-1.2"})
    EXPECT_FALSE(ParseHolder(bad)) << bad;
}

TEST(SignalClusterProtocol, ChannelLinesCarryTheRelayedLineUnchanged) {
  // A relayed line keeps every byte, blanks and CRs inside it included.
  const std::string line = R"({"msg":"message", "from":"1","to":"2","x":"a b\r"})";
  const std::string text = DeliverMessage("0a1b.1.77", "2", line);
  const auto d = ParseNodeMessage(text);  // its bytes point into `text`
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, NodeMessage::Kind::kDeliver);
  EXPECT_EQ(d->who.tag, "0a1b");
  EXPECT_EQ(d->who.conn, 77u);
  EXPECT_EQ(d->id, "2");
  EXPECT_EQ(d->bytes, line + "\r\n");

  const auto r = ParseNodeMessage(ReplacedMessage(1, 42, "111111111"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, NodeMessage::Kind::kReplaced);
  EXPECT_EQ(r->who.loop, 1u);
  EXPECT_EQ(r->who.conn, 42u);
  EXPECT_EQ(r->id, "111111111");
  const auto n = ParseNodeMessage(NotDeliveredMessage(0, 9, "222222222"));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->kind, NodeMessage::Kind::kNotDelivered);
  EXPECT_EQ(n->id, "222222222");
  EXPECT_EQ(ParseNodeMessage(kHeartbeatMessage)->kind, NodeMessage::Kind::kHeartbeat);

  for (const char* bad : {"", "X 1.2 3", "D 0a1b.1.77 2", "D 0a1b.1.77 2\nline without end", "D nothex.1.2 3\nx\r\n",
                          "D 0a1b.1.77\nx\r\n", "R 1 3", "R 1.x 3", "N 1.2", "Hello"})
    EXPECT_FALSE(ParseNodeMessage(bad)) << bad;
}

TEST(SignalClusterProtocol, KeysAndScriptNames) {
  EXPECT_EQ(IdKey("111111111"), "cvs:i:111111111");
  EXPECT_EQ(NodeKey("0a1b"), "cvs:n:0a1b");
  EXPECT_EQ(Channel("0a1b"), "cvs:c:0a1b");
  corvane::server::AddressKey v4{};
  v4.bytes = {4, 127, 0, 0, 1};
  EXPECT_EQ(JoinBucketKey(v4), "cvs:aj:047f000001");
  // EVALSHA names a script by the SHA-1 of its text.
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(ClaimScript().sha1, Sha1Hex(ClaimScript().text));
  EXPECT_NE(ClaimScript().sha1, RouteScript().sha1);
}

// The heartbeat line comes back on the subscription, and Redis's answer to
// its PUBLISH on another connection: either may be read first.
TEST(SignalClusterProtocol, ASubscriptionIsDeafOnlyWhenAPublishedHeartbeatGoesUnheard) {
  using namespace std::chrono_literals;
  const SubscriptionCheck::Clock::time_point t0{100s};
  {  // heard before the answer was read: nothing outstanding
    SubscriptionCheck c(5s);
    c.Heard(t0 + 1ms);
    c.Confirmed(t0, t0 + 2ms);
    EXPECT_FALSE(c.Deaf(t0 + 60s));
  }
  {  // answered, then heard
    SubscriptionCheck c(5s);
    c.Confirmed(t0, t0 + 2ms);
    EXPECT_FALSE(c.Deaf(t0 + 4s));
    c.Heard(t0 + 3ms);
    EXPECT_FALSE(c.Deaf(t0 + 60s));
  }
  {  // answered and never heard: deaf after the limit, counted from the answer
    SubscriptionCheck c(5s);
    c.Heard(t0 - 1s);
    c.Confirmed(t0, t0 + 1s);
    EXPECT_FALSE(c.Deaf(t0 + 5s));
    EXPECT_TRUE(c.Deaf(t0 + 6100ms));
    c.Reset();  // subscribed again
    EXPECT_FALSE(c.Deaf(t0 + 60s));
  }
  {  // a later heartbeat does not restart the clock of an earlier unheard one
    SubscriptionCheck c(5s);
    c.Confirmed(t0, t0 + 1ms);
    c.Confirmed(t0 + 2s, t0 + 2s + 1ms);
    EXPECT_TRUE(c.Deaf(t0 + 5100ms));
  }
}
