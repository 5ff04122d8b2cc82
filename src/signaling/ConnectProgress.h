#pragma once

// Where the viewer stands with its partner, and what the remote view's
// overlay says about it: connecting (and how far), viewing, or why not.
// It keeps the attempt's partner and password, and the last partner that
// ever showed a picture: only that one is offered "Reconnect", so a retry
// never goes to an ID that never worked. The deadlines of an attempt are its
// ConnectWatch's. Pure logic: the window feeds the events and shows
// Overlay(); the texts are English translation keys.

#include <QString>

#include "core/Clock.h"
#include "signaling/ConnectWatch.h"

namespace corvane::signaling {

enum class ViewerPhase {
  Idle,        // nothing tried yet, or the last attempt was refused
  Connecting,  // an attempt runs; the partner has not answered yet
  Waiting,     // the partner answered and the session is set up; the picture is on its way
  Viewing,     // the partner's screen shows
  Failed,      // the attempt failed; Failure() says why
  Lost,        // a session that showed a picture ended (no signal, the partner left)
  Ended,       // this side ended the session
};

// What a button of the overlay does.
enum class OverlayButton {
  None,
  Reconnect,  // the partner that once showed a picture, again
  Connect,    // the connect dialog, for any ID
};

struct Overlay {
  bool Visible = false;
  QString Label;                               // English
  OverlayButton Main = OverlayButton::None;    // the centred button
  OverlayButton Second = OverlayButton::None;  // below it: another ID
  bool operator==(const Overlay&) const = default;
};

// A partner and the password typed for it.
struct ConnectTarget {
  QString Id;
  QString Password;
  bool operator==(const ConnectTarget&) const = default;
};

class ConnectProgress {
 public:
  // A new attempt, from the connect dialog.
  void Begin(const ConnectTarget& target, TimePoint now);
  // "Reconnect": the partner that last showed a picture, again. False (and
  // nothing changes) when no partner ever did.
  bool BeginReconnect(TimePoint now);
  // The partner answered ("turn") and the session with it is set up.
  void SessionSetUp(TimePoint now);
  // The first picture was painted.
  void PictureShown(TimePoint now);
  // The attempt failed; `englishText` says why.
  void Fail(const QString& englishText);
  // The attempt ended with an answer shown elsewhere (a refusal, an unknown
  // ID): nothing to say in the overlay, and nothing to retry.
  void Abandon();
  // The session ended: the partner left, stopped sending, or the path broke.
  // Before the first picture this is a failure of the attempt.
  void SessionLost();
  // This side ended the session.
  void EndedHere();

  ViewerPhase Phase() const { return phase_; }
  bool Attempting() const { return phase_ == ViewerPhase::Connecting || phase_ == ViewerPhase::Waiting; }
  // The partner the attempt or the session is with; empty before the first.
  const ConnectTarget& Target() const { return target_; }
  // The last partner that showed a picture; empty Id when none did.
  const ConnectTarget& Worked() const { return worked_; }
  const QString& Failure() const { return failure_; }

  // The attempt's steps and deadlines.
  ConnectWatch& Watch() { return watch_; }
  const ConnectWatch& Watch() const { return watch_; }

  // What the overlay shows: nothing while a live session shows its picture
  // (`sessionLive`) and no attempt runs beside it.
  Overlay OverlayFor(bool sessionLive) const;

 private:
  bool TargetWorked() const { return !worked_.Id.isEmpty() && worked_.Id == target_.Id; }

  ViewerPhase phase_ = ViewerPhase::Idle;
  ConnectTarget target_;
  ConnectTarget worked_;
  QString failure_;
  ConnectWatch watch_;
};

}  // namespace corvane::signaling
