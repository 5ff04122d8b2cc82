#pragma once

// The connect dialog: the partner's ID (with the history of recent
// connections) and the password. Created once and reused; main thread only.
// The caller presets strID/strPswd if it wants to, shows the dialog
// modally, and on Tag == 1 stores RecentConnections() in the settings.

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace corvane {
struct AppState;
class IMessageBoxes;
}  // namespace corvane

namespace corvane::ui {

class TFormAddConnection : public QDialog {
  Q_OBJECT

 public:
  TFormAddConnection(const AppState& state, IMessageBoxes& boxes, QWidget* parent = nullptr);

  void SetMyID(const QString& id) { FMyID = id; }
  void SetRecentConnections(const QStringList& history) { FRecentConnections = history; }
  const QStringList& RecentConnections() const { return FRecentConnections; }

  // A contact chosen in the contacts book: "name(ID)" when it has a name,
  // else the bare ID; its stored password goes into the password box.
  void ApplyChosenContact(const QString& name, const QString& id, const QString& password);

  // Preset by another window before showing; cleared on every show.
  QString strID;
  QString strPswd;
  // 0 = cancelled, 1 = Connect accepted.
  int Tag = 0;

  QLabel* lblID = nullptr;
  QLabel* lblPassword = nullptr;
  QComboBox* cmbRemoteID = nullptr;
  QLineEdit* edtRemotePassword = nullptr;
  QPushButton* btnConnect = nullptr;
  QPushButton* Button1 = nullptr;  // Cancel
  QToolButton* Button2 = nullptr;  // contacts book

 signals:
  // The contacts icon; the contacts book answers with ApplyChosenContact.
  void ContactsRequested();

 public slots:
  void btnConnectClick();
  void Button1Click();
  void Button2Click();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FormShow();
  QString Translate(const QString& s) const;

  const AppState& FState;
  IMessageBoxes& FBoxes;
  QString FMyID;
  QStringList FRecentConnections;
};

}  // namespace corvane::ui
