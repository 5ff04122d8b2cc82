#include "identity/Identity.h"

#include <QRandomGenerator>
#include <iterator>
#include <limits>

namespace corvane::identity {

namespace {

// Uniform in [0, n) from the system's cryptographic source. Values of the
// top partial range are drawn again, so no residue is favoured.
quint32 UniformBelow(quint32 n) {
  constexpr quint64 range = quint64(std::numeric_limits<quint32>::max()) + 1;
  const quint64 limit = range - range % n;  // a multiple of n
  QRandomGenerator* rng = QRandomGenerator::system();
  for (;;) {
    const quint32 v = rng->generate();
    if (v < limit) return v % n;
  }
}

QString RandomString(const char* alphabet, quint32 alphabetSize, int length) {
  QString s;
  s.reserve(length);
  for (int i = 0; i < length; ++i) s.append(QLatin1Char(alphabet[UniformBelow(alphabetSize)]));
  return s;
}

}  // namespace

QString GenerateID() { return RandomString("0123456789", 10, IdLength); }

QString GenerateRegistrationSecret() {
  quint32 words[8];
  QRandomGenerator::system()->generate(std::begin(words), std::end(words));
  const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString GenerateRandomPassword() {
  return RandomString(RandomPasswordAlphabet, sizeof(RandomPasswordAlphabet) - 1, RandomPasswordLength);
}

QString MaskedPassword(const QString& password) { return QString(password.size(), QChar(0x25CF)); }

QString ShownPassword(const TAppSettings& settings) {
  return settings.UseRandomPassword ? settings.MyPassword : MaskedPassword(settings.MyPassword);
}

QString StartupPassword(TAppSettings& settings) {
  if (settings.UseRandomPassword) settings.MyPassword = GenerateRandomPassword();
  return ShownPassword(settings);
}

TPasswordChange ApplyPasswordChoice(TAppSettings& settings, TPasswordMode mode, const QString& typed,
                                    const std::function<QString()>& generate) {
  const bool wasRandom = settings.UseRandomPassword;
  const QString oldPassword = settings.MyPassword;
  if (mode == TPasswordMode::Static) {
    settings.UseRandomPassword = false;
    settings.MyPassword = typed.trimmed();
  } else if (!settings.UseRandomPassword) {
    settings.UseRandomPassword = true;
    settings.MyPassword = generate();
  }
  const bool changed = settings.UseRandomPassword != wasRandom || settings.MyPassword != oldPassword;
  return {ShownPassword(settings), changed};
}

QString ValidateStaticPassword(const QString& password, const QString& confirmation) {
  const QString p = password.trimmed();
  const QString q = confirmation.trimmed();
  if (p.isEmpty()) return QStringLiteral("Please enter your password");
  if (p.size() < MinStaticPasswordLength)
    return QStringLiteral("Your password must be at least 8 characters.");
  if (q.isEmpty()) return QStringLiteral("Please confirm your password.");
  if (p != q) return QStringLiteral("Passwords do not match.");
  return {};
}

QString ValidateWhitelist(bool enabled, const QString& text) {
  if (enabled && text.trimmed().isEmpty()) return QStringLiteral("The white list cannot be empty.");
  return {};
}

bool IsValidID(const QString& text) {
  if (text.size() != IdLength) return false;
  for (const QChar c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

QString DefaultDisplayName(const QString& hostName) {
  return hostName.isEmpty() ? QStringLiteral("Mac") : hostName;
}

}  // namespace corvane::identity
