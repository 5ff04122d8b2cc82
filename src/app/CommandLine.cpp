#include "app/CommandLine.h"

#include "i18n/Format.h"

namespace corvane::app {

namespace {

QString HelpText(const QString& product, const TranslateFn& tr) {
  const QString nl = QStringLiteral("\n");
  return FormatS(tr(QStringLiteral("Usage: %s [OPTION]")), QStringLiteral("corvane")) + nl + nl +
         FormatS(tr(QStringLiteral("%s shows this computer's ID and password: a partner who knows both can "
                                   "watch and control this screen. Connect... shows another computer's screen.")),
                 product) +
         nl + nl + QStringLiteral("  --help     ") + tr(QStringLiteral("show this text and exit")) + nl +
         QStringLiteral("  --version  ") + tr(QStringLiteral("show the version and exit")) + nl + nl +
         tr(QStringLiteral("Settings for an unattended computer: corvane-settings --help")) + nl;
}

}  // namespace

TStartRequest ParseCommandLine(const QStringList& args, const QString& productName, const QString& version,
                               const TranslateFn& tr) {
  for (const QString& a : args) {
    if (a == QStringLiteral("--help") || a == QStringLiteral("-h"))
      return {TStartAction::Print, HelpText(productName, tr)};
    if (a == QStringLiteral("--version"))
      return {TStartAction::Print, productName + QLatin1Char(' ') + version + QLatin1Char('\n')};
  }
  for (const QString& a : args) {
    if (a.startsWith(QStringLiteral("--")))
      return {TStartAction::Refuse, FormatS(tr(QStringLiteral("Unknown option: %s")), a) + QLatin1Char('\n') +
                                        tr(QStringLiteral("Try: corvane --help")) + QLatin1Char('\n')};
  }
  return {};
}

QString NoDisplayMessage(const QString& productName, const TranslateFn& tr) {
  return FormatS(tr(QStringLiteral("%s cannot open a display. Start it in a desktop session (the DISPLAY "
                                   "variable must name a running X server).")),
                 productName) +
         QLatin1Char('\n');
}

}  // namespace corvane::app
