// A received signaling line as the copy reads it: the envelope, the payload
// inside it, the partner's message and the host's admission of it. What the
// reader returns must write back to a line that reads the same.

#include "FuzzInput.h"
#include "core/Clock.h"
#include "signaling/ConnectFlow.h"
#include "signaling/HostAdmission.h"
#include "signaling/protocol/Envelope.h"

using namespace corvane::signaling;

namespace {
const char* const kMembers[] = {"msg", "from", "to", "type", "payload", "password", "username", "version"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<JsonFields> env = ReadEnvelope(line);
  if (!env) return 0;

  const Envelope e{env->Get("msg"),     env->Get("from"),     env->Get("to"),       env->Get("type"),
                   env->Get("payload"), env->Get("password"), env->Get("username"), env->Get("version")};
  const std::string written = WriteEnvelope(e);
  const std::optional<JsonFields> again = ReadEnvelope(written);
  FUZZ_CHECK(again.has_value());
  for (const char* m : kMembers) FUZZ_CHECK(again->Get(m) == env->Get(m));

  // What the window does with it: the nested payload, the partner's
  // message, screen geometry, and admission on a host with a password.
  if (const auto payload = ParseJsonObject(env->Get("payload"))) {
    ScreenGeometry g;
    ReadScreenGeometry(g, *payload);
  }
  corvane::ManualClock clock;
  HostAdmission admission(clock);
  AdmissionPolicy policy;
  policy.MyPassword = "host-password";
  for (int i = 0; i < 7; ++i) {  // past the lock-out threshold
    const AdmissionDecision d = admission.Decide(*env, policy);
    FUZZ_CHECK(d.Verdict != AdmissionVerdict::Refuse || !d.Reason.empty());
  }
  policy.IsViewerRole = true;
  admission.Decide(*env, policy);
  if (const auto m = ReadPeerMessage(*env)) {
    IsMobilePartner(m->UserName);
    PlatformTag(m->UserName);
  }
  AppVersionFromText(env->Get("version"));
  return 0;
}
