#pragma once

// What the user typed into the connect dialog's ID box: a partner's ID of
// nine digits, alone ("123 456 789", blanks allowed anywhere and removed) or
// after a name ("Mira (123 456 789)"). Pure logic.

#include <QString>

namespace corvane::signaling {

inline constexpr int kIdDigits = 9;

enum class IdEntryVerdict {
  Accepted,
  Empty,          // nothing but blanks
  NotNineDigits,  // letters, signs, or another number of digits
  Malformed,      // brackets that do not pair, ";" or ",", text after ")"
};

struct IdEntry {
  IdEntryVerdict Verdict = IdEntryVerdict::Empty;
  // The ID, nine digits (Accepted only).
  QString Id;
  // The text to put back into the box: the bare ID, or the name as typed
  // followed by the ID in brackets, blanks removed from the ID.
  QString BoxText;
};

IdEntry ParseIdEntry(const QString& text);

}  // namespace corvane::signaling
