#pragma once

// How far the viewer's connection attempt has come, and when it has waited
// too long for the next step. An attempt is given up only when nothing has
// arrived from the partner for the time the awaited step may take, so a
// slow partner that still progresses is waited for, and the failure names
// the step that did not come. Pure logic; the caller feeds the clock and
// the events, and ticks Due() about once a second.

#include <QString>
#include <chrono>

#include "core/Clock.h"

namespace corvane::signaling {

// The steps of one attempt, in the order they come.
enum class ConnectStep {
  Requested,  // "init" went to the partner
  Answered,   // its "turn": it accepted and sets its side up
  Offered,    // its offer: both sides look for a network path
  PathFound,  // ICE connected: the picture is on its way
  Picture,    // the first picture was painted: the attempt succeeded
};

enum class ConnectFailure {
  None,
  NoAnswer,   // the partner stopped answering before its offer came
  NoPath,     // no network path was found
  NoPicture,  // connected, but no picture came
  Ended,      // the session ended before the picture, for another reason
};

// What the relay server (TURN) contributed to the search for a path.
enum class RelayUse {
  None,         // no relay server was known to this side
  Unreachable,  // known, but it gave this side no address
  Tried,        // this side had a relay address, and the path still failed
};

class ConnectWatch {
 public:
  // Time allowed without progress while the step after `reached` is
  // awaited. The partner's offer comes after its media pipeline started,
  // which took 6.5 s on a busy machine.
  static std::chrono::seconds Patience(ConnectStep reached);
  // However the steps trickle, an attempt ends after this long.
  static constexpr std::chrono::seconds kOverallLimit{90};

  // A new attempt (Connect or Reconnect); forgets the last one.
  void Start(TimePoint now);
  // The attempt ends without a verdict (refusal, unknown ID, stop).
  void Stop() { watching_ = false; }
  bool Watching() const { return watching_; }
  ConnectStep Step() const { return step_; }

  // A step arrived. Steps only move forward; an earlier one arriving again
  // still counts as progress. Picture ends the watch.
  void Reached(ConnectStep step, TimePoint now);
  // Something of the awaited step arrived (a candidate, an ICE check).
  void Progress(TimePoint now);
  // ICE reported failure: no path, at once.
  void PathFailed() { pathFailed_ = true; }
  // What is known about the relay: one was configured; this side gathered
  // a relay candidate.
  void RelayConfigured(bool configured) { relayConfigured_ = configured; }
  void RelayCandidate() { relayCandidate_ = true; }
  RelayUse Relay() const;
  // The session went away before the picture.
  void SessionEnded() { sessionEnded_ = true; }

  // The failure to report now; None while the attempt may still succeed
  // (and when not watching).
  ConnectFailure Due(TimePoint now) const;

  // The English text a user reads for a failure (a translation key).
  static QString FailureText(ConnectFailure failure, RelayUse relay);

 private:
  bool watching_ = false;
  ConnectStep step_ = ConnectStep::Requested;
  TimePoint started_{};
  TimePoint lastProgress_{};
  bool pathFailed_ = false;
  bool sessionEnded_ = false;
  bool relayConfigured_ = false;
  bool relayCandidate_ = false;
};

}  // namespace corvane::signaling
