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
  hostLockedUntil_ = now + std::chrono::seconds(hostWaitSeconds_);
  hostWaitSeconds_ = Doubled(hostWaitSeconds_);
  hostLastNoise_ = hostLockedUntil_;
  return true;
}

std::optional<std::string> HostAdmission::CheckPassword(const PeerMessage& m, const std::string& myPassword) {
  const TimePoint now = clock_.Now();
  if (now >= hostLockedUntil_ && now - hostLastNoise_ >= kHostQuiet) hostWaitSeconds_ = kHostFirstWaitSeconds;
  if (hostLockedUntil_ > now) {
    // Every attempt waits, the right password too; a partner locked for
    // longer hears its own, longer wait.
    hostLastNoise_ = std::max(hostLastNoise_, now);
    std::int64_t wait = WholeSecondsUntil(hostLockedUntil_, now);
    if (const FailedAttempt* row = FindRow(m.From); row && row->FailCount > kLockThreshold)
      wait = std::max(wait, WholeSecondsUntil(row->LockedUntil, now));
    return "too_many_attempts_wait_" + std::to_string(wait);
  }
  bool failed = false;
  std::optional<std::string> reason = CheckPartner(m, myPassword, now, failed);
  if (reason) hostLastNoise_ = std::max(hostLastNoise_, now);
  if (!failed || !CountHostFailure(now)) return reason;
  std::int64_t wait = WholeSecondsUntil(hostLockedUntil_, now);
  if (const FailedAttempt* row = FindRow(m.From); row && row->LockedUntil > now)
    wait = std::max(wait, WholeSecondsUntil(row->LockedUntil, now));
  return "invalid_password_too_many_attempts_wait_" + std::to_string(wait);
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
        return d;
      }
    }
    if (auto reason = CheckPassword(m, policy.MyPassword)) {
      d.Verdict = AdmissionVerdict::Refuse;
      d.Reason = std::move(*reason);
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
