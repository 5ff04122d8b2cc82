#include "app/PartnerNotices.h"

#include "i18n/Format.h"

namespace corvane::app {

QString PartnerLabel(const QString& userName, const QString& partnerId) {
  const QString name = userName.trimmed();
  if (name.isEmpty()) return partnerId;
  return name + QStringLiteral(" (") + partnerId + QLatin1Char(')');
}

QString PartnersLine(int partnerCount, const std::function<QString(const QString&)>& tr) {
  if (partnerCount == 0) return tr(QStringLiteral("No partner is connected"));
  if (partnerCount == 1) return tr(QStringLiteral("1 partner is connected"));
  return FormatS(tr(QStringLiteral("%s partners are connected")), QString::number(partnerCount));
}

QString TrayToolTip(const QString& productName, const QString& myId, int partnerCount,
                    const std::function<QString(const QString&)>& tr) {
  return productName + QStringLiteral(" \u2014 ") + FormatS(tr(QStringLiteral("Your ID: %s")), myId) +
         QLatin1Char('\n') + PartnersLine(partnerCount, tr);
}

TPartnerNotices::TPartnerNotices(TranslateFn tr) : tr_(std::move(tr)) {}

std::optional<TNotice> TPartnerNotices::Connected(const std::string& partnerId, const QString& userName,
                                                  bool viewOnly) {
  const QString label = PartnerLabel(userName, QString::fromStdString(partnerId));
  const bool known = partners_.count(partnerId) != 0;
  partners_[partnerId] = label;
  if (known) return std::nullopt;
  TNotice n;
  n.Title = FormatS(tr_(QStringLiteral("%s is connected")), label);
  n.Body = viewOnly ? FormatS(tr_(QStringLiteral("%s sees this screen.")), label)
                    : FormatS(tr_(QStringLiteral("%s sees this screen and can control it.")), label);
  return n;
}

std::optional<TNotice> TPartnerNotices::Left(const std::string& partnerId) {
  const auto it = partners_.find(partnerId);
  if (it == partners_.end()) return std::nullopt;
  const QString label = it->second;
  partners_.erase(it);
  TNotice n;
  n.Title = FormatS(tr_(QStringLiteral("%s has left")), label);
  if (partners_.empty())
    n.Body = tr_(QStringLiteral("Nobody sees this screen any more."));
  else if (partners_.size() == 1)
    n.Body = FormatS(tr_(QStringLiteral("%s still sees this screen.")), partners_.begin()->second);
  else
    n.Body = FormatS(tr_(QStringLiteral("%s partners still see this screen.")), QString::number(partners_.size()));
  return n;
}

}  // namespace corvane::app
