// The host's "Current Connections": the list of partners, kept current, and
// "Disconnect" for the chosen one while the others go on.

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "MainWindowCopy.h"
#include "app/FormMainCV.h"
#include "ui/dialogs/FormConnections.h"
#include "webrtc/WebrtcClient.h"

using namespace corvane;
using corvane::testing::Copy;

class ConnectionsWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // However a session ends (here inside the client, as when ICE fails),
  // the window follows: a host's caption, menu and open connections list.
  void aHostForgetsAPartnerThatIsGone() {
    Copy c;
    auto& f = c.Start();
    for (const char* id : {"111111111", "222222222"}) {
      f.rtcClient->AddPeer(id, f.rtcClient->FindEndPoint())->UserName = QStringLiteral("Desk %1").arg(id[0]);
    }
    f.Conversation1->menuAction()->setVisible(true);  // as the session set-up does
    f.UpdateWindowCaption();
    f.ActionShowConnectionsInfo->trigger();
    QVERIFY(f.FormConnections->isVisible());
    QVERIFY(!f.FormConnections->isModal());
    QCOMPARE(f.FormConnections->Lines(),
             (QStringList{QStringLiteral("Desk 1 (111111111)"), QStringLiteral("Desk 2 (222222222)")}));

    f.rtcClient->RemovePeer("111111111");
    QTRY_COMPARE(f.windowTitle(), QStringLiteral("Connections: 1"));
    QCOMPARE(f.FormConnections->Lines(), QStringList{QStringLiteral("Desk 2 (222222222)")});
    QVERIFY(f.Conversation1->menuAction()->isVisible());

    f.rtcClient->RemovePeer("222222222");
    QTRY_COMPARE(f.windowTitle(), QStringLiteral("Corvane 2.0"));
    QVERIFY(!f.Conversation1->menuAction()->isVisible());
    QVERIFY(f.btnConnectionsInfo->isHidden());
    QVERIFY(f.FormConnections->Lines().isEmpty());
    QVERIFY(!f.FormConnections->btnDisconnect->isEnabled());
  }

  // The host chooses one partner in its list and disconnects it; the other
  // partners keep their sessions, and the choice follows the list.
  void aHostDisconnectsTheChosenPartnerOnly() {
    Copy c;
    auto& f = c.Start();
    f.rtcClient->SetActive(true);
    for (const char* id : {"111111111", "222222222", "333333333"})
      f.rtcClient->AddPeer(id, f.rtcClient->FindEndPoint())->UserName = QStringLiteral("Desk %1").arg(id[0]);
    f.UpdateWindowCaption();
    f.btnConnectionsInfo->click();
    TFormConnections* list = f.FormConnections;
    QTRY_VERIFY(list->isVisible());
    QCOMPARE(list->SelectedPartner(), QStringLiteral("111111111"));  // the first is chosen at first
    QVERIFY(list->btnDisconnect->isEnabled());

    list->lstConnections->setCurrentRow(1);
    QCOMPARE(list->SelectedPartner(), QStringLiteral("222222222"));
    QTest::mouseClick(list->btnDisconnect, Qt::LeftButton);
    QTRY_COMPARE(f.windowTitle(), QStringLiteral("Connections: 2"));
    QVERIFY(f.rtcClient->HasPeer("111111111"));
    QVERIFY(!f.rtcClient->HasPeer("222222222"));
    QVERIFY(f.rtcClient->HasPeer("333333333"));
    QVERIFY(f.rtcClient->Active());
    QCOMPARE(list->Lines(),
             (QStringList{QStringLiteral("Desk 1 (111111111)"), QStringLiteral("Desk 3 (333333333)")}));

    // A new partner joins the open list; the choice stays where it was.
    list->lstConnections->setCurrentRow(1);
    f.rtcClient->AddPeer("222222229", f.rtcClient->FindEndPoint())->UserName = QStringLiteral("Late");
    f.UpdateWindowCaption();
    QCOMPARE(list->Lines().size(), 3);
    QCOMPARE(list->SelectedPartner(), QStringLiteral("333333333"));

    // "Disconnect all" (the tray's) ends every session.
    f.DisconnectAll();
    QTRY_COMPARE(f.windowTitle(), QStringLiteral("Corvane 2.0"));
    QVERIFY(f.rtcClient->Peers().empty());
    QVERIFY(list->Lines().isEmpty());
  }
};

QTEST_MAIN(ConnectionsWindowTest)
#include "connections_window_test.moc"
