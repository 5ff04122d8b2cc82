#pragma once

#include <QString>

#include "platform/Platform.h"

namespace corvane::platform::linux_ {

// "Automatic start" as an XDG autostart entry in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
class XdgAutostart final : public ILoginItem {
 public:
  explicit XdgAutostart(QString configHome = {});
  bool Create(const QString& executablePath) override;
  bool Remove() override;
  QString EntryPath() const;

  // One Exec argument: quoted and escaped as the desktop entry
  // specification demands, so a path with blanks or quotes still starts.
  static QString QuoteExec(const QString& argument);
  // The whole Exec= value that starts the program at this path.
  static QString ExecLine(const QString& executablePath);

 private:
  QString configHome_;
};

}  // namespace corvane::platform::linux_
