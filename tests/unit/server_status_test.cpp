#include <gtest/gtest.h>

#include "signaling/ServerStatus.h"

using namespace corvane;
using namespace corvane::signaling;
using namespace std::chrono_literals;

namespace {
QString Tr(const QString& s) { return QStringLiteral("<") + s + QStringLiteral(">"); }
}  // namespace

TEST(ServerStatus, StatusLineForEachState) {
  using F = ServerFailure;
  struct Case {
    const char* story;
    void (*feed)(ServerStatus&);
    ServerPhase phase;
    const char* line;
  } cases[] = {
      {"at start", [](ServerStatus&) {}, ServerPhase::Connecting, "<Connecting to the server\u2026>"},
      {"joined", [](ServerStatus& s) { s.Joined(); }, ServerPhase::Ready, "<Ready>"},
      {"name not found", [](ServerStatus& s) { s.Failed(F::NameNotFound, {}); }, ServerPhase::Offline,
       "<Offline: <server name not found>>. <Next try at 12:00:15.>"},
      {"refused", [](ServerStatus& s) { s.Failed(F::Refused, {}); }, ServerPhase::Offline,
       "<Offline: <connection refused>>. <Next try at 12:00:15.>"},
      {"certificate", [](ServerStatus& s) { s.Failed(F::CertificateNotTrusted, {}); }, ServerPhase::Offline,
       "<Offline: <server certificate not trusted>>. <Next try at 12:00:15.>"},
      {"no answer", [](ServerStatus& s) { s.Failed(F::NoAnswer, {}); }, ServerPhase::Offline,
       "<Offline: <the server does not answer>>. <Next try at 12:00:15.>"},
      {"lost after joining",
       [](ServerStatus& s) {
         s.Joined();
         s.Failed(F::Lost, {});
       },
       ServerPhase::Offline, "<Offline: <connection lost>>. <Next try at 12:00:15.>"},
      {"unknown reason", [](ServerStatus& s) { s.Failed(F::None, {}); }, ServerPhase::Offline,
       "<Offline: <network error>>. <Next try at 12:00:15.>"},
      // The next try says "Connecting" again; a join makes it ready.
      {"retry",
       [](ServerStatus& s) {
         s.Failed(F::Refused, {});
         s.AttemptStarted();
       },
       ServerPhase::Connecting, "<Connecting to the server\u2026>"},
      {"back",
       [](ServerStatus& s) {
         s.Failed(F::Refused, {});
         s.AttemptStarted();
         s.Joined();
       },
       ServerPhase::Ready, "<Ready>"},
  };
  for (const auto& c : cases) {
    ServerStatus s;
    c.feed(s);
    EXPECT_EQ(s.Phase(), c.phase) << c.story;
    EXPECT_EQ(s.Describe(Tr, QStringLiteral("12:00:15")).toStdString(), c.line) << c.story;
  }
}

TEST(ServerStatus, KeepsTheNextTry) {
  ServerStatus s;
  const TimePoint at = TimePoint{} + 1000h;
  s.Failed(ServerFailure::Refused, at);
  EXPECT_EQ(s.NextTry(), at);
  EXPECT_EQ(s.Failure(), ServerFailure::Refused);
  s.Joined();
  EXPECT_EQ(s.Failure(), ServerFailure::None);
}
