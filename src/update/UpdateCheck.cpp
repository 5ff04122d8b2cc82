#include "update/UpdateCheck.h"

#include <QStringDecoder>
#include <QUrl>

#include "core/DecimalNumber.h"
#include "core/TextLines.h"
#include "i18n/Format.h"

namespace corvane::update {

namespace {
const QString kCrLf = QStringLiteral("\r\n");
}

TUpdateAddresses UpdateAddresses(const QString& website, const QString& languageCode) {
  const QString language = QString::fromLatin1(QUrl::toPercentEncoding(languageCode));
  return {website + QStringLiteral("/download/linux/version.html"),
          website + FormatS(QStringLiteral("/download/linux/changes-%s.html"), language),
          website + QStringLiteral("/downloads/#tab_linux")};
}

std::optional<TVersionFile> ParseVersionFile(const QString& text) {
  const qsizetype slash = text.indexOf(u'/');
  if (slash < 0) return std::nullopt;
  const std::optional<int> newest = ParseDecimalInt(QStringView(text).left(slash));
  const std::optional<int> oldest = ParseDecimalInt(QStringView(text).mid(slash + 1));
  if (!newest || !oldest) return std::nullopt;
  return TVersionFile{*newest, *oldest};
}

QString DisplayVersion(int version) {
  QString d = QString::number(version);
  d.insert(d.size() - 1, u'.');
  return d;
}

QString JoinReleaseNotes(const QByteArray& body) {
  QStringDecoder utf8(QStringConverter::Utf8);
  QString out;
  for (const QString& line : SplitLines(utf8(body)))
    if (!line.isEmpty()) out += line + kCrLf;
  return out;
}

TUpdateMessage DecideUpdate(const QString& versionFile, const QString& releaseNotes, int buildVersion,
                            const QString& downloadPage, const TranslateFn& tr) {
  const std::optional<TVersionFile> v = ParseVersionFile(versionFile);
  if (!v) return {};
  const QString shown = DisplayVersion(v->Newest);
  const QString whatsNew = kCrLf + kCrLf + tr(QStringLiteral("What's new:")) + kCrLf + releaseNotes;
  if (v->OldestAllowed > buildVersion) {
    return {TUpdateVerdict::OutOfDate,
            FormatS(tr(QStringLiteral("This version of the software is out of date. You must download the "
                                      "current version %s to continue using the software.")),
                    shown) +
                whatsNew};
  }
  if (v->Newest > buildVersion) {
    return {TUpdateVerdict::NewVersion,
            FormatS(tr(QStringLiteral("The new version %s is available")), shown) + whatsNew + kCrLf + kCrLf +
                downloadPage};
  }
  return {};
}

}  // namespace corvane::update
