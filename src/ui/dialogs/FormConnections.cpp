#include "ui/dialogs/FormConnections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {
constexpr int kPartnerIdRole = Qt::UserRole;
}

TFormConnections::TFormConnections(AppState& state, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormConnections"), QSize(360, 260), parent) {
  // The host goes on working while the list is open.
  setModal(false);
  Label1 = MakeComponent<QLabel>(this, "Label1");
  lstConnections = MakeComponent<QListWidget>(this, "lstConnections");
  btnDisconnect = MakeComponent<QPushButton>(this, "btnDisconnect");
  btnClose = MakeComponent<QPushButton>(this, "btnClose");
  lstConnections->setSelectionMode(QAbstractItemView::SingleSelection);
  btnClose->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnDisconnect);
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(lstConnections, 1);
  layout->addLayout(buttons);

  connect(btnDisconnect, &QPushButton::clicked, this, &TFormConnections::btnDisconnectClick);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
  connect(lstConnections, &QListWidget::itemSelectionChanged, this, &TFormConnections::UpdateButtons);
  UpdateButtons();
}

void TFormConnections::FormShow() {
  setWindowTitle(Translate(QStringLiteral("Current Connections")));
  Label1->setText(Translate(QStringLiteral("Current connections:")));
  btnDisconnect->setText(Translate(QStringLiteral("Disconnect")));
  btnClose->setText(Translate(QStringLiteral("Close")));
  // Each opening starts on the first partner.
  if (lstConnections->count() > 0) lstConnections->setCurrentRow(0);
}

void TFormConnections::SetPartners(const std::vector<TConnectionEntry>& partners) {
  const QString chosen = SelectedPartner();
  lstConnections->clear();
  for (const TConnectionEntry& p : partners) {
    auto* item = new QListWidgetItem(p.UserName + QStringLiteral(" (") + p.PartnerId + QLatin1Char(')'));
    item->setData(kPartnerIdRole, p.PartnerId);
    lstConnections->addItem(item);
    if (p.PartnerId == chosen) item->setSelected(true);
  }
  // With nobody chosen yet (or the chosen one gone), the first partner is.
  if (lstConnections->selectedItems().isEmpty() && lstConnections->count() > 0)
    lstConnections->item(0)->setSelected(true);
  if (!lstConnections->selectedItems().isEmpty())
    lstConnections->setCurrentItem(lstConnections->selectedItems().first());
  UpdateButtons();
}

QString TFormConnections::SelectedPartner() const {
  const QList<QListWidgetItem*> items = lstConnections->selectedItems();
  return items.isEmpty() ? QString() : items.first()->data(kPartnerIdRole).toString();
}

QStringList TFormConnections::Lines() const {
  QStringList lines;
  for (int i = 0; i < lstConnections->count(); ++i) lines << lstConnections->item(i)->text();
  return lines;
}

void TFormConnections::btnDisconnectClick() {
  const QString id = SelectedPartner();
  if (!id.isEmpty()) emit DisconnectRequested(id);
}

void TFormConnections::UpdateButtons() { btnDisconnect->setEnabled(!SelectedPartner().isEmpty()); }

}  // namespace corvane
