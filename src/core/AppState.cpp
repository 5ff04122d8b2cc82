#include "core/AppState.h"

namespace corvane {

QString AppState::Translate(const QString& english) const {
  if (IsStopping || Translator == nullptr) return english;
  return Translator->Lookup(english);
}

}  // namespace corvane
