#include "core/Rounding.h"

#include <cfenv>
#include <cmath>

namespace corvane {

int RoundHalfEven(double v) {
  // nearbyint follows the current rounding mode, which is to-nearest-even
  // unless someone changed it; do not rely on that.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(v);
  std::fesetround(saved);
  return static_cast<int>(r);
}

}  // namespace corvane
