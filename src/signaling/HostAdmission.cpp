#include "signaling/HostAdmission.h"

#include <chrono>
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
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
    if (it->PartnerID == partnerId) return &*it;
  return nullptr;
}

namespace {
std::int64_t WholeSecondsUntil(TimePoint until, TimePoint now) {
  return std::chrono::duration_cast<std::chrono::seconds>(until - now).count();
}
}  // namespace

std::optional<std::string> HostAdmission::CheckPassword(const PeerMessage& m, const std::string& myPassword) {
  const TimePoint now = clock_.Now();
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

  if (!row) {
    rows_.push_back(FailedAttempt{m.From, 0, kFirstWaitSeconds, TimePoint{}});
    row = &rows_.back();
  }
  if (row->FailCount < std::numeric_limits<std::int32_t>::max()) ++row->FailCount;
  if (row->FailCount <= kLockThreshold) return "invalid_password";
  row->LockedUntil = now + std::chrono::seconds(row->WaitSeconds);
  row->WaitSeconds = row->WaitSeconds > kMaxWaitSeconds / 2 ? kMaxWaitSeconds : row->WaitSeconds * 2;
  return "invalid_password_too_many_attempts_wait_" +
         std::to_string(WholeSecondsUntil(row->LockedUntil, now));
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
