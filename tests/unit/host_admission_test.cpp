#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "signaling/HostAdmission.h"
#include "signaling/Messages.h"

using namespace corvane;
using namespace corvane::signaling;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRight = "right-pw";
constexpr const char* kWrong = "wrong-pw";

struct Host {
  ManualClock clock;
  HostAdmission admission{clock};
  AdmissionPolicy policy{false, false, {}, kRight, {}};

  AdmissionDecision Send(const std::string& from, const std::string& password,
                         const std::string& type = "init", const std::string& payload = "") {
    return admission.Decide(PeerMessage{from, type, "Viewer", password, payload, 40}, policy);
  }
  // The reason of a refusal, or "accept" / "ignore".
  std::string Outcome(const std::string& from, const std::string& password) {
    const auto d = Send(from, password);
    switch (d.Verdict) {
      case AdmissionVerdict::Accept:
        return "accept";
      case AdmissionVerdict::Ignore:
        return "ignore";
      case AdmissionVerdict::Refuse:
        return d.Reason;
    }
    return {};
  }
};

class HostAdmissionTest : public ::testing::Test, public Host {};

struct Step {
  const char* password;
  std::chrono::milliseconds advanceBefore;
  const char* expected;
};

void RunSteps(Host& t, ManualClock& clock, const std::vector<Step>& steps,
              const std::string& from = "111111111") {
  for (size_t i = 0; i < steps.size(); ++i) {
    clock.Advance(steps[i].advanceBefore);
    EXPECT_EQ(t.Outcome(from, steps[i].password), steps[i].expected) << "step " << i;
  }
}

}  // namespace

TEST_F(HostAdmissionTest, LockOutGrowsAndResets) {
  RunSteps(*this, clock,
           {
               {kWrong, 0ms, "invalid_password"},
               {kWrong, 0ms, "invalid_password"},
               {kWrong, 0ms, "invalid_password"},
               {kWrong, 0ms, "invalid_password"},
               {kWrong, 0ms, "invalid_password"},
               {kWrong, 0ms, "invalid_password_too_many_attempts_wait_30"},
               // Locked: even the right password is refused, with the rest of the lock, truncated.
               {kRight, 10500ms, "too_many_attempts_wait_19"},
               {kWrong, 0ms, "too_many_attempts_wait_19"},
               // The lock has run out: a wrong password locks again at once, twice as long.
               {kWrong, 20s, "invalid_password_too_many_attempts_wait_60"},
               {kWrong, 60s, "invalid_password_too_many_attempts_wait_120"},
               {kRight, 119s, "too_many_attempts_wait_1"},
               // After the lock a right password resets the row...
               {kRight, 1s, "accept"},
               // ...so the count starts again from zero.
               {kWrong, 0ms, "invalid_password"},
           });
  ASSERT_EQ(admission.FailedAttempts().size(), 1u);
  EXPECT_EQ(admission.FailedAttempts().front().FailCount, 1);
  EXPECT_EQ(admission.FailedAttempts().front().WaitSeconds, 30);
}

TEST_F(HostAdmissionTest, RightPasswordBelowThresholdKeepsCounting) {
  RunSteps(*this, clock,
           {
               {kWrong, 0ms, "invalid_password"},
               {kWrong, 0ms, "invalid_password"},
               {kWrong, 0ms, "invalid_password"},
               {kRight, 0ms, "accept"},
               {kWrong, 0ms, "invalid_password"},
               {kWrong, 0ms, "invalid_password"},
               {kWrong, 0ms, "invalid_password_too_many_attempts_wait_30"},
           });
}

TEST_F(HostAdmissionTest, FailuresAreCountedPerPartner) {
  for (int i = 0; i < 5; ++i) Outcome("111111111", kWrong);
  EXPECT_EQ(Outcome("111111111", kWrong), "invalid_password_too_many_attempts_wait_30");
  EXPECT_EQ(Outcome("222222222", kRight), "accept");
  EXPECT_EQ(Outcome("222222222", kWrong), "invalid_password");
  EXPECT_EQ(Outcome("111111111", kRight), "too_many_attempts_wait_30");
}

TEST_F(HostAdmissionTest, WaitDoublingStopsAtOneDay) {
  for (int i = 0; i < 6; ++i) Outcome("111111111", kWrong);
  std::string last;
  for (int lock = 0; lock < 40; ++lock) {
    clock.Advance(std::chrono::hours(25));
    last = Outcome("111111111", kWrong);
  }
  EXPECT_EQ(last, "invalid_password_too_many_attempts_wait_86400");
  EXPECT_EQ(admission.FailedAttempts().front().WaitSeconds, HostAdmission::kMaxWaitSeconds);
}

// Partner IDs are free: every guess below comes from a fresh one.
TEST_F(HostAdmissionTest, StrangersWaitAfterTwentyWrongPasswordsFromAnyPartners) {
  int next = 100000000;
  auto fresh = [&](const char* password) { return Outcome(std::to_string(next++), password); };
  auto guesses = [&](int n, std::chrono::milliseconds apart) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(apart);
      ASSERT_EQ(fresh(kWrong), "invalid_password") << "guess " << i;
    }
  };

  // 20 wrong passwords in 5 minutes are answered one by one...
  guesses(20, 14s);
  // ...the 21st within the 5 minutes makes strangers wait 60 s.
  clock.Advance(10s);
  EXPECT_EQ(fresh(kWrong), "invalid_password_too_many_attempts_wait_60");
  clock.Advance(500ms);
  // Every stranger now waits, the right password included, also one that
  // never failed.
  EXPECT_EQ(fresh(kRight), "too_many_attempts_wait_59");
  EXPECT_EQ(fresh(kWrong), "too_many_attempts_wait_59");
  EXPECT_EQ(Outcome("100000003", kRight), "too_many_attempts_wait_59");
  clock.Advance(59500ms);
  EXPECT_EQ(fresh(kRight), "accept");

  // Failures spread wider than 5 minutes never lock.
  guesses(40, 20s);
  EXPECT_EQ(fresh(kRight), "accept");
}

// The lock against strangers as a guesser with fresh IDs meets it: in each
// round the previous lock runs out while attempts come every 10 s, then
// wrong passwords come every 15 s for `gap` (20 in 5 minutes: never a lock
// by themselves), then a burst until the lock starts.
TEST_F(HostAdmissionTest, StrangersLockIsCappedAndDecaysWhileAttemptsGoOn) {
  struct Round {
    std::chrono::seconds gap;
    int expectedWait;
  };
  // clang-format off
  const std::vector<Round> rounds = {
      {0s, 60}, {0s, 120}, {0s, 240},
      {0s, 300},  // capped at 5 minutes
      {0s, 300}, {0s, 300},
      {300s, 240},  // each 5 minutes after the end of a lock take one doubling
      {600s, 120},  // back, although the attempts never stopped
      {0s, 240}, {3600s, 60},
  };
  // clang-format on
  int next = 100000000;
  int lastWait = 0;
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    for (int waited = 10; waited < lastWait; waited += 10) {
      clock.Advance(10s);
      EXPECT_EQ(Outcome(std::to_string(next++), kWrong),
                "too_many_attempts_wait_" + std::to_string(lastWait - waited))
          << "round " << r;
    }
    if (lastWait > 0) clock.Advance(10s);  // the lock is over
    for (auto t = 0s; t < rounds[r].gap; t += 15s) {
      EXPECT_EQ(Outcome(std::to_string(next++), kWrong), "invalid_password") << "round " << r;
      clock.Advance(15s);
    }
    std::string reply;
    for (int i = 0; i < 21 && reply.rfind("invalid_password_too", 0) != 0; ++i)
      reply = Outcome(std::to_string(next++), kWrong);
    EXPECT_EQ(reply, "invalid_password_too_many_attempts_wait_" + std::to_string(rounds[r].expectedWait))
        << "round " << r;
    lastWait = rounds[r].expectedWait;
  }
}

// Who gets past the lock against strangers. Every case starts on a fresh
// host that knows partner KNOWN1, runs `before`, gets locked by 21 wrong
// passwords from fresh IDs (60 s), runs `after`, and then sends one message.
TEST(HostAdmissionLock, OwnersPartnersAndAdmittedSessionsPass) {
  using Fixture = Host;
  const std::string candidate = R"({"candidate":"c","label":"0","id":"0"})";
  struct Case {
    const char* what;
    std::function<void(Fixture&)> before, after;
    const char* from;
    const char* type;
    const char* password;
    const char* expected;
  };
  auto none = [](Fixture&) {};
  auto admitS = [](Fixture& f) { ASSERT_EQ(f.Outcome("SESSION1", kRight), "accept"); };
  auto whitelist = [](bool on) {
    return [on](Fixture& f) {
      f.policy.WhitelistEnabled = on;
      f.policy.Whitelist = {"listed1"};
    };
  };
  const std::vector<Case> cases = {
      {"stranger, right password", none, none, "STRANGER", "init", kRight, "too_many_attempts_wait_60"},
      {"known partner, right password", none, none, "KNOWN1", "init", kRight, "accept"},
      {"known partner keeps its own per-partner rule", none, none, "KNOWN1", "init", kWrong,
       "invalid_password"},
      {"known partner locked by its own failures",
       [](Fixture& f) {
         for (int i = 0; i < 6; ++i) f.Outcome("KNOWN1", kWrong);
       },
       none, "KNOWN1", "init", kRight, "too_many_attempts_wait_30"},
      {"whitelisted ID", none, whitelist(true), "LISTED1", "init", kRight, "accept"},
      {"listed, but the whitelist is off", none, whitelist(false), "LISTED1", "init", kRight,
       "too_many_attempts_wait_60"},
      {"admitted session: turn", admitS, none, "SESSION1", "turn", kRight, "accept"},
      {"admitted session: offer", admitS, none, "SESSION1", "offer", kRight, "accept"},
      {"admitted session: candidate", admitS, none, "SESSION1", "candidate", kRight, "accept"},
      {"admitted session: a wrong password is judged like any other", admitS, none, "SESSION1", "candidate",
       kWrong, "too_many_attempts_wait_60"},
      {"admitted session: a new init is judged afresh", admitS, none, "SESSION1", "init", kRight,
       "too_many_attempts_wait_60"},
      {"admitted session gone quiet for 5 minutes",
       [](Fixture& f) {
         ASSERT_EQ(f.Outcome("SESSION1", kRight), "accept");
         f.clock.Advance(HostAdmission::kAdmittedFor);
       },
       none, "SESSION1", "candidate", kRight, "too_many_attempts_wait_60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.admission.SetKnownPartners({"KNOWN0", "KNOWN1"});
    c.before(f);
    for (int i = 0; i < 21; ++i) f.Outcome(std::to_string(100000000 + i), kWrong);
    ASSERT_EQ(f.Outcome("STRANGER0", kRight), "too_many_attempts_wait_60");
    c.after(f);
    const auto d = f.Send(c.from, c.password, c.type, c.type == std::string("init") ? "" : candidate);
    EXPECT_EQ(d.Verdict == AdmissionVerdict::Accept ? "accept" : d.Reason, c.expected);
  }
}

TEST_F(HostAdmissionTest, KnownPartnersNewestLastAndCapped) {
  admission.SetKnownPartners({"A", "B"});
  EXPECT_FALSE(admission.RememberPartner("B"));  // already the newest: nothing to save
  EXPECT_TRUE(admission.RememberPartner("A"));
  EXPECT_EQ(admission.KnownPartners(), QStringList({"B", "A"}));
  for (std::size_t i = 0; i < HostAdmission::kMaxKnownPartners; ++i)
    EXPECT_TRUE(admission.RememberPartner(std::to_string(i)));
  EXPECT_EQ(static_cast<std::size_t>(admission.KnownPartners().size()), HostAdmission::kMaxKnownPartners);
  EXPECT_FALSE(admission.KnownPartners().contains("A"));  // the oldest went
  EXPECT_EQ(admission.KnownPartners().back(), QString::number(HostAdmission::kMaxKnownPartners - 1));
}

// A flood of wrong passwords gets only a few answers, to each partner and
// in all; the rest are dropped and counted.
TEST_F(HostAdmissionTest, RefusalsAreAnsweredUpToACap) {
  auto answered = [&](const std::string& from, int n) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
      const auto d = Send(from, kWrong);
      EXPECT_EQ(d.Verdict, AdmissionVerdict::Refuse);
      count += d.Answer ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(answered("111111111", 125), RefusalReplies::kPerPartner);
  EXPECT_EQ(admission.TakeUnanswered(), 125 - RefusalReplies::kPerPartner);
  EXPECT_EQ(answered("111111111", 5), 0);
  EXPECT_EQ(admission.TakeUnanswered(), 0);  // reported at most once a window
  EXPECT_EQ(answered("222222222", 1), 1);    // another partner is answered
  clock.Advance(RefusalReplies::kWindow);
  EXPECT_EQ(answered("111111111", 1), 1);  // a new window
  EXPECT_EQ(admission.TakeUnanswered(), 5);

  // Fresh IDs meet the cap in all.
  clock.Advance(RefusalReplies::kWindow);
  int count = 0;
  for (int i = 0; i < 300; ++i) count += answered(std::to_string(300000000 + i), 1);
  EXPECT_EQ(count, RefusalReplies::kInAll);

  // Refusals by the whitelist count too.
  clock.Advance(RefusalReplies::kWindow);
  policy.WhitelistEnabled = true;
  int listed = 0;
  for (int i = 0; i < 20; ++i) listed += Send("999999999", kRight).Answer ? 1 : 0;
  EXPECT_EQ(listed, RefusalReplies::kPerPartner);
}

TEST_F(HostAdmissionTest, HostLockAndPartnerLockTellTheLongerWait) {
  // One partner locks itself for 30 s with its 6th failure...
  for (int i = 0; i < 5; ++i) Outcome("111111111", kWrong);
  EXPECT_EQ(Outcome("111111111", kWrong), "invalid_password_too_many_attempts_wait_30");
  // ...a later lock of its own lasts 60 s, then 120 s.
  clock.Advance(30s);
  EXPECT_EQ(Outcome("111111111", kWrong), "invalid_password_too_many_attempts_wait_60");
  clock.Advance(60s);
  EXPECT_EQ(Outcome("111111111", kWrong), "invalid_password_too_many_attempts_wait_120");
  // 13 more from others make 21 in 5 minutes: the host locks for 60 s, and
  // the partner still locked for longer hears its own wait.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Outcome(std::to_string(200000000 + i), kWrong), "invalid_password");
  EXPECT_EQ(Outcome("300000000", kWrong), "invalid_password_too_many_attempts_wait_60");
  EXPECT_EQ(Outcome("400000000", kRight), "too_many_attempts_wait_60");
  EXPECT_EQ(Outcome("111111111", kRight), "too_many_attempts_wait_120");
}

TEST_F(HostAdmissionTest, FailureTableIsCappedOldestFirst) {
  const std::size_t cap = HostAdmission::kMaxFailedAttempts;
  // Well spread in time, so that the host-wide lock stays out of the way.
  for (std::size_t i = 0; i < cap + 50; ++i) {
    clock.Advance(20s);
    Outcome(std::to_string(100000000 + i), kWrong);
    if (i == 100) {
      // Partner 100000000 fails again: its row is now the newest.
      clock.Advance(20s);
      Outcome("100000000", kWrong);
    }
  }
  const auto& rows = admission.FailedAttempts();
  EXPECT_EQ(rows.size(), cap);
  std::set<std::string> ids;
  for (const auto& r : rows) ids.insert(r.PartnerID);
  EXPECT_TRUE(ids.count("100000000"));   // used lately: kept, with both failures
  EXPECT_FALSE(ids.count("100000001"));  // the oldest went first
  EXPECT_FALSE(ids.count("100000050"));
  EXPECT_TRUE(ids.count("100000051"));
  EXPECT_TRUE(ids.count(std::to_string(100000000 + cap + 49)));
  for (const auto& r : rows) {
    if (r.PartnerID == "100000000") {
      EXPECT_EQ(r.FailCount, 2);
    }
  }
  // A partner whose row went starts again from nothing.
  for (int i = 0; i < 5; ++i) {
    clock.Advance(20s);
    EXPECT_EQ(Outcome("100000001", kWrong), "invalid_password");
  }
}

TEST_F(HostAdmissionTest, WhitelistComesBeforeThePasswordAndCountsNoFailure) {
  policy.WhitelistEnabled = true;
  policy.Whitelist = {"123456789", "1a2b3c"};
  EXPECT_EQ(Outcome("999999999", kRight), "not_whitelisted");
  EXPECT_EQ(Outcome("999999999", kWrong), "not_whitelisted");
  EXPECT_TRUE(admission.FailedAttempts().empty());
  EXPECT_EQ(Outcome("1A2B3C", kRight), "accept");  // letter case ignored
  EXPECT_EQ(Outcome("123456789", kWrong), "invalid_password");
  policy.WhitelistEnabled = false;
  EXPECT_EQ(Outcome("999999999", kRight), "accept");
}

TEST_F(HostAdmissionTest, PasswordIsCheckedOnEveryMessage) {
  const std::string sdp = R"({"type":"answer","sdp":"v=0"})";
  EXPECT_EQ(Send("111111111", kRight, "answer", sdp).Verdict, AdmissionVerdict::Accept);
  policy.MyPassword = "changed";  // the host changed its password mid-session
  for (const char* type : {"turn", "answer", "candidate"}) {
    const auto d = Send("111111111", kRight, type, sdp);
    EXPECT_EQ(d.Verdict, AdmissionVerdict::Refuse) << type;
    EXPECT_EQ(d.Reason, "invalid_password") << type;
  }
}

TEST_F(HostAdmissionTest, PayloadMustBeAnObjectExceptForInit) {
  auto d = Send("111111111", kRight, "offer", R"({"type":"offer","sdp":"v=0\r\n"})");
  ASSERT_EQ(d.Verdict, AdmissionVerdict::Accept);
  ASSERT_TRUE(d.Payload);
  EXPECT_EQ(d.Payload->Get("sdp"), "v=0\r\n");
  for (const char* bad : {"", "not json", "[1,2]", "\"text\""})
    EXPECT_EQ(Send("111111111", kRight, "candidate", bad).Verdict, AdmissionVerdict::Ignore) << bad;
  d = Send("111111111", kRight, "init", "");
  EXPECT_EQ(d.Verdict, AdmissionVerdict::Accept);
  EXPECT_FALSE(d.Payload);
}

TEST_F(HostAdmissionTest, ViewerAcceptsOnlyPartnersFromItsHistory) {
  policy.IsViewerRole = true;
  policy.WhitelistEnabled = true;  // no whitelist and no password in the viewer role
  policy.RecentConnections = {"Mira (123456789)", "555555555"};
  const std::string turn = R"({"ice_url":""})";
  EXPECT_EQ(Send("123456789", "anything", "turn", turn).Verdict, AdmissionVerdict::Accept);
  EXPECT_EQ(Send("555555555", "", "turn", turn).Verdict, AdmissionVerdict::Accept);
  EXPECT_EQ(Send("12345678", "", "turn", turn).Verdict, AdmissionVerdict::Ignore);
  EXPECT_EQ(Send("999999999", "", "error", turn).Verdict, AdmissionVerdict::Ignore);
  EXPECT_TRUE(admission.FailedAttempts().empty());
}

TEST(HostAdmissionEnvelope, RequiredMembersAndVersion) {
  ManualClock clock;
  HostAdmission admission(clock);
  const AdmissionPolicy policy{false, false, {}, "pw", {}};
  auto parse = [](const char* json) { return *ParseJsonObject(json); };
  // Missing "password" (or any of from/type/username): ignored without reply.
  EXPECT_EQ(
      admission.Decide(parse(R"({"msg":"message","from":"1","type":"init","username":"u"})"), policy).Verdict,
      AdmissionVerdict::Ignore);
  EXPECT_EQ(admission.Decide(parse(R"({"msg":"message","from":"1","type":"init","password":"pw"})"), policy)
                .Verdict,
            AdmissionVerdict::Ignore);
  EXPECT_EQ(admission
                .Decide(parse(R"({"msg":"message","from":"1","type":"init","username":"u","password":"pw"})"),
                        policy)
                .Verdict,
            AdmissionVerdict::Accept);

  struct Case {
    const char* json;
    int version;
  } cases[] = {
      {R"({"from":"1","type":"t","username":"","password":""})", 0},
      {R"({"from":"1","type":"t","username":"","password":"","version":""})", 0},
      {R"({"from":"1","type":"t","username":"","password":"","version":"40"})", 40},
      {R"({"from":"1","type":"t","username":"","password":"","version":41})", 41},
      {R"({"from":"1","type":"t","username":"","password":"","version":"4a"})", 0},
      {R"({"from":"1","type":"t","username":"","password":"","version":"99999999999"})", 0},
  };
  for (const auto& c : cases) {
    const auto m = ReadPeerMessage(parse(c.json));
    ASSERT_TRUE(m) << c.json;
    EXPECT_EQ(m->Version, c.version) << c.json;
  }
}

TEST(HostAdmissionPlatform, TagsAndMobile) {
  struct Case {
    const char* name;
    const char* tag;
    bool mobile;
  } cases[] = {
      {"Mira", "[WINDOWS]", false},           {"Mira [iOS]", "[iOS]", true},
      {"[Android] Phone", "[Android]", true}, {"Book [macOS]", "[macOS]", false},
      {"[macOS][Android]", "[macOS]", false},  // the last test in order wins, not the last in the text
      {"[iOS] [Android]", "[iOS]", true},     {"[ios]", "[WINDOWS]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlatformTag(c.name), c.tag) << c.name;
    EXPECT_EQ(IsMobilePartner(c.name), c.mobile) << c.name;
  }
}

TEST(HostAdmissionReplies, ErrorAndTurnEnvelopes) {
  const Envelope err =
      MakeErrorReply("987654321", "123456789", "invalid_password_too_many_attempts_wait_30", "p\"w");
  EXPECT_EQ(WriteEnvelope(err),
            R"({"msg":"message","from":"987654321","to":"123456789","type":"error",)"
            R"("payload":"{\"type\":\"invalid_password_too_many_attempts_wait_30\",\"payload\":\"p\\\"w\"}",)"
            R"("password":"","username":"","version":""})");

  const std::string turn = BuildTurnPayload("turn:127.0.0.1:3478", "u", "p", 1439.5, 900.5);
  EXPECT_EQ(turn, R"({"ice_password":"p","ice_username":"u","ice_url":"turn:127.0.0.1:3478",)"
                  R"("screen_desktopwidth":1440,"screen_desktopheight":900})");
  EXPECT_EQ(
      BuildTurnPayload("", "u", "p", 2.5, 3.5),
      R"({"ice_password":"","ice_username":"","ice_url":"","screen_desktopwidth":2,"screen_desktopheight":4})");
  const Envelope reply = MakeInitTurnReply("987654321", "123456789", turn, "Host");
  EXPECT_EQ(reply.msg, "message");
  EXPECT_EQ(reply.type, "turn");
  EXPECT_EQ(reply.payload, turn);
  EXPECT_EQ(reply.password, "");
  EXPECT_EQ(reply.username, "Host");
  EXPECT_EQ(reply.version, "40");

  EXPECT_EQ(JoinMessage("123456789"),
            R"({"msg":"join","from":"123456789","to":"","type":"","payload":"123456789",)"
            R"("password":"","username":"","version":""})");
  EXPECT_EQ(GetPublicTurnMessage("123456789"),
            R"({"msg":"getpublicturn","from":"123456789","to":"","type":"newconnection","payload":"",)"
            R"("password":"","username":"","version":""})");
}
