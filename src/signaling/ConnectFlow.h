#pragma once

// The viewer's side of connecting, without any window: reading IDs out of
// the connect dialog's text and history, the dialog's "Connect" decision,
// what a host's refusal shows, and the host's screen geometry from its TURN
// payload. Main thread only, like everything that uses it.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "signaling/protocol/Json.h"

namespace corvane::signaling {

using TranslateFn = std::function<QString(const QString&)>;

// The history keeps at most this many lines, newest first.
inline constexpr int kMaxRecentConnections = 19;

// The ID carried by a history line or an ID box text ("123456789",
// "Mira (123456789)"), or empty when the text is not acceptable.
QString ExtractID(const QString& text);
// The name before the first "(", trimmed; empty when there is no "(".
QString ExtractName(const QString& text);
// A contact chosen in the contacts book, as ID box text: its name and the ID
// in parentheses, or the bare ID when the name is blank. The main window
// presets "name (ID)"; the connect dialog's own contacts button puts in
// "name(ID)", without the blank. Either way ExtractID finds the ID.
QString ContactIdForMainWindow(const QString& name, const QString& id);
QString ContactIdForConnectDialog(const QString& name, const QString& id);
// The first history line that carries this ID, or empty.
QString FindRecentEntry(const QStringList& history, const QString& id);
// Gives the history line of this ID the partner's current name, in the form
// "name (ID)". Returns whether the history changed (the caller then stores
// and saves it).
bool UpdateRecentName(QStringList& history, const QString& userName, const QString& id);

// The connect dialog's "Connect" button: the ID entry must carry an ID of
// nine digits (ParseIdEntry), other than this copy's own.
enum class ConnectOutcome { OwnId, Malformed, Accepted };
struct ConnectDecision {
  ConnectOutcome Outcome = ConnectOutcome::Malformed;
  QString BoxText;      // the ID box text after normalising; goes back into the box
  QString PartnerId;    // ExtractID of BoxText (Accepted only)
  QStringList History;  // the new history (Accepted only)
};
ConnectDecision EvaluateConnect(const QString& idBoxText, const QString& myId, const QStringList& history);

// What a partner's "turn" sets up. It is this copy's view of the partner it
// sent "init" to and still awaits; it serves as host a partner whose "init"
// it answered; any other "turn" (an answer to an attempt given up) is
// dropped.
enum class TurnRole { Drop, Viewer, Host };
TurnRole RoleForTurn(const std::string& awaitedHost, const std::set<std::string>& answeredViewers,
                     const std::string& from);

// The texts of the two refusals of the dialog itself.
QString OwnIdMessage(const TranslateFn& tr);
QString MalformedIdMessage(const TranslateFn& tr);

// What a host's "error" shows, or nothing: a refusal that echoes another
// password than the one now in the password box answers an older attempt
// and is dropped, and unknown reasons show nothing.
std::optional<QString> RefusalText(const QString& reason, const QString& echoedPassword,
                                   const QString& currentPasswordBox, const TranslateFn& tr);

// A partner's screen geometry, from the TURN payload it sent.
struct MonitorRecord {
  bool Primary = false;
  std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const MonitorRecord&) const = default;
};
struct ScreenGeometry {
  std::int32_t DesktopLeft = 0, DesktopTop = 0, DesktopWidth = 0, DesktopHeight = 0;
  std::int32_t MultipleMonitorsCount = 0;
  std::int32_t CurrentMonitor = 0;
  std::vector<MonitorRecord> MultipleMonitors;
};

// Monitor indexes are one digit in the coordinates text.
inline constexpr int kMaxMonitors = 10;

// Reads the geometry members of a partner's payload into g. Values are read
// through their text form; a value that is missing or not a 32-bit decimal
// integer reads as 0, and more than kMaxMonitors monitors are cut to that.
void ReadScreenGeometry(ScreenGeometry& g, const JsonFields& payload);

// The value after key (e.g. "m1w") in a coordinates text, up to the next
// "m"; nullopt when the key is missing.
std::optional<std::string> CoordinateValue(const std::string& coordinates, const std::string& key);

}  // namespace corvane::signaling
