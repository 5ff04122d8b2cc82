#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "core/AppState.h"
#include "core/MessageBoxes.h"
#include "corvane/BuildConfig.h"
#include "i18n/Translator.h"
#include "ui/dialogs/FormAbout.h"
#include "ui/dialogs/ProductIcon.h"
#include "ui/dialogs/FormDisplayName.h"
#include "ui/dialogs/FormPassword.h"
#include "ui/dialogs/FormWarning.h"
#include "ui/dialogs/FormWhiteList.h"

using namespace corvane;

namespace {

class FakeMessageBoxes : public IMessageBoxes {
 public:
  QStringList Blocking;
  QStringList NonBlocking;
  void ShowBlocking(const QString& text) override { Blocking.append(text); }
  void ShowNonBlocking(const QString& text) override { NonBlocking.append(text); }
  void AskYesNo(const QString&, std::function<void(bool)>) override {}
  bool AskYesNoBlocking(const QString&) override { return false; }
  void CloseAll() override {}
};

// English and a made-up "xx" language that marks every text it translates.
const char* const kTable =
    "2\nEnglish\nTest\nen\nxx\n"
    "Set Password\n[Set Password]\n"
    "Set Whitelist\n[Set Whitelist]\n"
    "Set Display Name\n[Set Display Name]\n"
    "Warning!\n[Warning!]\n"
    "About\n[About]\n"
    "OK\n[OK]\n"
    "Cancel\n[Cancel]\n"
    "Static Password:\n[Static Password:]\n"
    "Do not show this message again\n[Do not show this message again]\n"
    "Version %s\n[Version %s]\n"
    "Passwords do not match.\n[Passwords do not match.]\n";

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private:
  AppState State;
  TTranslator Translator{ParseTranslationTable(kTable)};
  FakeMessageBoxes Messages;

 private slots:
  void init() {
    State = AppState{};
    State.Translator = &Translator;
    Translator.SetCurrentIndex(0);
    Messages = FakeMessageBoxes{};
  }

  void passwordValidation_data() {
    QTest::addColumn<QString>("p");
    QTest::addColumn<QString>("q");
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::newRow("empty") << ""
                           << ""
                           << "Please enter your password";
    QTest::newRow("only blanks") << "   "
                                 << "x"
                                 << "Please enter your password";
    QTest::newRow("seven") << "1234567"
                           << "1234567"
                           << "Your password must be at least 8 characters.";
    QTest::newRow("seven padded") << "  1234567  "
                                  << "1234567"
                                  << "Your password must be at least 8 characters.";
    QTest::newRow("no confirmation") << "12345678"
                                     << "  "
                                     << "Please confirm your password.";
    QTest::newRow("mismatch") << "12345678"
                              << "12345679"
                              << "Passwords do not match.";
    QTest::newRow("case counts") << "abcdefgh"
                                 << "ABCDEFGH"
                                 << "Passwords do not match.";
    QTest::newRow("eight padded") << "  12345678 "
                                  << "12345678  "
                                  << "";
    QTest::newRow("inner blank kept") << "1234 5678"
                                      << "1234 5678"
                                      << "";
  }

  void passwordValidation() {
    QFETCH(QString, p);
    QFETCH(QString, q);
    QFETCH(QString, message);
    TFormPassword form(State, Messages);
    form.Prepare(false, QString());
    form.show();
    form.edtPsw->setText(p);
    form.edtConfirm->setText(q);
    form.btnOK->click();
    if (message.isEmpty()) {
      QVERIFY(Messages.Blocking.isEmpty());
      QCOMPARE(form.Tag, 1);
      QVERIFY(!form.isVisible());
      QVERIFY(!form.RandomChecked());
      QCOMPARE(form.TypedPassword(), p.trimmed());
    } else {
      QCOMPARE(Messages.Blocking, QStringList{message});
      QCOMPARE(form.Tag, 0);
      QVERIFY(form.isVisible());  // the dialog stays open for a correction
    }
  }

  void passwordRandomModeSkipsChecksAndDisablesBoxes() {
    TFormPassword form(State, Messages);
    form.Prepare(false, "secret-pass");
    QCOMPARE(form.edtPsw->text(), QString("secret-pass"));
    QCOMPARE(form.edtConfirm->text(), QString("secret-pass"));
    QCOMPARE(form.edtPsw->echoMode(), QLineEdit::Password);
    form.show();
    for (QWidget* w : {static_cast<QWidget*>(form.Label101), static_cast<QWidget*>(form.Label1),
                       static_cast<QWidget*>(form.edtPsw), static_cast<QWidget*>(form.edtConfirm)}) {
      QVERIFY(w->isEnabled());
    }
    form.edtPsw->clear();
    form.CheckBox1->click();  // tick: random mode
    for (QWidget* w : {static_cast<QWidget*>(form.Label101), static_cast<QWidget*>(form.Label1),
                       static_cast<QWidget*>(form.edtPsw), static_cast<QWidget*>(form.edtConfirm)}) {
      QVERIFY(!w->isEnabled());
    }
    form.btnOK->click();
    QVERIFY(Messages.Blocking.isEmpty());
    QCOMPARE(form.Tag, 1);
    QVERIFY(form.RandomChecked());

    // Reopened in random mode: boxes emptied and disabled, Tag back to 0.
    form.Prepare(true, "secret-pass");
    form.show();
    QCOMPARE(form.Tag, 0);
    QVERIFY(form.edtPsw->text().isEmpty());
    QVERIFY(!form.edtConfirm->isEnabled());
    form.Button1->click();
    QCOMPARE(form.Tag, 0);
    QVERIFY(!form.isVisible());
  }

  void passwordReturnInEitherBoxActsAsOk() {
    TFormPassword form(State, Messages);
    form.Prepare(false, QString());
    form.show();
    form.edtPsw->setText("12345678");
    QTest::keyClick(form.edtPsw, Qt::Key_Return);
    QCOMPARE(Messages.Blocking, QStringList{"Please confirm your password."});  // exactly once
    QVERIFY(form.isVisible());
    form.edtConfirm->setText("12345678");
    QTest::keyClick(form.edtConfirm, Qt::Key_Enter);
    QCOMPARE(Messages.Blocking.size(), 1);
    QCOMPARE(form.Tag, 1);
    QVERIFY(!form.isVisible());
  }

  void passwordConfirmedThroughExec() {
    TFormPassword form(State, Messages);
    form.Prepare(false, "abcdefgh");
    QTimer::singleShot(0, &form, [&] { form.btnOK->click(); });
    form.exec();
    QCOMPARE(form.Tag, 1);
    QCOMPARE(form.TypedPassword(), QString("abcdefgh"));
  }

  void whitelistValidationAndLines() {
    TFormWhiteList form(State, Messages);
    form.Prepare(true, {" ", "", "\t"});
    form.show();
    QVERIFY(form.Label1->isEnabled());
    QVERIFY(form.Memo1->isEnabled());
    form.btnOK->click();
    QCOMPARE(Messages.Blocking, QStringList{"The white list cannot be empty."});
    QCOMPARE(form.Tag, 0);
    QVERIFY(form.isVisible());

    // Cleared: the same blank text is accepted and handed back as typed.
    form.CheckBox1->click();
    QVERIFY(!form.Label1->isEnabled());
    QVERIFY(!form.Memo1->isEnabled());
    form.btnOK->click();
    QCOMPARE(Messages.Blocking.size(), 1);
    QCOMPARE(form.Tag, 1);
    QVERIFY(!form.Enabled());
    QCOMPARE(form.Lines(), (QStringList{" ", "", "\t"}));

    // Ticked with one ID among blank lines: accepted, lines kept as typed.
    form.Prepare(true, {});
    form.show();
    QCOMPARE(form.Lines(), QStringList{});
    form.Memo1->setPlainText(" 123456789\n\n");
    form.btnOK->click();
    QCOMPARE(form.Tag, 1);
    QVERIFY(form.Enabled());
    QCOMPARE(form.Lines(), (QStringList{" 123456789", "", ""}));
  }

  void displayNameOkReturnAndCancel() {
    TFormDisplayName form(State);
    form.Prepare("Old name");
    form.show();
    QCOMPARE(form.Edit1->text(), QString("Old name"));
    form.Edit1->setText("  New name ");
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    QCOMPARE(form.Tag, 1);
    QCOMPARE(form.Text(), QString("  New name "));  // trimming is the caller's

    form.Prepare("Old name");
    form.show();
    QCOMPARE(form.Tag, 0);
    form.Button2->click();
    QCOMPARE(form.Tag, 0);
    QVERIFY(!form.isVisible());
  }

  void warningDontShowAgainStartsUnticked() {
    TFormWarning form(State);
    form.show();
    QCOMPARE(form.size(), QSize(584, 172));
    QVERIFY(!form.DontShowAgain());
    QVERIFY(form.Label1->text().contains("Settings -> Accessibility -> Zoom: switch Zoom on"));
    form.chDontShowMessageAgain->click();
    form.Button1->click();
    QVERIFY(form.DontShowAgain());
    QVERIFY(!form.isVisible());
    form.show();
    QVERIFY(!form.DontShowAgain());
    form.close();
  }

  void textsFollowTheLanguageAtEachShow() {
    TFormPassword password(State, Messages);
    TFormWhiteList whitelist(State, Messages);
    TFormDisplayName name(State);
    TFormWarning warning(State);
    TFormAbout about(State);
    QList<QDialog*> forms{&password, &whitelist, &name, &warning, &about};

    for (QDialog* f : forms) f->show();
    QCOMPARE(password.windowTitle(), QString("Set Password"));
    QCOMPARE(password.Label101->text(), QString("Static Password:"));
    QCOMPARE(about.lblVersion->text(), QString("Version ") + build::ProductVersion);
    // The year of the build and the application's own icon.
    QCOMPARE(about.lblCopyright->text(),
             QString::fromUtf8("Copyright © %1 the Corvane developers. All rights reserved.").arg(build::CopyrightYear));
    QCOMPARE(QString(build::CopyrightYear).size(), 4);
    QCOMPARE(about.imgProductIcon->pixmap().toImage(), ProductIconPixmap(72).toImage());
    for (QDialog* f : forms) f->hide();

    Translator.SetCurrentIndex(1);
    // Not shown yet: nothing changes until the next showing.
    QCOMPARE(password.windowTitle(), QString("Set Password"));
    for (QDialog* f : forms) f->show();
    QCOMPARE(password.windowTitle(), QString("[Set Password]"));
    QCOMPARE(password.Label101->text(), QString("[Static Password:]"));
    QCOMPARE(password.btnOK->text(), QString("[OK]"));
    QCOMPARE(password.Button1->text(), QString("[Cancel]"));
    QCOMPARE(whitelist.windowTitle(), QString("[Set Whitelist]"));
    QCOMPARE(name.windowTitle(), QString("[Set Display Name]"));
    QCOMPARE(warning.windowTitle(), QString("[Warning!]"));
    QCOMPARE(warning.chDontShowMessageAgain->text(), QString("[Do not show this message again]"));
    QCOMPARE(about.windowTitle(), QString("[About]"));
    QCOMPARE(about.lblVersion->text(), QString("[Version ") + build::ProductVersion + "]");
    QCOMPARE(about.lblProductName->text(), QString(build::ProductName));
    // Validation messages are translated too.
    password.edtPsw->setText("12345678");
    password.edtConfirm->setText("87654321");
    password.btnOK->click();
    QCOMPARE(Messages.Blocking, QStringList{"[Passwords do not match.]"});
    for (QDialog* f : forms) f->close();
  }

  void componentsAreFoundByNameAndSizesAreFixed() {
    TFormPassword password(State, Messages);
    TFormWhiteList whitelist(State, Messages);
    TFormDisplayName name(State);
    TFormAbout about(State);
    struct Expect {
      QDialog* form;
      QSize size;
      QStringList names;
    } expected[] = {
        {&password,
         {324, 148},
         {"CheckBox1", "Label101", "Label1", "edtPsw", "edtConfirm", "btnOK", "Button1"}},
        {&whitelist, {352, 260}, {"CheckBox1", "Label1", "Memo1", "btnOK", "Button1"}},
        {&name, {296, 108}, {"Label1", "Edit1", "Button1", "Button2"}},
        {&about, {396, 284}, {"lblProductName", "lblVersion", "lblLegalNotice", "lblCopyright", "button1"}},
    };
    for (const Expect& e : expected) {
      QCOMPARE(e.form->minimumSize(), e.size);
      QCOMPARE(e.form->maximumSize(), e.size);
      for (const QString& n : e.names) QVERIFY2(e.form->findChild<QWidget*>(n) != nullptr, qPrintable(n));
    }
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
