#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace corvane {

inline constexpr const char* BrandingFileName = "cvcustom.txt";

// What a company's customization file asks for.
struct TBranding {
  QString ContactText;  // line 0, shown under the assistance hint
  QString LogoPath;     // line 1 resolved against the file's folder; empty: keep the default logo
  bool operator==(const TBranding&) const = default;
};

// The customization file to use: "cvcustom.txt" in the folder of the real
// executable (symbolic links resolved), else the one in systemFolder; empty
// when neither exists. Never a file of the current folder. An installation
// keeps it in /etc/corvane.
QString FindBrandingFile(const QString& executablePath, const QString& systemFolder);

// Parses the file's bytes (UTF-8, a byte-order mark skipped; LF, CR or CR LF).
// brandingFolder is the folder part of the file's path, with its trailing
// '/' (empty for a file in the current folder); a relative logo name is
// resolved against it. A file without a line 1, or with an empty one, names
// no logo.
TBranding ParseBrandingFile(const QByteArray& bytes, const QString& brandingFolder);

// Reads the file at path; nullopt when it does not exist or cannot be read
// (no branding, no message).
std::optional<TBranding> LoadBranding(const QString& path);

}  // namespace corvane
