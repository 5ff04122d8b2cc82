#include <gtest/gtest.h>

#include "signaling/IdEntry.h"

using namespace corvane::signaling;

TEST(IdEntry, NineDigitsAloneOrAfterAName) {
  using V = IdEntryVerdict;
  struct Case {
    const char* typed;
    V verdict;
    const char* id;
    const char* box;
  } cases[] = {
      {"123456789", V::Accepted, "123456789", "123456789"},
      {"  123 456 789  ", V::Accepted, "123456789", "123456789"},
      {"1 2 3 4 5 6 7 8 9", V::Accepted, "123456789", "123456789"},
      {"123\t456\u00a0789", V::Accepted, "123456789", "123456789"},  // tab and no-break space are blanks too
      {"Mira (123456789)", V::Accepted, "123456789", "Mira (123456789)"},
      {"Mira(123 456 789)", V::Accepted, "123456789", "Mira(123456789)"},
      {"  Mira  ( 123456789 )  ", V::Accepted, "123456789", "Mira  (123456789)"},
      {"(123456789)", V::Accepted, "123456789", "123456789"},
      {"", V::Empty, "", ""},
      {"   ", V::Empty, "", ""},
      {"12345678", V::NotNineDigits, "", "12345678"},
      {"1234567890", V::NotNineDigits, "", "1234567890"},
      {"abc-def", V::NotNineDigits, "", "abc-def"},
      {"1A2B3C4D5", V::NotNineDigits, "", "1A2B3C4D5"},
      {"123-456-789", V::NotNineDigits, "", "123-456-789"},
      {"+12345678", V::NotNineDigits, "", "+12345678"},
      {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669", V::NotNineDigits, "",
       "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669"},  // digits, but not ASCII ones
      {"Mira (123 456)", V::NotNineDigits, "", "Mira (123 456)"},
      {"Mira (abc)", V::NotNineDigits, "", "Mira (abc)"},
      {"Mira (123456789", V::Malformed, "", "Mira (123456789"},
      {"Mira 123456789)", V::Malformed, "", "Mira 123456789)"},
      {"Mira )123456789(", V::Malformed, "", "Mira )123456789("},
      {"Mira (123456789) x", V::Malformed, "", "Mira (123456789) x"},
      {"Mi (ra) (123456789)", V::Malformed, "", "Mi (ra) (123456789)"},
      {"123;456;789", V::Malformed, "", "123;456;789"},
      {"123456789,", V::Malformed, "", "123456789,"},
  };
  for (const auto& c : cases) {
    const IdEntry e = ParseIdEntry(QString::fromUtf8(c.typed));
    EXPECT_EQ(e.Verdict, c.verdict) << c.typed;
    EXPECT_EQ(e.Id.toStdString(), c.id) << c.typed;
    EXPECT_EQ(e.BoxText.toStdString(), c.box) << c.typed;
  }
}
