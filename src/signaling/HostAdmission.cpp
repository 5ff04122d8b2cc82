#include "signaling/HostAdmission.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

#include "signaling/ConnectFlow.h"
#include "signaling/Messages.h"

namespace corvane::signaling {

std::optional<PeerMessage> ReadPeerMessage(const JsonFields& envelope) {
  const auto from = envelope.Find("from");
  const auto type = envelope.Find("type");
  const auto username = envelope.Find("username");
  const auto password = envelope.Find("password");
  if (!from || !type || !username || !password) return std::nullopt;
  return PeerMessage{*from,
                     *type,
                     *username,
                     *password,
                     envelope.Get("payload"),
                     AppVersionFromText(envelope.Get("version"))};
}

std::string PlatformTag(const std::string& userName) {
  std::string tag = "[WINDOWS]";
  for (const char* t : {"[Android]", "[iOS]", "[macOS]"})
    if (userName.find(t) != std::string::npos) tag = t;
  return tag;
}

bool IsMobilePartner(const std::string& userName) {
  const std::string tag = PlatformTag(userName);
  return tag == "[Android]" || tag == "[iOS]";
}

std::int32_t AppVersionFromText(const std::string& version) {
  const std::int64_t v = TextToInt(version);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(v);
}

AdmissionDecision HostAdmission::Decide(const JsonFields& envelope, const AdmissionPolicy& policy) {
  const auto m = ReadPeerMessage(envelope);
  if (!m) return {};
  return Decide(*m, policy);
}

FailedAttempt* HostAdmission::FindRow(const std::string& partnerId) {
  const auto it = rowOf_.find(partnerId);
  if (it == rowOf_.end()) return nullptr;
  rows_.splice(rows_.end(), rows_, it->second);  // looked at now: the newest
  return &*it->second;
}

FailedAttempt& HostAdmission::AddRow(const std::string& partnerId) {
  if (rows_.size() >= kMaxFailedAttempts) {
    rowOf_.erase(rows_.front().PartnerID);
    rows_.pop_front();
  }
  rows_.push_back(FailedAttempt{partnerId, 0, kFirstWaitSeconds, TimePoint{}});
  rowOf_[partnerId] = std::prev(rows_.end());
  return rows_.back();
}

namespace {
std::int64_t WholeSecondsUntil(TimePoint until, TimePoint now) {
  return std::chrono::duration_cast<std::chrono::seconds>(until - now).count();
}
std::int32_t Doubled(std::int32_t seconds) {
  return seconds > HostAdmission::kMaxWaitSeconds / 2 ? HostAdmission::kMaxWaitSeconds : seconds * 2;
}
}  // namespace

std::optional<std::string> HostAdmission::CheckPartner(const PeerMessage& m, const std::string& myPassword,
                                                       TimePoint now, bool& failed) {
  FailedAttempt* row = FindRow(m.From);
  if (row && row->FailCount > kLockThreshold) {
    if (row->LockedUntil > now)
      return "too_many_attempts_wait_" + std::to_string(WholeSecondsUntil(row->LockedUntil, now));
    if (m.Password == myPassword) {
      row->FailCount = 0;
      row->WaitSeconds = kFirstWaitSeconds;
    }
  }
  if (m.Password == myPassword) return std::nullopt;  // below the threshold the row stays as it is

  failed = true;
  if (!row) row = &AddRow(m.From);
  if (row->FailCount < std::numeric_limits<std::int32_t>::max()) ++row->FailCount;
  if (row->FailCount <= kLockThreshold) return "invalid_password";
  row->LockedUntil = now + std::chrono::seconds(row->WaitSeconds);
  row->WaitSeconds = Doubled(row->WaitSeconds);
  return "invalid_password_too_many_attempts_wait_" +
         std::to_string(WholeSecondsUntil(row->LockedUntil, now));
}

bool HostAdmission::CountHostFailure(TimePoint now) {
  hostFailures_.push_back(now);
  while (!hostFailures_.empty() && now - hostFailures_.front() >= kHostWindow) hostFailures_.pop_front();
  if (hostFailures_.size() <= kHostFailureLimit) return false;
  hostFailures_.clear();
  // The time since the last lock ended takes doublings back, whatever came
  // meanwhile: refusals during a lock cannot keep the wait long.
  if (hostLockedUntil_ != TimePoint{} && now > hostLockedUntil_) {
    const auto decays = (now - hostLockedUntil_) / kHostDecay;
    hostLevel_ = decays >= hostLevel_ ? 0 : hostLevel_ - static_cast<std::int32_t>(decays);
  }
  const std::int32_t wait = std::min(kHostFirstWaitSeconds << hostLevel_, kHostMaxWaitSeconds);
  if (wait < kHostMaxWaitSeconds) ++hostLevel_;
  hostLockedUntil_ = now + std::chrono::seconds(wait);
  return true;
}

bool HostAdmission::IsAdmittedSession(const PeerMessage& m, TimePoint now) const {
  if (m.Type == "init") return false;  // a new session is judged afresh
  const auto it = admitted_.find(m.From);
  return it != admitted_.end() && now - it->second < kAdmittedFor && now >= it->second;
}

void HostAdmission::Admit(const std::string& partnerId, TimePoint now) {
  if (admitted_.size() >= kMaxAdmitted && !admitted_.count(partnerId)) {
    for (auto i = admitted_.begin(); i != admitted_.end();)
      i = now - i->second >= kAdmittedFor ? admitted_.erase(i) : std::next(i);
    if (admitted_.size() >= kMaxAdmitted) {
      // Only a party that knows the password gets here: the stalest entry goes.
      auto oldest = admitted_.begin();
      for (auto i = admitted_.begin(); i != admitted_.end(); ++i)
        if (i->second < oldest->second) oldest = i;
      admitted_.erase(oldest);
    }
  }
  admitted_[partnerId] = now;
}

std::optional<std::string> HostAdmission::CheckPassword(const PeerMessage& m, const std::string& myPassword,
                                                        bool exempt) {
  const TimePoint now = clock_.Now();
  // The rest of a session whose "init" was admitted is not held by any
  // lock; its password is still checked.
  if (m.Password == myPassword && IsAdmittedSession(m, now)) {
    Admit(m.From, now);
    return std::nullopt;
  }
  if (!exempt && hostLockedUntil_ > now) {
    // Strangers wait, the right password too; a partner locked for longer
    // hears its own, longer wait. Nothing is counted meanwhile.
    std::int64_t wait = WholeSecondsUntil(hostLockedUntil_, now);
    if (const FailedAttempt* row = FindRow(m.From); row && row->FailCount > kLockThreshold)
      wait = std::max(wait, WholeSecondsUntil(row->LockedUntil, now));
    return "too_many_attempts_wait_" + std::to_string(wait);
  }
  bool failed = false;
  std::optional<std::string> reason = CheckPartner(m, myPassword, now, failed);
  if (!reason) {
    Admit(m.From, now);
    return reason;
  }
  if (exempt || !failed || !CountHostFailure(now)) return reason;
  std::int64_t wait = WholeSecondsUntil(hostLockedUntil_, now);
  if (const FailedAttempt* row = FindRow(m.From); row && row->LockedUntil > now)
    wait = std::max(wait, WholeSecondsUntil(row->LockedUntil, now));
  return "invalid_password_too_many_attempts_wait_" + std::to_string(wait);
}

void HostAdmission::SetKnownPartners(const QStringList& ids) {
  known_ = ids;
  if (known_.size() > static_cast<qsizetype>(kMaxKnownPartners))
    known_ = known_.mid(known_.size() - static_cast<qsizetype>(kMaxKnownPartners));
}

bool HostAdmission::RememberPartner(const std::string& partnerId) {
  const QString id = QString::fromStdString(partnerId);
  if (id.isEmpty() || (!known_.isEmpty() && known_.back() == id)) return false;
  known_.removeAll(id);
  known_.push_back(id);
  if (known_.size() > static_cast<qsizetype>(kMaxKnownPartners)) known_.pop_front();
  return true;
}

AdmissionDecision HostAdmission::Decide(const PeerMessage& m, const AdmissionPolicy& policy) {
  AdmissionDecision d;
  if (!policy.IsViewerRole) {
    if (policy.WhitelistEnabled) {
      const QString from = QString::fromStdString(m.From);
      bool listed = false;
      for (const QString& line : policy.Whitelist)
        if (line.compare(from, Qt::CaseInsensitive) == 0) listed = true;
      if (!listed) {
        d.Verdict = AdmissionVerdict::Refuse;
        d.Reason = "not_whitelisted";
        d.Answer = replies_.MayAnswer(m.From);
        return d;
      }
    }
    // Whitelisted IDs and partners that connected before are never held by
    // the lock for strangers.
    const bool exempt = policy.WhitelistEnabled || known_.contains(QString::fromStdString(m.From));
    if (auto reason = CheckPassword(m, policy.MyPassword, exempt)) {
      d.Verdict = AdmissionVerdict::Refuse;
      d.Reason = std::move(*reason);
      d.Answer = replies_.MayAnswer(m.From);
      return d;
    }
  } else if (FindRecentEntry(policy.RecentConnections, QString::fromStdString(m.From)).isEmpty()) {
    return d;  // not a partner this viewer asked for: dropped without reply
  }
  if (m.Type != "init") {
    d.Payload = ParseJsonObject(m.Payload);
    if (!d.Payload) return d;
  }
  d.Verdict = AdmissionVerdict::Accept;
  return d;
}

Envelope MakeErrorReply(std::string_view myId, std::string_view to, std::string_view reason,
                        std::string_view receivedPassword) {
  return MakeEnvelope(myId, "message", to, "error", WriteErrorPayload(reason, receivedPassword));
}

Envelope MakeInitTurnReply(std::string_view myId, std::string_view to, std::string_view turnPayload,
                           std::string_view displayName) {
  return MakeEnvelope(myId, "message", to, "turn", turnPayload, {}, displayName, kProtocolVersion);
}

}  // namespace corvane::signaling
