#pragma once

#include <QStringList>

namespace corvane::tools {

// Runs corvane-settings with its arguments (the program name first).
// Returns the process exit code: 0 done, 1 the settings file could not be
// used or written, 2 bad usage or input. Nothing is written unless every
// requested change is valid.
int RunSettingsTool(const QStringList& arguments);

}  // namespace corvane::tools
