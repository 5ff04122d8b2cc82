#pragma once

#include <QString>

namespace corvane {

// Looks an English text up in the current language. Implemented by i18n/.
class ITranslator {
 public:
  virtual ~ITranslator() = default;
  virtual QString Lookup(const QString& english) const = 0;
};

}  // namespace corvane
