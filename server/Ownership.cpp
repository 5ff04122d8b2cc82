#include "Ownership.h"

namespace corvane::server {

ClaimResult ClaimId(IBindingStore& bindings, IRegistry& registry, const std::string& id,
                    const std::string& hash, ConnRef conn) {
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
      break;
  }
  if (registry.Register(id, conn) == IRegistry::RegisterResult::kWaiting) {
    r.kind = ClaimResult::Kind::kWaiting;
    return r;
  }
  if (!MayHoldGrantedId(bindings, id, hash)) {
    // Bound by another join at this very moment: that one is the owner.
    r.promoted = registry.Unregister(id, conn);
    r.kind = ClaimResult::Kind::kRefused;
    return r;
  }
  r.kind = ClaimResult::Kind::kGranted;
  return r;
}

bool MayHoldGrantedId(IBindingStore& bindings, const std::string& id, const std::string& hash) {
  const auto check = hash.empty() ? bindings.Verify(id, hash) : bindings.Bind(id, hash);
  return check != IBindingStore::Check::kDiffers;
}

}  // namespace corvane::server
