// Leaving: the close question, telling partners, and stopping everything in
// order (or, without a display, only what must not be lost).
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>

#include "app/FormMainCV.h"
#include "app/MainLogic.h"
#include "core/CaughtError.h"
#include "persistence/SettingsFile.h"
#include "signaling/SignalConnection.h"
#include "transfer/TransferSession.h"
#include "ui/dialogs/FormPermissions.h"
#include "webrtc/WebrtcClient.h"

namespace corvane::app {

void TFormMainCV::closeEvent(QCloseEvent* e) {
  switch (DecideClose(FormPermissions != nullptr && FormPermissions->isVisible(), state_.IsStopping)) {
    case CloseDecision::StopAndGrant:
      StopAndFreeEverything();
      e->accept();
      return;
    case CloseDecision::Grant:
      e->accept();
      return;
    case CloseDecision::Ask:
      e->ignore();
      FormCloseQuery();
      return;
  }
}

void TFormMainCV::FormCloseQuery() {
  services_.Boxes.AskYesNo(Tr(QStringLiteral("All active connections will be closed.")) + QLatin1Char(' ') +
                               Tr(QStringLiteral("Do you really want to exit?")),
                           [this](bool yes) {
                             if (yes && !state_.IsStopping) ConfirmedExit();
                           });
}

void TFormMainCV::ConfirmedExit() {
  const int sessions = int(rtcClient->Peers().size());
  TimerClose->setInterval(CloseDelayMs(rtcClient->Active(), sessions));
  if (rtcClient->Active() && sessions > 0) {
    for (const auto& [id, peer] : rtcClient->Peers())
      SendMessageToPeer(QString::fromStdString(id), QStringLiteral("DISCONNECT"));
  }
  TimerClose->start();
}

void TFormMainCV::TimerCloseTimer() {
  TimerClose->stop();
  StopAndFreeEverything();
  close();
}

void TFormMainCV::StopNow() {
  services_.Boxes.CloseAll();
  // Modal dialogs run their own event loops; end them so the main loop can.
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* d = qobject_cast<QDialog*>(modal))
      d->reject();
    else
      modal->close();
    if (QApplication::activeModalWidget() == modal) break;
  }
  // As a confirmed exit: partners are told, then everything stops in order
  // and the window closes, which ends the main loop.
  if (state_.IsStopping) {
    close();
    return;
  }
  if (!TimerClose->isActive()) ConfirmedExit();
}

void TFormMainCV::StopWithoutDisplay() {
  const bool first = !state_.IsStopping;
  state_.IsStopping = true;
  ServerConnectionChecker->stop();
  for (const auto& [id, peer] : rtcClient->Peers())
    SendMessageToPeer(QString::fromStdString(id), QStringLiteral("DISCONNECT"));
  if (first) SaveSettings();
  // A capture thread may be stuck in the display's library, so the sessions
  // are not shut down (that would wait for it); the words only have to
  // leave before the process ends.
  rtcClient->WaitUntilSent(std::chrono::seconds(2));
  try {
    if (cliSignal) cliSignal->Disconnect();
  } catch (...) {
    qWarning().noquote() << "stop: signaling connection not closed:" << CaughtErrorText();
  }
}

void TFormMainCV::StopAndFreeEverything() {
  const bool first = !state_.IsStopping;
  state_.IsStopping = true;
  if (first) SaveSettings();
  // A partial file never outlives the run.
  if (Transfer) Transfer->Shutdown();
  ServerConnectionChecker->stop();
  while (ServerConnectionChecker->Tag != 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // Every session ends here, while the views they draw into still exist.
  // Each step's failure is let go so that the process always gets to the
  // end of the main loop.
  try {
    rtcClient->SetActive(false);
  } catch (...) {
    qWarning().noquote() << "stop: sessions not ended:" << CaughtErrorText();
  }
  // Closing the connection also ends the read thread and waits for it.
  try {
    if (cliSignal) cliSignal->Disconnect();
    FConnectedToSignalServer = false;
  } catch (...) {
    qWarning().noquote() << "stop: signaling connection not closed:" << CaughtErrorText();
  }
}

void TFormMainCV::SaveSettings() {
  TAppSettings& s = state_.AppSettings;
  if (state_.IsViewerRole) {
    const QRect g = geometry();
    s.RemoteViewBounds = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  }
  persistence::SaveSettings(state_.DataFolder, s);
}

}  // namespace corvane::app
