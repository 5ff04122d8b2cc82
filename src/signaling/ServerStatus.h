#pragma once

// Whether this copy can be reached through the signaling server, as the
// status line says it: "Ready" once the server has taken this copy's ID,
// "Connecting to the server…" while an attempt runs, or "Offline: <reason>"
// with the time of the next try. Pure logic: the window feeds the
// connection's events and shows Describe().

#include <QString>
#include <functional>

#include "core/Clock.h"

namespace corvane::signaling {

// Why the server could not be reached, as far as a user can act on it.
enum class ServerFailure {
  None,
  NameNotFound,           // the server's name has no address
  Refused,                // nothing listens there
  CertificateNotTrusted,  // the server is not the one the root certificate vouches for
  NoAnswer,               // no answer within the time-out
  Lost,                   // the connection broke after it was made
  Other,
};

enum class ServerPhase { Connecting, Ready, Offline };

class ServerStatus {
 public:
  using TranslateFn = std::function<QString(const QString&)>;

  // An attempt to reach the server begins.
  void AttemptStarted();
  // The server took this copy's ID ("joined").
  void Joined();
  // The attempt failed, or the connection broke; the next try is at `nextTry`.
  void Failed(ServerFailure why, TimePoint nextTry);

  ServerPhase Phase() const { return phase_; }
  ServerFailure Failure() const { return failure_; }
  TimePoint NextTry() const { return nextTry_; }

  // The English text of a reason (a translation key).
  static QString ReasonText(ServerFailure why);
  // The status line: translated, with the next try given as `nextTryClock`
  // (the local time, as the window writes it).
  QString Describe(const TranslateFn& tr, const QString& nextTryClock) const;

 private:
  ServerPhase phase_ = ServerPhase::Connecting;
  ServerFailure failure_ = ServerFailure::None;
  TimePoint nextTry_{};
};

}  // namespace corvane::signaling
