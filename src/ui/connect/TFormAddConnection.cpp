#include "ui/connect/TFormAddConnection.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "core/AppState.h"
#include "core/MessageBoxes.h"
#include "signaling/ConnectFlow.h"

namespace corvane::ui {

using signaling::ConnectOutcome;

TFormAddConnection::TFormAddConnection(const AppState& state, IMessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), FState(state), FBoxes(boxes) {
  setObjectName(QStringLiteral("TFormAddConnection"));
  setModal(true);

  lblID = new QLabel(this);
  lblID->setObjectName(QStringLiteral("lblID"));
  cmbRemoteID = new QComboBox(this);
  cmbRemoteID->setObjectName(QStringLiteral("cmbRemoteID"));
  cmbRemoteID->setEditable(true);
  cmbRemoteID->setInsertPolicy(QComboBox::NoInsert);
  cmbRemoteID->setMinimumWidth(260);
  Button2 = new QToolButton(this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  Button2->setFocusPolicy(Qt::NoFocus);

  lblPassword = new QLabel(this);
  lblPassword->setObjectName(QStringLiteral("lblPassword"));
  edtRemotePassword = new QLineEdit(this);
  edtRemotePassword->setObjectName(QStringLiteral("edtRemotePassword"));
  edtRemotePassword->setEchoMode(QLineEdit::Password);

  btnConnect = new QPushButton(this);
  btnConnect->setObjectName(QStringLiteral("btnConnect"));
  Button1 = new QPushButton(this);
  Button1->setObjectName(QStringLiteral("Button1"));
  // Return acts only in the password box, never through a default button.
  btnConnect->setAutoDefault(false);
  Button1->setAutoDefault(false);

  auto* grid = new QGridLayout(this);
  grid->addWidget(lblID, 0, 0);
  grid->addWidget(cmbRemoteID, 0, 1);
  grid->addWidget(Button2, 0, 2);
  grid->addWidget(lblPassword, 1, 0);
  grid->addWidget(edtRemotePassword, 1, 1, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnConnect);
  buttons->addWidget(Button1);
  grid->addLayout(buttons, 2, 0, 1, 3);

  setTabOrder(cmbRemoteID, edtRemotePassword);
  setTabOrder(edtRemotePassword, btnConnect);
  setTabOrder(btnConnect, Button1);

  connect(btnConnect, &QPushButton::clicked, this, &TFormAddConnection::btnConnectClick);
  connect(edtRemotePassword, &QLineEdit::returnPressed, this, &TFormAddConnection::btnConnectClick);
  connect(Button1, &QPushButton::clicked, this, &TFormAddConnection::Button1Click);
  connect(Button2, &QToolButton::clicked, this, &TFormAddConnection::Button2Click);
}

QString TFormAddConnection::Translate(const QString& s) const { return FState.Translate(s); }

void TFormAddConnection::showEvent(QShowEvent* e) {
  FormShow();
  QDialog::showEvent(e);
  cmbRemoteID->setFocus(Qt::OtherFocusReason);
  // The last ID is chosen, so typing another replaces it.
  if (QLineEdit* edit = cmbRemoteID->lineEdit()) edit->selectAll();
}

void TFormAddConnection::FormShow() {
  setWindowTitle(Translate(QStringLiteral("Add Connection")));
  lblID->setText(Translate(QStringLiteral("ID:")));
  lblPassword->setText(Translate(QStringLiteral("Password:")));
  btnConnect->setText(Translate(QStringLiteral("Connect")));
  Button1->setText(Translate(QStringLiteral("Cancel")));
  edtRemotePassword->setText(strPswd);
  cmbRemoteID->clear();
  cmbRemoteID->addItems(FRecentConnections);
  if (!strID.isEmpty())
    cmbRemoteID->setEditText(strID);
  else if (cmbRemoteID->count() > 0)
    cmbRemoteID->setCurrentIndex(0);
  else
    cmbRemoteID->setEditText(QString());
  Tag = 0;
  strID.clear();
  strPswd.clear();
}

void TFormAddConnection::btnConnectClick() {
  const auto tr = [this](const QString& s) { return Translate(s); };
  const auto d = signaling::EvaluateConnect(cmbRemoteID->currentText(), FMyID, FRecentConnections);
  cmbRemoteID->setEditText(d.BoxText);
  switch (d.Outcome) {
    case ConnectOutcome::OwnId:
      FBoxes.ShowBlocking(signaling::OwnIdMessage(tr));
      return;
    case ConnectOutcome::Malformed:
      FBoxes.ShowBlocking(signaling::MalformedIdMessage(tr));
      return;
    case ConnectOutcome::Accepted:
      break;
  }
  FRecentConnections = d.History;
  cmbRemoteID->clear();
  cmbRemoteID->addItems(FRecentConnections);
  cmbRemoteID->setCurrentIndex(0);
  Tag = 1;
  accept();
}

void TFormAddConnection::Button1Click() {
  Tag = 0;
  reject();
}

void TFormAddConnection::Button2Click() { emit ContactsRequested(); }

void TFormAddConnection::ApplyChosenContact(const QString& name, const QString& id, const QString& password) {
  cmbRemoteID->setEditText(signaling::ContactIdForConnectDialog(name, id));
  edtRemotePassword->setText(password);
}

}  // namespace corvane::ui
