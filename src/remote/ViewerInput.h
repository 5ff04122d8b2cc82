#pragma once

// The viewer side of remote control: mouse positions over the remote view and
// key events of the main window become the tokens the host replays.
// Pure logic; the main window sends what comes back with SendMessageToPeer.

#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>
#include <optional>

#include "core/AppState.h"

namespace corvane::remote {

// The pointer position over a view of viewW × viewH that shows a desktop of
// desktopW × desktopH scaled to fit and centred, as "x<X>y<Y>" in desktop
// coordinates. Positions on the bars are sent as they are (negative or beyond
// the desktop). Empty while either size is unknown (0).
QString BuildMouseMoveMessage(double x, double y, double viewW, double viewH, double desktopW,
                              double desktopH);

// "L"/"l", "R"/"r", "M"/"m" for a button going down or up; empty for others.
QString MouseButtonToken(Qt::MouseButton button, bool pressed);

// "C" followed by digits (up to the first non-digit): the cursor shape number
// when it is one this side knows (0..14); nothing otherwise.
std::optional<int> ParseCursorShape(const QString& message);
// The cursor to show over the remote view for a shape number.
std::optional<Qt::CursorShape> CursorForShape(int n);

// What to do with an input event of the viewer at all: the current partner
// must be named, have a session and no file may be in transfer; mouse events
// also stop with the application. Toward a view-only partner nothing is sent
// and a mouse press shows the notice.
enum class ViewerGate { Drop, ShowDemonstrationNotice, Send };
struct ViewerGateState {
  QString PartnerId;
  bool PartnerInSessionTable = false;
  TFileTransferState FileTransferState = TFileTransferState::Idle;
  bool IsStopping = false;
  bool PartnerDemonstrationMode = false;
};
enum class ViewerEvent { MouseDown, MouseUp, MouseMove, Key };
ViewerGate CheckViewerGate(const ViewerGateState& s, ViewerEvent e);

// A key event as the protocol sends it: a Windows virtual key code for keys
// that do not type (or that combine with Ctrl or Alt), or the typed character
// (one UTF-16 unit) with KeyCode 0. Both 0: nothing to send.
struct ProtocolKey {
  quint16 KeyCode = 0;
  char16_t Character = 0;
  bool operator==(const ProtocolKey&) const = default;
};
ProtocolKey KeyEventToProtocol(int qtKey, const QString& text, Qt::KeyboardModifiers modifiers);

// Main thread only; one object for the process.
class ViewerInput {
 public:
  // Pointer move over the remote view. A second event at the same position
  // sends nothing.
  QString MouseMove(float x, float y, double viewW, double viewH, double desktopW, double desktopH);

  // The token for one key event, or nothing. Keeps PressedKeys: codes sent as
  // pressed and not yet released, in order, without duplicates.
  std::optional<QString> SendKeyEvent(bool pressed, quint16 keyCode, char16_t character);

  // A Qt key event through KeyEventToProtocol and SendKeyEvent. A key sent
  // down as a virtual key (Ctrl+C) whose release arrives as a plain character
  // (Ctrl let go first) is still released by its code.
  std::optional<QString> KeyEvent(bool pressed, int qtKey, const QString& text,
                                  Qt::KeyboardModifiers modifiers);

  // The window lost focus: "k" tokens for every key still held, in order;
  // the list is then empty. The caller checks the viewer role, IsStopping and
  // the gate first.
  QStringList ReleasePressedKeys();

  // A new viewer session starts: nothing is held.
  void Forget() { PressedKeys.clear(); }

  QList<quint16> PressedKeys;
  float LastCoordinateX = 0;
  float LastCoordinateY = 0;
};

}  // namespace corvane::remote
