#pragma once

// What the person at a host is told about partners: the desktop
// notifications when one connects or leaves and the tray icon's line. Pure:
// the caller shows the texts where the desktop can.

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace corvane::app {

struct TNotice {
  QString Title;
  QString Body;
};

// "Name (ID)", or the ID alone when the partner sent no name.
QString PartnerLabel(const QString& userName, const QString& partnerId);

// How many partners are connected, as the tray says it.
QString PartnersLine(int partnerCount, const std::function<QString(const QString&)>& tr);

// The tray icon's tool tip: the product, this copy's ID and how many
// partners are connected.
QString TrayToolTip(const QString& productName, const QString& myId, int partnerCount,
                    const std::function<QString(const QString&)>& tr);

// Follows the host's partners by ID so that each connection and each
// departure is told once: a partner that sets up again (its "Reconnect")
// is not new, and an ID never told as connected does not leave.
class TPartnerNotices {
 public:
  using TranslateFn = std::function<QString(const QString&)>;
  explicit TPartnerNotices(TranslateFn tr);

  std::optional<TNotice> Connected(const std::string& partnerId, const QString& userName, bool viewOnly);
  std::optional<TNotice> Left(const std::string& partnerId);
  int Count() const { return int(partners_.size()); }

 private:
  TranslateFn tr_;
  std::map<std::string, QString> partners_;  // ID -> label
};

}  // namespace corvane::app
