// The update check: what the version file says and what the user is then
// told, as a table over any build version; then a running copy against a
// small website on loopback, and that nothing the site does can hang the
// window.

#include <QAction>
#include <QElapsedTimer>
#include <QtTest>

#include "LocalWebServer.h"
#include "MainWindowCopy.h"
#include "app/FormMainCV.h"
#include "corvane/BuildConfig.h"
#include "update/UpdateCheck.h"
#include "ui/dialogs/FormConnections.h"
#include "update/UpdateFetcher.h"

using namespace corvane;
using corvane::testing::Copy;
using corvane::testing::LocalWebServer;
using update::TUpdateVerdict;

namespace {

const QString kVersionPath = QStringLiteral("/download/linux/version.html");
const QString kNotesPath = QStringLiteral("/download/linux/changes-en.html");
const QByteArray kNotes = "Faster screens\n\n   \r\nFile transfer fixed\r\n";
const QString kShownNotes = QStringLiteral("Faster screens\r\n   \r\nFile transfer fixed\r\n");
const QString kPage = QStringLiteral("https://example.test/downloads/#tab_linux");

// The version file of a site whose newest version is `newest` and whose
// oldest allowed one is `oldest`, both counted from this build's number.
QByteArray VersionFile(int newest, int oldest) {
  return QByteArray::number(build::BuildVersionNumber + newest) + '/' +
         QByteArray::number(build::BuildVersionNumber + oldest);
}

QString NewVersionText(int newest, const QString& page) {
  return QStringLiteral("The new version ") + update::DisplayVersion(build::BuildVersionNumber + newest) +
         QStringLiteral(" is available\r\n\r\nWhat's new:\r\n") + kShownNotes + QStringLiteral("\r\n\r\n") +
         page;
}

// The copy's update fetcher once its check has started.
update::TUpdateFetcher* Fetcher(Copy& c) { return c.form->findChild<update::TUpdateFetcher*>(); }

// Runs the check once and waits until it has ended: every answer is then
// handled, whatever the copy made of it.
void RunCheck(Copy& c) {
  c.form->TimerUpdateChecker->start();
  QTRY_VERIFY_WITH_TIMEOUT(Fetcher(c) != nullptr && !Fetcher(c)->Running(), 30000);
}

}  // namespace

class UpdateCheckTest : public QObject {
  Q_OBJECT
 private slots:
  // "<newest>/<oldest allowed>": two decimal integers and nothing else.
  void parseVersionFile_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("newest");
    QTest::addColumn<int>("oldest");
    QTest::newRow("two numbers") << QStringLiteral("21/20") << true << 21 << 20;
    QTest::newRow("zeros") << QStringLiteral("0/0") << true << 0 << 0;
    QTest::newRow("three digits") << QStringLiteral("123/7") << true << 123 << 7;
    QTest::newRow("largest int") << QStringLiteral("2147483647/1") << true << 2147483647 << 1;
    QTest::newRow("overflow") << QStringLiteral("2147483648/1") << false << 0 << 0;
    QTest::newRow("line break after") << QStringLiteral("21/20\n") << false << 0 << 0;
    QTest::newRow("blank before") << QStringLiteral(" 21/20") << false << 0 << 0;
    QTest::newRow("plus sign") << QStringLiteral("+21/20") << false << 0 << 0;
    QTest::newRow("no slash") << QStringLiteral("21") << false << 0 << 0;
    QTest::newRow("nothing before the slash") << QStringLiteral("/20") << false << 0 << 0;
    QTest::newRow("nothing after the slash") << QStringLiteral("21/") << false << 0 << 0;
    QTest::newRow("two slashes") << QStringLiteral("21/20/19") << false << 0 << 0;
    QTest::newRow("html page") << QStringLiteral("<html>21/20</html>") << false << 0 << 0;
    QTest::newRow("empty") << QString() << false << 0 << 0;
  }
  void parseVersionFile() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<update::TVersionFile> v = update::ParseVersionFile(text);
    QCOMPARE(v.has_value(), valid);
    if (!valid) return;
    QTEST(v->Newest, "newest");
    QTEST(v->OldestAllowed, "oldest");
  }

  void displayVersion_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("shown");
    QTest::newRow("two digits") << 21 << QStringLiteral("2.1");
    QTest::newRow("three digits") << 123 << QStringLiteral("12.3");
    QTest::newRow("one digit") << 7 << QStringLiteral(".7");
    QTest::newRow("zero") << 0 << QStringLiteral(".0");
  }
  void displayVersion() {
    QFETCH(int, version);
    QTEST(update::DisplayVersion(version), "shown");
  }

  void joinReleaseNotes_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");
    QTest::newRow("mixed line ends, empty lines dropped, blanks kept") << kNotes << kShownNotes;
    QTest::newRow("no line break at the end") << QByteArray("one\ntwo") << QStringLiteral("one\r\ntwo\r\n");
    QTest::newRow("lone CR") << QByteArray("one\rtwo\r") << QStringLiteral("one\r\ntwo\r\n");
    QTest::newRow("UTF-8") << QByteArray("Gr\xC3\xBC\xC3\x9F\x65") << QStringLiteral("Gr\u00FC\u00DFe\r\n");
    QTest::newRow("only empty lines") << QByteArray("\n\r\n\r") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
  }
  void joinReleaseNotes() {
    QFETCH(QByteArray, body);
    QTEST(update::JoinReleaseNotes(body), "shown");
  }

  // The decision for any build version; texts go through the translation.
  void decideUpdate_data() {
    QTest::addColumn<QString>("versionFile");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("text");
    const QString whatsNew = QStringLiteral("\r\n\r\n<What's new:>\r\n") + kShownNotes;
    const auto none = int(TUpdateVerdict::None);
    const auto newer = int(TUpdateVerdict::NewVersion);
    const auto outOfDate = int(TUpdateVerdict::OutOfDate);
    QTest::newRow("same version") << QStringLiteral("20/20") << 20 << none << QString();
    QTest::newRow("newer") << QStringLiteral("21/20") << 20 << newer
                           << QStringLiteral("<The new version 2.1 is available>") + whatsNew +
                                  QStringLiteral("\r\n\r\n") + kPage;
    QTest::newRow("newer, oldest allowed is this one")
        << QStringLiteral("123/7") << 7 << newer
        << QStringLiteral("<The new version 12.3 is available>") + whatsNew + QStringLiteral("\r\n\r\n") +
               kPage;
    QTest::newRow("site behind this build") << QStringLiteral("20/19") << 21 << none << QString();
    QTest::newRow("this build no longer allowed")
        << QStringLiteral("22/21") << 20 << outOfDate
        << QStringLiteral(
               "<This version of the software is out of date. You must download the current version "
               "%s to continue using the software.>")
                   .replace(QStringLiteral("%s"), QStringLiteral("2.2")) +
               whatsNew;
    QTest::newRow("oldest allowed equals this build") << QStringLiteral("21/21") << 21 << none << QString();
    QTest::newRow("unusable file") << QStringLiteral("21/20\n") << 20 << none << QString();
    QTest::newRow("empty file") << QString() << 20 << none << QString();
  }
  void decideUpdate() {
    QFETCH(QString, versionFile);
    QFETCH(int, build);
    const auto tr = [](const QString& s) { return QLatin1Char('<') + s + QLatin1Char('>'); };
    const update::TUpdateMessage m = update::DecideUpdate(versionFile, kShownNotes, build, kPage, tr);
    QTEST(int(m.Verdict), "verdict");
    QTEST(m.Text, "text");
  }

  // The running copy, with version files counted from this build's number.
  void versionFileAndNotes_data() {
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("notesStatus");
    QTest::addColumn<int>("newest");  // the version the user is told of; 0: nothing told
    QTest::newRow("same version") << VersionFile(0, 0) << 200 << 0;
    QTest::newRow("newer") << VersionFile(1, 0) << 200 << 1;
    QTest::newRow("much newer") << VersionFile(100, 0) << 200 << 100;
    QTest::newRow("line break after the numbers") << VersionFile(1, 0) + '\n' << 200 << 0;
    QTest::newRow("no slash") << QByteArray::number(build::BuildVersionNumber + 1) << 200 << 0;
    QTest::newRow("notes missing") << VersionFile(1, 1) << 404 << 0;
    QTest::newRow("version file missing") << QByteArray() << 200 << 0;
  }
  void versionFileAndNotes() {
    QFETCH(QByteArray, version);
    QFETCH(int, notesStatus);
    QFETCH(int, newest);
    LocalWebServer site;
    if (!version.isEmpty()) site.Routes[kVersionPath] = LocalWebServer::Answer::Body200(version);
    if (notesStatus == 200) site.Routes[kNotesPath] = LocalWebServer::Answer::Body200(kNotes);
    Copy c;
    c.config.Website = site.Base();
    c.Start();
    RunCheck(c);
    // Only a usable version file leads to the notes.
    QCOMPARE(site.Requests.size(), version.isEmpty() ? 1 : 2);
    QCOMPARE(site.UserAgents.value(0), QStringLiteral("Mozilla/4.0 (compatible; MyApp)"));
    const QStringList expected =
        newest == 0
            ? QStringList()
            : QStringList{NewVersionText(newest, site.Base() + QStringLiteral("/downloads/#tab_linux"))};
    QCOMPARE(c.boxes.NonBlocking, expected);
    QVERIFY(c.boxes.Blocking.isEmpty());
    QVERIFY(c.pf.Urls->Opened.isEmpty());
    QVERIFY(!c.state.IsStopping);
  }

  // A version no longer allowed: the box, then the download page, then the
  // copy stops and its window closes.
  void outOfDateOpensTheDownloadPageAndQuits() {
    LocalWebServer site;
    site.Routes[kVersionPath] = LocalWebServer::Answer::Body200(VersionFile(2, 1));
    site.Routes[kNotesPath] = LocalWebServer::Answer::Body200(kNotes);
    Copy c;
    c.config.Website = site.Base();
    c.Start().show();
    RunCheck(c);
    QCOMPARE(site.Requests.size(), 2);
    QCOMPARE(c.boxes.Blocking.last(),  // after the first run's welcome
             QStringLiteral(
                 "This version of the software is out of date. You must download the current version ") +
                 update::DisplayVersion(build::BuildVersionNumber + 2) +
                 QStringLiteral(" to continue using the software.\r\n\r\nWhat's new:\r\n") + kShownNotes);
    QCOMPARE(c.pf.Urls->Opened, QStringList{site.Base() + QStringLiteral("/downloads/#tab_linux")});
    QVERIFY(c.state.IsStopping);
    QTRY_VERIFY(!c.form->isVisible());
  }

  // Redirects are followed (up to ten), a loop is not, and the language of
  // the notes cannot step out of their folder.
  void redirects() {
    LocalWebServer site;
    site.Routes[kVersionPath] = LocalWebServer::Answer::Redirect(301, "/moved/version.html");
    site.Routes[QStringLiteral("/moved/version.html")] = LocalWebServer::Answer::Body200(VersionFile(1, 0));
    site.Routes[QStringLiteral("/download/linux/changes-..%2Fx.html")] =
        LocalWebServer::Answer::Redirect(302, "/notes.html");
    site.Routes[QStringLiteral("/notes.html")] = LocalWebServer::Answer::Body200("Notes");
    Copy c;
    c.config.Website = site.Base();
    c.Start();
    c.state.AppSettings.LanguageCode = QStringLiteral("../x");
    RunCheck(c);
    QCOMPARE(site.Requests.size(), 4);
    QCOMPARE(c.boxes.NonBlocking.size(), 1);
    QVERIFY(c.boxes.NonBlocking[0].contains(QStringLiteral("What's new:\r\nNotes\r\n")));

    LocalWebServer loop;
    loop.Routes[kVersionPath] = LocalWebServer::Answer::Redirect(302, kVersionPath.toLatin1());
    Copy looped;
    looped.config.Website = loop.Base();
    looped.Start();
    RunCheck(looped);
    QCOMPARE(loop.Requests.size(), 1 + update::TUpdateFetcher::kMaxRedirects);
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
    QVERIFY(f.FormConnections->isVisible());  // handled while the request hangs
    QCOMPARE(site.Abandoned, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!Fetcher(c)->Running(), 60000);
    QVERIFY2(clock.elapsed() >= update::TUpdateFetcher::kReadTimeoutMs - 1000, "gave up before the time-out");
    QTRY_COMPARE_WITH_TIMEOUT(site.Abandoned, 1, 30000);
    QVERIFY(c.boxes.All().isEmpty());
  }

  // An https site works; its redirect to plain http is not followed, since
  // the answer can make the copy quit.
  void httpsSite() {
    LocalWebServer::TrustDevelopmentCa();
    LocalWebServer secure(true);
    secure.Routes[kVersionPath] = LocalWebServer::Answer::Body200(VersionFile(1, 0));
    secure.Routes[kNotesPath] = LocalWebServer::Answer::Body200(kNotes);
    Copy c;
    c.config.Website = secure.Base();
    c.Start();
    RunCheck(c);
    QCOMPARE(c.boxes.NonBlocking,
             QStringList{NewVersionText(1, secure.Base() + QStringLiteral("/downloads/#tab_linux"))});

    LocalWebServer plain;
    plain.Routes[kVersionPath] = LocalWebServer::Answer::Body200(VersionFile(2, 1));
    plain.Routes[kNotesPath] = LocalWebServer::Answer::Body200(kNotes);
    LocalWebServer downgrading(true);
    downgrading.Routes[kVersionPath] =
        LocalWebServer::Answer::Redirect(302, (plain.Base() + kVersionPath).toLatin1());
    Copy d;
    d.config.Website = downgrading.Base();
    d.Start();
    RunCheck(d);
    QCOMPARE(downgrading.Requests.size(), 1);
    QVERIFY(plain.Requests.isEmpty());
    QVERIFY(d.boxes.All().isEmpty());
    QVERIFY(!d.state.IsStopping);
  }
};

QTEST_MAIN(UpdateCheckTest)
#include "update_check_test.moc"
