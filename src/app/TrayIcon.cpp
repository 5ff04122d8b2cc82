#include "app/TrayIcon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace corvane::app {

TTrayIcon::TTrayIcon(const QIcon& icon, Handlers handlers, QObject* parent)
    : QObject(parent), iconImage_(new QIcon(icon)), handlers_(std::move(handlers)) {}

TTrayIcon::~TTrayIcon() {
  delete icon_;
  delete menu_;
  delete iconImage_;
}

// Made on the first update that finds a tray: a desktop may start its
// panel after this program.
void TTrayIcon::Create() {
  if (icon_ != nullptr || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  menu_ = new QMenu;
  menu_->setObjectName(QStringLiteral("TrayMenu"));
  idLine_ = menu_->addAction(QString());
  idLine_->setEnabled(false);
  partnersLine_ = menu_->addAction(QString());
  partnersLine_->setEnabled(false);
  menu_->addSeparator();
  show_ = menu_->addAction(QString());
  disconnectAll_ = menu_->addAction(QString());
  disconnectAll_->setObjectName(QStringLiteral("TrayDisconnectAll"));
  connect(show_, &QAction::triggered, this, [this] {
    if (handlers_.ShowWindow) handlers_.ShowWindow();
  });
  connect(disconnectAll_, &QAction::triggered, this, [this] {
    if (handlers_.DisconnectAll) handlers_.DisconnectAll();
  });
  icon_ = new QSystemTrayIcon(*iconImage_);
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger && handlers_.ShowWindow) handlers_.ShowWindow();
  });
  icon_->show();
}

void TTrayIcon::Update(const QString& toolTip, const QString& idLine, const QString& partnersLine, bool anyPartner,
                       const QString& showText, const QString& disconnectAllText) {
  Create();
  if (icon_ == nullptr) return;
  icon_->setToolTip(toolTip);
  idLine_->setText(idLine);
  partnersLine_->setText(partnersLine);
  show_->setText(showText);
  disconnectAll_->setText(disconnectAllText);
  disconnectAll_->setEnabled(anyPartner);
}

bool TTrayIcon::Shown() const { return icon_ != nullptr && icon_->isVisible(); }

}  // namespace corvane::app
