// The update check of a running copy against a small website on loopback:
// what the version file says, what the user is then told, and that nothing
// the site does can hang the window.

#include <QAction>
#include <QElapsedTimer>
#include <QtTest>

#include "LocalWebServer.h"
#include "MainWindowCopy.h"
#include "corvane/BuildConfig.h"
#include "update/UpdateFetcher.h"

using namespace corvane;
using corvane::testing::Copy;
using corvane::testing::LocalWebServer;

namespace {

const QString kVersionPath = QStringLiteral("/download/linux/version.html");
const QString kNotesPath = QStringLiteral("/download/linux/changes-en.html");
const QByteArray kNotes = "Faster screens\n\n   \r\nFile transfer fixed\r\n";
const QString kShownNotes = QStringLiteral("Faster screens\r\n   \r\nFile transfer fixed\r\n");

// Runs the check once and waits until the copy has asked for everything
// it will ask for and the answers have been handled.
void RunCheck(Copy& c, LocalWebServer& site, int requestsExpected) {
  c.form->TimerUpdateChecker->start();
  QTRY_COMPARE_WITH_TIMEOUT(site.Requests.size(), requestsExpected, 30000);
  QTest::qWait(200);
}

}  // namespace

class UpdateCheckTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (build::BuildVersionNumber != 20) QSKIP("the cases are written for build version 20");
  }

  void versionFileAndNotes_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("notesStatus");
    QTest::addColumn<QString>("told");
    QTest::newRow("same version") << QByteArray("20/20") << 200 << QString();
    QTest::newRow("newer") << QByteArray("21/20") << 200
                           << QStringLiteral("The new version 2.1 is available\r\n\r\nWhat's new:\r\n") + kShownNotes +
                                  QStringLiteral("\r\n\r\n%SITE%/downloads/#tab_linux");
    QTest::newRow("line break after the numbers") << QByteArray("21/20\n") << 200 << QString();
    QTest::newRow("three digits") << QByteArray("123/20") << 200
                                  << QStringLiteral("The new version 12.3 is available\r\n\r\nWhat's new:\r\n") +
                                         kShownNotes + QStringLiteral("\r\n\r\n%SITE%/downloads/#tab_linux");
    QTest::newRow("no slash") << QByteArray("21") << 200 << QString();
    QTest::newRow("notes missing") << QByteArray("21/21") << 404 << QString();
    QTest::newRow("version file missing") << QByteArray() << 200 << QString();
  }

  void versionFileAndNotes() {
    QFETCH(QByteArray, version);
    QFETCH(int, notesStatus);
    QFETCH(QString, told);
    LocalWebServer site;
    if (!version.isEmpty()) site.Routes[kVersionPath] = LocalWebServer::Answer::Body200(version);
    if (notesStatus == 200) site.Routes[kNotesPath] = LocalWebServer::Answer::Body200(kNotes);
    Copy c;
    c.config.Website = site.Base();
    c.Start();
    // Only a usable version file leads to the notes.
    RunCheck(c, site, version.isEmpty() ? 1 : 2);
    QCOMPARE(site.UserAgents.value(0), QStringLiteral("Mozilla/4.0 (compatible; MyApp)"));
    const QStringList expected =
        told.isEmpty() ? QStringList() : QStringList{QString(told).replace(QStringLiteral("%SITE%"), site.Base())};
    QCOMPARE(c.boxes.NonBlocking, expected);
    QVERIFY(c.boxes.Blocking.isEmpty());
    QVERIFY(c.pf.Urls->Opened.isEmpty());
    QVERIFY(!c.state.IsStopping);
  }

  // A version no longer allowed: the box, then the download page, then the
  // copy stops and its window closes.
  void outOfDateOpensTheDownloadPageAndQuits() {
    LocalWebServer site;
    site.Routes[kVersionPath] = LocalWebServer::Answer::Body200("22/21");
    site.Routes[kNotesPath] = LocalWebServer::Answer::Body200(kNotes);
    Copy c;
    c.config.Website = site.Base();
    c.Start().show();
    RunCheck(c, site, 2);
    QCOMPARE(c.boxes.Blocking.last(),  // after the first run's welcome
             QString(QStringLiteral("This version of the software is out of date. You must download the current "
                                        "version 2.2 to continue using the software.\r\n\r\nWhat's new:\r\n") +
                     kShownNotes));
    QCOMPARE(c.pf.Urls->Opened, QStringList{site.Base() + QStringLiteral("/downloads/#tab_linux")});
    QVERIFY(c.state.IsStopping);
    QTRY_VERIFY(!c.form->isVisible());
  }

  // Redirects are followed (up to ten), a loop is not, and the language of
  // the notes cannot step out of their folder.
  void redirects() {
    LocalWebServer site;
    site.Routes[kVersionPath] = LocalWebServer::Answer::Redirect(301, "/moved/version.html");
    site.Routes[QStringLiteral("/moved/version.html")] = LocalWebServer::Answer::Body200("21/20");
    site.Routes[QStringLiteral("/download/linux/changes-..%2Fx.html")] = LocalWebServer::Answer::Redirect(302, "/notes.html");
    site.Routes[QStringLiteral("/notes.html")] = LocalWebServer::Answer::Body200("Notes");
    Copy c;
    c.config.Website = site.Base();
    c.Start();
    c.state.AppSettings.LanguageCode = QStringLiteral("../x");
    RunCheck(c, site, 4);
    QCOMPARE(c.boxes.NonBlocking.size(), 1);
    QVERIFY(c.boxes.NonBlocking[0].contains(QStringLiteral("What's new:\r\nNotes\r\n")));

    LocalWebServer loop;
    loop.Routes[kVersionPath] = LocalWebServer::Answer::Redirect(302, kVersionPath.toLatin1());
    Copy looped;
    looped.config.Website = loop.Base();
    looped.Start();
    RunCheck(looped, loop, 1 + update::TUpdateFetcher::kMaxRedirects);
    QVERIFY(looped.boxes.All().isEmpty());
  }

  // A site that accepts the connection and never answers: the window goes on
  // handling the user meanwhile, and the check gives up after its read
  // time-out without a word.
  void siteThatNeverAnswers() {
    LocalWebServer site;
    site.Routes[kVersionPath] = LocalWebServer::Answer::NoAnswer();
    Copy c;
    c.config.Website = site.Base();
    auto& f = c.Start();
    QElapsedTimer clock;
    clock.start();
    f.TimerUpdateChecker->start();
    QTRY_COMPARE_WITH_TIMEOUT(site.Silent, 1, 30000);
    f.ActionShowConnectionsInfo->trigger();
    QCOMPARE(c.boxes.NonBlocking.size(), 1);  // handled while the request hangs
    QCOMPARE(site.Abandoned, 0);
    QTRY_COMPARE_WITH_TIMEOUT(site.Abandoned, 1, 60000);
    QVERIFY2(clock.elapsed() >= update::TUpdateFetcher::kReadTimeoutMs - 1000, "gave up before the time-out");
    QTest::qWait(200);
    QCOMPARE(c.boxes.NonBlocking.size(), 1);
    QVERIFY(c.boxes.Blocking.isEmpty());
  }

  // An https site works; its redirect to plain http is not followed, since
  // the answer can make the copy quit.
  void httpsSite() {
    LocalWebServer::TrustDevelopmentCa();
    LocalWebServer secure(true);
    secure.Routes[kVersionPath] = LocalWebServer::Answer::Body200("21/20");
    secure.Routes[kNotesPath] = LocalWebServer::Answer::Body200(kNotes);
    Copy c;
    c.config.Website = secure.Base();
    c.Start();
    RunCheck(c, secure, 2);
    QCOMPARE(c.boxes.NonBlocking.size(), 1);
    QVERIFY(c.boxes.NonBlocking[0].endsWith(secure.Base() + QStringLiteral("/downloads/#tab_linux")));

    LocalWebServer plain;
    plain.Routes[kVersionPath] = LocalWebServer::Answer::Body200("22/21");
    plain.Routes[kNotesPath] = LocalWebServer::Answer::Body200(kNotes);
    LocalWebServer downgrading(true);
    downgrading.Routes[kVersionPath] = LocalWebServer::Answer::Redirect(302, (plain.Base() + kVersionPath).toLatin1());
    Copy d;
    d.config.Website = downgrading.Base();
    d.Start();
    RunCheck(d, downgrading, 1);
    QTest::qWait(500);
    QVERIFY(plain.Requests.isEmpty());
    QVERIFY(d.boxes.All().isEmpty());
    QVERIFY(!d.state.IsStopping);
  }
};

QTEST_MAIN(UpdateCheckTest)
#include "update_check_test.moc"
