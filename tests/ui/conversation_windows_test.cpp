// The chat and voice windows, and the main window's conversation actions:
// what is sent, what stays, what closing does, and what a running transfer
// stops.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "MainWindowCopy.h"
#include "conversation/TFormChat.h"
#include "conversation/TFormSpeak.h"

using namespace corvane;
using namespace corvane::conversation;

class ConversationWindowsTest : public QObject {
  Q_OBJECT

 private:
  AppState State;

 private slots:
  void chatSendsWhatWasTypedAndKeepsWhatWasNot() {
    TFormChat w(State);
    QStringList sent;
    bool holding = false;  // this side sends a file
    w.OnSend = [&](const QString& text) {
      sent << text;
      return !holding;
    };
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("Chat"));
    QCOMPARE(w.Label1->text(), QStringLiteral("Message:"));
    QCOMPARE(w.Button1->text(), QStringLiteral("Send"));
    QCOMPARE(QApplication::focusWidget(), w.Edit1);

    QTest::keyClicks(w.Edit1, QStringLiteral("   "));
    QTest::keyClick(w.Edit1, Qt::Key_Return);
    QCOMPARE(sent, QStringList());
    QCOMPARE(w.Edit1->text(), QStringLiteral("   "));
    QCOMPARE(w.Memo1->toPlainText(), QString());

    w.Edit1->setText(QStringLiteral("  hi there "));
    QTest::keyClick(w.Edit1, Qt::Key_Return);
    w.Edit1->setText(QStringLiteral("second"));
    w.Button1->click();
    QCOMPARE(sent, QStringList({"  hi there ", "second"}));
    QCOMPARE(w.Edit1->text(), QString());

    // Held while a file goes out: the window says so, and shows the line
    // as its own once it went.
    holding = true;
    w.Edit1->setText(QStringLiteral("later"));
    QTest::keyClick(w.Edit1, Qt::Key_Return);
    QCOMPARE(w.Edit1->text(), QString());
    QVERIFY2(w.Memo1->toPlainText().endsWith(
                 QStringLiteral("\nThis message will be sent when the file transfer has finished: later")),
             qPrintable(w.Memo1->toPlainText()));
    w.AddOwnLine(QStringLiteral("later"));

    // Closed, it is only hidden; a partner's line brings it back with the
    // whole conversation.
    w.close();
    QVERIFY(!w.isVisible());
    w.AddPartnerLine(QStringLiteral("Mira (123456789): hello"));
    QVERIFY(w.isVisible());
    QCOMPARE(w.Memo1->toPlainText(),
             QStringLiteral("Me:   hi there \nMe: second\nThis message will be sent when the file transfer has "
                            "finished: later\nMe: later\nMira (123456789): hello"));
    QVERIFY(w.Memo1->isReadOnly());
  }

  void speakWindowCountsAndSwitchesOffWhenClosed() {
    TFormSpeak w(State);
    int closed = 0;
    w.OnClose = [&] { ++closed; };
    for (const char* how : {"stop", "escape", "close box"}) {
      w.show();
      QVERIFY(QTest::qWaitForWindowActive(&w));
      QCOMPARE(w.Button1->text(), QStringLiteral("Stop"));
      QCOMPARE(w.Label100->text(), QStringLiteral("Say something! Listening"));
      QVERIFY(w.Timer1->isActive());
      QCOMPARE(w.Timer1->interval(), 1000);
      w.Timer1Timer();
      QCOMPARE(w.Label100->text(), QStringLiteral("Say something! Listening."));
      const int before = closed;
      if (QByteArray(how) == "stop")
        w.Button1->click();
      else if (QByteArray(how) == "escape")
        QTest::keyClick(&w, Qt::Key_Escape);
      else
        w.close();
      QVERIFY2(!w.isVisible(), how);
      QVERIFY2(!w.Timer1->isActive(), how);
      QCOMPARE(closed, before + 1);
    }
    // While the application stops, closing switches nothing.
    w.show();
    State.IsStopping = true;
    w.close();
    State.IsStopping = false;
    QCOMPARE(closed, 3);
  }

  void actionsOpenTheWindowsUnlessATransferRuns() {
    testing::Copy c;
    auto& f = c.Start();
    for (auto busy : {TFileTransferState::Sending, TFileTransferState::Receiving}) {
      c.state.FileTransferState = busy;
      f.ActionSendMessage->trigger();
      f.ActionSpeak->trigger();
      QVERIFY(!f.FormChat->isVisible());
      QVERIFY(!f.FormSpeak->isVisible());
    }
    c.state.FileTransferState = TFileTransferState::Idle;
    f.ActionSpeak->trigger();
    QVERIFY(f.FormSpeak->isVisible());
    QCOMPARE(f.FormSpeak->windowTitle(), QStringLiteral("Talk to Remote Users"));
    f.FormSpeak->Button1->click();
    QVERIFY(!f.FormSpeak->isVisible());
    f.ActionSendMessage->trigger();
    QVERIFY(f.FormChat->isVisible());
  }

  void noSpeakNoticeNamesWhatToDo() {
    testing::Copy c;
    auto& f = c.Start();
    for (int viewOnly : {0, 1}) {
      f.TimerShowNoSpeakDialog->Tag = viewOnly;
      f.TimerShowNoSpeakDialog->setInterval(0);
      f.TimerShowNoSpeakDialog->start();
      QTRY_COMPARE(c.boxes.Blocking.size(), viewOnly + 1);
      QVERIFY(!f.TimerShowNoSpeakDialog->isActive());
    }
    QVERIFY(c.boxes.Blocking[0].endsWith(
        QStringLiteral("\r\n\r\nSelect the \"Speak...\" item in the main menu of remote Corvane.\r\n"
                       "Or ask user to do it.")));
    QVERIFY(c.boxes.Blocking[1].endsWith(
        QStringLiteral("\r\n\r\nAsk user to select the \"Speak...\" item in the main menu of his Corvane.")));
  }
};

QTEST_MAIN(ConversationWindowsTest)
#include "conversation_windows_test.moc"
