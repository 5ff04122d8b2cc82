#include "transfer/TFormFileChoose.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane::transfer {

TFormFileChoose::TFormFileChoose(AppState& state, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormFileChoose"), QSize(468, 308), parent) {
  Label1 = MakeComponent<QLabel>(this, "Label1");
  Button2 = MakeComponent<QPushButton>(this, "Button2");
  Button3 = MakeComponent<QPushButton>(this, "Button3");
  Button4 = MakeComponent<QPushButton>(this, "Button4");
  ListBox1 = MakeComponent<QListWidget>(this, "ListBox1");
  btnOK = MakeComponent<QPushButton>(this, "btnOK");
  btnCancel = MakeComponent<QPushButton>(this, "btnCancel");
  for (QPushButton* b : {Button2, Button3, Button4, btnCancel}) b->setAutoDefault(false);
  btnOK->setDefault(true);

  auto* row = new QHBoxLayout;
  row->addWidget(Button2);
  row->addWidget(Button3);
  row->addWidget(Button4);
  row->addStretch();
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addLayout(row);
  layout->addWidget(ListBox1, 1);
  layout->addLayout(bottom);

  connect(Button2, &QPushButton::clicked, this, &TFormFileChoose::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TFormFileChoose::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TFormFileChoose::Button4Click);
  connect(btnOK, &QPushButton::clicked, this, &TFormFileChoose::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &TFormFileChoose::btnCancelClick);
}

void TFormFileChoose::FormShow() {
  ListBox1->clear();
  setWindowTitle(Translate(QStringLiteral("Send File")));
  Label1->setText(Translate(QStringLiteral("Choose files and folders for transfer")));
  Button2->setText(Translate(QStringLiteral("Add Files...")));
  Button3->setText(Translate(QStringLiteral("Add Folder...")));
  Button4->setText(Translate(QStringLiteral("Remove")));
  btnOK->setText(Translate(QStringLiteral("OK")));
  btnCancel->setText(Translate(QStringLiteral("Cancel")));
  // The first thing to do is adding something; Return still means OK.
  Button2->setFocus(Qt::OtherFocusReason);
}

void TFormFileChoose::AddItems(const QStringList& paths) {
  for (const QString& path : paths) {
    if (path.isEmpty() || !ListBox1->findItems(path, Qt::MatchExactly).isEmpty()) continue;
    if (!QFileInfo::exists(path)) continue;
    ListBox1->addItem(path);
  }
}

void TFormFileChoose::Button2Click() {
  // A fresh dialog each time: a kept one leaves its name completion list on
  // the screen after it closed, holding the keyboard.
  QFileDialog OpenDialog1(this, Translate(QStringLiteral("Add Files...")));
  OpenDialog1.setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1.setFileMode(QFileDialog::ExistingFiles);
  if (OpenDialog1.exec() == QDialog::Accepted) AddItems(OpenDialog1.selectedFiles());
}

void TFormFileChoose::Button3Click() {
  const QString folder = QFileDialog::getExistingDirectory(this, Translate(QStringLiteral("Add Folder...")));
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) AddItems({folder});
}

void TFormFileChoose::Button4Click() {
  for (QListWidgetItem* item : ListBox1->selectedItems()) delete item;
}

void TFormFileChoose::btnOKClick() {
  SelectedItems.clear();
  for (int i = 0; i < ListBox1->count(); ++i) SelectedItems.append(ListBox1->item(i)->text());
  if (!SelectedItems.isEmpty()) Confirm();
}

void TFormFileChoose::btnCancelClick() { reject(); }

}  // namespace corvane::transfer
