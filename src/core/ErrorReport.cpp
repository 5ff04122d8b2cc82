#include "core/ErrorReport.h"

namespace corvane {

QString ErrorReportText(const std::function<QString(const QString&)>& tr, int number,
                        const std::optional<QString>& failure, const QString& supportAddress) {
  QString text = tr(QStringLiteral("Error")) + QLatin1Char(' ') + QString::number(number) + QLatin1Char('.');
  if (failure) text += *failure + QStringLiteral("\r\n");
  return text + tr(QStringLiteral("Please contact developers")) + QStringLiteral(" (") + supportAddress +
         QStringLiteral(").");
}

}  // namespace corvane
