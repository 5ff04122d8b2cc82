#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signaling/ConnectProgress.h"

using namespace corvane;
using namespace corvane::signaling;
using namespace std::chrono_literals;

namespace {

const ConnectTarget kHost{"111111111", "pw"};
const ConnectTarget kOther{"222222222", "other"};

// One event of the viewer's life, as the window feeds it.
enum class Ev { Begin, BeginOther, Reconnect, SetUp, Picture, Fail, Abandon, Lost, EndedHere, Tick };

void Apply(ConnectProgress& p, Ev e, TimePoint& now) {
  switch (e) {
    case Ev::Begin:
      p.Begin(kHost, now);
      break;
    case Ev::BeginOther:
      p.Begin(kOther, now);
      break;
    case Ev::Reconnect:
      p.BeginReconnect(now);
      break;
    case Ev::SetUp:
      p.SessionSetUp(now);
      break;
    case Ev::Picture:
      p.PictureShown(now);
      break;
    case Ev::Fail:
      p.Fail(QStringLiteral("The partner did not answer."));
      break;
    case Ev::Abandon:
      p.Abandon();
      break;
    case Ev::Lost:
      p.SessionLost();
      break;
    case Ev::EndedHere:
      p.EndedHere();
      break;
    case Ev::Tick:
      now += 1s;
      break;
  }
}

}  // namespace

TEST(ConnectProgress, OverlayAfterEachStory) {
  using B = OverlayButton;
  struct Case {
    const char* story;
    std::vector<Ev> events;
    bool live;  // a session shows the picture
    Overlay expected;
    const char* target;  // the partner a new attempt would go to
  } cases[] = {
      {"fresh viewer", {}, false, {true, "No connections.", B::Connect, B::None}, ""},
      {"connecting", {Ev::Begin}, false, {true, "Connecting\u2026", B::None, B::None}, "111111111"},
      {"answered",
       {Ev::Begin, Ev::SetUp},
       false,
       {true, "Waiting for the picture\u2026", B::None, B::None},
       "111111111"},
      {"viewing", {Ev::Begin, Ev::SetUp, Ev::Picture}, true, {}, "111111111"},
      // An ID that never worked offers only another ID, never a retry.
      {"first attempt failed",
       {Ev::Begin, Ev::Fail},
       false,
       {true, "The partner did not answer.", B::Connect, B::None},
       "111111111"},
      {"refused or unknown",
       {Ev::Begin, Ev::Abandon},
       false,
       {true, "No connections.", B::Connect, B::None},
       "111111111"},
      {"session lost",
       {Ev::Begin, Ev::Picture, Ev::Lost},
       false,
       {true, "No signal.", B::Reconnect, B::Connect},
       "111111111"},
      {"ended here",
       {Ev::Begin, Ev::Picture, Ev::EndedHere},
       false,
       {true, "The session has ended.", B::Reconnect, B::Connect},
       "111111111"},
      // The partner went offline: its reconnect fails, it may still be
      // retried, and another ID is offered beside it.
      {"reconnect to a partner gone offline",
       {Ev::Begin, Ev::Picture, Ev::Lost, Ev::Reconnect, Ev::Abandon},
       false,
       {true, "No signal.", B::Reconnect, B::Connect},
       "111111111"},
      {"reconnect failed",
       {Ev::Begin, Ev::Picture, Ev::Lost, Ev::Reconnect, Ev::Fail},
       false,
       {true, "The partner did not answer.", B::Reconnect, B::Connect},
       "111111111"},
      // After another ID failed, the old partner is not what "Reconnect"
      // would hide behind a failure that is not its own.
      {"another ID failed",
       {Ev::Begin, Ev::Picture, Ev::Lost, Ev::BeginOther, Ev::Fail},
       false,
       {true, "The partner did not answer.", B::Connect, B::None},
       "222222222"},
      {"another ID unknown",
       {Ev::Begin, Ev::Picture, Ev::Lost, Ev::BeginOther, Ev::Abandon},
       false,
       {true, "No connections.", B::Connect, B::None},
       "222222222"},
      // Trying another ID beside a live session: while it runs the overlay
      // says so; once it is refused the live picture shows again.
      {"another ID beside a live session",
       {Ev::Begin, Ev::Picture, Ev::BeginOther},
       true,
       {true, "Connecting\u2026", B::None, B::None},
       "222222222"},
      {"another ID refused beside a live session",
       {Ev::Begin, Ev::Picture, Ev::BeginOther, Ev::Abandon},
       true,
       {},
       "222222222"},
      {"another ID works",
       {Ev::Begin, Ev::Picture, Ev::Lost, Ev::BeginOther, Ev::Picture},
       true,
       {},
       "222222222"},
      // Losing the session before the picture is the attempt's failure,
      // which its watch names; the overlay still says it is connecting.
      {"lost while connecting",
       {Ev::Begin, Ev::Lost},
       false,
       {true, "Connecting\u2026", B::None, B::None},
       "111111111"},
      {"ended while connecting",
       {Ev::Begin, Ev::EndedHere},
       false,
       {true, "No connections.", B::Connect, B::None},
       "111111111"},
      {"a picture after the end changes nothing",
       {Ev::Begin, Ev::Fail, Ev::Picture},
       false,
       {true, "The partner did not answer.", B::Connect, B::None},
       "111111111"},
  };
  for (const auto& c : cases) {
    ConnectProgress p;
    TimePoint now = TimePoint{} + 1000h;
    for (Ev e : c.events) Apply(p, e, now);
    const Overlay o = p.OverlayFor(c.live);
    EXPECT_EQ(o.Visible, c.expected.Visible) << c.story;
    EXPECT_EQ(o.Label.toStdString(), c.expected.Label.toStdString()) << c.story;
    EXPECT_EQ(o.Main, c.expected.Main) << c.story;
    EXPECT_EQ(o.Second, c.expected.Second) << c.story;
    EXPECT_EQ(p.Target().Id.toStdString(), c.target) << c.story;
  }
}

TEST(ConnectProgress, ReconnectRetriesOnlyThePartnerThatShowedAPicture) {
  ConnectProgress p;
  const TimePoint now = TimePoint{} + 1000h;
  EXPECT_FALSE(p.BeginReconnect(now));
  p.Begin(kHost, now);
  p.Fail(QStringLiteral("x"));
  EXPECT_FALSE(p.BeginReconnect(now)) << "an ID that never worked";
  EXPECT_EQ(p.Phase(), ViewerPhase::Failed);

  p.Begin(kHost, now);
  p.PictureShown(now);
  p.SessionLost();
  p.Begin(kOther, now);
  p.Abandon();
  // The retry goes to the partner that worked, with its password, not to
  // the last ID typed.
  ASSERT_TRUE(p.BeginReconnect(now));
  EXPECT_EQ(p.Target(), kHost);
  EXPECT_TRUE(p.Attempting());
}

TEST(ConnectProgress, DeadlinesComeFromTheWatch) {
  ConnectProgress p;
  TimePoint now = TimePoint{} + 1000h;
  p.Begin(kHost, now);
  EXPECT_TRUE(p.Watch().Watching());
  EXPECT_EQ(p.Watch().Due(now + 10s), ConnectFailure::None);
  EXPECT_EQ(p.Watch().Due(now + 16s), ConnectFailure::NoAnswer);
  p.SessionSetUp(now + 10s);
  EXPECT_EQ(p.Watch().Step(), ConnectStep::Answered);
  EXPECT_EQ(p.Watch().Due(now + 20s), ConnectFailure::None) << "the answer was progress";
  p.Watch().Reached(ConnectStep::PathFound, now + 20s);
  EXPECT_EQ(p.Watch().Due(now + 29s), ConnectFailure::NoPicture);
  p.PictureShown(now);
  EXPECT_FALSE(p.Watch().Watching()) << "the picture ends the watch";

  // A session that ends before the picture is a failure at once.
  p.Begin(kHost, now);
  p.SessionLost();
  EXPECT_EQ(p.Watch().Due(now), ConnectFailure::Ended);
  // A failure or a refusal stops the watch: a late answer has no attempt.
  p.Fail(QStringLiteral("x"));
  EXPECT_FALSE(p.Watch().Watching());
  p.Begin(kHost, now);
  p.Abandon();
  EXPECT_FALSE(p.Watch().Watching());
}
