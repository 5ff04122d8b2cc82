#pragma once

// The ScreenCast portal's restore token: what lets the next session start
// without asking the user again. A token works once, so each Start replaces
// it. It is a credential (whoever presents it gets the screen without a
// prompt), hence a file only its owner reads.

#include <QString>

namespace corvane::platform::linux_ {

class RestoreTokenStore {
 public:
  // The token lives in dataFolder/fileName; the folder is made (0700) when
  // missing.
  RestoreTokenStore(QString dataFolder, QString fileName);

  // The kept token, or empty: none kept, or the file is damaged (then it
  // is removed, and the portal asks the user again).
  QString Load() const;
  // Replaces the kept token (mode 0600, in one step). An empty token forgets.
  bool Save(const QString& token) const;
  void Forget() const;

  // What a token may look like: printable ASCII without spaces, not too long.
  static bool LooksValid(const QString& token);

 private:
  QString folder_, fileName_;
};

}  // namespace corvane::platform::linux_
