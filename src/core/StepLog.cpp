#include "core/StepLog.h"

#include <QDebug>
#include <ctime>

namespace corvane {

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void LogStep(std::string_view step, std::string_view partner) {
  const double t = MonotonicSeconds();
  QString line = QStringLiteral("step: ") + QString::fromUtf8(step.data(), qsizetype(step.size()));
  if (!partner.empty()) line += QLatin1Char(' ') + QString::fromUtf8(partner.data(), qsizetype(partner.size()));
  qInfo().noquote() << line + QStringLiteral(" at ") + QString::number(t, 'f', 3);
}

}  // namespace corvane
