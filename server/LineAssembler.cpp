#include "LineAssembler.h"

namespace corvane::server {

void LineAssembler::Release() {
  if (partial_.capacity() > std::string().capacity()) std::string().swap(partial_);
  partial_.clear();
}

}  // namespace corvane::server
