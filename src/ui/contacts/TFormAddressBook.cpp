#include "ui/contacts/TFormAddressBook.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/ErrorReport.h"
#include "corvane/BuildConfig.h"
#include "i18n/Format.h"
#include "persistence/AddressBook.h"
#include "persistence/ScrambledFile.h"
#include "persistence/SettingsFile.h"
#include "ui/contacts/PasswordDialogs.h"

namespace corvane::ui {

using namespace persistence;

namespace {

// The item's record string lives in its user data; its text is the name.
constexpr int RecordRole = Qt::UserRole;

QString RecordOf(const QTreeWidgetItem* item) { return item->data(0, RecordRole).toString(); }

void SetRecord(QTreeWidgetItem* item, const QString& record) {
  item->setData(0, RecordRole, record);
  item->setText(0, RecordField(record, FieldName));
}

}  // namespace

TFormAddressBook::TFormAddressBook(AppState& state, IMessageBoxes& messages, TfrmPasswordSet& passwordSet,
                                   TfrmPasswordInput& passwordInput, QWidget* parent)
    : TDialogForm(state, QStringLiteral("FormAddressBook"), QSize(732, 356), parent),
      FMessages(messages),
      FPasswordSet(passwordSet),
      FPasswordInput(passwordInput) {
  Button1 = MakeComponent<QPushButton>(this, "Button1");
  Button2 = MakeComponent<QPushButton>(this, "Button2");
  Button3 = MakeComponent<QPushButton>(this, "Button3");
  Button4 = MakeComponent<QPushButton>(this, "Button4");
  btUp = MakeComponent<QPushButton>(this, "btUp");
  btDown = MakeComponent<QPushButton>(this, "btDown");
  TreeView1 = MakeComponent<QTreeWidget>(this, "TreeView1");
  Panel2 = MakeComponent<QWidget>(this, "Panel2");
  lbName = MakeComponent<QLabel>(Panel2, "lbName");
  lbID = MakeComponent<QLabel>(Panel2, "lbID");
  lbPassword = MakeComponent<QLabel>(Panel2, "lbPassword");
  lbEmail = MakeComponent<QLabel>(Panel2, "lbEmail");
  lbPhone = MakeComponent<QLabel>(Panel2, "lbPhone");
  lbMessenger = MakeComponent<QLabel>(Panel2, "lbMessenger");
  lbInfo = MakeComponent<QLabel>(Panel2, "lbInfo");
  edName = MakeComponent<QLineEdit>(Panel2, "edName");
  edID = MakeComponent<QLineEdit>(Panel2, "edID");
  edPassword = MakeComponent<QLineEdit>(Panel2, "edPassword");
  edEmail = MakeComponent<QLineEdit>(Panel2, "edEmail");
  edPhone = MakeComponent<QLineEdit>(Panel2, "edPhone");
  edMessenger = MakeComponent<QLineEdit>(Panel2, "edMessenger");
  edInfo = MakeComponent<QLineEdit>(Panel2, "edInfo");
  Button5 = MakeComponent<QPushButton>(this, "Button5");
  btnOK = MakeComponent<QPushButton>(this, "btnOK");
  btnCancel = MakeComponent<QPushButton>(this, "btnCancel");

  // A partner's password is not shown in the clear, like in the connect
  // dialog; it is typed, or kept, without being read over a shoulder.
  edPassword->setEchoMode(QLineEdit::Password);
  btUp->hide();
  btDown->hide();
  TreeView1->setHeaderHidden(true);
  TreeView1->setColumnCount(1);
  TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
  Panel2->setFixedWidth(328);

  auto* top = new QHBoxLayout;
  for (QPushButton* b : {Button1, Button2, Button3, btUp, btDown}) top->addWidget(b);
  top->addStretch();
  top->addWidget(Button4);

  auto* details = new QFormLayout(Panel2);
  details->setContentsMargins(0, 0, 0, 0);
  const QList<QLabel*> labels{lbName, lbID, lbPassword, lbEmail, lbPhone, lbMessenger, lbInfo};
  for (int i = 0; i < labels.size(); ++i) details->addRow(labels[i], Boxes()[i]);

  auto* middle = new QHBoxLayout;
  middle->addWidget(TreeView1, 1);
  middle->addWidget(Panel2, 0, Qt::AlignTop);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(Button5);
  bottom->addStretch();
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(middle, 1);
  layout->addLayout(bottom);

  for (QPushButton* b : {Button1, Button2, Button3, Button4, Button5, btnOK, btnCancel}) b->setAutoDefault(false);
  connect(Button1, &QPushButton::clicked, this, &TFormAddressBook::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TFormAddressBook::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TFormAddressBook::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TFormAddressBook::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TFormAddressBook::Button5Click);
  connect(btnOK, &QPushButton::clicked, this, &TFormAddressBook::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &TFormAddressBook::btnCancelClick);
  connect(TreeView1, &QTreeWidget::itemSelectionChanged, this, &TFormAddressBook::TreeView1Change);
  // A double-click on a contact connects to it, as its Connect button does.
  connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (IsContact(item) && Button4->isEnabled()) Button4Click();
  });
  // textEdited comes from typing only, never from filling the boxes on a
  // selection change, so the handlers need no detaching there.
  for (QLineEdit* box : Boxes())
    connect(box, &QLineEdit::textEdited, this, [this, box] { edNameChangeTracking(box); });
}

QList<QLineEdit*> TFormAddressBook::Boxes() const {
  return {edName, edID, edPassword, edEmail, edPhone, edMessenger, edInfo};
}

void TFormAddressBook::FormShow() {
  setWindowTitle(Translate(QStringLiteral("Contacts")));
  Button1->setText(Translate(QStringLiteral("Add Group")));
  Button2->setText(Translate(QStringLiteral("Add Contact")));
  Button3->setText(Translate(QStringLiteral("Remove")));
  Button4->setText(Translate(QStringLiteral("Connect")) + QStringLiteral("..."));
  lbName->setText(Translate(QStringLiteral("Name:")));
  lbID->setText(Translate(QStringLiteral("ID:")));
  lbPassword->setText(Translate(QStringLiteral("Password:")));
  lbEmail->setText(Translate(QStringLiteral("Email:")));
  lbPhone->setText(Translate(QStringLiteral("Phone:")));
  lbMessenger->setText(Translate(QStringLiteral("Messenger:")));
  lbInfo->setText(Translate(QStringLiteral("Info:")));
  Button5->setText(Translate(QStringLiteral("Password for Contacts Book")) + QStringLiteral("..."));
  btnOK->setText(Translate(QStringLiteral("OK")));
  btnCancel->setText(Translate(QStringLiteral("Cancel")));
  for (QPushButton* b : {Button3, Button4, btUp, btDown}) b->setEnabled(false);
  SelectNothing();
}

QTreeWidgetItem* TFormAddressBook::Selected() const {
  const QList<QTreeWidgetItem*> items = TreeView1->selectedItems();
  return items.isEmpty() ? nullptr : items.first();
}

bool TFormAddressBook::IsContact(const QTreeWidgetItem* item) { return item != nullptr && item->parent() != nullptr; }

void TFormAddressBook::SelectNothing() {
  {
    const QSignalBlocker block(TreeView1);
    TreeView1->clearSelection();
    TreeView1->setCurrentItem(nullptr);
  }
  TreeView1Change();
}

void TFormAddressBook::TreeView1Change() {
  QTreeWidgetItem* item = Selected();
  if (item == nullptr) {
    Panel2->hide();
    Button2->setEnabled(false);
    // Nothing left to remove or to connect to (the boxes may still hold a
    // removed contact).
    Button3->setEnabled(false);
    Button4->setEnabled(false);
    return;
  }
  Panel2->show();
  Button2->setEnabled(true);
  const QStringList fields = RecordFields(RecordOf(item));
  const QList<QLineEdit*> boxes = Boxes();
  for (int i = 0; i < boxes.size(); ++i) boxes[i]->setText(fields[i]);
  const bool contact = IsContact(item);
  for (QWidget* w : std::initializer_list<QWidget*>{lbID, lbPassword, lbEmail, lbPhone, lbMessenger, lbInfo, edID,
                                                    edPassword, edEmail, edPhone, edMessenger, edInfo})
    w->setVisible(contact);
  for (QPushButton* b : {Button3, btUp, btDown}) b->setEnabled(true);
  Button4->setEnabled(contact);
}

void TFormAddressBook::edNameChangeTracking(QLineEdit* box) {
  QTreeWidgetItem* item = Selected();
  if (item == nullptr) return;
  if (ContainsRecordMarker(box->text())) {
    // Stored, such text would split the record wrongly when read back.
    const int cursor = qMax(0, box->cursorPosition() - 1);
    box->setText(RecordField(RecordOf(item), int(Boxes().indexOf(box)) + 1));
    box->setCursorPosition(qMin(cursor, int(box->text().size())));
    FMessages.ShowBlocking(Translate(QStringLiteral("A caret \"^\" followed by a digit from 1 to 8 cannot be used in the contacts.")));
    return;
  }
  QStringList fields;
  for (QLineEdit* b : Boxes()) fields << b->text();
  SetRecord(item, BuildRecord(fields));
}

QTreeWidgetItem* TFormAddressBook::AddItem(QTreeWidgetItem* group, const QString& name) {
  auto* item = new QTreeWidgetItem;
  SetRecord(item, NewRecord(name));
  if (group != nullptr) {
    group->addChild(item);
    group->setExpanded(true);
  } else {
    TreeView1->addTopLevelItem(item);
  }
  TreeView1->setCurrentItem(item);
  item->setSelected(true);
  // A new item is named next, so its name is ready to be typed over.
  edName->setFocus(Qt::OtherFocusReason);
  edName->selectAll();
  return item;
}

void TFormAddressBook::Button1Click() {
  AddItem(nullptr, Translate(QStringLiteral("Group")) + QLatin1Char(' ') +
                       QString::number(TreeView1->topLevelItemCount() + 1));
}

void TFormAddressBook::Button2Click() {
  QTreeWidgetItem* item = Selected();
  if (item == nullptr) return;
  QTreeWidgetItem* group = IsContact(item) ? item->parent() : item;
  AddItem(group, Translate(QStringLiteral("Contact")) + QLatin1Char(' ') + QString::number(group->childCount() + 1));
}

void TFormAddressBook::Button3Click() {
  QTreeWidgetItem* item = Selected();
  if (item == nullptr) return;
  const QString question =
      IsContact(item)
          ? FormatS(Translate(QStringLiteral("Do you really want to remove the contact \"%s\"?")), item->text(0))
          : FormatS(Translate(QStringLiteral("Do you really want to remove the group \"%s\" with all its contacts?")),
                    item->text(0));
  if (!FMessages.AskYesNoBlocking(question)) return;
  {
    const QSignalBlocker block(TreeView1);
    delete item;  // a group takes its contacts along
  }
  SelectNothing();
}

void TFormAddressBook::Button4Click() {
  RemotePCName = edName->text();
  RemotePCID = edID->text();
  RemotePCPassword = edPassword->text();
  if (RemotePCID.trimmed().isEmpty()) {
    FMessages.ShowBlocking(Translate(QStringLiteral("The field \"ID\" cannot be empty.")));
    return;
  }
  if (RemotePCName.trimmed().isEmpty()) {
    FMessages.ShowBlocking(Translate(QStringLiteral("The field \"Name\" cannot be empty.")));
    return;
  }
  if (!ReadyToSave()) return;
  SaveAddressBook();
  Tag = TagConnect;
  accept();
}

void TFormAddressBook::Button5Click() {
  FPasswordSet.Prepare(!AddressBookPassword.isEmpty(), AddressBookPassword);
  FPasswordSet.exec();
  if (FPasswordSet.Tag == 1) AddressBookPassword = FPasswordSet.Password();
}

void TFormAddressBook::btnOKClick() {
  if (!ReadyToSave()) return;
  SaveAddressBook();
  Tag = 1;
  accept();
}

void TFormAddressBook::btnCancelClick() { reject(); }

void TFormAddressBook::done(int result) {
  {
    const QSignalBlocker block(TreeView1);
    TreeView1->clear();
  }
  TDialogForm::done(result);
}

bool TFormAddressBook::ReadyToSave() {
  if (FFileUnreadable) {
    if (!FMessages.AskYesNoBlocking(Translate(
            QStringLiteral("The contacts book could not be read when it was opened. Do you want to replace it with "
                           "the contacts shown here?"))))
      return false;
    FFileUnreadable = false;
  }
  if (ContactsNeedPassword() && AddressBookPassword.isEmpty()) {
    FMessages.ShowBlocking(
        Translate(QStringLiteral(
            "Since you started using passwords in the Contacts we need to protect this sensitive data.")) +
        QStringLiteral("\r\n") +
        Translate(QStringLiteral("Therefore you have to create a password for access to Contacts Book.")));
    // Not preset: the dialog is as it was last left.
    FPasswordSet.exec();
    if (FPasswordSet.Tag != 1 || FPasswordSet.Password().isEmpty()) return false;
    AddressBookPassword = FPasswordSet.Password();
  }
  return true;
}

bool TFormAddressBook::ContactsNeedPassword() const { return persistence::ContactsNeedPassword(Book()); }

TAddressBook TFormAddressBook::Book() const {
  TAddressBook book;
  book.Password = AddressBookPassword;
  for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* groupItem = TreeView1->topLevelItem(i);
    TAddressBookGroup group;
    group.Record = RecordOf(groupItem);
    for (int j = 0; j < groupItem->childCount(); ++j) group.Contacts << RecordOf(groupItem->child(j));
    book.Groups << group;
  }
  return book;
}

void TFormAddressBook::Fill(const TAddressBook& book) {
  const QSignalBlocker block(TreeView1);
  for (const TAddressBookGroup& group : book.Groups) {
    auto* groupItem = new QTreeWidgetItem(TreeView1);
    SetRecord(groupItem, group.Record);
    for (const QString& contact : group.Contacts) SetRecord(new QTreeWidgetItem(groupItem), contact);
    groupItem->setExpanded(true);
  }
}

bool TFormAddressBook::LoadAddressBook() {
  FFileUnreadable = false;
  const TFileRead file = ReadScrambledFile(AddressBookFilePath(FState.DataFolder));
  if (file.Status == TFileRead::Missing) return true;
  if (file.Status == TFileRead::Failed) {
    ReportLoadFailure(file.Error);
    return true;
  }
  TAddressBook book;
  const TBookParse parsed = ParseAddressBook(file.Plain, book);
  const QString damaged = Translate(QStringLiteral("The file is incomplete or damaged."));
  if (parsed == TBookParse::HeaderDamaged) {
    ReportLoadFailure(damaged);
    return true;
  }
  AddressBookPassword = book.Password;
  if (!AddressBookPassword.isEmpty() && !AskBookPassword()) return false;
  if (parsed == TBookParse::BodyDamaged) {
    ReportLoadFailure(damaged);
    return true;
  }
  Fill(book);
  return true;
}

bool TFormAddressBook::AskBookPassword() {
  for (int attempt = 0; attempt < MaxPasswordAttempts; ++attempt) {
    FPasswordInput.exec();
    if (FState.IsStopping || FPasswordInput.Tag != 1) return false;
    // Exactly as stored: case and blanks count.
    if (FPasswordInput.Password() == AddressBookPassword) return true;
    FMessages.ShowBlocking(Translate(QStringLiteral("Invalid password.")));
  }
  return false;
}

void TFormAddressBook::ReportLoadFailure(const QString& failure) {
  FFileUnreadable = true;
  FMessages.ShowBlocking(ErrorReportText([this](const QString& s) { return Translate(s); }, 7704, failure,
                                         QString::fromUtf8(build::SupportAddress)));
}

void TFormAddressBook::SaveAddressBook() {
  // A missing folder is made 0700, as for the settings; if that fails, the
  // write says why.
  EnsureDataFolder(FState.DataFolder);
  QString error;
  if (WriteScrambledFile(FState.DataFolder, QString::fromLatin1(AddressBookFileName), SerializeAddressBook(Book()),
                         &error))
    return;
  FMessages.ShowBlocking(ErrorReportText([this](const QString& s) { return Translate(s); }, 773, error,
                                         QString::fromUtf8(build::SupportAddress)));
}

}  // namespace corvane::ui
