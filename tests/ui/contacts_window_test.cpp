// The contacts window and its password dialogs on the offscreen platform,
// with real files in a temporary home and scripted message boxes.

#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "FakeMessageBoxes.h"
#include "WhenShown.h"
#include "core/AppState.h"
#include "corvane/BuildConfig.h"
#include "persistence/AddressBook.h"
#include "persistence/ScrambledFile.h"
#include "ui/contacts/PasswordDialogs.h"
#include "ui/contacts/TFormAddressBook.h"

using namespace corvane;
using namespace corvane::persistence;
using corvane::testing::WhenShown;
using corvane::ui::TFormAddressBook;

namespace {

unsigned Mode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBook(const QString& folder, const QByteArray& plain) {
  QDir().mkpath(folder);
  QVERIFY(WriteScrambledFile(folder, QStringLiteral("adbook.dt"), plain));
}

TAddressBook ReadBook(const QString& folder) {
  TAddressBook book;
  const TFileRead file = ReadScrambledFile(AddressBookFilePath(folder));
  if (file.Status == TFileRead::Ok) ParseAddressBook(file.Plain, book);
  return book;
}

QString Report(int number, const QString& failure) {
  return QStringLiteral("Error %1.%2\r\nPlease contact developers (%3).")
      .arg(number)
      .arg(failure, QString::fromUtf8(build::SupportAddress));
}

const QString kOnDemand = QStringLiteral(
    "Since you started using passwords in the Contacts we need to protect this sensitive data.\r\n"
    "Therefore you have to create a password for access to Contacts Book.");

}  // namespace

class ContactsWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> home;
  AppState state;
  testing::FakeMessageBoxes boxes;
  std::unique_ptr<ui::TfrmPasswordSet> passwordSet;
  std::unique_ptr<ui::TfrmPasswordInput> passwordInput;
  std::unique_ptr<TFormAddressBook> book;

  QString Folder() const { return state.DataFolder; }
  QString File() const { return AddressBookFilePath(state.DataFolder); }

  // The opener's sequence: load, then show when allowed.
  bool Open() {
    if (!book->LoadAddressBook()) return false;
    book->show();
    return QTest::qWaitForWindowExposed(book.get());
  }

  QTreeWidgetItem* Item(int group, int contact = -1) {
    QTreeWidgetItem* g = book->TreeView1->topLevelItem(group);
    return contact < 0 || g == nullptr ? g : g->child(contact);
  }

  void Select(QTreeWidgetItem* item) {
    book->TreeView1->setCurrentItem(item);
    QCOMPARE(book->TreeView1->selectedItems(), QList<QTreeWidgetItem*>{item});
  }

  // Types into a box as a person would (replacing its text); non-ASCII
  // characters arrive as key events carrying their text.
  void Type(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }

  // Answers the password box once it shows, `times` times in a row.
  void AnswerPasswordInput(QStringList answers) {
    if (answers.isEmpty()) return;
    WhenShown(passwordInput.get(), [this, answers]() mutable {
      const QString a = answers.takeFirst();
      if (a.isNull()) {
        passwordInput->btnCancel->click();
        return;
      }
      QVERIFY(passwordInput->Edit1->text().isEmpty());  // emptied on every show
      QTest::keyClicks(passwordInput->Edit1, a);
      QTest::keyClick(passwordInput->Edit1, Qt::Key_Return);
      AnswerPasswordInput(answers);
    });
  }

  // A book with one group and a contact "Anna" whose fields are typed in.
  void MakeAnna(const QString& id, const QString& password) {
    book->Button1->click();
    book->Button2->click();
    Type(book->edName, QStringLiteral("Anna"));
    Type(book->edID, id);
    if (!password.isEmpty()) Type(book->edPassword, password);
  }

 private slots:
  void init() {
    home = std::make_unique<QTemporaryDir>();
    state = AppState{};
    state.DataFolder = home->filePath(QStringLiteral("Corvane"));
    boxes = testing::FakeMessageBoxes{};
    passwordSet = std::make_unique<ui::TfrmPasswordSet>(state, boxes);
    passwordInput = std::make_unique<ui::TfrmPasswordInput>(state);
    book = std::make_unique<TFormAddressBook>(state, boxes, *passwordSet, *passwordInput);
  }
  void cleanup() {
    book.reset();
    passwordInput.reset();
    passwordSet.reset();
  }

  void noFileOpensEmptyAndTheFirstOkWritesIt() {
    QVERIFY(Open());
    QCOMPARE(book->windowTitle(), QStringLiteral("Contacts"));
    QCOMPARE(book->Button4->text(), QStringLiteral("Connect..."));
    QCOMPARE(book->Button5->text(), QStringLiteral("Password for Contacts Book..."));
    QVERIFY(!book->Panel2->isVisible());
    QVERIFY(!book->Button2->isEnabled());
    QVERIFY(!book->Button3->isEnabled());
    QVERIFY(!book->Button4->isEnabled());
    QVERIFY(!book->btUp->isVisible());
    book->Button3Click();  // nothing selected: no question
    QVERIFY(boxes.Questions.isEmpty());

    book->btnOK->click();
    QCOMPARE(book->Tag, 1);
    QVERIFY(!book->isVisible());
    // Version 1, no password, no groups; the folder made owner-only too.
    QCOMPARE(ReadScrambledFile(File()).Plain.toHex(), QByteArray("010000000000000000000000"));
    QCOMPARE(Mode(File()), 0600u);
    QCOMPARE(Mode(Folder()), 0700u);
  }

  void groupsAreNumberedByCountAndRemovedOnYes() {
    QVERIFY(Open());
    for (int i = 0; i < 3; ++i) book->Button1->click();
    QCOMPARE(Item(2)->text(0), QStringLiteral("Group 3"));
    QCOMPARE(Item(0)->data(0, Qt::UserRole).toString(), QStringLiteral("^1Group 1^2^3^4^5^6^7^8"));
    QCOMPARE(book->TreeView1->selectedItems().first(), Item(2));  // the new one is selected
    // A group shows its name alone.
    QVERIFY(book->Panel2->isVisible());
    QVERIFY(book->edName->isVisible());
    QVERIFY(!book->edID->isVisible());
    QVERIFY(!book->Button4->isEnabled());

    Select(Item(1));
    boxes.Answers = {false, true};
    book->Button3->click();  // No
    QCOMPARE(book->TreeView1->topLevelItemCount(), 3);
    book->Button3->click();  // Yes
    QCOMPARE(boxes.Questions,
             QStringList(2, QStringLiteral("Do you really want to remove the group \"Group 2\" with all its contacts?")));
    QCOMPARE(book->TreeView1->topLevelItemCount(), 2);
    QVERIFY(book->TreeView1->selectedItems().isEmpty());
    QVERIFY(!book->Panel2->isVisible());
    QVERIFY(!book->Button2->isEnabled());
    book->Button1->click();
    QCOMPARE(Item(2)->text(0), QStringLiteral("Group 3"));

    // A group's name may be empty; OK saves it so.
    Select(Item(0));
    Type(book->edName, QString());
    QCOMPARE(Item(0)->text(0), QString());
    book->btnOK->click();
    QCOMPARE(ReadBook(Folder()).Groups.first().Record, QStringLiteral("^1^2^3^4^5^6^7^8"));
    QVERIFY(book->TreeView1->topLevelItemCount() == 0);  // cleared on close
  }

  void typingBuildsTheRecordAndRefusesMarkers() {
    QVERIFY(Open());
    MakeAnna(QStringLiteral("123456789"), QString());
    Type(book->edInfo, QString::fromUtf8("Büro"));
    QTreeWidgetItem* anna = Item(0, 0);
    QCOMPARE(anna->text(0), QStringLiteral("Anna"));
    QCOMPARE(anna->data(0, Qt::UserRole).toString(), QString::fromUtf8("^1Anna^2123456789^3^4^5^6^7Büro^8"));
    QVERIFY(book->edID->isVisible());
    QCOMPARE(book->edPassword->echoMode(), QLineEdit::Password);
    QVERIFY(book->Button4->isEnabled());

    // "^5" typed: refused at the "5" with a message; the caret stays.
    QTest::keyClicks(book->edInfo, QStringLiteral(" ^5x"));
    QCOMPARE(boxes.Blocking,
             QStringList{QStringLiteral("A caret \"^\" followed by a digit from 1 to 8 cannot be used in the contacts.")});
    QCOMPARE(book->edInfo->text(), QString::fromUtf8("Büro ^x"));
    QCOMPARE(RecordField(anna->data(0, Qt::UserRole).toString(), FieldInfo), QString::fromUtf8("Büro ^x"));

    // Add Contact on a contact adds to its group, numbered by that group.
    Select(anna);
    book->Button2->click();
    QCOMPARE(Item(0, 1)->text(0), QStringLiteral("Contact 2"));
    book->Button1->click();
    book->Button2->click();
    QCOMPARE(Item(1, 0)->text(0), QStringLiteral("Contact 1"));

    // Cancel discards everything.
    book->btnCancel->click();
    QCOMPARE(book->Tag, 0);
    QVERIFY(!QFile::exists(File()));
    QCOMPARE(book->TreeView1->topLevelItemCount(), 0);
  }

  void aStoredPartnerPasswordNeedsABookPassword() {
    QVERIFY(Open());
    MakeAnna(QStringLiteral("123456789"), QStringLiteral("partner-pw"));

    // Cancelled creation: nothing saved, the window stays open.
    WhenShown(passwordSet.get(), [this] { passwordSet->btnCancel->click(); });
    book->btnOK->click();
    QCOMPARE(boxes.Blocking, QStringList{kOnDemand});
    QVERIFY(book->isVisible());
    QVERIFY(!QFile::exists(File()));

    // The dialog is not preset: the box has to be ticked first.
    WhenShown(passwordSet.get(), [this] {
      QVERIFY(!passwordSet->CheckBox1->isChecked());
      QVERIFY(!passwordSet->Edit1->isEnabled());
      passwordSet->CheckBox1->click();
      QVERIFY(passwordSet->Edit1->isEnabled());
      QTest::keyClicks(passwordSet->Edit1, QStringLiteral("bookpass "));
      QTest::keyClicks(passwordSet->Edit2, QStringLiteral("bookpass "));
      QTest::keyClick(passwordSet->Edit2, Qt::Key_Return);
    });
    book->btnOK->click();
    QCOMPARE(book->Tag, 1);
    const TAddressBook saved = ReadBook(Folder());
    QCOMPARE(saved.Password, QStringLiteral("bookpass "));  // as typed, trailing blank included
    QCOMPARE(RecordField(saved.Groups[0].Contacts[0], FieldPassword), QStringLiteral("partner-pw"));

    // Reopening asks for it; three wrong ones in a row (the blank counts)
    // close the box and the window stays shut.
    boxes = testing::FakeMessageBoxes{};
    AnswerPasswordInput({QStringLiteral("bookpass"), QStringLiteral("BOOKPASS "), QStringLiteral("x")});
    QVERIFY(!book->LoadAddressBook());
    QCOMPARE(boxes.Blocking, QStringList(3, QStringLiteral("Invalid password.")));
    QCOMPARE(book->TreeView1->topLevelItemCount(), 0);

    // Cancelled: shut as well, without a message.
    boxes = testing::FakeMessageBoxes{};
    AnswerPasswordInput({QString()});
    QVERIFY(!book->LoadAddressBook());
    QVERIFY(boxes.Blocking.isEmpty());

    // Right at the second try.
    AnswerPasswordInput({QStringLiteral("wrong"), QStringLiteral("bookpass ")});
    QVERIFY(Open());
    QCOMPARE(Item(0, 0)->text(0), QStringLiteral("Anna"));
    QCOMPARE(book->AddressBookPassword, QStringLiteral("bookpass "));

    // Removing the book password (box cleared) makes the next OK ask again.
    WhenShown(passwordSet.get(), [this] {
      QVERIFY(passwordSet->CheckBox1->isChecked());
      QCOMPARE(passwordSet->Edit1->text(), QStringLiteral("bookpass "));
      passwordSet->CheckBox1->click();
      passwordSet->btnOK->click();
    });
    book->Button5->click();
    QVERIFY(book->AddressBookPassword.isEmpty());
    QVERIFY(passwordSet->Edit1->text().isEmpty());
    boxes = testing::FakeMessageBoxes{};
    WhenShown(passwordSet.get(), [this] { passwordSet->btnCancel->click(); });
    book->btnOK->click();
    QCOMPARE(boxes.Blocking, QStringList{kOnDemand});
    QVERIFY(book->isVisible());
  }

  void passwordSetRules() {
    // Ticked: the host password's rules; the dialog stays open on a problem.
    passwordSet->Prepare(true, QString());
    WhenShown(passwordSet.get(), [this] {
      QTest::keyClicks(passwordSet->Edit1, QStringLiteral("short"));
      QTest::keyClicks(passwordSet->Edit2, QStringLiteral("short"));
      passwordSet->btnOK->click();
      QVERIFY(passwordSet->isVisible());
      passwordSet->Edit1->setText(QStringLiteral("12345678"));
      passwordSet->Edit2->setText(QStringLiteral("12345679"));
      passwordSet->btnOK->click();
      QVERIFY(passwordSet->isVisible());
      passwordSet->btnCancel->click();
    });
    passwordSet->exec();
    QCOMPARE(passwordSet->Tag, 0);
    QCOMPARE(boxes.Blocking, (QStringList{QStringLiteral("Your password must be at least 8 characters."),
                                          QStringLiteral("Passwords do not match.")}));
    QCOMPARE(passwordSet->windowTitle(), QStringLiteral("Set Password"));
    QCOMPARE(passwordSet->CheckBox1->text(), QStringLiteral("Password for Contacts Book:"));
  }

  void connectChecksTheFieldsThenSavesAndHandsOver() {
    QVERIFY(Open());
    MakeAnna(QStringLiteral("   "), QString());
    book->Button4->click();
    QCOMPARE(boxes.Blocking, QStringList{QStringLiteral("The field \"ID\" cannot be empty.")});
    Type(book->edID, QStringLiteral("123456789"));
    Type(book->edName, QStringLiteral(" "));
    book->Button4->click();
    QCOMPARE(boxes.Blocking.last(), QStringLiteral("The field \"Name\" cannot be empty."));
    QVERIFY(book->isVisible());
    QVERIFY(!QFile::exists(File()));

    Type(book->edName, QStringLiteral("Anna"));
    Type(book->edPassword, QStringLiteral("partner-pw"));
    WhenShown(passwordSet.get(), [this] {
      passwordSet->CheckBox1->click();
      passwordSet->Edit1->setText(QStringLiteral("12345678"));
      passwordSet->Edit2->setText(QStringLiteral("12345678"));
      passwordSet->btnOK->click();
    });
    // A double-click on the contact is its Connect button.
    QTreeWidgetItem* anna = Item(0, 0);
    const QRect r = book->TreeView1->visualItemRect(anna);
    // (An item view takes a double-click only after the press of a click.)
    QTest::mouseClick(book->TreeView1->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(book->TreeView1->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(book->Tag, TFormAddressBook::TagConnect);
    QCOMPARE(book->RemotePCName, QStringLiteral("Anna"));
    QCOMPARE(book->RemotePCID, QStringLiteral("123456789"));
    QCOMPARE(book->RemotePCPassword, QStringLiteral("partner-pw"));
    QCOMPARE(ReadBook(Folder()).Password, QStringLiteral("12345678"));
  }

  void aDamagedFileIsReplacedOnlyWhenTheUserAgrees() {
    TAddressBook b;
    b.Password = QStringLiteral("secret12");
    b.Groups = {{NewRecord(QStringLiteral("G")), {QStringLiteral("^1A^2123^3^4^5^6^7^8")}}};
    const QByteArray plain = SerializeAddressBook(b);
    WriteBook(Folder(), plain.left(plain.size() - 3));
    const QByteArray damaged = FileBytes(File());

    // The password is still asked first; then the failure, and an empty tree.
    AnswerPasswordInput({QStringLiteral("secret12")});
    QVERIFY(Open());
    QCOMPARE(boxes.Blocking, QStringList{Report(7704, QStringLiteral("The file is incomplete or damaged."))});
    QCOMPARE(book->TreeView1->topLevelItemCount(), 0);
    QCOMPARE(FileBytes(File()), damaged);

    book->Button1->click();
    boxes.Answers = {false, true};
    book->btnOK->click();  // No: not written, the window stays
    QVERIFY(book->isVisible());
    QCOMPARE(FileBytes(File()), damaged);
    book->btnOK->click();  // Yes
    QCOMPARE(boxes.Questions.size(), 2);
    QVERIFY(boxes.Questions[0].startsWith(QStringLiteral("The contacts book could not be read")));
    QCOMPARE(book->Tag, 1);
    const TAddressBook now = ReadBook(Folder());
    QCOMPARE(now.Password, QStringLiteral("secret12"));  // the protection stays
    QCOMPARE(now.Groups.size(), 1);

    // A file that ends before its password: reported, nothing asked.
    WriteBook(Folder(), plain.left(6));
    boxes = testing::FakeMessageBoxes{};
    QVERIFY(Open());
    QCOMPARE(boxes.Blocking.size(), 1);
    QVERIFY(boxes.Blocking[0].startsWith(QStringLiteral("Error 7704.")));
    book->btnCancel->click();
    QCOMPARE(FileBytes(File()).size(), 6);
  }

  void aFailedSaveIsReportedAndTheWindowStillCloses() {
    // The data folder cannot exist: a file stands where its parent should be.
    QFile blocker(home->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    state.DataFolder = home->filePath(QStringLiteral("file/Corvane"));
    QVERIFY(Open());
    book->btnOK->click();
    QCOMPARE(boxes.Blocking.size(), 1);
    QVERIFY(boxes.Blocking[0].startsWith(QStringLiteral("Error 773.")));
    QVERIFY(boxes.Blocking[0].contains(QStringLiteral("\r\nPlease contact developers (")));
    QCOMPARE(book->Tag, 1);
    QVERIFY(!book->isVisible());
  }
};

QTEST_MAIN(ContactsWindowTest)
#include "contacts_window_test.moc"
