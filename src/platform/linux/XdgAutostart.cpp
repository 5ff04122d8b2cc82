#include "platform/linux/XdgAutostart.h"

#include <QDir>
#include <QSaveFile>

namespace corvane::platform::linux_ {

XdgAutostart::XdgAutostart(QString configHome) : configHome_(std::move(configHome)) {
  if (configHome_.isEmpty()) {
    configHome_ = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome_.isEmpty()) configHome_ = QDir::homePath() + QStringLiteral("/.config");
  }
}

QString XdgAutostart::EntryPath() const { return configHome_ + QStringLiteral("/autostart/corvane.desktop"); }

QString XdgAutostart::QuoteExec(const QString& argument) {
  QString out = QStringLiteral("\"");
  for (const QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      out += QLatin1Char('\\');
    out += c;
  }
  out += QLatin1Char('"');
  // The Exec value is then a string value of the entry: a backslash is
  // itself escaped, control characters are written as escapes (a line
  // break would end the entry's line), and a literal percent sign, which
  // would start a field code, is written twice.
  out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  out.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  out.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
  out.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  out.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return out;
}

QString XdgAutostart::ExecLine(const QString& executablePath) {
  // GLib, which starts the autostart entries of most desktops, looks the
  // program up before it turns "%%" back into "%", and skips an entry whose
  // program it cannot find. A path with a percent sign therefore goes to
  // the shell as an argument, where GLib's lookup does not reach.
  if (executablePath.contains(QLatin1Char('%')))
    return QStringLiteral("/bin/sh -c ") + QuoteExec(QStringLiteral("exec \"$0\"")) + QLatin1Char(' ') +
           QuoteExec(executablePath);
  return QuoteExec(executablePath);
}

bool XdgAutostart::Create(const QString& executablePath) {
  if (!QDir().mkpath(configHome_ + QStringLiteral("/autostart"))) return false;
  QSaveFile f(EntryPath());
  if (!f.open(QIODevice::WriteOnly)) return false;
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=corvane\n"
                            "Exec=%1\n"
                            "X-GNOME-Autostart-enabled=true\n"
                            "Hidden=false\n")
                            .arg(ExecLine(executablePath));
  f.write(entry.toUtf8());
  return f.commit();
}

bool XdgAutostart::Remove() {
  QFile f(EntryPath());
  return !f.exists() || f.remove();
}

}  // namespace corvane::platform::linux_
