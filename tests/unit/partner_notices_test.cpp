// What the person at a host is told about partners: one notification when a
// partner connects, one when it leaves, and the tray's lines.
#include <gtest/gtest.h>

#include "app/PartnerNotices.h"

namespace corvane::app {
namespace {

QString Identity(const QString& s) { return s; }
// A made-up language that marks every text it translates.
QString Marked(const QString& s) { return "[" + s + "]"; }

TEST(PartnerNotices, EachPartnerIsToldOnceWhenItComesAndWhenItGoes) {
  TPartnerNotices n(Identity);
  struct Step {
    const char* what;
    bool connects;
    const char* id;
    const char* name;
    bool viewOnly;
    const char* title;  // nullptr: nothing is shown
    const char* body;
  } steps[] = {
      {"a partner with a name", true, "111111111", "Ana", false, "Ana (111111111) is connected",
       "Ana (111111111) sees this screen and can control it."},
      {"a partner without a name, view only", true, "222222222", " ", true, "222222222 is connected",
       "222222222 sees this screen."},
      {"a third one", true, "333333333", "Mira", false, "Mira (333333333) is connected",
       "Mira (333333333) sees this screen and can control it."},
      {"the same partner setting up again (Reconnect)", true, "111111111", "Ana", false, nullptr, nullptr},
      {"an ID never connected", false, "999999999", "", false, nullptr, nullptr},
      {"one of three leaves", false, "333333333", "", false, "Mira (333333333) has left",
       "2 partners still see this screen."},
      {"the view-only one leaves", false, "222222222", "", false, "222222222 has left",
       "Ana (111111111) still sees this screen."},
      {"a departure told twice", false, "222222222", "", false, nullptr, nullptr},
      {"the last one leaves", false, "111111111", "", false, "Ana (111111111) has left",
       "Nobody sees this screen any more."},
  };
  for (const Step& s : steps) {
    const std::optional<TNotice> got = s.connects ? n.Connected(s.id, QString::fromUtf8(s.name), s.viewOnly)
                                                  : n.Left(s.id);
    if (s.title == nullptr) {
      EXPECT_FALSE(got) << s.what;
      continue;
    }
    ASSERT_TRUE(got) << s.what;
    EXPECT_EQ(got->Title, QString::fromUtf8(s.title)) << s.what;
    EXPECT_EQ(got->Body, QString::fromUtf8(s.body)) << s.what;
  }
  EXPECT_EQ(n.Count(), 0);
}

TEST(PartnerNotices, TextsAreTranslatedBeforeTheNamesGoIn) {
  TPartnerNotices n(Marked);
  const auto in = n.Connected("111111111", "Ana %s", false);
  ASSERT_TRUE(in);
  // A name that looks like a pattern stays as it is.
  EXPECT_EQ(in->Title, "[Ana %s (111111111) is connected]");
  const auto out = n.Left("111111111");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Body, "[Nobody sees this screen any more.]");
}

TEST(PartnerNotices, TrayLines) {
  EXPECT_EQ(TrayToolTip("Corvane", "123456789", 0, Identity),
            QString::fromUtf8("Corvane \u2014 Your ID: 123456789\nNo partner is connected"));
  EXPECT_EQ(PartnersLine(1, Identity), "1 partner is connected");
  EXPECT_EQ(PartnersLine(3, Identity), "3 partners are connected");
  EXPECT_EQ(PartnersLine(3, Marked), "[3 partners are connected]");
}

}  // namespace
}  // namespace corvane::app
