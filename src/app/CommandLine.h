#pragma once

// The few options the desktop program takes, and what it says before its
// window exists. Pure: main() prints and exits.

#include <QString>
#include <QStringList>
#include <functional>

namespace corvane::app {

enum class TStartAction {
  Run,      // open the window
  Print,    // print Output on standard output and exit 0
  Refuse,   // print Output on standard error and exit 2
};

struct TStartRequest {
  TStartAction Action = TStartAction::Run;
  QString Output;
};

using TranslateFn = std::function<QString(const QString&)>;

// `args` without the program's name. --help and --version are answered;
// Qt's own options (-platform, -display ...) are left to Qt; any other
// option starting with "--" is refused.
TStartRequest ParseCommandLine(const QStringList& args, const QString& productName, const QString& version,
                               const TranslateFn& tr);

// Printed, and the program exits 1, when no display can be opened.
QString NoDisplayMessage(const QString& productName, const TranslateFn& tr);

}  // namespace corvane::app
