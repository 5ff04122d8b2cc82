#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

// Splits text into lines ending with LF, CR or CR LF. A line break at the
// very end does not start another, empty line. The settings file's lists,
// the translation table and the branding file are all read this way.
QStringList SplitLines(const QString& text);

}  // namespace corvane
