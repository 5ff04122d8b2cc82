#pragma once

#include <QString>
#include <QStringList>
#include <concepts>

namespace corvane {

// Fills the placeholders of a (translated) pattern the way the application's
// messages are written: each "%s" or "%d" takes the next argument in order,
// "%%" is a literal percent sign. Arguments are inserted verbatim, so a
// value that itself contains "%s" is never expanded again. Placeholders
// without an argument are left as they are; extra arguments are ignored.
QString FormatList(const QString& pattern, const QStringList& args);

namespace detail {
inline QString FormatArg(const QString& v) { return v; }
inline QString FormatArg(const char* v) { return QString::fromUtf8(v); }
template <std::integral T>
QString FormatArg(T v) {
  return QString::number(v);
}
}  // namespace detail

template <typename... Args>
QString FormatS(const QString& pattern, const Args&... args) {
  return FormatList(pattern, QStringList{detail::FormatArg(args)...});
}

}  // namespace corvane
