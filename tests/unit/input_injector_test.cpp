#include <gtest/gtest.h>

#include <QStringList>
#include <climits>

#include "platform/fake/FakePlatform.h"
#include "platform/linux/XTestInputPoster.h"
#include "remote/InputInjector.h"

namespace corvane::remote {
namespace {

struct GrammarCase {
  QStringList Messages;  // injected one after the other on one injector
  QStringList Expected;  // what the poster was told, in order
  bool LastThrows = false;
};

class InputGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(InputGrammar, PostsExactlyTheseEvents) {
  const GrammarCase& c = GetParam();
  platform::fake::FakeInputPoster poster;
  InputInjector injector(poster);
  for (qsizetype i = 0; i < c.Messages.size(); ++i) {
    const bool mustThrow = c.LastThrows && i + 1 == c.Messages.size();
    if (mustThrow)
      EXPECT_THROW(injector.InjectInput(c.Messages[i]), ConversionError) << c.Messages[i].toStdString();
    else
      EXPECT_NO_THROW(injector.InjectInput(c.Messages[i])) << c.Messages[i].toStdString();
  }
  EXPECT_EQ(poster.Calls, c.Expected) << "got: " << poster.Calls.join(u"; ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, InputGrammar,
    ::testing::Values(
        GrammarCase{{"x100y200", "X-10Y5"}, {"move 100 200", "move 90 205"}},
        GrammarCase{{"x-5y-7x3y4"}, {"move -5 -7", "move 3 4"}},
        // A button press happens where the last move left the pointer; moves
        // while it is held are drags.
        GrammarCase{{"x10y20", "L", "x300y300", "l", "x1y1"},
                    {"move 10 20", "button left down at 10 20", "drag left 300 300",
                     "button left up at 300 300", "move 1 1"}},
        GrammarCase{{"Rx7y8r"}, {"button right down at 0 0", "drag right 7 8", "button right up at 7 8"}},
        GrammarCase{{"Mm"}, {"button middle down at 0 0", "button middle up at 0 0"}},
        GrammarCase{{"K16", "ca", "k16"},
                    {"key 56 down", "type a down code 0", "type a up code 0", "key 56 up"}},
        GrammarCase{{"cc"}, {"type c down code 8", "type c up code 8"}},
        GrammarCase{{"c5"}, {"type 5 down code 23", "type 5 up code 23"}},
        GrammarCase{{"cx"}, {"type x down code 7", "type x up code 7"}},  // a literal is never a token
        GrammarCase{{"W-120"}, {"wheel -120"}},
        GrammarCase{{"x1y2W240K13"}, {"move 1 2", "wheel 240", "key 36 down"}},
        GrammarCase{{"K13x5y6"}, {"key 36 down", "move 5 6"}}, GrammarCase{{"K"}, {}},
        // A talking host reads a viewer's voice invitation as input: nothing moves.
        GrammarCase{{"SPEAK"}, {}},
        // The key collector is still active when the digits come and wins
        // over the coordinates; the move then lacks its x.
        GrammarCase{{"Kx13y34"}, {"key 36 down"}},
        // Virtual key 12 has no key on the host: skipped, not posted as the A key.
        GrammarCase{{"Kx12y34"}, {}},
        GrammarCase{{"K18K91K20k20k91k18"},
                    {"key 58 down", "key 55 down", "key 57 down", "key 57 up", "key 55 up", "key 58 up"}},
        GrammarCase{{"K65k65"}, {"key 0 down", "key 0 up"}},
        // "CHAT" without text on a host: H is typed, A and T are skipped.
        GrammarCase{{"CHAT"}, {"type H down code 4", "type H up code 4"}},
        GrammarCase{{"x1y", "xy5", "w-120"}, {}},
        // Conversion errors end the message; what was posted stays posted.
        GrammarCase{{"Lx5y-"}, {"button left down at 0 0"}, true}, GrammarCase{{"Wa"}, {}, true},
        GrammarCase{{"W--1"}, {}, true}, GrammarCase{{"K99999999999"}, {}, true},
        GrammarCase{{"x99999999999y1"}, {}, true}, GrammarCase{{"x5-y1"}, {}, true}));

TEST(InputInjector, MobilePartnerStartsInTheMiddleOfTheScreen) {
  platform::fake::FakeInputPoster poster;
  InputInjector injector(poster);
  injector.PrepareForPartner(true, 1441, 901);  // halves to even
  EXPECT_EQ(injector.InjectedCursorX, 720);
  EXPECT_EQ(injector.InjectedCursorY, 450);
  injector.InjectInput(QStringLiteral("X10Y-1"));
  EXPECT_EQ(poster.Calls, QStringList{QStringLiteral("move 730 449")});
  // Once the pointer has moved, a later session does not recentre it.
  injector.PrepareForPartner(true, 1000, 1000);
  EXPECT_EQ(injector.InjectedCursorX, 730);
  injector.PrepareForPartner(false, 1000, 1000);
  EXPECT_EQ(injector.InjectedCursorX, 730);
}

TEST(InputInjector, RelativeMovesSaturateInsteadOfOverflowing) {
  platform::fake::FakeInputPoster poster;
  InputInjector injector(poster);
  injector.InjectInput(QStringLiteral("x2147483600y0X2147483600Y0"));
  EXPECT_EQ(injector.InjectedCursorX, INT_MAX);
}

TEST(KeyTables, VirtualKeyToMacKeyCode) {
  const std::pair<int, int> cases[] = {
      {65, 0},   {90, 6},   {48, 29},  {57, 25},  {96, 82},  {105, 92}, {112, 122}, {131, 90},
      {8, 51},   {13, 36},  {16, 56},  {161, 60}, {163, 62}, {33, 116}, {36, 115},  {40, 125},
      {144, 71}, {186, 41}, {192, 50}, {222, 39}, {223, 10}, {226, 93}, {18, 58},   {92, 54},
  };
  for (auto [vk, mac] : cases) EXPECT_EQ(VirtualKeyToMacKeyCode(vk), mac) << vk;
  for (int unknown : {0, 12, 19, 93, 145, 255, -1, 100000}) {
    EXPECT_EQ(VirtualKeyToMacKeyCode(unknown), 0) << unknown;
    EXPECT_FALSE(FindMacKeyCode(unknown).has_value()) << unknown;
  }
}

TEST(KeyTables, TypeCharacterKeyCode) {
  const std::pair<char16_t, int> cases[] = {
      {u'\'', 39}, {u'*', 67},  {u'_', 27},  {u'-', 27}, {u'~', 50}, {u'a', 0},      {u'z', 6},  {u'Z', 6},
      {u'0', 29},  {u'\t', 48}, {u'\r', 36}, {u' ', 49}, {u'!', 0},  {u'\u00eb', 0}, {u'\n', 0},
  };
  for (auto [ch, code] : cases) EXPECT_EQ(TypeCharacterKeyCode(ch), code) << int(ch);
}

// On X a wheel delta in Windows units becomes notches of buttons 4 (up) and 5.
TEST(LinuxInput, WheelDeltaBecomesNotches) {
  using platform::linux_::WheelNotches;
  struct Case {
    int Delta, Button, Count;
  } cases[] = {{120, 4, 1},
               {-120, 5, 1},
               {-240, 5, 2},
               {359, 4, 2},
               {60, 4, 1},
               {-1, 5, 1},
               {0, 0, 0},
               {1200000, 4, platform::linux_::kMaxWheelNotches},
               {INT_MIN, 5, platform::linux_::kMaxWheelNotches}};
  for (const Case& c : cases) {
    const auto w = WheelNotches(c.Delta);
    EXPECT_EQ(w.XButton, c.Button) << c.Delta;
    EXPECT_EQ(w.Count, c.Count) << c.Delta;
  }
}

TEST(LinuxInput, KeysymTables) {
  using namespace platform::linux_;
  EXPECT_EQ(MacKeyCodeToKeysym(0), 0x61UL);      // a
  EXPECT_EQ(MacKeyCodeToKeysym(36), 0xff0dUL);   // Return
  EXPECT_EQ(MacKeyCodeToKeysym(58), 0xffe9UL);   // Alt_L for Option
  EXPECT_EQ(MacKeyCodeToKeysym(55), 0xffebUL);   // Super_L for Command
  EXPECT_EQ(MacKeyCodeToKeysym(122), 0xffbeUL);  // F1
  EXPECT_FALSE(MacKeyCodeToKeysym(52).has_value());
  EXPECT_EQ(CharacterToKeysym(u'a'), 0x61UL);
  EXPECT_EQ(CharacterToKeysym(u'\u00eb'), 0xebUL);       // Latin-1: the code point
  EXPECT_EQ(CharacterToKeysym(u'\u20ac'), 0x10020acUL);  // otherwise a Unicode keysym
  EXPECT_EQ(CharacterToKeysym(u'\r'), 0xff0dUL);
  EXPECT_FALSE(CharacterToKeysym(0xd83d).has_value());
  EXPECT_FALSE(CharacterToKeysym(0x01).has_value());
}

}  // namespace
}  // namespace corvane::remote
