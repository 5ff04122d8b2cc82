#include "identity/Identity.h"

#include <gtest/gtest.h>

#include <QSet>
#include <array>

using namespace corvane;
using namespace corvane::identity;

namespace {

bool AllIn(const QString& s, const QString& alphabet) {
  for (QChar c : s)
    if (!alphabet.contains(c)) return false;
  return true;
}

}  // namespace

TEST(GenerateID, NineDigitsUniformLeadingZeroAllowed) {
  std::array<int, 10> counts{};
  std::array<int, 10> firstDigit{};
  constexpr int draws = 20000;
  for (int i = 0; i < draws; ++i) {
    const QString id = GenerateID();
    ASSERT_EQ(id.size(), 9);
    ASSERT_TRUE(AllIn(id, QStringLiteral("0123456789"))) << id.toStdString();
    for (QChar c : id) ++counts[c.digitValue()];
    ++firstDigit[id[0].digitValue()];
  }
  EXPECT_GT(firstDigit[0], 0) << "a leading 0 must be possible";
  // Each digit has expectation draws*9/10 = 18000 (sd ~127): a loose bound
  // that only a broken generator misses.
  for (int d = 0; d < 10; ++d) {
    EXPECT_GT(counts[d], 17000) << d;
    EXPECT_LT(counts[d], 19000) << d;
  }
}

TEST(GenerateID, TwoIdsDiffer) { EXPECT_NE(GenerateID(), GenerateID()); }

TEST(GenerateRandomPassword, SixCharactersFromTheAlphabetOnly) {
  const QString alphabet = QString::fromLatin1(RandomPasswordAlphabet);
  ASSERT_EQ(alphabet.size(), 29);
  QSet<QChar> seen;
  for (int i = 0; i < 5000; ++i) {
    const QString p = GenerateRandomPassword();
    ASSERT_EQ(p.size(), 6);
    ASSERT_TRUE(AllIn(p, alphabet)) << p.toStdString();
    for (QChar c : QStringLiteral("0olbjksABCXYZ")) ASSERT_FALSE(p.contains(c)) << p.toStdString();
    for (QChar c : p) seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 29) << "every character of the alphabet turns up";
}

TEST(MaskedPassword, OneBlackCirclePerCharacter) {
  EXPECT_EQ(MaskedPassword(QString()), QString());
  EXPECT_EQ(MaskedPassword(QStringLiteral("abcdefgh")), QString(8, QChar(0x25CF)));
  EXPECT_EQ(MaskedPassword(QStringLiteral("x")), QString::fromUtf8("\u25CF"));
}

TEST(StartupPassword, RandomModeMakesANewPasswordShownInClear) {
  TAppSettings s;
  s.UseRandomPassword = true;
  s.MyPassword = QStringLiteral("stored");
  const QString shown = StartupPassword(s);
  EXPECT_EQ(s.MyPassword.size(), 6);
  EXPECT_NE(s.MyPassword, QStringLiteral("stored"));
  EXPECT_EQ(shown, s.MyPassword);

  TAppSettings again = s;
  StartupPassword(again);
  EXPECT_NE(again.MyPassword, s.MyPassword) << "two starts give two passwords";
}

TEST(StartupPassword, StaticModeKeepsThePasswordAndShowsTheMask) {
  TAppSettings s;
  s.UseRandomPassword = false;
  s.MyPassword = QStringLiteral("secret12");
  EXPECT_EQ(StartupPassword(s), QString(8, QChar(0x25CF)));
  EXPECT_EQ(s.MyPassword, QStringLiteral("secret12"));

  s.MyPassword.clear();
  EXPECT_EQ(StartupPassword(s), QString());
}

TEST(ApplyPasswordChoice, StaticStoresTheTrimmedTextAndShowsTheMask) {
  TAppSettings s;  // random mode
  s.MyPassword = QStringLiteral("abc123");
  const TPasswordChange c = ApplyPasswordChoice(s, TPasswordMode::Static, QStringLiteral("  password  "));
  EXPECT_FALSE(s.UseRandomPassword);
  EXPECT_EQ(s.MyPassword, QStringLiteral("password"));
  EXPECT_EQ(c.Shown, QString(8, QChar(0x25CF)));
  EXPECT_TRUE(c.Changed);

  const TPasswordChange same = ApplyPasswordChoice(s, TPasswordMode::Static, QStringLiteral("password"));
  EXPECT_FALSE(same.Changed);
  EXPECT_EQ(same.Shown, QString(8, QChar(0x25CF)));
}

TEST(ApplyPasswordChoice, RandomAfterStaticMakesANewPasswordShownInClear) {
  TAppSettings s;
  s.UseRandomPassword = false;
  s.MyPassword = QStringLiteral("password");
  const TPasswordChange c = ApplyPasswordChoice(s, TPasswordMode::Random, QStringLiteral("ignored"),
                                                [] { return QStringLiteral("q1w2e3"); });
  EXPECT_TRUE(s.UseRandomPassword);
  EXPECT_EQ(s.MyPassword, QStringLiteral("q1w2e3"));
  EXPECT_EQ(c.Shown, QStringLiteral("q1w2e3"));
  EXPECT_TRUE(c.Changed);

  // With the real generator too.
  s.UseRandomPassword = false;
  ApplyPasswordChoice(s, TPasswordMode::Random, QString());
  EXPECT_EQ(s.MyPassword.size(), 6);
}

TEST(ApplyPasswordChoice, RandomWhileRandomChangesNothing) {
  TAppSettings s;
  s.UseRandomPassword = true;
  s.MyPassword = QStringLiteral("abc123");
  bool generated = false;
  const TPasswordChange c = ApplyPasswordChoice(s, TPasswordMode::Random, QStringLiteral("whatever"), [&] {
    generated = true;
    return QStringLiteral("zzzzzz");
  });
  EXPECT_FALSE(generated);
  EXPECT_FALSE(c.Changed);
  EXPECT_TRUE(s.UseRandomPassword);
  EXPECT_EQ(s.MyPassword, QStringLiteral("abc123"));
  EXPECT_EQ(c.Shown, QStringLiteral("abc123"));
}

TEST(ValidateStaticPassword, MessagesInOrder) {
  struct Case {
    const char* p;
    const char* q;
    const char* message;
  };
  const Case cases[] = {
      {"", "", "Please enter your password"},
      {"   ", "whatever", "Please enter your password"},
      {"1234567", "1234567", "Your password must be at least 8 characters."},
      {"  1234567  ", "", "Your password must be at least 8 characters."},
      {"12345678", "", "Please confirm your password."},
      {"12345678", "   ", "Please confirm your password."},
      {"12345678", "12345679", "Passwords do not match."},
      {"Password", "password", "Passwords do not match."},
      {"12345678", "12345678", ""},
      {"  12345678 ", "12345678  ", ""},
      {"pass word", "pass word", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValidateStaticPassword(QString::fromUtf8(c.p), QString::fromUtf8(c.q)),
              QString::fromUtf8(c.message))
        << "P='" << c.p << "' Q='" << c.q << "'";
}

TEST(ValidateWhitelist, BlankTextRefusedOnlyWhenEnabled) {
  EXPECT_EQ(ValidateWhitelist(true, QStringLiteral("")), QStringLiteral("The white list cannot be empty."));
  EXPECT_EQ(ValidateWhitelist(true, QStringLiteral(" \n\n  \n")),
            QStringLiteral("The white list cannot be empty."));
  EXPECT_EQ(ValidateWhitelist(true, QStringLiteral("\n123456789\n")), QString());
  EXPECT_EQ(ValidateWhitelist(false, QStringLiteral(" \n ")), QString());
}

TEST(DefaultDisplayName, HostNameOrMac) {
  EXPECT_EQ(DefaultDisplayName(QStringLiteral("workstation")), QStringLiteral("workstation"));
  EXPECT_EQ(DefaultDisplayName(QString()), QStringLiteral("Mac"));
}
