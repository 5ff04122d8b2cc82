#include "signaling/ConnectWatch.h"

namespace corvane::signaling {

using namespace std::chrono_literals;

std::chrono::seconds ConnectWatch::Patience(ConnectStep reached) {
  switch (reached) {
    case ConnectStep::Requested:  // the partner only has to read and answer
    case ConnectStep::Answered:   // it starts its media first
      return 15s;
    case ConnectStep::Offered:  // ICE checks; webrtcbin gives up after about 10 s
      return 12s;
    case ConnectStep::PathFound:
    case ConnectStep::Picture:
      return 8s;
  }
  return 8s;
}

void ConnectWatch::Start(TimePoint now) {
  *this = ConnectWatch{};
  watching_ = true;
  started_ = now;
  lastProgress_ = now;
}

void ConnectWatch::Reached(ConnectStep step, TimePoint now) {
  if (!watching_) return;
  if (step > step_) step_ = step;
  Progress(now);
  if (step_ == ConnectStep::Picture) watching_ = false;
}

void ConnectWatch::Progress(TimePoint now) {
  if (watching_ && now > lastProgress_) lastProgress_ = now;
}

RelayUse ConnectWatch::Relay() const {
  if (relayCandidate_) return RelayUse::Tried;
  return relayConfigured_ ? RelayUse::Unreachable : RelayUse::None;
}

ConnectFailure ConnectWatch::Due(TimePoint now) const {
  if (!watching_) return ConnectFailure::None;
  if (pathFailed_) return ConnectFailure::NoPath;
  if (sessionEnded_) return ConnectFailure::Ended;
  if (now - lastProgress_ <= Patience(step_) && now - started_ <= kOverallLimit) return ConnectFailure::None;
  switch (step_) {
    case ConnectStep::Requested:
    case ConnectStep::Answered:
      return ConnectFailure::NoAnswer;
    case ConnectStep::Offered:
      return ConnectFailure::NoPath;
    case ConnectStep::PathFound:
    case ConnectStep::Picture:
      break;
  }
  return ConnectFailure::NoPicture;
}

QString ConnectWatch::FailureText(ConnectFailure failure, RelayUse relay) {
  switch (failure) {
    case ConnectFailure::None:
      return {};
    case ConnectFailure::NoAnswer:
      return QStringLiteral("The partner did not answer.");
    case ConnectFailure::NoPicture:
      return QStringLiteral("No picture came from the partner.");
    case ConnectFailure::Ended:
      return QStringLiteral("The connection to the partner failed.");
    case ConnectFailure::NoPath:
      break;
  }
  switch (relay) {
    case RelayUse::None:
      return QStringLiteral(
          "No network path to the partner was found, and no relay server was available to try. A firewall "
          "may block the connection.");
    case RelayUse::Unreachable:
      return QStringLiteral(
          "No network path to the partner was found, and the relay server could not be reached either. A "
          "firewall may block the connection.");
    case RelayUse::Tried:
      break;
  }
  return QStringLiteral(
      "No network path to the partner was found, not even through the relay server. A firewall may block "
      "the connection.");
}

}  // namespace corvane::signaling
