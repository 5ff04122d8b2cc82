#pragma once

// The copy's ID, its access password and its display name: how they are made,
// shown and replaced. No UI and no file access; the main window and the
// corvane-settings tool both build on these functions.

#include <QString>
#include <functional>

#include "core/AppSettings.h"

namespace corvane::identity {

// Characters of a random password: digits 1-9 and twenty lower-case letters
// (no 0, b, j, k, l, o, s).
inline constexpr char RandomPasswordAlphabet[] = "123456789qwrtphnmvgdfxzcaiuey";
inline constexpr int RandomPasswordLength = 6;
inline constexpr int IdLength = 9;
inline constexpr int MinStaticPasswordLength = 8;

// Nine decimal digits, each uniform; a leading 0 is allowed.
QString GenerateID();

// A registration secret: 32 bytes from the system's cryptographic source,
// written as 43 characters of unpadded base64url (letters, digits, "-", "_").
QString GenerateRegistrationSecret();

// Whether a text is an ID: exactly IdLength decimal digits.
bool IsValidID(const QString& text);

// Six characters, each uniform over RandomPasswordAlphabet.
QString GenerateRandomPassword();

// One "●" (U+25CF) per character; empty for an empty password.
QString MaskedPassword(const QString& password);

// What the password label shows for the current settings: the password in
// clear in random mode, the mask in static mode.
QString ShownPassword(const TAppSettings& settings);

// Start of a run: in random mode a new random password replaces the stored
// one. Returns the text the password label shows.
QString StartupPassword(TAppSettings& settings);

enum class TPasswordMode { Random, Static };

struct TPasswordChange {
  QString Shown;         // text for the password label
  bool Changed = false;  // the mode or the password differs from before
};

// The Set Password dialog was confirmed with `mode` and, for the static mode,
// the text typed in its first box (not yet trimmed):
// - static: MyPassword := typed text without surrounding blanks;
// - random while static was in force: a new random password;
// - random while already random: nothing changes.
// UseRandomPassword takes the chosen mode in every case; the caller then saves
// the settings. `generate` makes random passwords (tests pass their own).
TPasswordChange ApplyPasswordChoice(TAppSettings& settings, TPasswordMode mode, const QString& typed,
                                    const std::function<QString()>& generate = GenerateRandomPassword);

// Validation of a static password and its confirmation (both trimmed first).
// Returns the English message to show (the translation key), or an empty
// string when the pair is accepted:
//   "Please enter your password", "Your password must be at least 8 characters.",
//   "Please confirm your password.", "Passwords do not match."
QString ValidateStaticPassword(const QString& password, const QString& confirmation);

// Validation of the whitelist dialog: with the whitelist enabled, a text that
// is blank as a whole is refused with "The white list cannot be empty.".
// Returns that message or an empty string.
QString ValidateWhitelist(bool enabled, const QString& text);

// The display name a copy announces before any stored one replaces it: the
// host name, or "Mac" when the system reports none.
QString DefaultDisplayName(const QString& hostName);

}  // namespace corvane::identity
