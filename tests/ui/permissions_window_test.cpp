// The permissions window as a person at a Linux host meets it: the rows
// (display, input through XTEST, microphone) in every language, the
// microphone as a note, and "Check again" saying what it found.

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "FakeMessageBoxes.h"
#include "MainWindowCopy.h"
#include "app/FormMainCV.h"
#include "persistence/SettingsFile.h"
#include "platform/fake/FakePlatform.h"
#include "ui/dialogs/FormPermissions.h"

using namespace corvane;
using corvane::testing::Copy;

class PermissionsWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // A missing facility a host needs (input through XTEST) brings up the
  // permissions panel. The window's rows are the display, input and the
  // microphone in Linux words, in every language; the microphone is a note;
  // "Check again" takes the common steps, looks again and says what it found.
  void permissionsWindowRows() {
    Copy c;
    const QString noXTest = QStringLiteral(
        "The X server has no XTEST extension, so partners cannot control this computer. Start the X server "
        "with XTEST enabled.");
    c.pf.Permissions->Results[platform::Permission::Accessibility] = {false, noXTest};
    c.pf.Permissions->Results[platform::Permission::Microphone] = {
        false, QStringLiteral("No audio source is reachable. Install and start PipeWire (pipewire-pulse) or "
                              "PulseAudio, and the GStreamer PulseAudio plugin (gstreamer1.0-pulseaudio).")};
    auto& f = c.Start();
    QVERIFY(f.Panel2->isVisibleTo(f.pnlAuthorizationInfo));
    QCOMPARE(f.lblUseTheFollowing->text(), QStringLiteral("Corvane requires permissions to host connections"));
    f.show();
    f.btnSetPermissions->click();
    TFormPermissions* w = f.FormPermissions;
    QVERIFY(w->isVisible() && !w->isModal());
    QCOMPARE(w->windowTitle(), QStringLiteral("Configure permissions"));
    QCOMPARE(w->lblTitle3->text(), QStringLiteral("Display"));
    QCOMPARE(w->lblTitle1->text(), QStringLiteral("Mouse and keyboard (XTEST)"));
    QCOMPARE(w->lblTitle2->text(), QStringLiteral("Microphone (optional)"));
    QVERIFY(w->lblTitle3->y() < w->lblTitle1->y() && w->lblTitle1->y() < w->lblTitle2->y());
    QCOMPARE(w->lblCheck3->text(), QStringLiteral("\u2714 Available"));
    QCOMPARE(w->lblCheck1->text(), QStringLiteral("\u2716 ") + noXTest);
    // A missing microphone is a note, in the window's own colour.
    QVERIFY(w->lblCheck2->text().startsWith(QStringLiteral("\u2139 Not available: No audio source is reachable.")));
    QCOMPARE(w->lblCheck2->palette().color(QPalette::WindowText), w->palette().color(QPalette::WindowText));
    QCOMPARE(w->width(), 456);
    QVERIFY(w->height() >= 276);
    // Every text has its own room: the window grows rather than letting
    // wrapped lines run into the next.
    auto apart = [w](QWidget* upper, QWidget* lower) {
      return upper->geometry().bottom() < lower->geometry().top() && lower->geometry().bottom() < w->height();
    };
    QTRY_VERIFY(apart(w->lblIntro, w->lblTitle3) && apart(w->lblText2, w->lblCheck2));
    QVERIFY(apart(w->lblText3, w->lblCheck3) && apart(w->lblCheck3, w->lblTitle1));
    QVERIFY(apart(w->lblText1, w->lblCheck1) && apart(w->lblCheck1, w->lblTitle2));
    QVERIFY(apart(w->lblTitle2, w->lblText2) && apart(w->lblText2, w->lblCheck2));
    QVERIFY(!c.state.AppSettings.PermissionsRequested);

    // Every language: each text of the rows is translated, and none speaks
    // of the other system's permissions.
    const QList<QWidget*> texts{w->lblIntro, w->lblTitle1, w->lblText1, w->lblTitle2, w->lblText2,
                                w->lblTitle3, w->lblText3, w->Button1};
    auto shown = [&] {
      QStringList out;
      for (QWidget* t : texts)
        out << (qobject_cast<QLabel*>(t) ? qobject_cast<QLabel*>(t)->text() : qobject_cast<QPushButton*>(t)->text());
      return out;
    };
    const QStringList english = shown();
    const QList<QAction*> languages = f.Language1->actions();
    QCOMPARE(languages.size(), 4);
    for (QAction* language : languages) {
      language->trigger();
      w->hide();
      w->show();
      const QStringList now = shown();
      for (int i = 0; i < now.size(); ++i) {
        for (const char* macWord : {"Accessibility", "Screen Recording", "Audio Recording", "Request access"})
          QVERIFY2(!now[i].contains(QLatin1String(macWord)), qPrintable(now[i]));
        QVERIFY2(!now[i].contains(QStringLiteral("%s")), qPrintable(now[i]));
        if (language != languages.front())
          QVERIFY2(now[i] != english[i], qPrintable(language->text() + QStringLiteral(": ") + now[i]));
      }
      QVERIFY(w->Button2->text() == w->Button1->text() && w->Button3->text() == w->Button1->text());
    }
    languages.front()->trigger();
    w->hide();
    w->show();

    // The user enables XTEST and checks again: the row and the line below
    // say so, with the time.
    c.pf.Permissions->Results.erase(platform::Permission::Accessibility);
    w->Button1->click();
    QCOMPARE(w->lblCheck1->text(), QStringLiteral("\u2714 Available"));
    QVERIFY(w->lblLastCheck->text().startsWith(QStringLiteral("Checked again at ")));
    QVERIFY(w->lblLastCheck->text().endsWith(QStringLiteral(": Mouse and keyboard (XTEST) is available.")));
    QVERIFY(!f.Panel2->isVisibleTo(f.pnlAuthorizationInfo));
    QCOMPARE(f.lblUseTheFollowing->text(),
             QStringLiteral("Use the following credentials to allow remote access to this device:"));
    TAppSettings stored;
    QVERIFY(persistence::LoadSettings(c.state.DataFolder, c.pf.System->Serial, stored));
    QVERIFY(stored.PermissionsRequested);
    // Nothing changed for the microphone: the button still answers.
    w->Button2->click();
    QVERIFY(w->lblLastCheck->text().endsWith(QStringLiteral(": Microphone (optional) is still not available.")));

    // Closing while the window shows asks nothing.
    f.close();
    QVERIFY(c.boxes.Questions.isEmpty());
    QVERIFY(c.state.IsStopping);
  }

  // On a Wayland desktop the rows speak of the desktop, and the screen's
  // button asks the desktop through its own dialog: the button waits for
  // the answer, and the row and the line below say what came of it. A
  // desktop that cannot remember the permission says so in the row and on
  // the status line.
  void waylandScreenIsRequestedFromTheDesktop() {
    Copy c;
    platform::fake::FakePermissions& perms = *c.pf.Permissions;
    perms.Kind = platform::PermissionDesktop::Wayland;
    perms.Requestable = {platform::Permission::ScreenRecording};
    perms.AsksEverySession = true;
    const QString asks = QStringLiteral(
        "This desktop cannot remember the permission: it asks at every session, so someone must be at this "
        "computer to allow it.");
    perms.Notes[platform::Permission::ScreenRecording] = asks;
    auto& f = c.Start();
    QVERIFY(f.lblServerStatus->text().endsWith(QStringLiteral(" \u00b7 The desktop asks before every session.")));
    f.show();
    f.ActionSetPermissions->trigger();
    TFormPermissions* w = f.FormPermissions;
    QCOMPARE(w->lblTitle3->text(), QStringLiteral("Screen"));
    QCOMPARE(w->lblTitle1->text(), QStringLiteral("Mouse and keyboard"));
    for (QLabel* l : {w->lblText1, w->lblText3}) {
      QVERIFY2(l->text().contains(QStringLiteral("Wayland desktop")), qPrintable(l->text()));
      QVERIFY2(!l->text().contains(QStringLiteral("X ")), qPrintable(l->text()));
    }
    QCOMPARE(w->Button3->text(), QStringLiteral("Request access"));
    QCOMPARE(w->Button1->text(), QStringLiteral("Check again"));
    QCOMPARE(w->Button2->text(), QStringLiteral("Check again"));
    QCOMPARE(w->lblCheck3->text(), QStringLiteral("\u2714 Available\n") + asks);

    // Every language has these texts.
    const QList<QWidget*> texts{w->lblTitle1, w->lblText1, w->lblTitle3, w->lblText3, w->lblCheck3, w->Button3};
    auto shown = [&] {
      QStringList out;
      for (QWidget* t : texts)
        out << (qobject_cast<QLabel*>(t) ? qobject_cast<QLabel*>(t)->text() : qobject_cast<QPushButton*>(t)->text());
      return out;
    };
    const QStringList english = shown();
    const QList<QAction*> languages = f.Language1->actions();
    for (QAction* language : languages.mid(1)) {
      language->trigger();
      w->hide();
      w->show();
      const QStringList now = shown();
      for (int i = 0; i < now.size(); ++i)
        QVERIFY2(now[i] != english[i] && !now[i].contains(QStringLiteral("%s")),
                 qPrintable(language->text() + QStringLiteral(": ") + now[i]));
      QVERIFY2(!f.lblServerStatus->text().endsWith(QStringLiteral("The desktop asks before every session.")),
               qPrintable(f.lblServerStatus->text()));
    }
    languages.front()->trigger();
    w->hide();
    w->show();

    // The person at the desktop cancels its dialog.
    w->Button3->click();
    QCOMPARE(perms.Pending.size(), size_t(1));
    QVERIFY(perms.Pending.front().first == platform::Permission::ScreenRecording);
    QVERIFY(!w->Button3->isEnabled());
    QVERIFY2(w->lblLastCheck->text().endsWith(QStringLiteral(": waiting for the desktop to allow Screen.")),
             qPrintable(w->lblLastCheck->text()));
    QVERIFY(c.state.AppSettings.PermissionsRequested);
    auto answer = [&](const platform::PermissionCheck& result) {
      auto done = std::move(perms.Pending.front().second);
      perms.Pending.clear();
      done(result);
    };
    answer({false, QStringLiteral("The desktop's dialog was cancelled, so %s may not share the screen. Request "
                                  "access again to allow it.")});
    QVERIFY(w->Button3->isEnabled());
    QVERIFY2(w->lblCheck3->text().startsWith(
                 QStringLiteral("\u2716 The desktop's dialog was cancelled, so Corvane may not share the screen.")),
             qPrintable(w->lblCheck3->text()));
    QVERIFY(w->lblLastCheck->text().endsWith(QStringLiteral(": the desktop did not allow Screen.")));

    // Asked again, and allowed.
    w->Button3->click();
    answer({true, {}});
    QVERIFY(w->lblCheck3->text().startsWith(QStringLiteral("\u2714 Available")));
    QVERIFY(w->lblLastCheck->text().endsWith(QStringLiteral(": the desktop allows Screen.")));
    QVERIFY(perms.Pending.empty());
  }

  // The demo's host without a sound server: it hosts, and says nothing of
  // permissions.
  void missingMicrophoneAloneAsksForNothing() {
    Copy c;
    c.pf.Permissions->Results[platform::Permission::Microphone] = {false, QStringLiteral("No audio source.")};
    auto& f = c.Start();
    QVERIFY(!f.Panel2->isVisibleTo(f.pnlAuthorizationInfo));
    QCOMPARE(f.lblUseTheFollowing->text(),
             QStringLiteral("Use the following credentials to allow remote access to this device:"));
  }
};

QTEST_MAIN(PermissionsWindowTest)
#include "permissions_window_test.moc"
