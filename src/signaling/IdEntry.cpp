#include "signaling/IdEntry.h"

namespace corvane::signaling {

namespace {

QString WithoutBlanks(const QString& s) {
  QString out;
  for (const QChar c : s)
    if (!c.isSpace()) out += c;
  return out;
}

bool IsNineDigits(const QString& s) {
  if (s.size() != kIdDigits) return false;
  for (const QChar c : s)
    if (c < u'0' || c > u'9') return false;  // ASCII only: no other scripts' digits
  return true;
}

}  // namespace

IdEntry ParseIdEntry(const QString& text) {
  IdEntry e;
  const QString trimmed = text.trimmed();
  e.BoxText = trimmed;
  if (trimmed.isEmpty()) return e;
  if (trimmed.contains(u';') || trimmed.contains(u',')) {
    e.Verdict = IdEntryVerdict::Malformed;
    return e;
  }
  const auto open = trimmed.indexOf(u'(');
  const auto close = trimmed.indexOf(u')');
  if (open < 0 && close < 0) {
    const QString id = WithoutBlanks(trimmed);
    e.BoxText = id;
    e.Verdict = IsNineDigits(id) ? IdEntryVerdict::Accepted : IdEntryVerdict::NotNineDigits;
    if (e.Verdict == IdEntryVerdict::Accepted) e.Id = id;
    return e;
  }
  // "name (ID)": one pair of brackets, the ID inside, nothing after it.
  if (open < 0 || close < open || trimmed.indexOf(u'(', open + 1) >= 0 ||
      trimmed.indexOf(u')', close + 1) >= 0 || close != trimmed.size() - 1) {
    e.Verdict = IdEntryVerdict::Malformed;
    return e;
  }
  const QString id = WithoutBlanks(trimmed.mid(open + 1, close - open - 1));
  if (!IsNineDigits(id)) {
    e.Verdict = IdEntryVerdict::NotNineDigits;
    return e;
  }
  e.Verdict = IdEntryVerdict::Accepted;
  e.Id = id;
  const QString name = trimmed.left(open).trimmed();
  e.BoxText = name.isEmpty() ? id : trimmed.left(open + 1) + id + QLatin1Char(')');
  return e;
}

}  // namespace corvane::signaling
