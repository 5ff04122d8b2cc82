#include <gtest/gtest.h>

#include <vector>

#include "signaling/ConnectWatch.h"

using namespace corvane::signaling;
using namespace std::chrono_literals;
using corvane::TimePoint;

namespace {

// One event of an attempt, at a second counted from its start.
struct Event {
  enum Kind { Reach, Progress, IceFailed, Ended } kind;
  int atSecond;
  ConnectStep step = ConnectStep::Requested;
};

struct WatchCase {
  const char* name;
  std::vector<Event> events;
  int checkAt;  // seconds after the start
  ConnectFailure expected;
};

Event Reach(ConnectStep s, int at) { return {Event::Reach, at, s}; }
Event Heard(int at) { return {Event::Progress, at}; }

const TimePoint t0 = TimePoint{} + 1000h;

ConnectWatch Play(const std::vector<Event>& events) {
  ConnectWatch w;
  w.Start(t0);
  for (const Event& e : events) {
    const TimePoint at = t0 + std::chrono::seconds(e.atSecond);
    switch (e.kind) {
      case Event::Reach:
        w.Reached(e.step, at);
        break;
      case Event::Progress:
        w.Progress(at);
        break;
      case Event::IceFailed:
        w.PathFailed();
        break;
      case Event::Ended:
        w.SessionEnded();
        break;
    }
  }
  return w;
}

class Watch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Watch, NamesTheStepThatDidNotCome) {
  const WatchCase& c = GetParam();
  const ConnectWatch w = Play(c.events);
  EXPECT_EQ(w.Due(t0 + std::chrono::seconds(c.checkAt)), c.expected);
}

using S = ConnectStep;
using F = ConnectFailure;

INSTANTIATE_TEST_SUITE_P(
    Steps, Watch,
    ::testing::Values(
        // The clock runs from the request, not from this side's own set-up.
        WatchCase{"SilentPartnerWithinPatience", {}, 15, F::None},
        WatchCase{"SilentPartnerDidNotAnswer", {}, 16, F::NoAnswer},
        // A host stopped for 12 s before it answers is still waited for.
        WatchCase{"HostStoppedTwelveSecondsThenAnswers", {Reach(S::Answered, 12)}, 26, F::None},
        // The host answered, then took long to start its media: still its answer.
        WatchCase{"AnsweredButNoOffer", {Reach(S::Answered, 1)}, 17, F::NoAnswer},
        WatchCase{"SlowOfferStillInTime", {Reach(S::Answered, 1), Reach(S::Offered, 15)}, 20, F::None},
        WatchCase{"OfferedButNoPath", {Reach(S::Answered, 1), Reach(S::Offered, 2)}, 15, F::NoPath},
        // Candidates and checks that keep coming keep the attempt alive.
        WatchCase{"CandidatesKeepItAlive",
                  {Reach(S::Answered, 1), Reach(S::Offered, 2), Heard(10), Heard(20)},
                  31,
                  F::None},
        WatchCase{"IceFailureIsNoPathAtOnce",
                  {Reach(S::Answered, 1), Reach(S::Offered, 2), {Event::IceFailed, 3}},
                  3,
                  F::NoPath},
        WatchCase{"ConnectedButNoPicture", {Reach(S::Answered, 1), Reach(S::Offered, 2), Reach(S::PathFound, 3)},
                  12, F::NoPicture},
        WatchCase{"ConnectedPictureOnItsWay",
                  {Reach(S::Answered, 1), Reach(S::Offered, 2), Reach(S::PathFound, 3)},
                  11,
                  F::None},
        // A late repeat of an earlier step never moves the attempt back.
        WatchCase{"StepsOnlyMoveForward",
                  {Reach(S::Offered, 2), Reach(S::PathFound, 3), Reach(S::Answered, 4)},
                  13,
                  F::NoPicture},
        WatchCase{"PictureEndsTheWatch", {Reach(S::PathFound, 3), Reach(S::Picture, 4)}, 500, F::None},
        WatchCase{"SessionGoneBeforePicture", {Reach(S::Offered, 2), {Event::Ended, 3}}, 3, F::Ended},
        // However it trickles, an attempt has an end.
        WatchCase{"TrickleHasAnEnd",
                  {Reach(S::Offered, 2), Heard(12), Heard(24), Heard(36), Heard(48), Heard(60), Heard(72),
                   Heard(84)},
                  91,
                  F::NoPath}),
    [](const ::testing::TestParamInfo<WatchCase>& p) { return std::string(p.param.name); });

TEST(ConnectWatch, AStoppedOrNewAttemptForgetsTheOld) {
  ConnectWatch w;
  EXPECT_EQ(w.Due(t0 + 1000s), F::None);  // never started
  w.Start(t0);
  w.PathFailed();
  w.Stop();
  EXPECT_EQ(w.Due(t0 + 1s), F::None);
  w.Start(t0 + 100s);
  EXPECT_EQ(w.Step(), S::Requested);
  EXPECT_EQ(w.Due(t0 + 101s), F::None);
  EXPECT_EQ(w.Relay(), RelayUse::None);
}

TEST(ConnectWatch, TheNoPathTextSaysWhatTheRelayDid) {
  ConnectWatch w;
  w.Start(t0);
  EXPECT_EQ(w.Relay(), RelayUse::None);
  w.RelayConfigured(true);
  EXPECT_EQ(w.Relay(), RelayUse::Unreachable);
  w.RelayCandidate();
  EXPECT_EQ(w.Relay(), RelayUse::Tried);

  const QString none = ConnectWatch::FailureText(F::NoPath, RelayUse::None);
  const QString unreachable = ConnectWatch::FailureText(F::NoPath, RelayUse::Unreachable);
  const QString tried = ConnectWatch::FailureText(F::NoPath, RelayUse::Tried);
  for (const QString& t : {none, unreachable, tried}) {
    EXPECT_TRUE(t.startsWith(QStringLiteral("No network path to the partner was found"))) << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("firewall"))) << t.toStdString();
  }
  EXPECT_TRUE(none.contains(QStringLiteral("no relay server was available")));
  EXPECT_TRUE(unreachable.contains(QStringLiteral("relay server could not be reached")));
  EXPECT_TRUE(tried.contains(QStringLiteral("not even through the relay server")));
  EXPECT_EQ(ConnectWatch::FailureText(F::NoAnswer, RelayUse::Tried), QStringLiteral("The partner did not answer."));
  EXPECT_EQ(ConnectWatch::FailureText(F::NoPicture, RelayUse::None),
            QStringLiteral("No picture came from the partner."));
  EXPECT_TRUE(ConnectWatch::FailureText(F::None, RelayUse::None).isEmpty());
}

}  // namespace
