#include <gtest/gtest.h>

#include "signaling/ConnectFlow.h"
#include "core/FileDigest.h"
#include "signaling/RootCertificate.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace corvane::signaling;

namespace {
// Marks every text that went through translation.
QString Tr(const QString& s) { return QStringLiteral("<") + s + QStringLiteral(">"); }
std::string S(const QString& q) { return q.toStdString(); }
}  // namespace

TEST(ConnectFlow, ExtractID) {
  struct Case {
    const char* in;
    const char* id;
  } cases[] = {
      {"123456789", "123456789"},
      {"  123456789 ", "123456789"},
      {"1A2B3C4D5E6F", "1A2B3C4D5E6F"},
      {"Mira (123456789)", "123456789"},
      {"Tolvan ( 1A2B3C4D5E6F )", "1A2B3C4D5E6F"},
      {"Mira (123 456)", ""},  // blank inside the parentheses
      {"123 456", ""},
      {"123;456", ""},
      {"Mira (123,456)", ""},
      {"Mira (123456789", ""},  // only one parenthesis
      {"Mira 123456789)", ""},
      {"Mira )123456789(", ""},
      {"Mira (12(3)", ""},
      {"", ""},
      {"()", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(S(ExtractID(c.in)), c.id) << c.in;
  EXPECT_EQ(S(ExtractName("  Mira  (123)")), "Mira");
  EXPECT_EQ(S(ExtractName("123")), "");
}

TEST(ConnectFlow, ConnectNormalisesTheBoxAndRefuses) {
  struct Case {
    const char* box;
    ConnectOutcome outcome;
    const char* boxAfter;
    const char* partner;
  } cases[] = {
      {" 123 456 789 ", ConnectOutcome::Accepted, "123456789", "123456789"},
      {"Mira (123456789)", ConnectOutcome::Accepted, "Mira (123456789)", "123456789"},
      {"Mira (123 456 789)", ConnectOutcome::Accepted, "Mira (123456789)", "123456789"},
      // Letters are no ID: nothing is upper-cased and sent to the server.
      {"1a2b3c", ConnectOutcome::Malformed, "1a2b3c", ""},
      {"abc-def", ConnectOutcome::Malformed, "abc-def", ""},
      {"Mira (123 456)", ConnectOutcome::Malformed, "Mira (123 456)", ""},
      {"123;456", ConnectOutcome::Malformed, "123;456", ""},
      {"", ConnectOutcome::Malformed, "", ""},
      {"987 654 321", ConnectOutcome::OwnId, "987654321", ""},
      {"Me (987654321)", ConnectOutcome::OwnId, "Me (987654321)", ""},
  };
  for (const auto& c : cases) {
    const auto d = EvaluateConnect(c.box, "987654321", {});
    EXPECT_EQ(d.Outcome, c.outcome) << c.box;
    EXPECT_EQ(S(d.BoxText), c.boxAfter) << c.box;
    EXPECT_EQ(S(d.PartnerId), c.partner) << c.box;
  }
  EXPECT_EQ(S(OwnIdMessage(Tr)), "<Please enter a valid ID.>");
  EXPECT_EQ(S(MalformedIdMessage(Tr)),
            "<Please enter a valid ID.>\r\n<An ID has nine digits; blanks between them are allowed. A name may "
            "come first, with the ID in brackets.>\r\n\r\n<Examples:>\r\n123 456 789\r\nTolvan (123456789)");
}

TEST(ConnectFlow, HistoryKeepsNewestFirstWithoutDuplicatesAndAtMost19Lines) {
  QStringList history;
  for (int i = 0; i < 19; ++i) history << QString::number(100000000 + i);
  auto d = EvaluateConnect("555555555", "987654321", history);
  ASSERT_EQ(d.History.size(), 19);
  EXPECT_EQ(S(d.History.first()), "555555555");
  EXPECT_EQ(S(d.History.last()), "100000017");  // the oldest line went out

  // An older line for the same ID goes, wherever it was, and nothing else does.
  d = EvaluateConnect("Mira (100000005)", "987654321", history);
  ASSERT_EQ(d.History.size(), 19);
  EXPECT_EQ(S(d.History.first()), "Mira (100000005)");
  EXPECT_EQ(d.History.count("100000005"), 0);
  EXPECT_EQ(S(d.History.last()), "100000018");

  // An over-long history from a damaged settings file is cut to the limit.
  QStringList longHistory;
  for (int i = 0; i < 30; ++i) longHistory << QString::number(200000000 + i);
  EXPECT_EQ(EvaluateConnect("111111111", "222222222", longHistory).History.size(), 19);
}

TEST(ConnectFlow, FindAndRenameHistoryLines) {
  const QStringList history = {"Ana (111)", "222", "Bo (1111)", "Cy (222)"};
  EXPECT_EQ(S(FindRecentEntry(history, "111")), "Ana (111)");
  EXPECT_EQ(S(FindRecentEntry(history, "222")), "222");  // first match in order
  EXPECT_EQ(S(FindRecentEntry(history, "11")), "");      // no partial IDs
  EXPECT_EQ(S(FindRecentEntry(history, "")), "");

  QStringList h = history;
  EXPECT_TRUE(UpdateRecentName(h, "Mira", "222"));
  EXPECT_EQ(S(h[1]), "Mira (222)");
  EXPECT_EQ(S(h[3]), "Cy (222)");  // only the first line that needs it
  // A line that already has the name is left alone; the next one is renamed.
  EXPECT_TRUE(UpdateRecentName(h, " Mira ", "222"));
  EXPECT_EQ(S(h[3]), "Mira (222)");
  EXPECT_FALSE(UpdateRecentName(h, "Mira", "222"));
  EXPECT_FALSE(UpdateRecentName(h, "   ", "111"));
  EXPECT_FALSE(UpdateRecentName(h, "Someone", "333"));
  EXPECT_TRUE(UpdateRecentName(h, "Ana Maria", "111"));
  EXPECT_EQ(S(h[0]), "Ana Maria (111)");

  // A partner's name cannot make the line carry another ID or split it.
  QStringList evil = {"444"};
  EXPECT_TRUE(UpdateRecentName(evil, "X (999)\r\n888", "444"));
  ASSERT_EQ(evil.size(), 1);
  EXPECT_EQ(S(evil[0]), "X 999888 (444)");
  EXPECT_EQ(S(ExtractID(evil[0])), "444");
}

TEST(ConnectFlow, RefusalTexts) {
  struct Case {
    const char* reason;
    const char* echoed;
    const char* expected;  // nullptr: nothing shown
  } cases[] = {
      {"invalid_password", "pw", "<Invalid password.>"},
      {"invalid_password", "old", nullptr},  // answers an earlier attempt
      {"too_many_attempts_wait_17", "pw", "<Too many failed attempts. Please try again in 17 seconds.>"},
      {"invalid_password_too_many_attempts_wait_30", "pw",
       "<Invalid password.>\r\n\r\n<Too many failed attempts. Please try again in 30 seconds.>"},
      {"not_whitelisted", "pw", "<Your ID is not in the white list.>"},
      {"not_whitelisted", "", nullptr},
      {"something_else", "pw", nullptr},
  };
  for (const auto& c : cases) {
    const auto text = RefusalText(c.reason, c.echoed, "pw", Tr);
    if (!c.expected) {
      EXPECT_FALSE(text) << c.reason;
    } else {
      ASSERT_TRUE(text) << c.reason;
      EXPECT_EQ(S(*text), c.expected) << c.reason;
    }
  }
  // The number goes in after translation, so a translated pattern keeps it.
  auto german = [](const QString& s) {
    return s.startsWith("Too many") ? QStringLiteral("Bitte in %s Sekunden erneut versuchen.") : s;
  };
  EXPECT_EQ(S(*RefusalText("too_many_attempts_wait_5", "", "", german)),
            "Bitte in 5 Sekunden erneut versuchen.");
}

TEST(ConnectFlow, ScreenGeometryTwoMonitors) {
  ScreenGeometry g;
  const auto payload = ParseJsonObject(
      R"({"screen_monitorcount":2,"screen_primarymonitor":"0","screen_desktopleft":0,"screen_desktoptop":0,)"
      R"("screen_desktopwidth":3200,"screen_desktopheight":1080,)"
      R"("screen_monitorcoordinates":"m0l0m0t0m0w1920m0h1080m1l1920m1t0m1w1280m1h1024m"})");
  ReadScreenGeometry(g, *payload);
  EXPECT_EQ(g.DesktopWidth, 3200);
  EXPECT_EQ(g.DesktopHeight, 1080);
  EXPECT_EQ(g.MultipleMonitorsCount, 2);
  EXPECT_EQ(g.CurrentMonitor, 0);
  ASSERT_EQ(g.MultipleMonitors.size(), 2u);
  EXPECT_EQ(g.MultipleMonitors[0], (MonitorRecord{true, 0, 0, 1920, 1080}));
  EXPECT_EQ(g.MultipleMonitors[1], (MonitorRecord{false, 1920, 0, 1280, 1024}));
}

TEST(ConnectFlow, ScreenGeometrySingleMonitorAndMalformed) {
  ScreenGeometry g;
  g.DesktopLeft = 7;
  g.MultipleMonitorsCount = 3;
  g.MultipleMonitors.resize(3);
  ReadScreenGeometry(
      g, *ParseJsonObject(R"({"screen_monitorcount":1,"screen_desktopwidth":1440,)"
                          R"("screen_desktopheight":"900","screen_monitorcoordinates":"m0l5m"})"));
  EXPECT_EQ(g.DesktopWidth, 1440);
  EXPECT_EQ(g.DesktopHeight, 900);
  EXPECT_EQ(g.DesktopLeft, 7);  // kept
  EXPECT_EQ(g.MultipleMonitorsCount, 0);
  EXPECT_TRUE(g.MultipleMonitors.empty());

  // Missing members leave the size as it was.
  ReadScreenGeometry(g, *ParseJsonObject(R"({"ice_url":""})"));
  EXPECT_EQ(g.DesktopWidth, 1440);

  // Garbage never throws; bad values read as 0 and the count is bounded.
  for (
      const char* json : {
          R"({"screen_monitorcount":"2000000000","screen_monitorcoordinates":"m0lxm0t"})",
          R"({"screen_monitorcount":3,"screen_primarymonitor":"9","screen_monitorcoordinates":"m1w99999999999m2h"})",
          R"({"screen_monitorcount":"2","screen_monitorcoordinates":""})",
          R"({"screen_monitorcount":2.5,"screen_desktopwidth":"-"})",
      }) {
    ScreenGeometry bad;
    EXPECT_NO_THROW(ReadScreenGeometry(bad, *ParseJsonObject(json))) << json;
    EXPECT_LE(bad.MultipleMonitors.size(), static_cast<size_t>(kMaxMonitors)) << json;
    for (const auto& m : bad.MultipleMonitors) EXPECT_EQ(m.Width, 0) << json;
  }
}

TEST(RootCertificate, Md5CheckAndErrorText) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("cv2.dt");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("abc");
  f.close();
  const std::string md5abc = "900150983CD24FB0D6963F7D28E17F72";  // RFC 1321 test suite
  EXPECT_EQ(corvane::FileDigestHex(path.toStdString()), md5abc);
  EXPECT_TRUE(CheckRootCertificate(path.toStdString(), md5abc));
  EXPECT_FALSE(CheckRootCertificate(path.toStdString(), "900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_FALSE(CheckRootCertificate(path.toStdString(), "00000000000000000000000000000000"));
  EXPECT_FALSE(CheckRootCertificate(dir.filePath("missing.dt").toStdString(), md5abc));
  EXPECT_EQ(S(RootCertificateErrorText(Tr, "help@example.invalid")),
            "<Error> 286.<Please contact developers> (help@example.invalid).");
}

// The role of a session is the one its "turn" answers, whatever the window
// shows: this copy's own attempt, or a partner whose "init" it answered.
TEST(ConnectFlow, RoleForTurn) {
  const std::set<std::string> answered = {"222222222"};
  struct Case {
    const char* awaited;
    const char* from;
    TurnRole role;
  } cases[] = {
      {"111111111", "111111111", TurnRole::Viewer},
      {"111111111", "222222222", TurnRole::Host},  // serving one partner while connecting to another
      {"", "222222222", TurnRole::Host},
      {"", "111111111", TurnRole::Drop},  // the answer to an attempt given up
      {"", "", TurnRole::Drop},
      {"222222222", "222222222", TurnRole::Viewer},
  };
  for (const Case& c : cases) EXPECT_EQ(RoleForTurn(c.awaited, answered, c.from), c.role) << c.awaited << " " << c.from;
}
