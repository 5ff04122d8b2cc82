#include "i18n/Format.h"

namespace corvane {

QString FormatList(const QString& pattern, const QStringList& args) {
  QString out;
  out.reserve(pattern.size());
  qsizetype next = 0;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern[i];
    if (c == u'%' && i + 1 < pattern.size()) {
      const QChar spec = pattern[i + 1];
      if (spec == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      if ((spec == u's' || spec == u'd') && next < args.size()) {
        out += args[next++];
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace corvane
