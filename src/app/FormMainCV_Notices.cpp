// What tells the person at a host about partners while the window may be
// hidden: the tray icon and the desktop notifications.
#include <QApplication>

#include "app/FormMainCV.h"
#include "app/PartnerNotices.h"
#include "app/TrayIcon.h"
#include "i18n/Format.h"
#include "ui/dialogs/ProductIcon.h"
#include "webrtc/WebrtcClient.h"

namespace corvane::app {

void TFormMainCV::CreateNotices() {
  partnerNotices_ = std::make_unique<TPartnerNotices>([this](const QString& t) { return Tr(t); });
  tray_ = new TTrayIcon(ProductIcon(),
                        {[this] {
                           showNormal();
                           raise();
                           activateWindow();
                         },
                         [this] { DisconnectAll(); }},
                        this);
  UpdateTray();
}

void TFormMainCV::UpdateTray() {
  if (tray_ == nullptr || state_.IsStopping) return;
  int partners = 0;
  for (const auto& [id, peer] : rtcClient->Peers())
    if (peer->ServesAsHost) ++partners;
  const auto tr = [this](const QString& t) { return Tr(t); };
  const QString id = state_.AppSettings.MyID;
  tray_->Update(TrayToolTip(state_.ProductName, id, partners, tr), FormatS(Tr(QStringLiteral("Your ID: %s")), id),
                PartnersLine(partners, tr),
                partners > 0, FormatS(Tr(QStringLiteral("Show %s")), state_.ProductName),
                Tr(QStringLiteral("Disconnect all")));
}

void TFormMainCV::NoticePartnerConnected(const std::string& partnerId, const QString& userName, bool viewOnly) {
  if (!partnerNotices_) return;
  const std::optional<TNotice> n = partnerNotices_->Connected(partnerId, userName, viewOnly);
  if (n && services_.Platform.Notifications) services_.Platform.Notifications->Notify(state_.ProductName, n->Title, n->Body);
}

void TFormMainCV::NoticePartnerLeft(const std::string& partnerId) {
  if (!partnerNotices_) return;
  const std::optional<TNotice> n = partnerNotices_->Left(partnerId);
  if (n && services_.Platform.Notifications) services_.Platform.Notifications->Notify(state_.ProductName, n->Title, n->Body);
}

}  // namespace corvane::app
