#include "signaling/ConnectFlow.h"

#include "signaling/IdEntry.h"

#include <limits>

namespace corvane::signaling {

namespace {

bool HasBlank(const QString& s) {
  for (const QChar c : s)
    if (c.isSpace()) return true;
  return false;
}

// A partner's display name is its own text; before it becomes part of a
// history line it must not be able to change which ID the line carries or
// split the line in two.
QString SanitizedName(const QString& userName) {
  QString out;
  for (const QChar c : userName) {
    if (c == u'(' || c == u')' || c == u';' || c == u',' || c.category() == QChar::Other_Control) continue;
    out.append(c);
  }
  return out.trimmed();
}

// Fills the first "%s" of an already translated pattern, verbatim.
QString FillS(QString pattern, const QString& value) {
  const auto at = pattern.indexOf(QStringLiteral("%s"));
  if (at >= 0) pattern.replace(at, 2, value);
  return pattern;
}

std::int32_t ToInt32(const std::string& text) {
  const std::int64_t v = TextToInt(text);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(v);
}

}  // namespace

QString ExtractID(const QString& text) {
  if (text.contains(u';') || text.contains(u',')) return {};
  const auto open = text.indexOf(u'(');
  const auto close = text.indexOf(u')');
  QString id;
  if (open < 0 && close < 0) {
    id = text.trimmed();
  } else if (open >= 0 && close >= 0) {
    if (close < open) return {};
    id = text.mid(open + 1, close - open - 1).trimmed();
  } else {
    return {};
  }
  if (HasBlank(id) || id.contains(u'(') || id.contains(u')')) return {};
  return id;
}

QString ExtractName(const QString& text) {
  const auto open = text.indexOf(u'(');
  if (open < 0) return {};
  return text.left(open).trimmed();
}

QString ContactIdForMainWindow(const QString& name, const QString& id) {
  return name.trimmed().isEmpty() ? id : name + QStringLiteral(" (") + id + QStringLiteral(")");
}

QString ContactIdForConnectDialog(const QString& name, const QString& id) {
  return name.trimmed().isEmpty() ? id : name + QStringLiteral("(") + id + QStringLiteral(")");
}

QString FindRecentEntry(const QStringList& history, const QString& id) {
  if (id.isEmpty()) return {};
  const QString inParens = QStringLiteral("(") + id + QStringLiteral(")");
  for (const QString& line : history)
    if (line == id || line.contains(inParens)) return line;
  return {};
}

bool UpdateRecentName(QStringList& history, const QString& userName, const QString& id) {
  const QString name = SanitizedName(userName);
  if (name.isEmpty() || id.isEmpty()) return false;
  for (QString& line : history) {
    if (ExtractID(line) == id && ExtractName(line) != name) {
      line = name + QStringLiteral(" (") + id + QStringLiteral(")");
      return true;
    }
  }
  return false;
}

ConnectDecision EvaluateConnect(const QString& idBoxText, const QString& myId, const QStringList& history) {
  ConnectDecision d;
  const IdEntry entry = ParseIdEntry(idBoxText);
  d.BoxText = entry.BoxText;
  if (entry.Verdict != IdEntryVerdict::Accepted) {
    d.Outcome = ConnectOutcome::Malformed;
    return d;
  }
  const QString id = entry.Id;
  if (id == myId) {
    d.Outcome = ConnectOutcome::OwnId;
    return d;
  }
  d.Outcome = ConnectOutcome::Accepted;
  d.PartnerId = id;
  d.History = history;
  const QString older = FindRecentEntry(d.History, id);
  if (!older.isEmpty()) d.History.removeAt(d.History.indexOf(older));
  d.History.prepend(d.BoxText);
  // A history read from an older or damaged settings file may be longer
  // than allowed; cut it back to the limit rather than by one line only.
  while (d.History.size() > kMaxRecentConnections) d.History.removeLast();
  return d;
}

QString OwnIdMessage(const TranslateFn& tr) { return tr(QStringLiteral("Please enter a valid ID.")); }

QString MalformedIdMessage(const TranslateFn& tr) {
  const QString crlf = QStringLiteral("\r\n");
  return tr(QStringLiteral("Please enter a valid ID.")) + crlf +
         tr(QStringLiteral("An ID has nine digits; blanks between them are allowed. A name may come first, "
                           "with the ID in brackets.")) +
         crlf + crlf + tr(QStringLiteral("Examples:")) + crlf + QStringLiteral("123 456 789") + crlf +
         QStringLiteral("Tolvan (123456789)");
}

std::optional<QString> RefusalText(const QString& reason, const QString& echoedPassword,
                                   const QString& currentPasswordBox, const TranslateFn& tr) {
  if (echoedPassword != currentPasswordBox) return std::nullopt;
  const QString invalid = QStringLiteral("invalid_password");
  const QString wait = QStringLiteral("too_many_attempts_wait_");
  const QString tooMany = QStringLiteral("Too many failed attempts. Please try again in %s seconds.");
  if (reason == invalid) return tr(QStringLiteral("Invalid password."));
  if (reason.contains(wait)) {
    if (!reason.contains(invalid))
      return FillS(tr(tooMany), QString(reason).remove(wait, Qt::CaseInsensitive));
    return tr(QStringLiteral("Invalid password.")) + QStringLiteral("\r\n\r\n") +
           FillS(tr(tooMany),
                 QString(reason).remove(invalid + QStringLiteral("_") + wait, Qt::CaseInsensitive));
  }
  if (reason == QStringLiteral("not_whitelisted"))
    return tr(QStringLiteral("Your ID is not in the white list."));
  return std::nullopt;
}

std::optional<std::string> CoordinateValue(const std::string& coordinates, const std::string& key) {
  const auto at = coordinates.find(key);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + key.size();
  const auto end = coordinates.find('m', start);
  return coordinates.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void ReadScreenGeometry(ScreenGeometry& g, const JsonFields& payload) {
  const auto count = payload.Find("screen_monitorcount");
  const std::int32_t n = count ? ToInt32(*count) : 0;
  if (n > 1) {
    g.DesktopLeft = ToInt32(payload.Get("screen_desktopleft"));
    g.DesktopTop = ToInt32(payload.Get("screen_desktoptop"));
    g.DesktopWidth = ToInt32(payload.Get("screen_desktopwidth"));
    g.DesktopHeight = ToInt32(payload.Get("screen_desktopheight"));
    const std::int32_t kept = n > kMaxMonitors ? kMaxMonitors : n;
    g.MultipleMonitorsCount = kept;
    g.CurrentMonitor = ToInt32(payload.Get("screen_primarymonitor"));
    const std::string coords = payload.Get("screen_monitorcoordinates");
    g.MultipleMonitors.assign(static_cast<size_t>(kept), MonitorRecord{});
    for (std::int32_t i = 0; i < kept; ++i) {
      auto value = [&](char what) {
        const std::string key = std::string("m") + static_cast<char>('0' + i) + what;
        const auto v = CoordinateValue(coords, key);
        return v ? ToInt32(*v) : 0;
      };
      MonitorRecord& r = g.MultipleMonitors[static_cast<size_t>(i)];
      r.Primary = i == g.CurrentMonitor;
      r.Left = value('l');
      r.Top = value('t');
      r.Width = value('w');
      r.Height = value('h');
    }
    return;
  }
  g.CurrentMonitor = 0;
  g.MultipleMonitorsCount = 0;
  g.MultipleMonitors.clear();
  if (const auto w = payload.Find("screen_desktopwidth")) g.DesktopWidth = ToInt32(*w);
  if (const auto h = payload.Find("screen_desktopheight")) g.DesktopHeight = ToInt32(*h);
}

TurnRole RoleForTurn(const std::string& awaitedHost, const std::set<std::string>& answeredViewers,
                     const std::string& from) {
  if (!awaitedHost.empty() && awaitedHost == from) return TurnRole::Viewer;
  return answeredViewers.count(from) != 0 ? TurnRole::Host : TurnRole::Drop;
}

}  // namespace corvane::signaling
