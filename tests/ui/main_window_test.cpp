// The main window as a controller: start-up, first run, caption, close flow,
// language menu and branding, with a fake platform and scripted boxes.

#include <QAction>
#include <QComboBox>
#include <QTreeWidget>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "FakeMessageBoxes.h"
#include "LocalWebServer.h"
#include "MainWindowCopy.h"
#include "WhenShown.h"
#include "app/FormMainCV.h"
#include "app/MainLogic.h"
#include "corvane/BuildConfig.h"
#include "persistence/AddressBook.h"
#include "persistence/ScrambledFile.h"
#include "persistence/SettingsFile.h"
#include "platform/fake/FakePlatform.h"
#include "remote/InputInjector.h"
#include "ui/connect/TFormAddConnection.h"
#include "ui/contacts/PasswordDialogs.h"
#include "ui/contacts/TFormAddressBook.h"
#include "ui/dialogs/FormDisplayName.h"
#include "ui/dialogs/FormPassword.h"
#include "ui/dialogs/FormPermissions.h"
#include "ui/dialogs/FormWhiteList.h"
#include "webrtc/WebrtcClient.h"
#include "webrtc/WebrtcView.h"

using namespace corvane;
using corvane::testing::Copy;
using corvane::testing::WhenShown;

namespace {

QString Caption(bool viewOnly, int sessions) {
  return app::ComputeWindowCaption(QStringLiteral("Corvane"), QStringLiteral("2.0"), viewOnly, sessions,
                                   [](const QString& s) { return s; })
      .Caption;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void firstStartMakesAnIdAndWelcomes() {
    Copy c;
    auto& f = c.Start();
    QVERIFY(c.state.FirstRun);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{9}$")).match(f.lblID->text()).hasMatch());
    QVERIFY(QDir(c.state.DataFolder).exists());
    // Written at once, so that corvane-settings finds this copy's ID while
    // it runs for the first time.
    TAppSettings stored;
    QVERIFY(persistence::LoadSettings(c.state.DataFolder, c.pf.System->Serial, stored));
    QCOMPARE(stored.MyID, f.lblID->text());
    QCOMPARE(f.lblPassword->text().size(), 6);
    QVERIFY(c.pf.Activity->Reasons.contains(QStringLiteral("Maintain server active")));
    f.show();
    QVERIFY(f.TimerShowAttention->isActive());
    QVERIFY(!f.TimerUpdateChecker->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!c.boxes.Blocking.isEmpty(), 3000);
    QVERIFY(c.boxes.Blocking.first().startsWith(
        QStringLiteral("Welcome to Corvane!\r\n\r\nAttention! By providing")));
    QVERIFY(f.btnConnect->hasFocus() || QApplication::focusWidget() == f.btnConnect);
  }

  // The second start asks the website, a second after the window shows,
  // and tells of the newer version it names.
  void secondStartKeepsTheIdAndChecksForUpdates() {
    testing::LocalWebServer site;
    site.Routes[QStringLiteral("/download/linux/version.html")] = testing::LocalWebServer::Answer::Body200("21/20");
    site.Routes[QStringLiteral("/download/linux/changes-en.html")] = testing::LocalWebServer::Answer::Body200("Faster screens\n");
    Copy c;
    c.config.Website = site.Base();
    const QString id = c.Start().lblID->text();
    c.form->StopAndFreeEverything();  // saves, as at exit
    c.Restart();
    auto& f = c.Start();
    QCOMPARE(f.lblID->text(), id);
    QVERIFY(!c.state.FirstRun);
    f.show();
    QVERIFY(!f.TimerShowAttention->isActive());
    QVERIFY(f.TimerUpdateChecker->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(c.boxes.NonBlocking.size(), 1, 30000);
    QVERIFY(c.boxes.NonBlocking[0].startsWith(QStringLiteral("The new version 2.1 is available")));
    QVERIFY(!f.TimerUpdateChecker->isActive());
  }

  void secondStartShowsANewRandomPassword() {
    Copy c;
    const QString first = c.Start().lblPassword->text();
    c.form->StopAndFreeEverything();
    c.Restart();
    const QString second = c.Start().lblPassword->text();
    QCOMPARE(second.size(), 6);
    QVERIFY2(second != first, qPrintable(first));
    QCOMPARE(second, c.state.AppSettings.MyPassword);
  }

  void settingsFromAnotherMachineGiveANewId() {
    Copy c;
    const QString id = c.Start().lblID->text();
    c.form->StopAndFreeEverything();
    c.Restart();
    c.pf.System->Serial = QStringLiteral("ANOTHER-MACHINE");
    QVERIFY(c.Start().lblID->text() != id);
    QVERIFY(c.state.FirstRun);
  }

  void staticPasswordIsMasked() {
    Copy c;
    c.state.AppSettings.HardwareSerial = c.pf.System->Serial;
    c.state.AppSettings.MyID = QStringLiteral("012345678");
    c.state.AppSettings.UseRandomPassword = false;
    c.state.AppSettings.MyPassword = QStringLiteral("abcdefgh");
    QDir().mkpath(c.state.DataFolder);
    QVERIFY(persistence::SaveSettings(c.state.DataFolder, c.state.AppSettings));
    c.state.AppSettings = {};
    auto& f = c.Start();
    QCOMPARE(f.lblID->text(), QStringLiteral("012345678"));
    QCOMPARE(f.lblPassword->text(), QString(8, QChar(0x25CF)));
  }

  void alteredRootCertificateDisablesTheCopy() {
    Copy c;
    QFile cert(c.state.AppFolder + QStringLiteral("/cv2.dt"));
    QVERIFY(cert.open(QIODevice::Append));
    cert.write("\n");
    cert.close();
    auto& f = c.Start();
    QCOMPARE(c.boxes.Blocking.size(), 1);
    QCOMPARE(c.boxes.Blocking.first(), QStringLiteral("Error 286.Please contact developers (%1).")
                                           .arg(QString::fromUtf8(build::SupportAddress)));
    QVERIFY(c.state.IsStopping);
    QCOMPARE(f.lblID->text(), QStringLiteral("-"));
    QVERIFY(!f.ServerConnectionChecker->isActive());
    // Closing a disabled copy asks nothing.
    QVERIFY(f.close());
    QVERIFY(c.boxes.Questions.isEmpty());
  }

  // Missing GStreamer plugins are named by the packages that ship them; the
  // copy still comes up. Asked once; nothing is said when none is missing.
  void missingMediaPluginsNameTheirPackages() {
    int asked = 0;
    Copy c;
    c.missingMediaElements = [&asked] {
      ++asked;
      return std::vector<std::string>{"nicesrc", "vp8dec", "nicesink"};
    };
    auto& f = c.Start();
    QCOMPARE(asked, 1);
    QCOMPARE(c.boxes.NonBlocking,
             QStringList{QStringLiteral("Some GStreamer plugins that Corvane needs for screens and sound are "
                                        "missing. Install these packages, then start Corvane again:\r\n\r\n"
                                        "gstreamer1.0-nice\r\ngstreamer1.0-plugins-good")});
    QVERIFY(c.boxes.Blocking.isEmpty());
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{9}$")).match(f.lblID->text()).hasMatch());
    QVERIFY(!c.state.IsStopping);

    Copy complete;
    complete.missingMediaElements = [] { return std::vector<std::string>{}; };
    complete.Start();
    QVERIFY(complete.boxes.All().isEmpty());
  }

  void missingTranslationFileIsReportedAndEnglishStays() {
    Copy c;
    QFile::remove(c.state.AppFolder + QStringLiteral("/transl.dt"));
    auto& f = c.Start();
    QVERIFY(c.boxes.NonBlocking.contains(QStringLiteral("Error. Unable to load translation file.")));
    QCOMPARE(f.btnConnect->text(), QStringLiteral("Connect..."));
    QVERIFY(f.Language1->actions().isEmpty());
  }

  void captionRules() {
    QCOMPARE(Caption(false, 0), QStringLiteral("Corvane 2.0"));
    QCOMPARE(Caption(true, 0), QStringLiteral("DEMONSTRATION - Corvane "));
    QCOMPARE(Caption(true, 3), QStringLiteral("DEMONSTRATION - Connections: 3"));
    QCOMPARE(Caption(false, 1), QStringLiteral("Connections: 1"));

    Copy c;
    auto& f = c.Start();
    f.rtcClient->AddPeer("111111111", f.rtcClient->FindEndPoint());
    f.UpdateWindowCaption();
    QCOMPARE(f.windowTitle(), QStringLiteral("Connections: 1"));
    QVERIFY(!f.btnConnectionsInfo->isHidden());
    QVERIFY(f.lblOrClickTheFollowingButton->isHidden());
  }

  // "Connect..." cancelled on a host that serves a partner changes nothing:
  // the window keeps its credentials and size, and the partner's input
  // still reaches this computer.
  void aCancelledConnectLeavesTheHostServing() {
    Copy c;
    auto& f = c.Start();
    f.FConnectedToSignalServer = true;
    const QString id = f.lblID->text(), password = f.lblPassword->text();
    const QSize size = f.size();
    f.rtcClient->SetActive(true);
    const webrtc::PeerPtr viewer = f.rtcClient->AddPeer("111111111", f.rtcClient->FindEndPoint());
    QVERIFY(viewer->ServesAsHost);
    f.Injector->PrepareForPartner(false, 800, 600);

    bool shown = false;
    WhenShown(f.FormAddConnection, [&] {
      shown = true;
      QTest::keyClick(f.FormAddConnection, Qt::Key_Escape);
    });
    f.btnConnect->click();
    QVERIFY(shown);
    QVERIFY(!c.state.IsViewerRole);
    QVERIFY(!f.pnlAuthorizationInfo->isHidden());
    QCOMPARE(f.lblID->text(), id);
    QCOMPARE(f.lblPassword->text(), password);
    QCOMPARE(f.size(), size);
    QVERIFY(f.viewRemote->lblLostConnectionInfo->isHidden());

    f.rtcClient->OnReceiveData(viewer, QByteArrayLiteral("x100y200"), false);
    QTRY_VERIFY(!c.pf.Input->Calls.isEmpty());
    QVERIFY2(c.pf.Input->Calls.first().startsWith(QStringLiteral("move ")), qPrintable(c.pf.Input->Calls.join(u',')));
  }

  // The desktop refuses the screen that sessions were promised (its user
  // cancelled the dialog): the partners this copy hosts are let go, as when
  // the host ends their sessions, and the status line says why.
  void aRefusedScreenEndsTheHostedSessions() {
    Copy c;
    auto& f = c.Start();
    f.rtcClient->SetActive(true);
    for (const char* id : {"111111111", "222222222"}) f.rtcClient->AddPeer(id, f.rtcClient->FindEndPoint());
    QVERIFY(c.pf.Capture->OnUnavailable);
    c.pf.Capture->OnUnavailable(QStringLiteral("The screen is not shared: the desktop's dialog was cancelled."));
    QVERIFY2(f.lblServerStatus->text().endsWith(
                 QStringLiteral(" \u00b7 The screen is not shared: the desktop's dialog was cancelled.")),
             qPrintable(f.lblServerStatus->text()));
    QTRY_VERIFY(!f.rtcClient->HasPeer("111111111") && !f.rtcClient->HasPeer("222222222"));
    QVERIFY(!c.state.IsStopping);
  }

  // A viewer whose session goes before its frame watchdog fires is not left
  // on a live-looking view: the overlay comes back. A partner that never
  // showed its picture is not offered "Reconnect" (only "Connect...", for
  // any ID); the retry of one that did is the end-to-end session test's.
  void aViewerWhoseSessionGoesGetsTheOverlay() {
    Copy c;
    auto& f = c.Start();
    c.state.IsViewerRole = true;
    f.rtcClient->SetActive(true);
    f.rtcClient->AddPeer("111111111", 0)->ServesAsHost = false;
    f.rtcClient->CurrentViewingPeerID = QStringLiteral("111111111");
    f.UpdateReconnectButton();
    QVERIFY(f.viewRemote->btReconnect->isHidden());

    f.rtcClient->RemovePeer("111111111");
    QTRY_VERIFY(!f.viewRemote->btReconnect->isHidden());
    QCOMPARE(f.viewRemote->btReconnect->text(), QStringLiteral("Connect..."));
    QVERIFY(f.viewRemote->btConnectOther->isHidden());
    QVERIFY(!f.viewRemote->lblLostConnectionInfo->isHidden());
    QVERIFY(!f.rtcClient->Active());
  }

  void closeAsksAndWaitsAShortMomentWithoutSessions() {
    Copy c;
    auto& f = c.Start();
    f.show();
    c.boxes.Answers = {false};
    QVERIFY(!f.close());
    QCOMPARE(
        c.boxes.Questions,
        QStringList{QStringLiteral("All active connections will be closed. Do you really want to exit?")});
    QVERIFY(!f.TimerClose->isActive());
    c.boxes.Answers = {true};
    QVERIFY(!f.close());
    QVERIFY(f.TimerClose->isActive());
    QCOMPARE(f.TimerClose->interval(), 100);
    QTRY_VERIFY_WITH_TIMEOUT(!f.isVisible(), 3000);
    QVERIFY(c.state.IsStopping);
    QVERIFY(QFile::exists(c.state.DataFolder + QStringLiteral("/set.dt")));
  }

  void stopNowDismissesBoxesAndSaves() {
    Copy c;
    auto& f = c.Start();
    f.show();
    f.StopNow();
    QCOMPARE(c.boxes.CloseAllCalls, 1);
    QVERIFY(c.boxes.Questions.isEmpty());  // no question
    // The same path as a confirmed exit: nobody to tell, so 100 ms later.
    QVERIFY(f.TimerClose->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!f.isVisible(), 3000);
    QVERIFY(c.state.IsStopping);
    QVERIFY(QFile::exists(c.state.DataFolder + QStringLiteral("/set.dt")));
  }

  void languageMenuTranslatesAndStoresTheCode() {
    Copy c;
    auto& f = c.Start();
    QAction* german = nullptr;
    for (QAction* a : f.Language1->actions())
      if (a->text() == QStringLiteral("Deutsch")) german = a;
    QVERIFY(german != nullptr);
    german->trigger();
    QCOMPARE(c.state.AppSettings.LanguageCode, QStringLiteral("de"));
    QVERIFY(german->isChecked());
    QVERIFY(f.btnConnect->text() != QStringLiteral("Connect..."));
    int checked = 0;
    for (QAction* a : f.Language1->actions()) checked += a->isChecked() ? 1 : 0;
    QCOMPARE(checked, 1);
  }

  // The customization file beside the real program brands the copy, even
  // when it is started through a link from another folder; one in the
  // current folder does not.
  void brandingFileBesideTheProgram() {
    Copy c;
    const QString root = c.dir.path();
    for (const char* d : {"/opt/corvane", "/bin", "/elsewhere"}) QVERIFY(QDir().mkpath(root + d));
    auto write = [](const QString& path, const QByteArray& bytes) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    };
    write(root + "/opt/corvane/corvane", "");
    write(root + "/opt/corvane/cvcustom.txt", "Call ACME: 555 0100\nmissing-logo.png\n");
    write(root + "/elsewhere/cvcustom.txt", "Not this one\n");
    QVERIFY(QFile::link(root + "/opt/corvane/corvane", root + "/bin/corvane"));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root + "/elsewhere"));
    auto& f = c.Start(root + "/bin/corvane");
    QDir::setCurrent(previous);
    QVERIFY(c.state.IsBranded);
    QVERIFY(f.btnConnect->isHidden());
    QVERIFY(f.Label1->isHidden() && f.Image2->isHidden() && f.Image3->isHidden());
    QVERIFY(f.lblOrClickTheFollowingButton->text().endsWith(QStringLiteral("\r\nCall ACME: 555 0100")));
    QVERIFY(!f.ActionSetPassword->isVisible() && !f.ActionHelp->isVisible());
    QVERIFY(f.ActionSetWhitelist->isVisible());
    f.show();
    QVERIFY(!f.TimerUpdateChecker->isActive());

    // The same program without a file beside it: the current folder's is ignored.
    Copy plain;
    QVERIFY(QDir().mkpath(plain.dir.path() + "/opt"));
    write(plain.dir.path() + "/opt/corvane", "");
    QVERIFY(QDir::setCurrent(root + "/elsewhere"));
    plain.Start(plain.dir.path() + "/opt/corvane");
    QDir::setCurrent(previous);
    QVERIFY(!plain.state.IsBranded);
  }

  void permissionsPanelStaysAwayWhenEverythingWorks() {
    Copy c;
    auto& f = c.Start();
    QVERIFY(!f.Panel2->isVisibleTo(f.pnlAuthorizationInfo));
    QCOMPARE(f.lblUseTheFollowing->text(),
             QStringLiteral("Use the following credentials to allow remote access to this device:"));
  }

  // "Automatic start": switching on asks first, and a failure says Error.
  void automaticStart() {
    Copy c;
    auto& f = c.Start();
    f.ActionAutostart->trigger();  // the scripted answer is No
    QVERIFY(c.pf.LoginItem->Calls.isEmpty());
    QCOMPARE(c.boxes.Questions, QStringList{QStringLiteral("Do you want to start Corvane when you log in?")});
    c.boxes.Answers = {true};
    f.ActionAutostart->trigger();
    QCOMPARE(c.pf.LoginItem->Calls, QStringList{QStringLiteral("create ") + c.state.AppFolder + "/corvane"});
    QVERIFY(f.ActionAutostart->isChecked() && c.state.AppSettings.AutostartEnabled);
    c.pf.LoginItem->Succeed = false;
    f.ActionAutostart->trigger();  // off: no question
    QCOMPARE(c.boxes.Questions.size(), 2);
    QCOMPARE(c.boxes.Blocking.last(), QStringLiteral("Error"));
    QVERIFY(f.ActionAutostart->isChecked() && c.state.AppSettings.AutostartEnabled);
  }

  // The settings dialogs change the record and the file only when confirmed.
  void settingsDialogsApplyAndSave() {
    Copy c;
    auto& f = c.Start();
    auto reload = [&c] {
      TAppSettings s;
      if (!persistence::LoadSettings(c.state.DataFolder, c.pf.System->Serial, s)) qFatal("set.dt unreadable");
      return s;
    };

    WhenShown(f.FormPassword, [&f] {
      f.FormPassword->CheckBox1->setChecked(false);
      f.FormPassword->edtPsw->setText(QStringLiteral("  secret99 "));
      f.FormPassword->edtConfirm->setText(QStringLiteral("secret99"));
      f.FormPassword->btnOK->click();
    });
    f.ActionSetPassword->trigger();
    QCOMPARE(c.state.AppSettings.MyPassword, QStringLiteral("secret99"));
    QCOMPARE(f.lblPassword->text(), QString(8, QChar(0x25CF)));
    QVERIFY(!reload().UseRandomPassword);

    // Back to random: a new six-character password at once.
    WhenShown(f.FormPassword, [&f] {
      f.FormPassword->CheckBox1->setChecked(true);
      f.FormPassword->btnOK->click();
    });
    f.ActionSetPassword->trigger();
    QVERIFY(c.state.AppSettings.UseRandomPassword);
    QCOMPARE(f.lblPassword->text().size(), 6);
    QCOMPARE(f.lblPassword->text(), c.state.AppSettings.MyPassword);

    WhenShown(f.FormDisplayName, [&f] {
      f.FormDisplayName->Edit1->setText(QStringLiteral("   "));
      f.FormDisplayName->Button1->click();
    });
    f.ActionSetDisplayName->trigger();
    QCOMPARE(c.state.AppSettings.DisplayName, QStringLiteral("testhost"));
    WhenShown(f.FormDisplayName, [&f] {
      f.FormDisplayName->Edit1->setText(QStringLiteral(" Reception desk "));
      f.FormDisplayName->Button1->click();
    });
    f.ActionSetDisplayName->trigger();
    QCOMPARE(reload().DisplayName, QStringLiteral("Reception desk"));

    WhenShown(f.FormWhiteList, [&f] {
      f.FormWhiteList->CheckBox1->setChecked(true);
      f.FormWhiteList->Memo1->setPlainText(QStringLiteral("111111111\n222222222"));
      f.FormWhiteList->btnOK->click();
    });
    f.ActionSetWhitelist->trigger();
    const TAppSettings stored = reload();
    QVERIFY(stored.WhitelistEnabled);
    QCOMPARE(stored.Whitelist, (QStringList{QStringLiteral("111111111"), QStringLiteral("222222222")}));

    // Cancel changes nothing.
    WhenShown(f.FormWhiteList, [&f] {
      f.FormWhiteList->CheckBox1->setChecked(false);
      f.FormWhiteList->Button1->click();
    });
    f.ActionSetWhitelist->trigger();
    QVERIFY(c.state.AppSettings.WhitelistEnabled);
  }

  // A contact chosen in the contacts book reaches the connect dialog: from
  // "Contacts List..." as "name (ID)", from the dialog's own contacts icon
  // as "name(ID)", with the stored password either way.
  void contactsBookHandsAContactToTheConnectDialog() {
    Copy c;
    auto& f = c.Start();
    persistence::TAddressBook book;
    book.Password = QStringLiteral("bookpass");
    book.Groups = {{persistence::NewRecord(QStringLiteral("Friends")),
                    {QStringLiteral("^1Anna^2123456789^3partner-pw^4^5^6^7^8")}}};
    QVERIFY(persistence::WriteScrambledFile(c.state.DataFolder, QStringLiteral("adbook.dt"),
                                            persistence::SerializeAddressBook(book)));
    f.FConnectedToSignalServer = true;  // "Connect..." opens the dialog only when joined

    const auto chooseAnna = [&f] {
      WhenShown(f.frmPasswordInput, [&f] {
        f.frmPasswordInput->Edit1->setText(QStringLiteral("bookpass"));
        f.frmPasswordInput->btnOK->click();
      });
      WhenShown(f.FormAddressBook, [&f] {
        f.FormAddressBook->TreeView1->setCurrentItem(f.FormAddressBook->TreeView1->topLevelItem(0)->child(0));
        f.FormAddressBook->Button4->click();
      });
    };
    QStringList seen;
    chooseAnna();
    WhenShown(f.FormAddConnection, [&] {
      seen << f.FormAddConnection->cmbRemoteID->currentText() << f.FormAddConnection->edtRemotePassword->text();
      f.FormAddConnection->edtRemotePassword->clear();
      chooseAnna();
      f.FormAddConnection->Button2->click();
      seen << f.FormAddConnection->cmbRemoteID->currentText() << f.FormAddConnection->edtRemotePassword->text();
      f.FormAddConnection->Button1->click();
    });
    f.ActionContactsList->trigger();
    QCOMPARE(seen, (QStringList{QStringLiteral("Anna (123456789)"), QStringLiteral("partner-pw"),
                                QStringLiteral("Anna(123456789)"), QStringLiteral("partner-pw")}));
    // Cancelled: the window stays what it was.
    QVERIFY(!c.state.IsViewerRole);
    QVERIFY(!f.pnlAuthorizationInfo->isHidden());
    QVERIFY(c.boxes.Blocking.isEmpty());
  }

  // A partner's power command reaches the machine only through its timer,
  // and a failure is reported; either way this copy is stopping from then on.
  void powerCommandsRunFromTheirTimer() {
    Copy c;
    auto& f = c.Start();
    f.TimerControlCommand->Tag = 7;  // not a power command
    f.TimerControlCommand->start();
    QTRY_VERIFY_WITH_TIMEOUT(!f.TimerControlCommand->isActive(), 2000);
    QVERIFY(c.pf.Power->Calls.isEmpty());
    QVERIFY(!c.state.IsStopping);

    c.pf.Power->Succeed = false;
    f.TimerControlCommand->Tag = 6;
    f.TimerControlCommand->start();
    QTRY_COMPARE_WITH_TIMEOUT(c.pf.Power->Calls, QStringList{QStringLiteral("poweroff")}, 2000);
    QVERIFY(c.state.IsStopping);
    QCOMPARE(c.boxes.Blocking, QStringList{QStringLiteral("Error: shutdown command.")});
    QCOMPARE(f.TimerControlCommand->Tag, 0);
  }

  // The Help items open the Linux pages; where no browser starts, the
  // address is shown so that it can be copied.
  void helpActionsOpenTheWebsiteOrShowTheAddress() {
    Copy c;
    c.config.Website = QStringLiteral("https://example.invalid");
    auto& f = c.Start();
    f.ActionHelp->trigger();
    f.ActionBrandingAndCustomization->trigger();
    f.ActionWebsite->trigger();
    QCOMPARE(c.pf.Urls->Opened, (QStringList{QStringLiteral("https://example.invalid/manual/linux/"),
                                             QStringLiteral("https://example.invalid/manual/linux/customization.htm"),
                                             QStringLiteral("https://example.invalid")}));
    QVERIFY(c.boxes.All().isEmpty());
    c.pf.Urls->Succeed = false;
    f.ActionHelp->trigger();
    QCOMPARE(c.boxes.Blocking, QStringList{QStringLiteral("No web browser could be started. Open this address:\r\n"
                                                          "https://example.invalid/manual/linux/")});
  }

  // A build whose website is its loopback default serves no manual: Help
  // opens the installed user guide, when there is one.
  void manualAddress() {
    const QString guide = QStringLiteral("/usr/share/doc/corvane/user-guide.html");
    const struct {
      const char* website;
      bool installed;
      const char* opened;
    } cases[] = {
        {"https://127.0.0.1:8443", true, "file:///usr/share/doc/corvane/user-guide.html"},
        {"https://localhost", true, "file:///usr/share/doc/corvane/user-guide.html"},
        {"https://[::1]:8443", true, "file:///usr/share/doc/corvane/user-guide.html"},
        {"https://127.0.0.1:8443", false, "https://127.0.0.1:8443/manual/linux/"},
        {"https://corvane.example", true, "https://corvane.example/manual/linux/"},
        {"https://127.0.0.1.example", true, "https://127.0.0.1.example/manual/linux/"},
    };
    for (const auto& t : cases)
      QCOMPARE(app::ManualAddress(QString::fromLatin1(t.website), guide, t.installed), QString::fromLatin1(t.opened));
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
