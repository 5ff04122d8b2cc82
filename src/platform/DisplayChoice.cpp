#include "platform/DisplayChoice.h"

namespace corvane::platform {

DisplayInfo ChooseSharedDisplay(const std::vector<DisplayInfo>& displays, int sourceIndex,
                                const QString& wanted) {
  if (displays.empty()) return {};
  const QString name = wanted.trimmed();
  if (!name.isEmpty()) {
    for (const DisplayInfo& d : displays)
      if (d.Name.compare(name, Qt::CaseInsensitive) == 0) return d;
    // A number names a display only when no output is called that.
    bool isNumber = false;
    const int n = name.toInt(&isNumber);
    if (isNumber && n >= 0 && n < int(displays.size())) return displays[size_t(n)];
  }
  return displays[sourceIndex > 0 && sourceIndex < int(displays.size()) ? size_t(sourceIndex) : 0];
}

}  // namespace corvane::platform
