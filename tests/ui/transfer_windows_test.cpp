// The two file transfer windows: what closing the progress window means,
// what its figures say, and the choose window's list and confirmation.
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "core/AppState.h"
#include "transfer/TFormFileChoose.h"
#include "transfer/TFormFileTransfer.h"

using namespace corvane;
using namespace corvane::transfer;

class TransferWindowsTest : public QObject {
  Q_OBJECT

 private:
  AppState State;

 private slots:
  void closingTheProgressWindowIsAbort() {
    // Close box and Escape both count as Abort, once; the transfer's own
    // close does not.
    for (const char* how : {"close", "escape", "finish"}) {
      TFormFileTransfer w(State);
      int aborts = 0;
      w.OnAbort = [&] { ++aborts; };
      w.StartFile(QStringLiteral("Sending file big.bin"));
      w.ShowWindow(false);
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      if (QByteArray(how) == "close")
        w.close();
      else if (QByteArray(how) == "escape")
        QTest::keyClick(&w, Qt::Key_Escape);
      else
        w.Finish();
      QVERIFY2(!w.isVisible(), how);
      QCOMPARE(aborts, QByteArray(how) == "finish" ? 0 : 1);
      QCOMPARE(w.Button2->isEnabled(), QByteArray(how) == "finish");
      // The next file enables Abort again.
      w.StartFile(QStringLiteral("Sending file next.bin"));
      QVERIFY(w.Button2->isEnabled());
    }
  }

  void abortButtonOnceAndFigures() {
    TFormFileTransfer w(State);
    int aborts = 0;
    w.OnAbort = [&] { ++aborts; };
    w.StartFile(QStringLiteral("Receiving file: a.bin"));
    w.ShowWindow(true);
    QVERIFY(w.isModal());
    QCOMPARE(w.windowTitle(), QStringLiteral("File Transfer"));
    QCOMPARE(w.Button2->text(), QStringLiteral("Abort"));
    w.SetProgress(25000000, 50000000, 50);
    QCOMPARE(w.ProgressBar1->value(), 50);
    QVERIFY2(w.Label1->text().startsWith(QStringLiteral("Receiving file: a.bin\n25.0 MB of 50.0 MB (")),
             qPrintable(w.Label1->text()));
    QTest::mouseClick(w.Button2, Qt::LeftButton);
    QTest::mouseClick(w.Button2, Qt::LeftButton);  // disabled now
    QCOMPARE(aborts, 1);
  }

  void chooseWindowListAndConfirmation() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QFile f(dir.filePath(QStringLiteral("a.txt")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    TFormFileChoose w(State);
    w.show();
    QCOMPARE(w.windowTitle(), QStringLiteral("Send File"));
    QCOMPARE(w.focusWidget(), w.Button2);  // "Add Files..." first; Return is OK
    // OK with nothing chosen keeps the window open.
    QTest::mouseClick(w.btnOK, Qt::LeftButton);
    QVERIFY(w.isVisible());
    QCOMPARE(w.Tag, 0);
    // The same item twice, and one that does not exist, are not added.
    w.AddItems({dir.filePath("a.txt"), dir.filePath("folder"), dir.filePath("a.txt"), dir.filePath("gone")});
    QCOMPARE(w.ListBox1->count(), 2);
    w.ListBox1->item(0)->setSelected(true);
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    QCOMPARE(w.ListBox1->count(), 1);
    QTest::keyClick(&w, Qt::Key_Return);
    QCOMPARE(w.Tag, 1);
    QCOMPARE(w.SelectedItems, QStringList{dir.filePath("folder")});
    // Shown again: an empty list; the last confirmed items stay until OK.
    w.show();
    QCOMPARE(w.ListBox1->count(), 0);
    QCOMPARE(w.SelectedItems, QStringList{dir.filePath("folder")});
  }
};

QTEST_MAIN(TransferWindowsTest)
#include "transfer_windows_test.moc"
