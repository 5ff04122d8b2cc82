#include "Ownership.h"

namespace corvane::server {

ClaimResult ClaimId(IBindingStore& bindings, IRegistry& registry, const std::string& id,
                    const std::string& hash, ConnRef conn, const std::string& origin) {
  using Check = IBindingStore::Check;
  ClaimResult r;
  switch (bindings.Verify(id, hash)) {
    case Check::kDiffers:
      r.kind = ClaimResult::Kind::kRefused;
      return r;
    case Check::kMatches:
      r.kind = ClaimResult::Kind::kGranted;
      r.displaced = registry.TakeOver(id, conn);
      return r;
    case Check::kUnbound:
    case Check::kOverQuota:  // Verify never says so
      break;
  }
  if (registry.Register(id, conn) == IRegistry::RegisterResult::kWaiting) {
    r.kind = ClaimResult::Kind::kWaiting;
    return r;
  }
  if (const HoldVerdict v = MayHoldGrantedId(bindings, id, hash, origin); v != HoldVerdict::kMayHold) {
    // Bound by another join at this very moment (that one is the owner),
    // or one binding too many from this origin.
    r.promoted = registry.Unregister(id, conn);
    r.kind = ClaimResult::Kind::kRefused;
    r.overQuota = v == HoldVerdict::kOverQuota;
    return r;
  }
  r.kind = ClaimResult::Kind::kGranted;
  return r;
}

HoldVerdict MayHoldGrantedId(IBindingStore& bindings, const std::string& id, const std::string& hash,
                             const std::string& origin) {
  switch (hash.empty() ? bindings.Verify(id, hash) : bindings.Bind(id, hash, origin)) {
    case IBindingStore::Check::kDiffers:
      return HoldVerdict::kOwned;
    case IBindingStore::Check::kOverQuota:
      return HoldVerdict::kOverQuota;
    case IBindingStore::Check::kUnbound:
    case IBindingStore::Check::kMatches:
      break;
  }
  return HoldVerdict::kMayHold;
}

}  // namespace corvane::server
