#include "signaling/ServerStatus.h"

namespace corvane::signaling {

namespace {
// Fills the first "%s" of an already translated pattern, verbatim.
QString FillFirst(const QString& pattern, const QString& value) {
  const auto at = pattern.indexOf(QStringLiteral("%s"));
  if (at < 0) return pattern;
  return pattern.left(at) + value + pattern.mid(at + 2);
}
}  // namespace

void ServerStatus::AttemptStarted() {
  phase_ = ServerPhase::Connecting;
  failure_ = ServerFailure::None;
}

void ServerStatus::Joined() {
  phase_ = ServerPhase::Ready;
  failure_ = ServerFailure::None;
}

void ServerStatus::Failed(ServerFailure why, TimePoint nextTry) {
  phase_ = ServerPhase::Offline;
  failure_ = why == ServerFailure::None ? ServerFailure::Other : why;
  nextTry_ = nextTry;
}

QString ServerStatus::ReasonText(ServerFailure why) {
  switch (why) {
    case ServerFailure::NameNotFound:
      return QStringLiteral("server name not found");
    case ServerFailure::Refused:
      return QStringLiteral("connection refused");
    case ServerFailure::CertificateNotTrusted:
      return QStringLiteral("server certificate not trusted");
    case ServerFailure::NoAnswer:
      return QStringLiteral("the server does not answer");
    case ServerFailure::Lost:
      return QStringLiteral("connection lost");
    case ServerFailure::None:
    case ServerFailure::Other:
      break;
  }
  return QStringLiteral("network error");
}

QString ServerStatus::Describe(const TranslateFn& tr, const QString& nextTryClock) const {
  switch (phase_) {
    case ServerPhase::Ready:
      return tr(QStringLiteral("Ready"));
    case ServerPhase::Connecting:
      return tr(QStringLiteral("Connecting to the server\u2026"));
    case ServerPhase::Offline:
      break;
  }
  return FillFirst(tr(QStringLiteral("Offline: %s")), tr(ReasonText(failure_))) + QStringLiteral(". ") +
         FillFirst(tr(QStringLiteral("Next try at %s.")), nextTryClock);
}

}  // namespace corvane::signaling
