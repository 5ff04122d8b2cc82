#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "ui/dialogs/DialogForm.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace corvane {

// One partner this host serves, as the list shows it.
struct TConnectionEntry {
  QString PartnerId;
  QString UserName;
};

// The host's "Current Connections": its partners, one line each, and
// "Disconnect" for the chosen one. It stays open beside the main window
// (not modal) and is kept current by it: a partner who leaves leaves the
// list, a new one joins it, and the choice stays on the same partner.
class TFormConnections : public TDialogForm {
  Q_OBJECT

 public:
  explicit TFormConnections(AppState& state, QWidget* parent = nullptr);

  void SetPartners(const std::vector<TConnectionEntry>& partners);
  // The chosen partner's ID, or empty.
  QString SelectedPartner() const;
  // The lines as shown.
  QStringList Lines() const;

  QLabel* Label1;
  QListWidget* lstConnections;
  QPushButton* btnDisconnect;
  QPushButton* btnClose;

 signals:
  void DisconnectRequested(const QString& partnerId);

 protected:
  void FormShow() override;

 private:
  void btnDisconnectClick();
  void UpdateButtons();
};

}  // namespace corvane
