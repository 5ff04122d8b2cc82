#include "signaling/protocol/LineAssembler.h"

namespace corvane::signaling {

void LineAssembler::Release() {
  if (partial_.capacity() > std::string().capacity()) std::string().swap(partial_);
  partial_.clear();
}

}  // namespace corvane::signaling
