#include "app/MainLogic.h"

#include <QHostAddress>
#include <QUrl>

#include "i18n/Format.h"

namespace corvane::app {

CaptionState ComputeWindowCaption(const QString& productName, const QString& productVersion,
                                  bool allowOnlyViewing, int sessionCount, const TranslateFn& tr) {
  const QString prefix =
      allowOnlyViewing ? tr(QStringLiteral("DEMONSTRATION")) + QStringLiteral(" - ") : QString();
  const QString version = allowOnlyViewing ? QString() : productVersion;
  if (sessionCount <= 0) return {prefix + productName + QLatin1Char(' ') + version, false};
  return {prefix + FormatS(tr(QStringLiteral("Connections: %s")), sessionCount), true};
}

OverlayLayout LayoutOverlay(QSize client, QSize button, QSize label) {
  OverlayLayout l;
  const int bx = (client.width() - button.width()) / 2;
  const int by = (client.height() - button.height()) / 2;
  l.Button = QRect(QPoint(bx, by), button);
  const int lx = (client.width() - label.width()) / 2;
  const int ly = by - (label.height() * 3) / 2;
  l.Label = QRect(QPoint(lx, ly), label);
  return l;
}

CloseDecision DecideClose(bool permissionsWindowVisible, bool isStopping) {
  if (permissionsWindowVisible) return CloseDecision::StopAndGrant;
  if (isStopping) return CloseDecision::Grant;
  return CloseDecision::Ask;
}

int CloseDelayMs(bool clientActive, int sessionCount) {
  return clientActive && sessionCount > 0 ? 3000 : 100;
}

QString FirstRunMessage(const QString& productName, const TranslateFn& tr) {
  const QString sep = QStringLiteral("\r\n\r\n");
  return FormatS(tr(QStringLiteral("Welcome to %s!")), productName) + sep +
         FormatS(tr(QStringLiteral("Attention! By providing or showing your ID and password from %s, you "
                                   "give permission to remotely control your PC / server.")),
                 productName) +
         sep + tr(QStringLiteral("Do not allow unknown people to remotely control your computer / server."));
}

QString MissingMediaMessage(const QString& productName, const QStringList& packages, const TranslateFn& tr) {
  return FormatS(tr(QStringLiteral("Some GStreamer plugins that %s needs for screens and sound are missing. "
                                   "Install these packages, then start %s again:")),
                 productName, productName) +
         QStringLiteral("\r\n\r\n") + packages.join(QStringLiteral("\r\n"));
}

QString ManualAddress(const QString& website, const QString& localManual, bool localManualExists) {
  const QString host = QUrl(website).host();
  const bool loopback = host == QStringLiteral("localhost") || QHostAddress(host).isLoopback();
  if (loopback && localManualExists) return QUrl::fromLocalFile(localManual).toString();
  return website + QStringLiteral("/manual/linux/");
}

}  // namespace corvane::app
