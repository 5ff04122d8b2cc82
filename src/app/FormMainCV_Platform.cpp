// The main window's handlers for what the desktop provides: the permissions
// window, automatic start at login, the update check, the Help pages and
// the media plugins checked at start-up.

#include <QDebug>
#include <QFileInfo>

#include "app/FormMainCV.h"
#include "app/MainLogic.h"
#include "corvane/BuildConfig.h"
#include "i18n/Format.h"
#include "ui/dialogs/FormPermissions.h"
#include "webrtc/WebrtcClient.h"
#include "update/UpdateFetcher.h"
#include "webrtc/engine/RequiredElements.h"

namespace corvane::app {

void TFormMainCV::ActionSetPermissionsExecute() {
  FormPermissions->show();
  FormPermissions->raise();
  FormPermissions->activateWindow();
}

void TFormMainCV::PermissionsRequestSteps() {
  state_.AppSettings.PermissionsRequested = true;
  Panel2->hide();
  TranslateMainWindowInterface();
  SaveSettings();
}

void TFormMainCV::ScreenUnavailable(const QString& englishWhy) {
  if (state_.IsStopping) return;
  qWarning().noquote() << "session:" << englishWhy;
  screenRefusedNote_ = englishWhy;
  ShowServerStatus();
  // A partner would wait for a picture that never comes: each one this copy
  // hosts is told, as when the host ends the session, and its viewer
  // offers to connect again.
  std::vector<QString> partners;
  for (const auto& [id, peer] : rtcClient->Peers())
    if (peer->ServesAsHost) partners.push_back(QString::fromStdString(id));
  for (const QString& id : partners) DisconnectPartner(id);
}

void TFormMainCV::ActionAutostartExecute() {
  TAppSettings& s = state_.AppSettings;
  if (s.AutostartEnabled) {
    if (services_.Platform.LoginItem->Remove())
      s.AutostartEnabled = false;
    else
      services_.Boxes.ShowBlocking(Tr(QStringLiteral("Error")));
  } else if (services_.Boxes.AskYesNoBlocking(FormatS(
                 Tr(QStringLiteral("Do you want to start %s when you log in?")), state_.ProductName))) {
    s.AutostartEnabled = services_.Platform.LoginItem->Create(services_.ExecutablePath);
    if (!s.AutostartEnabled) services_.Boxes.ShowBlocking(Tr(QStringLiteral("Error")));
  }
  ActionAutostart->setChecked(s.AutostartEnabled);
  SaveSettings();
}

void TFormMainCV::TimerUpdateCheckerTimer() {
  TimerUpdateChecker->stop();
  if (state_.IsStopping) return;
  if (updateFetcher_ == nullptr) updateFetcher_ = new update::TUpdateFetcher(this);
  const update::TUpdateAddresses at =
      update::UpdateAddresses(services_.Config.Website, state_.AppSettings.LanguageCode);
  // The requests run while the window goes on; failures end the check
  // without a word.
  updateFetcher_->Fetch(at, [this, at](std::optional<update::TUpdateFetcher::TResult> r) {
    if (!r || state_.IsStopping) return;
    const update::TUpdateMessage m = update::DecideUpdate(r->VersionFile, r->ReleaseNotes,
                                                          build::BuildVersionNumber, at.DownloadPage,
                                                          [this](const QString& t) { return Tr(t); });
    switch (m.Verdict) {
      case update::TUpdateVerdict::None:
        return;
      case update::TUpdateVerdict::NewVersion:
        services_.Boxes.ShowNonBlocking(m.Text);
        return;
      case update::TUpdateVerdict::OutOfDate:
        services_.Boxes.ShowBlocking(m.Text);
        if (state_.IsStopping) return;  // stopped by a signal while the box was up
        OpenInBrowser(at.DownloadPage);
        StopAndFreeEverything();
        close();
        return;
    }
  });
}

// Sessions would fail later with a GStreamer error no user can act on: say
// now which packages to install. The window still comes up.
void TFormMainCV::CheckMediaElements() {
  if (!services_.MissingMediaElements) return;
  const std::vector<std::string> missing = services_.MissingMediaElements();
  if (missing.empty()) return;
  QStringList elements, packages;
  for (const std::string& e : missing) elements << QString::fromStdString(e);
  for (const std::string& p : webrtc::engine::PackagesFor(missing)) packages << QString::fromStdString(p);
  qWarning().noquote() << "media: GStreamer elements missing:" << elements.join(QStringLiteral(", "))
                       << "- install:" << packages.join(QLatin1Char(' '));
  services_.Boxes.ShowNonBlocking(
      MissingMediaMessage(state_.ProductName, packages, [this](const QString& t) { return Tr(t); }));
}

void TFormMainCV::OpenInBrowser(const QString& url) {
  if (services_.Platform.Urls->OpenUrl(url)) return;
  services_.Boxes.ShowBlocking(Tr(QStringLiteral("No web browser could be started. Open this address:")) +
                               QStringLiteral("\r\n") + url);
}

void TFormMainCV::ActionHelpExecute() {
  OpenInBrowser(ManualAddress(services_.Config.Website, QString::fromUtf8(build::LocalManual),
                              QFileInfo::exists(QString::fromUtf8(build::LocalManual))));
}

void TFormMainCV::ActionBrandingAndCustomizationExecute() {
  OpenInBrowser(services_.Config.Website + QStringLiteral("/manual/linux/customization.htm"));
}

void TFormMainCV::ActionWebsiteExecute() { OpenInBrowser(services_.Config.Website); }

}  // namespace corvane::app
