#include "signaling/ConnectProgress.h"

namespace corvane::signaling {

void ConnectProgress::Begin(const ConnectTarget& target, TimePoint now) {
  target_ = target;
  failure_.clear();
  phase_ = ViewerPhase::Connecting;
  watch_.Start(now);
}

bool ConnectProgress::BeginReconnect(TimePoint now) {
  if (worked_.Id.isEmpty()) return false;
  Begin(worked_, now);
  return true;
}

void ConnectProgress::SessionSetUp(TimePoint now) {
  if (!Attempting()) return;
  phase_ = ViewerPhase::Waiting;
  watch_.Reached(ConnectStep::Answered, now);
}

void ConnectProgress::PictureShown(TimePoint now) {
  if (!Attempting()) return;
  watch_.Reached(ConnectStep::Picture, now);
  phase_ = ViewerPhase::Viewing;
  worked_ = target_;
}

void ConnectProgress::Fail(const QString& englishText) {
  watch_.Stop();
  failure_ = englishText;
  phase_ = ViewerPhase::Failed;
}

void ConnectProgress::Abandon() {
  watch_.Stop();
  // A partner that worked before may work again (it went offline for a
  // while, its password changed back); one that never did is not retried.
  phase_ = TargetWorked() ? ViewerPhase::Lost : ViewerPhase::Idle;
}

void ConnectProgress::SessionLost() {
  if (Attempting()) {
    // The attempt's own verdict names what did not come.
    watch_.SessionEnded();
    return;
  }
  if (phase_ == ViewerPhase::Viewing) phase_ = ViewerPhase::Lost;
}

void ConnectProgress::EndedHere() {
  if (phase_ != ViewerPhase::Viewing && !Attempting()) return;
  watch_.Stop();
  phase_ = TargetWorked() ? ViewerPhase::Ended : ViewerPhase::Idle;
}

Overlay ConnectProgress::OverlayFor(bool sessionLive) const {
  // A live session shows its picture, also after an attempt with another
  // ID was refused beside it.
  if (sessionLive && !Attempting() && phase_ != ViewerPhase::Failed) return Overlay{};
  Overlay o;
  o.Visible = true;
  // After a partner that worked, both a retry and another ID are offered;
  // otherwise only another ID.
  const auto offer = [&](const QString& label) {
    o.Label = label;
    if (TargetWorked()) {
      o.Main = OverlayButton::Reconnect;
      o.Second = OverlayButton::Connect;
    } else {
      o.Main = OverlayButton::Connect;
    }
  };
  switch (phase_) {
    case ViewerPhase::Idle:
      o.Label = QStringLiteral("No connections.");
      o.Main = OverlayButton::Connect;
      break;
    case ViewerPhase::Connecting:
      o.Label = QStringLiteral("Connecting\u2026");
      break;
    case ViewerPhase::Waiting:
      o.Label = QStringLiteral("Waiting for the picture\u2026");
      break;
    case ViewerPhase::Viewing:  // the window ended the session without saying so
      offer(QStringLiteral("No signal."));
      break;
    case ViewerPhase::Failed:
      offer(failure_);
      break;
    case ViewerPhase::Lost:
      offer(QStringLiteral("No signal."));
      break;
    case ViewerPhase::Ended:
      offer(QStringLiteral("The session has ended."));
      break;
  }
  return o;
}

}  // namespace corvane::signaling
