#include <gtest/gtest.h>

#include "remote/ViewerInput.h"

namespace corvane::remote {
namespace {

TEST(ViewerInput, MouseMoveMapsTheFittedViewToTheDesktop) {
  struct Case {
    double X, Y, Vw, Vh, Dw, Dh;
    const char* Token;
  } cases[] = {
      {500, 250, 1000, 500, 1440, 900, "x720y450"},  // bars left and right
      {50, 250, 1000, 500, 1440, 900, "x-90y450"},   // on the bar: sent unclamped
      {400, 175, 800, 800, 1600, 900, "x800y0"},     // bars above and below
      {1, 3, 2000, 1000, 1000, 500, "x0y2"},         // 0.5 and 1.5 round to even
      {3, 1, 2000, 1000, 1000, 500, "x2y0"},
      {10, 10, 0, 500, 1440, 900, ""},  // no view yet
      {10, 10, 800, 600, 0, 0, ""},     // no desktop size known
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildMouseMoveMessage(c.X, c.Y, c.Vw, c.Vh, c.Dw, c.Dh), QString::fromLatin1(c.Token))
        << c.Token;
}

TEST(ViewerInput, SamePositionTwiceSendsOnce) {
  ViewerInput v;
  EXPECT_EQ(v.MouseMove(500, 250, 1000, 500, 1440, 900), "x720y450");
  EXPECT_EQ(v.MouseMove(500, 250, 1000, 500, 1440, 900), "");
  EXPECT_EQ(v.MouseMove(501, 250, 1000, 500, 1440, 900), "x722y450");
  // The last position is remembered even when no desktop size is known.
  EXPECT_EQ(v.MouseMove(7, 7, 1000, 500, 0, 0), "");
  EXPECT_EQ(v.LastCoordinateX, 7.0f);
}

TEST(ViewerInput, KeyTokensAndPressedKeys) {
  ViewerInput v;
  EXPECT_EQ(v.SendKeyEvent(true, 16, 0), "K16");
  EXPECT_EQ(v.SendKeyEvent(true, 16, 0), "K16");  // auto-repeat: sent again, listed once
  EXPECT_EQ(v.SendKeyEvent(true, 17, 0), "K17");
  EXPECT_EQ(v.SendKeyEvent(true, 0, u'a'), "ca");
  EXPECT_EQ(v.SendKeyEvent(false, 0, u'a'), std::nullopt);
  EXPECT_EQ(v.SendKeyEvent(true, 0, 0), std::nullopt);
  EXPECT_EQ(v.SendKeyEvent(true, 65, 0), "K65");
  EXPECT_EQ(v.PressedKeys, (QList<quint16>{16, 17, 65}));
  EXPECT_EQ(v.SendKeyEvent(false, 17, 0), "k17");
  EXPECT_EQ(v.PressedKeys, (QList<quint16>{16, 65}));
  // Deactivation releases what is still held, in order.
  EXPECT_EQ(v.ReleasePressedKeys(), (QStringList{"k16", "k65"}));
  EXPECT_TRUE(v.PressedKeys.isEmpty());
  EXPECT_TRUE(v.ReleasePressedKeys().isEmpty());

  v.SendKeyEvent(true, 16, 0);
  v.Forget();  // a new session starts
  EXPECT_TRUE(v.ReleasePressedKeys().isEmpty());
}

TEST(ViewerInput, ShortcutReleasedAfterItsModifier) {
  ViewerInput v;
  EXPECT_EQ(v.KeyEvent(true, Qt::Key_Control, "", Qt::ControlModifier), "K17");
  EXPECT_EQ(v.KeyEvent(true, Qt::Key_C, "\x03", Qt::ControlModifier), "K67");
  EXPECT_EQ(v.KeyEvent(false, Qt::Key_Control, "", Qt::NoModifier), "k17");
  // C now comes up as a plain character; it still must be released on the host.
  EXPECT_EQ(v.KeyEvent(false, Qt::Key_C, "c", Qt::NoModifier), "k67");
  EXPECT_TRUE(v.PressedKeys.isEmpty());
  // A character typed before Ctrl went down is not released as a key.
  EXPECT_EQ(v.KeyEvent(true, Qt::Key_A, "a", Qt::NoModifier), "ca");
  EXPECT_EQ(v.KeyEvent(false, Qt::Key_A, "\x01", Qt::ControlModifier), std::nullopt);
}

TEST(ViewerInput, KeyEventToProtocol) {
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
  const Qt::KeyboardModifiers altGr = Qt::GroupSwitchModifier;
  struct Case {
    int Key;
    QString Text;
    Qt::KeyboardModifiers Mods;
    ProtocolKey Expected;
  } cases[] = {
      {Qt::Key_A, "a", none, {0, u'a'}},
      {Qt::Key_A, "A", Qt::ShiftModifier, {0, u'A'}},
      {Qt::Key_Space, " ", none, {0, u' '}},
      {Qt::Key_At, "@", altGr, {0, u'@'}},                      // AltGr result
      {0x20ac, QString(QChar(0x20ac)), altGr, {0, 0x20ac}},     // AltGr+E: €
      {Qt::Key_Eacute, QString(QChar(0xe9)), none, {0, 0xe9}},  // dead acute, then e
      {Qt::Key_E, QStringLiteral("e\u0301"), none, {0, 0xe9}},
      {Qt::Key_Dead_Acute, "", none, {}},  // the dead key itself sends nothing
      {Qt::Key_AltGr, "", none, {}},
      {Qt::Key_C, "\x03", Qt::ControlModifier, {67, 0}},  // shortcuts reach the host as keys
      {Qt::Key_A, "a", Qt::AltModifier, {65, 0}},
      {Qt::Key_5, "5", Qt::ControlModifier, {53, 0}},
      {Qt::Key_Minus, "-", Qt::ControlModifier, {189, 0}},
      {Qt::Key_Return, "\r", none, {13, 0}},
      {Qt::Key_Enter, "\r", keypad, {13, 0}},
      {Qt::Key_Backspace, "\b", none, {8, 0}},
      {Qt::Key_Tab, "\t", none, {9, 0}},
      {Qt::Key_Backtab, "", Qt::ShiftModifier, {9, 0}},
      {Qt::Key_Escape, "\x1b", none, {27, 0}},
      {Qt::Key_Left, "", none, {37, 0}},
      {Qt::Key_Down, "", none, {40, 0}},
      {Qt::Key_Home, "", none, {36, 0}},
      {Qt::Key_End, "", none, {35, 0}},
      {Qt::Key_PageUp, "", none, {33, 0}},
      {Qt::Key_PageDown, "", none, {34, 0}},
      {Qt::Key_Insert, "", none, {45, 0}},
      {Qt::Key_Delete, "\x7f", none, {46, 0}},
      {Qt::Key_F1, "", none, {112, 0}},
      {Qt::Key_F20, "", none, {131, 0}},
      {Qt::Key_Shift, "", Qt::ShiftModifier, {16, 0}},
      {Qt::Key_Control, "", Qt::ControlModifier, {17, 0}},
      {Qt::Key_Alt, "", Qt::AltModifier, {18, 0}},
      {Qt::Key_Super_L, "", Qt::MetaModifier, {91, 0}},
      {Qt::Key_Meta, "", Qt::MetaModifier, {91, 0}},
      {Qt::Key_CapsLock, "", none, {20, 0}},
      {Qt::Key_NumLock, "", none, {144, 0}},
      {Qt::Key_5, "5", keypad, {101, 0}},
      {Qt::Key_Plus, "+", keypad, {107, 0}},
      {Qt::Key_Asterisk, "*", keypad, {106, 0}},
      {Qt::Key_Home, "", keypad, {36, 0}},                        // keypad with Num Lock off
      {Qt::Key_unknown, QStringLiteral("\U0001F600"), none, {}},  // two units: nothing
  };
  for (const Case& c : cases) {
    const ProtocolKey k = KeyEventToProtocol(c.Key, c.Text, c.Mods);
    EXPECT_EQ(k.KeyCode, c.Expected.KeyCode) << std::hex << c.Key << " " << c.Text.toStdString();
    EXPECT_EQ(int(k.Character), int(c.Expected.Character)) << std::hex << c.Key;
  }
}

TEST(ViewerInput, CursorShapes) {
  const std::pair<const char*, std::optional<int>> parsed[] = {
      {"C12", 12},
      {"C0", 0},
      {"C14", 14},
      {"C3x", 3},
      {"C15", std::nullopt},
      {"C99", std::nullopt},
      {"C", std::nullopt},
      {"Cx", std::nullopt},
      {"C99999999999999", std::nullopt},
      {"x1", std::nullopt},
  };
  for (auto [text, n] : parsed) EXPECT_EQ(ParseCursorShape(text), n) << text;
  EXPECT_EQ(CursorForShape(0), Qt::ArrowCursor);
  EXPECT_EQ(CursorForShape(1), Qt::ArrowCursor);
  EXPECT_EQ(CursorForShape(2), Qt::IBeamCursor);
  EXPECT_EQ(CursorForShape(12), Qt::PointingHandCursor);
  EXPECT_EQ(CursorForShape(13), Qt::BusyCursor);
  EXPECT_EQ(CursorForShape(14), Qt::WhatsThisCursor);
  EXPECT_EQ(CursorForShape(15), std::nullopt);
}

TEST(ViewerInput, MouseButtons) {
  EXPECT_EQ(MouseButtonToken(Qt::LeftButton, true), "L");
  EXPECT_EQ(MouseButtonToken(Qt::RightButton, false), "r");
  EXPECT_EQ(MouseButtonToken(Qt::MiddleButton, true), "M");
  EXPECT_EQ(MouseButtonToken(Qt::BackButton, true), "");
}

TEST(ViewerInput, Gate) {
  const ViewerGateState ok{"123456789", true, TFileTransferState::Idle, false, false};
  EXPECT_EQ(CheckViewerGate(ok, ViewerEvent::MouseMove), ViewerGate::Send);
  auto with = [&](auto change) {
    ViewerGateState s = ok;
    change(s);
    return s;
  };
  const auto noPartner = with([](auto& s) { s.PartnerId.clear(); });
  const auto gone = with([](auto& s) { s.PartnerInSessionTable = false; });
  const auto transfer = with([](auto& s) { s.FileTransferState = TFileTransferState::Receiving; });
  const auto stopping = with([](auto& s) { s.IsStopping = true; });
  const auto viewOnly = with([](auto& s) { s.PartnerDemonstrationMode = true; });
  for (const auto& s : {noPartner, gone, transfer}) {
    EXPECT_EQ(CheckViewerGate(s, ViewerEvent::Key), ViewerGate::Drop);
    EXPECT_EQ(CheckViewerGate(s, ViewerEvent::MouseDown), ViewerGate::Drop);
  }
  EXPECT_EQ(CheckViewerGate(stopping, ViewerEvent::MouseUp), ViewerGate::Drop);
  EXPECT_EQ(CheckViewerGate(stopping, ViewerEvent::Key), ViewerGate::Send);
  EXPECT_EQ(CheckViewerGate(viewOnly, ViewerEvent::MouseDown), ViewerGate::ShowDemonstrationNotice);
  EXPECT_EQ(CheckViewerGate(viewOnly, ViewerEvent::MouseMove), ViewerGate::Drop);
  EXPECT_EQ(CheckViewerGate(viewOnly, ViewerEvent::Key), ViewerGate::Drop);
}

}  // namespace
}  // namespace corvane::remote
