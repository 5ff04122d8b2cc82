#include "branding/Branding.h"

#include "core/TextLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace corvane {

namespace {

QString FolderOf(const QString& path) { return path.left(path.lastIndexOf(u'/') + 1); }

}  // namespace

QString FindBrandingFile(const QString& executablePath, const QString& systemFolder) {
  const QString real = QFileInfo(executablePath).canonicalFilePath();
  QStringList candidates;
  if (!real.isEmpty()) candidates << QFileInfo(real).absolutePath();
  if (!systemFolder.isEmpty()) candidates << systemFolder;
  for (const QString& folder : candidates) {
    const QFileInfo file(QDir(folder).filePath(QLatin1String(BrandingFileName)));
    if (file.isFile()) return file.absoluteFilePath();
  }
  return {};
}

TBranding ParseBrandingFile(const QByteArray& bytes, const QString& brandingFolder) {
  QByteArrayView view(bytes);
  if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QStringList lines = SplitLines(decoder(view));

  TBranding branding;
  if (!lines.isEmpty()) branding.ContactText = lines[0];
  if (lines.size() >= 2 && !lines[1].isEmpty()) {
    const QString& logo = lines[1];
    // Qt reads a path that begins with ':' from the program's own resources:
    // a name from the file always means a file, so such a name is anchored
    // to its folder.
    QString folder = brandingFolder;
    if (folder.isEmpty() && logo.startsWith(u':')) folder = QStringLiteral("./");
    branding.LogoPath = logo.startsWith(u'/') ? logo : folder + logo;
  }
  return branding;
}

std::optional<TBranding> LoadBranding(const QString& path) {
  QFile file(path);
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return ParseBrandingFile(bytes, FolderOf(path));
}

}  // namespace corvane
