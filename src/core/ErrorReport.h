#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace corvane {

// How an unexpected failure in file handling is shown, one number per place:
//   Error <number>.<failure>CR LF Please contact developers (<support>).
// with "Error" and "Please contact developers" translated. Without a failure
// text the line break goes too.
QString ErrorReportText(const std::function<QString(const QString&)>& tr, int number,
                        const std::optional<QString>& failure, const QString& supportAddress);

}  // namespace corvane
