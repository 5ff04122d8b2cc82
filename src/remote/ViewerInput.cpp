#include "remote/ViewerInput.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/FitRect.h"
#include "core/Rounding.h"

namespace corvane::remote {

namespace {

int RoundCoordinate(double v) {
  // A partner may announce any desktop size; keep the result inside int.
  constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  return RoundHalfEven(std::clamp(v, lo, hi));
}

// Keys that type a character alone but act as shortcuts with Ctrl or Alt;
// they are sent by their virtual key (US numbering) so that Ctrl+C arrives
// as Control and C, not as a character.
quint16 ShortcutVirtualKey(int qtKey) {
  if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
    return static_cast<quint16>(qtKey);  // Qt's codes equal the virtual keys here
  switch (qtKey) {
    case Qt::Key_Space:
      return 32;
    case Qt::Key_Semicolon:
      return 186;
    case Qt::Key_Equal:
      return 187;
    case Qt::Key_Comma:
      return 188;
    case Qt::Key_Minus:
      return 189;
    case Qt::Key_Period:
      return 190;
    case Qt::Key_Slash:
      return 191;
    case Qt::Key_QuoteLeft:
      return 192;
    case Qt::Key_BracketLeft:
      return 219;
    case Qt::Key_Backslash:
      return 220;
    case Qt::Key_BracketRight:
      return 221;
    case Qt::Key_Apostrophe:
      return 222;
    default:
      return 0;
  }
}

quint16 KeypadVirtualKey(int qtKey) {
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return static_cast<quint16>(96 + (qtKey - Qt::Key_0));
  switch (qtKey) {
    case Qt::Key_Asterisk:
      return 106;
    case Qt::Key_Plus:
      return 107;
    case Qt::Key_Minus:
      return 109;
    case Qt::Key_Period:
    case Qt::Key_Comma:  // the decimal key of layouts with a decimal comma
      return 110;
    case Qt::Key_Slash:
      return 111;
    default:
      return 0;
  }
}

// Keys that do not type, by their virtual key.
quint16 NamedVirtualKey(int qtKey) {
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F20) return static_cast<quint16>(112 + (qtKey - Qt::Key_F1));
  switch (qtKey) {
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:  // Shift+Tab: Shift is sent as its own key
      return 9;
    case Qt::Key_Clear:
      return 12;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Shift:
      return 16;
    case Qt::Key_Control:
      return 17;
    case Qt::Key_Alt:
      return 18;
    case Qt::Key_Pause:
      return 19;
    case Qt::Key_CapsLock:
      return 20;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_PageUp:
      return 33;
    case Qt::Key_PageDown:
      return 34;
    case Qt::Key_End:
      return 35;
    case Qt::Key_Home:
      return 36;
    case Qt::Key_Left:
      return 37;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return 39;
    case Qt::Key_Down:
      return 40;
    case Qt::Key_Print:
      return 44;
    case Qt::Key_Insert:
      return 45;
    case Qt::Key_Delete:
      return 46;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
      return 91;
    case Qt::Key_Super_R:
      return 92;
    case Qt::Key_Menu:
      return 93;
    case Qt::Key_NumLock:
      return 144;
    case Qt::Key_ScrollLock:
      return 145;
    default:
      return 0;
  }
}

}  // namespace

QString BuildMouseMoveMessage(double x, double y, double vw, double vh, double dw, double dh) {
  if (!(vw > 0) || !(vh > 0) || !(dw > 0) || !(dh > 0)) return {};
  if (!std::isfinite(x) || !std::isfinite(y)) return {};
  // The desktop as the view draws it: kept aspect, centred, bars on two sides.
  const RectF shown = FitRect(vw, vh, dw, dh);
  const int dx = RoundCoordinate(dw / shown.Width * (x - shown.X));
  const int dy = RoundCoordinate(dh / shown.Height * (y - shown.Y));
  return QStringLiteral("x%1y%2").arg(dx).arg(dy);
}

QString MouseButtonToken(Qt::MouseButton button, bool pressed) {
  switch (button) {
    case Qt::LeftButton:
      return pressed ? QStringLiteral("L") : QStringLiteral("l");
    case Qt::RightButton:
      return pressed ? QStringLiteral("R") : QStringLiteral("r");
    case Qt::MiddleButton:
      return pressed ? QStringLiteral("M") : QStringLiteral("m");
    default:
      return {};
  }
}

std::optional<int> ParseCursorShape(const QString& message) {
  if (!message.startsWith(u'C')) return std::nullopt;
  int n = 0;
  qsizetype digits = 0;
  for (qsizetype i = 1; i < message.size(); ++i, ++digits) {
    const char16_t c = message[i].unicode();
    if (c < u'0' || c > u'9') break;
    n = std::min(n * 10 + (c - u'0'), 1000);  // anything above 14 is unknown anyway
  }
  if (digits == 0 || n > 14) return std::nullopt;
  return n;
}

std::optional<Qt::CursorShape> CursorForShape(int n) {
  switch (n) {
    case 0:
    case 1:
      return Qt::ArrowCursor;
    case 2:
      return Qt::IBeamCursor;
    case 3:
      return Qt::WaitCursor;
    case 4:
      return Qt::CrossCursor;
    case 5:
      return Qt::UpArrowCursor;
    case 6:
      return Qt::SizeFDiagCursor;
    case 7:
      return Qt::SizeBDiagCursor;
    case 8:
      return Qt::SizeHorCursor;
    case 9:
      return Qt::SizeVerCursor;
    case 10:
      return Qt::SizeAllCursor;
    case 11:
      return Qt::ForbiddenCursor;
    case 12:
      return Qt::PointingHandCursor;
    case 13:
      return Qt::BusyCursor;
    case 14:
      return Qt::WhatsThisCursor;
    default:
      return std::nullopt;
  }
}

ViewerGate CheckViewerGate(const ViewerGateState& s, ViewerEvent e) {
  if (s.PartnerId.isEmpty() || s.FileTransferState != TFileTransferState::Idle || !s.PartnerInSessionTable)
    return ViewerGate::Drop;
  if (e != ViewerEvent::Key && s.IsStopping) return ViewerGate::Drop;
  if (s.PartnerDemonstrationMode)
    return e == ViewerEvent::MouseDown ? ViewerGate::ShowDemonstrationNotice : ViewerGate::Drop;
  return ViewerGate::Send;
}

ProtocolKey KeyEventToProtocol(int qtKey, const QString& text, Qt::KeyboardModifiers modifiers) {
  // AltGr only selects a level; the character it produces comes as text.
  if (qtKey == Qt::Key_AltGr || qtKey == Qt::Key_Mode_switch) return {};
  if (modifiers & Qt::KeypadModifier) {
    if (const quint16 vk = KeypadVirtualKey(qtKey)) return {vk, 0};
  }
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier)) {
    if (const quint16 vk = ShortcutVirtualKey(qtKey)) return {vk, 0};
  }
  if (const quint16 vk = NamedVirtualKey(qtKey)) return {vk, 0};
  // Dead-key compositions arrive as text on the composing key press; a
  // decomposed form is folded into one unit where one exists.
  const QString typed = text.normalized(QString::NormalizationForm_C);
  if (typed.size() == 1 && typed[0].isPrint() && !typed[0].isSurrogate()) return {0, typed[0].unicode()};
  return {};
}

QString ViewerInput::MouseMove(float x, float y, double viewW, double viewH, double desktopW,
                               double desktopH) {
  if (x == LastCoordinateX && y == LastCoordinateY) return {};
  LastCoordinateX = x;
  LastCoordinateY = y;
  return BuildMouseMoveMessage(x, y, viewW, viewH, desktopW, desktopH);
}

std::optional<QString> ViewerInput::SendKeyEvent(bool pressed, quint16 keyCode, char16_t character) {
  if (pressed && keyCode != 0) {
    if (!PressedKeys.contains(keyCode)) PressedKeys.append(keyCode);
    return QStringLiteral("K%1").arg(keyCode);
  }
  if (pressed && character != 0) return QStringLiteral("c") + QChar(character);
  if (!pressed && keyCode != 0) {
    PressedKeys.removeOne(keyCode);
    return QStringLiteral("k%1").arg(keyCode);
  }
  return std::nullopt;
}

std::optional<QString> ViewerInput::KeyEvent(bool pressed, int qtKey, const QString& text,
                                             Qt::KeyboardModifiers modifiers) {
  const ProtocolKey k = KeyEventToProtocol(qtKey, text, modifiers);
  const quint16 shortcut = ShortcutVirtualKey(qtKey);
  if (!pressed && shortcut != 0) {
    // The key went down with Ctrl or Alt and comes up after them (or the
    // other way round): release exactly what was pressed.
    if (PressedKeys.contains(shortcut)) return SendKeyEvent(false, shortcut, 0);
    if (k.KeyCode == shortcut) return std::nullopt;
  }
  return SendKeyEvent(pressed, k.KeyCode, k.Character);
}

QStringList ViewerInput::ReleasePressedKeys() {
  QStringList tokens;
  const QList<quint16> held = PressedKeys;
  for (quint16 code : held)
    if (auto t = SendKeyEvent(false, code, 0)) tokens << *t;
  return tokens;
}

}  // namespace corvane::remote
