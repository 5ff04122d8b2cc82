#pragma once

// Who may talk to this copy: the first steps of handling every relayed
// "message" envelope, without any I/O. The host checks the whitelist, the
// lock-out after repeated wrong passwords and the password itself, on every
// message; the viewer only accepts messages from IDs in its connect history.
// The controller sends the replies built here and does the dispatch on
// "type". Main thread only; the lock-out state lives as long as the process.
//
// Partner IDs cost an attacker nothing, so besides the lock per partner the
// host also locks itself: more than kHostFailureLimit wrong passwords within
// kHostWindow, from any partners, refuse every attempt for a while. And the
// table of partners is capped, so that fresh IDs cannot make it grow for ever.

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
  // The host-wide lock: more than kHostFailureLimit wrong passwords within
  // kHostWindow lock every partner out, first for kHostFirstWaitSeconds,
  // twice as long on each repeat, back to the first wait after kHostQuiet
  // without wrong or locked-out attempts.
  static constexpr std::size_t kHostFailureLimit = 20;
  static constexpr std::chrono::minutes kHostWindow{5};
  static constexpr std::int32_t kHostFirstWaitSeconds = 60;
  static constexpr std::chrono::minutes kHostQuiet{30};

  explicit HostAdmission(const IClock& clock) : clock_(clock) {}

  // Steps 1 to 5 of handling one relayed "message" envelope. Updates the
  // lock-out table as a side effect.
  AdmissionDecision Decide(const JsonFields& envelope, const AdmissionPolicy& policy);
  AdmissionDecision Decide(const PeerMessage& m, const AdmissionPolicy& policy);

  // Used longest ago first.
  const std::list<FailedAttempt>& FailedAttempts() const { return rows_; }

 private:
  FailedAttempt* FindRow(const std::string& partnerId);
  FailedAttempt& AddRow(const std::string& partnerId);
  std::optional<std::string> CheckPassword(const PeerMessage& m, const std::string& myPassword);
  std::optional<std::string> CheckPartner(const PeerMessage& m, const std::string& myPassword, TimePoint now,
                                          bool& failed);
  // A wrong password was counted; true when it locks the host.
  bool CountHostFailure(TimePoint now);

  const IClock& clock_;
  std::list<FailedAttempt> rows_;  // used longest ago first
  std::unordered_map<std::string, std::list<FailedAttempt>::iterator> rowOf_;
  std::deque<TimePoint> hostFailures_;  // counted wrong passwords within kHostWindow
  TimePoint hostLockedUntil_{};
  std::int32_t hostWaitSeconds_ = kHostFirstWaitSeconds;
  TimePoint hostLastNoise_{};  // last wrong or locked-out attempt, or the end of the last lock
};

// The host's refusal: "error" to the sender with the reason and the password
// it sent, nothing else.
Envelope MakeErrorReply(std::string_view myId, std::string_view to, std::string_view reason,
                        std::string_view receivedPassword);
// The host's answer to an admitted "init".
Envelope MakeInitTurnReply(std::string_view myId, std::string_view to, std::string_view turnPayload,
                           std::string_view displayName);

}  // namespace corvane::signaling
