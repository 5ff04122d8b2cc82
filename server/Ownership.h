#pragma once

// Who may hold an ID: the registration rules that join the bindings
// (Bindings.h) and the registry (Registry.h). No I/O; the event loop carries
// out what comes back (answer, close the displaced connection).
//
// - An ID bound to a secret is held only by a join with that secret. Such a
//   join takes the ID at once, from whoever holds it: the holder is the
//   owner's own stale connection, or a copy that had no right to it.
// - A new binding counts against the joiner's origin (BindingOrigin); one
//   past the origin's daily cap is refused, and the ID stays unbound.
// - A granted binding is answered only once it is durable (the caller asks
//   IBindingStore::DurabilityOf).
// - A join with another secret, or with none, for a bound ID is refused.
// - An ID that is not bound keeps the first-come rule: a join for an ID
//   held by another connection waits until the holder goes. A join with a
//   secret binds the ID once it holds it.

#include <optional>
#include <string>

#include "Bindings.h"
#include "Registry.h"

namespace corvane::server {

struct ClaimResult {
  enum class Kind { kGranted, kWaiting, kRefused };
  Kind kind = Kind::kRefused;
  // kRefused: the new binding was past its origin's cap, not bound elsewhere.
  bool overQuota = false;
  // kGranted by a take-over: the connection that held the ID; close it.
  std::optional<ConnRef> displaced;
  // kRefused after all: a waiting connection that holds the ID now; grant it.
  std::optional<ConnRef> promoted;
};

// A "join" of `conn` for `id` with BindingHash `hash` (empty: no secret),
// from `origin` (BindingOrigin of its address).
ClaimResult ClaimId(IBindingStore& bindings, IRegistry& registry, const std::string& id,
                    const std::string& hash, ConnRef conn, const std::string& origin);

enum class HoldVerdict { kMayHold, kOwned, kOverQuota };

// The registry has just handed `id` to the waiting `conn`: whether it may
// keep it (binding the ID to `hash` if it is still unbound). Otherwise the
// caller releases the ID again and refuses the join.
HoldVerdict MayHoldGrantedId(IBindingStore& bindings, const std::string& id, const std::string& hash,
                             const std::string& origin);

}  // namespace corvane::server
