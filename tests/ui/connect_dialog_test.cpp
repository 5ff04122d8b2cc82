#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "core/AppState.h"
#include "core/MessageBoxes.h"
#include "ui/connect/TFormAddConnection.h"

using namespace corvane;
using corvane::ui::TFormAddConnection;

namespace {

class RecordingBoxes final : public IMessageBoxes {
 public:
  QStringList blocking, nonBlocking;
  void ShowBlocking(const QString& text) override { blocking << text; }
  void ShowNonBlocking(const QString& text) override { nonBlocking << text; }
  void AskYesNo(const QString&, std::function<void(bool)>) override {}
  bool AskYesNoBlocking(const QString&) override { return false; }
  void CloseAll() override {}
};

class UpperTranslator final : public ITranslator {
 public:
  QString Lookup(const QString& english) const override { return english.toUpper(); }
};

}  // namespace

class ConnectDialogTest : public QObject {
  Q_OBJECT

 private:
  AppState state;
  UpperTranslator translator;
  RecordingBoxes boxes;
  std::unique_ptr<TFormAddConnection> dlg;

  void Open(const QStringList& history = {}) {
    dlg->SetRecentConnections(history);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
  }

 private slots:
  void init() {
    state = AppState{};
    state.Translator = &translator;
    boxes = RecordingBoxes{};
    dlg = std::make_unique<TFormAddConnection>(state, boxes);
    dlg->SetMyID(QStringLiteral("987654321"));
  }
  void cleanup() { dlg.reset(); }

  void opensWithFocusInTheIdBoxAndTexts() {
    dlg->strPswd = QStringLiteral("preset-pw");
    Open({QStringLiteral("Mira (123456789)"), QStringLiteral("555")});
    QTRY_VERIFY(dlg->cmbRemoteID->hasFocus());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("ADD CONNECTION"));
    QCOMPARE(dlg->btnConnect->text(), QStringLiteral("CONNECT"));
    QCOMPARE(dlg->Button1->text(), QStringLiteral("CANCEL"));
    QCOMPARE(dlg->cmbRemoteID->currentText(), QStringLiteral("Mira (123456789)"));  // first history entry
    QCOMPARE(dlg->cmbRemoteID->count(), 2);
    QCOMPARE(dlg->edtRemotePassword->text(), QStringLiteral("preset-pw"));
    QCOMPARE(dlg->edtRemotePassword->echoMode(), QLineEdit::Password);
    QVERIFY(dlg->strPswd.isEmpty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(dlg->edtRemotePassword->hasFocus());
    QCOMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("edtRemotePassword")), dlg->edtRemotePassword);
  }

  void presetIdWinsOverTheHistory() {
    dlg->strID = QStringLiteral("Tolvan(1A2B)");
    Open({QStringLiteral("555")});
    QCOMPARE(dlg->cmbRemoteID->currentText(), QStringLiteral("Tolvan(1A2B)"));
    QVERIFY(dlg->strID.isEmpty());
  }

  void returnInThePasswordBoxAccepts() {
    QStringList history;
    history << QStringLiteral("123456789") << QStringLiteral("222");
    Open(history);
    dlg->cmbRemoteID->setEditText(QStringLiteral("Mira (123456789)"));
    dlg->edtRemotePassword->setFocus();
    QTest::keyClicks(dlg->edtRemotePassword, QStringLiteral("secret"));
    QTest::keyClick(dlg->edtRemotePassword, Qt::Key_Return);
    QCOMPARE(dlg->Tag, 1);
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(dlg->RecentConnections(),
             (QStringList{QStringLiteral("Mira (123456789)"), QStringLiteral("222")}));
    QCOMPARE(dlg->cmbRemoteID->currentText(), QStringLiteral("Mira (123456789)"));
    QCOMPARE(dlg->edtRemotePassword->text(), QStringLiteral("secret"));  // read later by the session set-up
    QVERIFY(boxes.blocking.isEmpty());
  }

  void ownIdIsRefusedAndTheDialogStaysOpen() {
    Open();
    dlg->cmbRemoteID->setEditText(QStringLiteral(" 987 654 321 "));
    QTest::mouseClick(dlg->btnConnect, Qt::LeftButton);
    QCOMPARE(boxes.blocking, QStringList{QStringLiteral("PLEASE ENTER A VALID ID.")});
    QVERIFY(dlg->isVisible());
    QCOMPARE(dlg->Tag, 0);
    QCOMPARE(dlg->cmbRemoteID->currentText(), QStringLiteral("987654321"));  // normalised in the box
  }

  void malformedIdShowsTheLongMessage() {
    Open({QStringLiteral("555")});
    dlg->cmbRemoteID->setEditText(QStringLiteral("Mira (123 456)"));
    QTest::mouseClick(dlg->btnConnect, Qt::LeftButton);
    QCOMPARE(boxes.blocking.size(), 1);
    QVERIFY(boxes.blocking[0].startsWith(QStringLiteral("PLEASE ENTER A VALID ID.\r\n")));
    QVERIFY(boxes.blocking[0].endsWith(QStringLiteral("\r\n123 456 789\r\nTolvan (123456789)")));
    QVERIFY(dlg->isVisible());
    QCOMPARE(dlg->RecentConnections(), QStringList{QStringLiteral("555")});
  }

  void cancelLeavesTagZeroAndHistoryAlone() {
    Open({QStringLiteral("555")});
    dlg->cmbRemoteID->setEditText(QStringLiteral("123456789"));
    QTest::mouseClick(dlg->Button1, Qt::LeftButton);
    QCOMPARE(dlg->Tag, 0);
    QVERIFY(!dlg->isVisible());
    QCOMPARE(dlg->RecentConnections(), QStringList{QStringLiteral("555")});
  }

  void contactsButtonAndChosenContact() {
    Open();
    QSignalSpy spy(dlg.get(), &TFormAddConnection::ContactsRequested);
    QTest::mouseClick(dlg->Button2, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    dlg->ApplyChosenContact(QStringLiteral("Tolvan"), QStringLiteral("1A2B"), QStringLiteral("pw"));
    QCOMPARE(dlg->cmbRemoteID->currentText(), QStringLiteral("Tolvan(1A2B)"));
    QCOMPARE(dlg->edtRemotePassword->text(), QStringLiteral("pw"));
    dlg->ApplyChosenContact(QStringLiteral("  "), QStringLiteral("1A2B"), QString());
    QCOMPARE(dlg->cmbRemoteID->currentText(), QStringLiteral("1A2B"));
  }
};

QTEST_MAIN(ConnectDialogTest)
#include "connect_dialog_test.moc"
