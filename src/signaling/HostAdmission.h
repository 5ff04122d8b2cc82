#pragma once

// Who may talk to this copy: the first steps of handling every relayed
// "message" envelope, without any I/O. The host checks the whitelist, the
// lock-out after repeated wrong passwords and the password itself, on every
// message; the viewer only accepts messages from IDs in its connect history.
// The controller sends the replies built here and does the dispatch on
// "type". Main thread only; the lock-out state lives as long as the process.
//
// Partner IDs cost an attacker nothing, so besides the lock per partner the
// host also slows strangers down: more than kHostFailureLimit wrong passwords
// within kHostWindow, from any strangers, make every stranger wait a few
// minutes at most. That lock never applies to partners that connected
// before or to whitelisted IDs, so guessing from fresh IDs cannot shut the
// owner's partners out; it never re-judges the messages of a session whose
// "init" was admitted; and it shortens again with time whatever strangers
// keep sending. The tables are capped, so that fresh IDs cannot make them
// grow for ever. Refusals are answered only up to a cap per partner and in
// all, so that a flood of wrong passwords cannot turn the host into a sender
// of floods.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/Clock.h"
#include "signaling/RefusalReplies.h"
#include "signaling/protocol/Envelope.h"
#include "signaling/protocol/Json.h"

namespace corvane::signaling {

// The members of a relayed "message" envelope that admission reads.
struct PeerMessage {
  std::string From, Type, UserName, Password;
  std::string Payload;       // empty when absent
  std::int32_t Version = 0;  // 0 when absent, empty or not a decimal integer
};
// nullopt when "from", "type", "username" or "password" is missing.
std::optional<PeerMessage> ReadPeerMessage(const JsonFields& envelope);

// Platform tag of a partner from its user name: "[WINDOWS]" unless it holds
// "[Android]", "[iOS]" or "[macOS]"; with several, the last of those tests
// that matches wins.
std::string PlatformTag(const std::string& userName);
// "[Android]" and "[iOS]" partners are mobile and can only watch.
bool IsMobilePartner(const std::string& userName);
// The partner's protocol version from the "version" text.
std::int32_t AppVersionFromText(const std::string& version);

// One row per partner that sent a wrong password (at most kMaxFailedAttempts).
struct FailedAttempt {
  std::string PartnerID;
  std::int32_t FailCount = 0;
  std::int32_t WaitSeconds = 30;
  TimePoint LockedUntil{};  // epoch = none
};

// What the host-side settings say about admission.
struct AdmissionPolicy {
  bool IsViewerRole = false;
  bool WhitelistEnabled = false;
  QStringList Whitelist;
  std::string MyPassword;
  QStringList RecentConnections;  // the viewer's sender filter
};

enum class AdmissionVerdict { Ignore, Refuse, Accept };

struct AdmissionDecision {
  AdmissionVerdict Verdict = AdmissionVerdict::Ignore;
  std::string Reason;                 // Refuse: the reason for the error reply
  bool Answer = false;                // Refuse: send the error reply (false once the cap is reached)
  std::optional<JsonFields> Payload;  // Accept, type other than "init": the parsed payload
};

class HostAdmission {
 public:
  // A partner is locked once its FailCount exceeds this.
  static constexpr std::int32_t kLockThreshold = 5;
  static constexpr std::int32_t kFirstWaitSeconds = 30;
  // The lock doubles each time; it stops growing at one day so that the
  // doubling can never overflow.
  static constexpr std::int32_t kMaxWaitSeconds = 24 * 60 * 60;
  // Rows kept; when full, the row used longest ago goes.
  static constexpr std::size_t kMaxFailedAttempts = 1000;
  // The host-wide lock: more than kHostFailureLimit wrong passwords from
  // strangers within kHostWindow make strangers wait, first
  // kHostFirstWaitSeconds, twice as long on each repeat up to
  // kHostMaxWaitSeconds; each kHostDecay after the end of a lock takes one
  // doubling back, however many attempts come meanwhile.
  static constexpr std::size_t kHostFailureLimit = 20;
  static constexpr std::chrono::minutes kHostWindow{5};
  static constexpr std::int32_t kHostFirstWaitSeconds = 60;
  static constexpr std::int32_t kHostMaxWaitSeconds = 5 * 60;
  static constexpr std::chrono::minutes kHostDecay{5};
  // The messages after an admitted "init" (its "turn", offers, answers,
  // candidates) are not held by any lock while they keep coming at least
  // this often.
  static constexpr std::chrono::minutes kAdmittedFor{5};
  static constexpr std::size_t kMaxAdmitted = 1000;
  // Partners that connected before, kept with the settings; the oldest go.
  static constexpr std::size_t kMaxKnownPartners = 1000;

  explicit HostAdmission(const IClock& clock) : clock_(clock), replies_(clock) {}

  // Steps 1 to 5 of handling one relayed "message" envelope. Updates the
  // lock-out table as a side effect.
  AdmissionDecision Decide(const JsonFields& envelope, const AdmissionPolicy& policy);
  AdmissionDecision Decide(const PeerMessage& m, const AdmissionPolicy& policy);

  // Used longest ago first.
  const std::list<FailedAttempt>& FailedAttempts() const { return rows_; }

  // Partners that connected successfully before, connected longest ago first.
  void SetKnownPartners(const QStringList& ids);
  const QStringList& KnownPartners() const { return known_; }
  // A session with the partner was set up after its password was checked.
  // True when the list changed and should be saved.
  bool RememberPartner(const std::string& partnerId);

  // Refusals not answered because of the cap, at most once per window.
  std::int64_t TakeUnanswered() { return replies_.TakeDropped(); }

 private:
  FailedAttempt* FindRow(const std::string& partnerId);
  FailedAttempt& AddRow(const std::string& partnerId);
  std::optional<std::string> CheckPassword(const PeerMessage& m, const std::string& myPassword, bool exempt);
  std::optional<std::string> CheckPartner(const PeerMessage& m, const std::string& myPassword, TimePoint now,
                                          bool& failed);
  // A wrong password from a stranger was counted; true when it locks.
  bool CountHostFailure(TimePoint now);
  bool IsAdmittedSession(const PeerMessage& m, TimePoint now) const;
  void Admit(const std::string& partnerId, TimePoint now);

  const IClock& clock_;
  std::list<FailedAttempt> rows_;  // used longest ago first
  std::unordered_map<std::string, std::list<FailedAttempt>::iterator> rowOf_;
  std::deque<TimePoint> hostFailures_;                   // strangers' wrong passwords within kHostWindow
  TimePoint hostLockedUntil_{};                          // also the end of the last lock
  std::int32_t hostLevel_ = 0;                           // doublings of the next lock's wait, before decay
  std::unordered_map<std::string, TimePoint> admitted_;  // partner -> its last admitted message
  QStringList known_;
  RefusalReplies replies_;
};

// The host's refusal: "error" to the sender with the reason and the password
// it sent, nothing else.
Envelope MakeErrorReply(std::string_view myId, std::string_view to, std::string_view reason,
                        std::string_view receivedPassword);
// The host's answer to an admitted "init".
Envelope MakeInitTurnReply(std::string_view myId, std::string_view to, std::string_view turnPayload,
                           std::string_view displayName);

}  // namespace corvane::signaling
