#include "app/FormMainCV.h"

#include <QApplication>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QMenuBar>

#include "app/MainLogic.h"
#include "app/PartnerNotices.h"
#include "app/TrayIcon.h"
#include "branding/Branding.h"
#include "conversation/TFormChat.h"
#include "conversation/TFormSpeak.h"
#include "core/MainThread.h"
#include "corvane/BuildConfig.h"
#include "i18n/Format.h"
#include "i18n/Translator.h"
#include "identity/Identity.h"
#include "persistence/KnownPartnersFile.h"
#include "persistence/RegistrationFile.h"
#include "persistence/SettingsFile.h"
#include "signaling/HostAdmission.h"
#include "signaling/RootCertificate.h"
#include "signaling/SignalConnection.h"
#include "transfer/TFormFileChoose.h"
#include "transfer/TFormFileTransfer.h"
#include "transfer/TransferController.h"
#include "transfer/TransferSession.h"
#include "ui/connect/TFormAddConnection.h"
#include "ui/contacts/PasswordDialogs.h"
#include "ui/contacts/TFormAddressBook.h"
#include "ui/dialogs/FormAbout.h"
#include "ui/dialogs/FormConnections.h"
#include "ui/dialogs/FormDisplayName.h"
#include "ui/dialogs/FormPassword.h"
#include "ui/dialogs/FormPermissions.h"
#include "ui/dialogs/FormWarning.h"
#include "ui/dialogs/FormWhiteList.h"
#include "ui/dialogs/ProductIcon.h"
#include "webrtc/WebrtcClient.h"
#include "webrtc/WebrtcView.h"

namespace corvane::app {

namespace {

// Long static passwords are shown masked, one dot per character: shrink the
// font until the line fits rather than cut it off.
void SetFittingText(QLabel* label, const QString& text, int largestPixelSize) {
  QFont f = label->font();
  f.setPixelSize(largestPixelSize);
  while (f.pixelSize() > 9 && QFontMetrics(f).horizontalAdvance(text) > label->width())
    f.setPixelSize(f.pixelSize() - 1);
  label->setFont(f);
  label->setText(text);
}

}  // namespace

TFormMainCV::TFormMainCV(MainServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)), state_(services_.State) {
  setObjectName(QStringLiteral("FormMainCV"));
  admission_ = std::make_unique<signaling::HostAdmission>(services_.Clock);
  if (services_.Platform.Input) Injector = std::make_unique<remote::InputInjector>(*services_.Platform.Input);
  cliSignal = std::make_unique<signaling::SignalConnection>(signaling::SignalConnection::Callbacks{
      MakeQueuedPoster(this), [this](const std::string& line) { HandleMessage(line); },
      [this] { cliSignalConnected(); }});
  BuildUi();
  BuildMenus();
  CreateTimers();
  CreateTransfer();
  FormCreate();
}

TFormMainCV::~TFormMainCV() {
  // FormDestroy: what the window created goes with it; the translator is
  // released here and the state no longer points at it.
  StopAndFreeEverything();
  delete FormChat;  // the one window without a parent
  FormChat = nullptr;
  state_.Translator = nullptr;
}

void TFormMainCV::FormCreate() {
  platform::Platform& pf = services_.Platform;
  TAppSettings& s = state_.AppSettings;

  pf.Activity->BeginBackgroundActivity(QStringLiteral("Maintain server active"));
  // IDs and passwords come from the system's random source: nothing to seed.
  s.HardwareSerial = pf.System->HardwareSerial();
  QApplication::setApplicationName(state_.ProductName);
  setWindowTitle(state_.ProductName);
  connect(viewRemote, &webrtc::TWebrtcView::MouseDown, this, &TFormMainCV::ViewMouseDown);
  connect(viewRemote, &webrtc::TWebrtcView::MouseUp, this, &TFormMainCV::ViewMouseUp);
  connect(viewRemote, &webrtc::TWebrtcView::MouseMove, this, &TFormMainCV::ViewMouseMove);
  s.DisplayName = identity::DefaultDisplayName(pf.System->HostName());
  s.Whitelist.clear();
  s.LanguageCode = persistence::DefaultLanguageCode(pf.System->PreferredLanguages());

  const bool loaded = persistence::LoadSettings(state_.DataFolder, s.HardwareSerial, s);

  translator_ = std::make_unique<TTranslator>();
  if (!LoadTranslationFile(state_.AppFolder + QStringLiteral("/transl.dt"), *translator_)) {
    services_.Boxes.ShowNonBlocking(QString::fromLatin1(TranslationFileErrorText));
  }
  translator_->SelectLanguage(s.LanguageCode);
  state_.Translator = translator_.get();

  for (int i = 0; i < rtcClient->GetVideoSourceCount(); ++i) {
    if (rtcClient->GetVideoSourceName(i).startsWith(QStringLiteral("Screen"))) {
      rtcClient->CameraId = i;
      break;
    }
  }
  rtcClient->SharedMonitor = services_.Config.Monitor;
  if (!services_.Config.Monitor.isEmpty())
    qInfo().noquote() << "video: the monitor to share is" << services_.Config.Monitor << "- now"
                      << rtcClient->SharedDisplay().Name;

  if (!loaded) {
    state_.FirstRun = true;
    s.MyID = identity::GenerateID();
    persistence::EnsureDataFolder(state_.DataFolder);
    // Written now, not at the first exit: corvane-settings, run while this
    // copy is up, finds the file and its ID.
    SaveSettings();
  }
  state_.RegistrationSecret =
      persistence::RegistrationSecretFor(state_.DataFolder, s.MyID, identity::GenerateRegistrationSecret);
  admission_->SetKnownPartners(persistence::LoadKnownPartners(state_.DataFolder));

  Panel2->setVisible(PermissionsPanelWanted());
  if (pf.Permissions->AsksBeforeEverySession())
    screenAsksNote_ = QStringLiteral("The desktop asks before every session.");
  if (pf.Capture)
    pf.Capture->OnUnavailable = [this](const QString& why) { ScreenUnavailable(why); };
  TranslateMainWindowInterface();
  BuildLanguageMenu();
  ActionAutostart->setChecked(s.AutostartEnabled);

  rootCertPath_ = state_.AppFolder + QStringLiteral("/cv2.dt");
  if (!signaling::CheckRootCertificate(rootCertPath_.toStdString(), build::RootCertMd5)) {
    services_.Boxes.ShowBlocking(signaling::RootCertificateErrorText(
        [this](const QString& t) { return Tr(t); }, QString::fromUtf8(build::SupportAddress)));
    state_.IsStopping = true;
    return;
  }
  CheckMediaElements();

  ShowPassword();
  lblID->setText(s.MyID);
  SetViewOnlyMode(s.AllowOnlyViewing, false);
  FConnectedToSignalServer = false;
  ViewerInput.LastCoordinateX = 0;
  ViewerInput.LastCoordinateY = 0;
  resize(kClientWidth, kPanelHeight);
  setFixedSize(kClientWidth, kPanelHeight + kStatusLineHeight + menuBar()->sizeHint().height());
  UpdateWindowCaption();
  ApplyBranding();
  QPalette pal = lblID->palette();
  pal.setColor(QPalette::WindowText, kCredentialsColour);
  lblID->setPalette(pal);
  lblPassword->setPalette(pal);
  ServerConnectionCheckerTimer();
}

void TFormMainCV::CreateDialogs() {
  FormAddConnection = new ui::TFormAddConnection(state_, services_.Boxes, this);
  FormFileTransfer = new transfer::TFormFileTransfer(state_, this);
  FormFileTransfer->OnAbort = [this] { Transfer->Machine().AbortPressed(); };
  FormSpeak = new conversation::TFormSpeak(state_, this);
  // Without a parent: the modal progress window of a sending batch blocks
  // the main window and its children, and the chat stays usable beside it.
  FormChat = new conversation::TFormChat(state_, nullptr);
  // Closing the main window still ends the run while the chat is open.
  FormChat->setAttribute(Qt::WA_QuitOnClose, false);
  FormFileChoose = new transfer::TFormFileChoose(state_, this);
  frmPasswordSet = new ui::TfrmPasswordSet(state_, services_.Boxes, this);
  FormPassword = new TFormPassword(state_, services_.Boxes, this);
  FormDisplayName = new TFormDisplayName(state_, this);
  FormWhiteList = new TFormWhiteList(state_, services_.Boxes, this);
  frmPasswordInput = new ui::TfrmPasswordInput(state_, this);
  FormAddressBook = new ui::TFormAddressBook(state_, services_.Boxes, *frmPasswordSet, *frmPasswordInput, this);
  connect(FormAddConnection, &ui::TFormAddConnection::ContactsRequested, this,
          &TFormMainCV::FormAddConnectionContactsRequested);
  FormAbout = new TFormAbout(state_, this);
  FormPermissions = new TFormPermissions(state_, *services_.Platform.Permissions, this);
  FormPermissions->OnRequestAccess = [this] { PermissionsRequestSteps(); };
  FormWarning = new TFormWarning(state_, this);
  FormConnections = new TFormConnections(state_, this);
  connect(FormConnections, &TFormConnections::DisconnectRequested, this, &TFormMainCV::DisconnectPartner);
  CreateConversation();
  CreateNotices();
}

void TFormMainCV::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (!firstShowDone_) {
    firstShowDone_ = true;
    FormShow();
  }
}

void TFormMainCV::FormShow() {
  // Return or Space on a fresh window presses "Connect...".
  btnConnect->setFocus(Qt::OtherFocusReason);
  if (state_.FirstRun) {
    state_.FirstRun = false;
    TimerShowAttention->start();
  } else if (!state_.IsBranded) {
    TimerUpdateChecker->start();
  }
}

void TFormMainCV::TimerShowAttentionTimer() {
  TimerShowAttention->stop();
  if (state_.IsStopping) return;
  services_.Boxes.ShowBlocking(
      FirstRunMessage(state_.ProductName, [this](const QString& t) { return Tr(t); }));
}

bool TFormMainCV::PermissionsPanelWanted() const {
  if (state_.AppSettings.PermissionsRequested) return false;
  // The panel leads the user to permissions the system has not granted;
  // where the system asks for none, there is nothing to lead to.
  bool missing = false;
  for (const platform::Permission p : {platform::Permission::Accessibility, platform::Permission::ScreenRecording,
                                       platform::Permission::Microphone}) {
    const platform::PermissionCheck c = services_.Platform.Permissions->Check(p);
    // An unattended host's log tells what it lacks.
    if (c.Granted) continue;
    qInfo().noquote() << (platform::NeededToHost(p) ? "permissions: missing:" : "permissions: optional, missing:")
                      << FormatS(c.Remedy, state_.ProductName);
    missing = missing || platform::NeededToHost(p);
  }
  return missing;
}

void TFormMainCV::TranslateMainWindowInterface() {
  const QString dots = QStringLiteral("...");
  lblUseTheFollowing->setText(
      Panel2->isVisibleTo(pnlAuthorizationInfo)
          ? FormatS(Tr(QStringLiteral("%s requires permissions to host connections")), state_.ProductName)
          : Tr(QStringLiteral("Use the following credentials to allow remote access to this device:")));
  lblYourID->setText(Tr(QStringLiteral("Your ID:")));
  lblYourPassword->setText(Tr(QStringLiteral("Password:")));
  if (!state_.IsBranded)
    lblOrClickTheFollowingButton->setText(
        Tr(QStringLiteral("Or click the following button to access remote device:")));
  btnConnect->setText(Tr(QStringLiteral("Connect...")));
  Settings1->setTitle(Tr(QStringLiteral("Settings")));
  // The sub-menu holds what a host allows and how it starts.
  Settings2->setTitle(Tr(QStringLiteral("Host Options")));
  ActionAutostart->setText(Tr(QStringLiteral("Automatic start")));
  ActionAllowOnlyViewing->setText(Tr(QStringLiteral("Allow only viewing")));
  ActionSetDisplayName->setText(Tr(QStringLiteral("Set Display Name")) + dots);
  ActionSetPassword->setText(Tr(QStringLiteral("Set Password")) + dots);
  ActionSetWhitelist->setText(Tr(QStringLiteral("Set Whitelist")) + dots);
  ActionContactsList->setText(Tr(QStringLiteral("Contacts List...")));
  Language1->setTitle(Tr(QStringLiteral("Language")));
  Conversation1->setTitle(Tr(QStringLiteral("Conversation")));
  ActionSendMessage->setText(Tr(QStringLiteral("Send Message")) + dots);
  ActionSpeak->setText(Tr(QStringLiteral("Speak")));
  Help1->setTitle(Tr(QStringLiteral("Help")));
  ActionHelp->setText(Tr(QStringLiteral("Online Manual")));
  ActionBrandingAndCustomization->setText(Tr(QStringLiteral("Customize with Your Brand")));
  ActionWebsite->setText(Tr(QStringLiteral("Visit Website")));
  ActionAbout->setText(Tr(QStringLiteral("About")));
  ActionSetPermissions->setText(Tr(QStringLiteral("Configure permissions")) + dots);
  btnSetPermissions->setText(ActionSetPermissions->text());
  ActionShowConnectionsInfo->setText(Tr(QStringLiteral("Current Connections")));
  btnConnectionsInfo->setText(ActionShowConnectionsInfo->text());
  FileTransfer1->setTitle(Tr(QStringLiteral("File Transfer")));
  SendFiles1->setText(Tr(QStringLiteral("Send File")) + dots);
  ReceiveFiles1->setText(Tr(QStringLiteral("Receive File")) + dots);
  UpdateTray();
  Session1->setTitle(Tr(QStringLiteral("Connection")));
  ActionConnect->setText(Tr(QStringLiteral("Connect...")));
  ActionDisconnect->setText(Tr(QStringLiteral("Disconnect")));
  ShowServerStatus();
}

void TFormMainCV::BuildLanguageMenu() {
  Language1->clear();
  const QStringList names = translator_->LanguageNames();
  for (int c = 0; c < names.size(); ++c) {
    QAction* item = Language1->addAction(names[c]);
    item->setObjectName(QStringLiteral("MItem%1").arg(c));
    item->setCheckable(true);
    item->setData(c);  // the item's tag: its column
    item->setChecked(c == translator_->CurrentIndex());
    connect(item, &QAction::triggered, this, [this, item] { MItemClick(item); });
  }
}

void TFormMainCV::MItemClick(QAction* item) {
  for (QAction* a : Language1->actions()) a->setChecked(false);
  const int index = item->data().toInt();
  translator_->SetCurrentIndex(index);
  item->setChecked(true);
  state_.AppSettings.LanguageCode = translator_->CodeAt(index);
  SaveSettings();
  TranslateMainWindowInterface();
}

void TFormMainCV::ShowPassword() {
  SetFittingText(lblPassword, identity::StartupPassword(state_.AppSettings), kCredentialsPixelSize);
}

void TFormMainCV::ApplyBranding() {
  const QString file = FindBrandingFile(services_.ExecutablePath, services_.BrandingSystemFolder);
  if (file.isEmpty()) return;
  const std::optional<TBranding> b = LoadBranding(file);
  if (!b) return;
  state_.IsBranded = true;
  if (!b->LogoPath.isEmpty() && QFileInfo::exists(b->LogoPath)) {
    QPixmap logo;
    if (logo.load(b->LogoPath)) Image1->setPixmap(logo);
  }
  Image1->setScaledContents(true);
  Image1->setGeometry(0, 0, width(), 50);
  Label1->hide();
  Image2->hide();
  Image3->hide();
  const int height = btnConnect->geometry().top();
  pnlAuthorizationInfo->setFixedHeight(height);
  setFixedSize(kClientWidth, height + kStatusLineHeight + menuBar()->sizeHint().height());
  btnConnect->hide();
  lblOrClickTheFollowingButton->setText(Tr(QStringLiteral("For assistance, please contact us:")) +
                                        QStringLiteral("\r\n") + b->ContactText);
  for (QAction* a :
       {ActionAutostart, ActionSetPassword, ActionContactsList, ActionBrandingAndCustomization, ActionHelp})
    a->setVisible(false);
}

void TFormMainCV::SetViewOnlyMode(bool on, bool notify) {
  state_.AppSettings.AllowOnlyViewing = on;
  if (notify) {
    // Every partner is told, also during a file transfer.
    const QString word = on ? QStringLiteral("DEMONSTRATION_ON") : QStringLiteral("DEMONSTRATION_OFF");
    for (const auto& [id, peer] : rtcClient->Peers()) peer->SendDataToPeer(word);
  }
  UpdateWindowCaption();
  ActionAllowOnlyViewing->setChecked(on);
}

void TFormMainCV::UpdateWindowCaption() {
  const CaptionState c =
      ComputeWindowCaption(state_.ProductName, state_.ProductVersion, state_.AppSettings.AllowOnlyViewing,
                           int(rtcClient->Peers().size()), [this](const QString& t) { return Tr(t); });
  setWindowTitle(c.Caption);
  UpdateTray();
  btnConnectionsInfo->setVisible(c.ShowConnectionsButton);
  lblOrClickTheFollowingButton->setVisible(!c.ShowConnectionsButton);
  RefreshConnectionsList();
}

namespace {
QString ButtonText(signaling::OverlayButton b) {
  return b == signaling::OverlayButton::Reconnect ? QStringLiteral("Reconnect")
                                                  : QStringLiteral("Connect...");
}
}  // namespace

void TFormMainCV::UpdateReconnectButton() {
  QLabel* lbl = viewRemote->lblLostConnectionInfo;
  QPushButton* btn = viewRemote->btReconnect;
  QPushButton* other = viewRemote->btConnectOther;
  const bool live = !rtcClient->CurrentViewingPeerID.isEmpty() && rtcClient->Active();
  const signaling::Overlay o = connectProgress_.OverlayFor(live);
  ActionDisconnect->setEnabled(rtcClient->HasPeer(rtcClient->CurrentViewingPeerID.toStdString()));
  if (!o.Visible) {
    lbl->hide();
    btn->hide();
    other->hide();
    return;
  }
  using signaling::OverlayButton;
  lbl->setText(Tr(o.Label));
  btn->setText(Tr(ButtonText(o.Main)));
  other->setText(Tr(ButtonText(o.Second)));
  QString logged = o.Label;
  if (o.Main != OverlayButton::None) logged += QStringLiteral(" / ") + ButtonText(o.Main);
  if (o.Second != OverlayButton::None) logged += QStringLiteral(" + ") + ButtonText(o.Second);
  qInfo().noquote() << "overlay:" << logged;
  lbl->adjustSize();
  for (QPushButton* b : {btn, other}) {
    b->adjustSize();
    b->resize(std::max(b->width(), 120), std::max(b->height(), 30));
  }
  // Centred in the window's client area, which the view fills in this role;
  // the second choice sits below the first.
  const QPoint origin = viewRemote->mapFrom(this, QPoint(0, centralWidget()->y()));
  const OverlayLayout l = LayoutOverlay(centralWidget()->size(), btn->size(), lbl->size());
  btn->move(l.Button.topLeft() + origin);
  lbl->move(l.Label.topLeft() + origin);
  other->move(l.Button.left() + origin.x() + (btn->width() - other->width()) / 2,
              l.Button.bottom() + 1 + 10 + origin.y());
  lbl->show();
  btn->setVisible(o.Main != OverlayButton::None);
  other->setVisible(o.Second != OverlayButton::None);
  if (rtcClient->CurrentViewingPeerID.isEmpty())
    viewRemote->ResetBitmap(viewRemote->size(), Qt::black);
  else
    viewRemote->ResetBitmap(viewRemote->BitmapSize(), Qt::black);
  viewRemote->update();
}

void TFormMainCV::ShowConnectProgress() {
  if (state_.IsViewerRole && !state_.IsStopping) UpdateReconnectButton();
}

void TFormMainCV::ConnectFailed(const QString& englishText) {
  qInfo().noquote() << "session: connecting failed:" << englishText;
  // An answer that comes now belongs to an attempt given up.
  connectProgress_.Fail(englishText);
  awaitedHost_.clear();
  state_.LastFrameTime = TimePoint{};
  if (rtcClient->Active()) rtcClient->SetActive(false);
  UpdateReconnectButton();
}

void TFormMainCV::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  FormResize();
}

void TFormMainCV::FormResize() {
  if (state_.IsStopping || !state_.IsViewerRole) return;
  UpdateReconnectButton();
}

void TFormMainCV::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // Deactivation: keys still held towards the partner are released.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow()) ReleasePressedKeys();
}

bool TFormMainCV::eventFilter(QObject* watched, QEvent* event) {
  auto* icon = qobject_cast<QLabel*>(watched);
  if (icon != nullptr && (icon == Image2 || icon == Image3)) {
    auto* fx = static_cast<QGraphicsOpacityEffect*>(icon->graphicsEffect());
    switch (event->type()) {
      case QEvent::Enter:  // Image2MouseEnter / Image3
        fx->setOpacity(0.8);
        break;
      case QEvent::Leave:  // Image2MouseLeave / Image3
        fx->setOpacity(1.0);
        break;
      case QEvent::MouseButtonPress:
        if (icon == Image2)
          Image2MouseDown();
        else
          Image3MouseDown();
        return true;
      default:
        break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFormMainCV::Image2MouseDown() {
  PopupSettings->popup(Image2->mapToGlobal(QPoint(0, Image2->height())));
}
void TFormMainCV::Image3MouseDown() { PopupHelp->popup(Image3->mapToGlobal(QPoint(0, Image3->height()))); }

void TFormMainCV::TimerDataTimeoutTimer() {
  if (state_.IsStopping || TimerDataTimeout->Tag == 1) return;
  TagGuard guard(*TimerDataTimeout);
  // While a file moves, its own progress shows the partner is there too.
  TimePoint lastSign = state_.LastFrameTime;
  if (state_.FileTransferState != TFileTransferState::Idle) {
    Transfer->Tick();
    lastSign = std::max(lastSign, Transfer->Machine().Record().LastTransferActivity);
  }
  using namespace std::chrono;
  if (state_.FileTransferState == TFileTransferState::Idle && state_.IsViewerRole &&
      connectProgress_.Watch().Watching()) {
    // Connecting: wait while the partner progresses, and say which step
    // did not come rather than wait forever.
    CheckConnectWatch();
    return;
  }
  if (!state_.IsViewerRole || state_.LastFrameTime == TimePoint{}) return;
  if (!rtcClient->HasPeer(rtcClient->CurrentViewingPeerID.toStdString())) return;
  // A host that is gone ends the session, and so a file in flight, also
  // during a transfer.
  if (duration_cast<seconds>(services_.Clock.Now() - lastSign).count() > 8) {
    if (!firstFramePainted_) {
      ConnectFailed(QStringLiteral("No picture came from the partner."));
      return;
    }
    state_.LastFrameTime = TimePoint{};
    connectProgress_.SessionLost();
    if (rtcClient->Active()) rtcClient->SetActive(false);
    UpdateReconnectButton();
  }
}

void TFormMainCV::TimerDisconnectTimer() {
  TimerDisconnect->stop();
  // An attempt the partner ends has nothing to retry; a session that showed
  // its picture may be reconnected.
  if (connectProgress_.Attempting())
    connectProgress_.Abandon();
  else
    connectProgress_.SessionLost();
  viewRemote->btReconnect->hide();
  if (rtcClient->Active()) rtcClient->SetActive(false);
  if (state_.IsViewerRole)
    UpdateReconnectButton();
  else
    UpdateWindowCaption();
}

void TFormMainCV::ActionAllowOnlyViewingExecute() {
  SetViewOnlyMode(!state_.AppSettings.AllowOnlyViewing, true);
  SaveSettings();
}

void TFormMainCV::ActionSetPasswordExecute() {
  TAppSettings& s = state_.AppSettings;
  FormPassword->Prepare(s.UseRandomPassword, s.MyPassword);
  FormPassword->exec();
  if (state_.IsStopping || FormPassword->Tag != 1) return;
  const identity::TPasswordChange change = identity::ApplyPasswordChoice(
      s, FormPassword->RandomChecked() ? identity::TPasswordMode::Random : identity::TPasswordMode::Static,
      FormPassword->TypedPassword());
  SetFittingText(lblPassword, change.Shown, kCredentialsPixelSize);
  SaveSettings();
}

void TFormMainCV::ActionSetDisplayNameExecute() {
  FormDisplayName->Prepare(state_.AppSettings.DisplayName);
  FormDisplayName->exec();
  if (state_.IsStopping || FormDisplayName->Tag != 1) return;
  const QString name = FormDisplayName->Text().trimmed();
  if (name.isEmpty()) return;
  state_.AppSettings.DisplayName = name;
  SaveSettings();
}

void TFormMainCV::ActionSetWhitelistExecute() {
  TAppSettings& s = state_.AppSettings;
  FormWhiteList->Prepare(s.WhitelistEnabled, s.Whitelist);
  FormWhiteList->exec();
  if (state_.IsStopping || FormWhiteList->Tag != 1) return;
  s.WhitelistEnabled = FormWhiteList->Enabled();
  s.Whitelist = FormWhiteList->Lines();
  SaveSettings();
}

void TFormMainCV::ActionAboutExecute() { FormAbout->exec(); }

void TFormMainCV::RefreshConnectionsList() {
  if (FormConnections == nullptr) return;
  std::vector<TConnectionEntry> partners;
  QStringList lines;
  for (const auto& [id, peer] : rtcClient->Peers()) {
    partners.push_back({QString::fromStdString(id), peer->UserName});
    lines << peer->UserName + QStringLiteral(" (") + QString::fromStdString(id) + QLatin1Char(')');
  }
  FormConnections->SetPartners(partners);
  if (FormConnections->isVisible()) qInfo().noquote() << "connections:" << lines.join(QStringLiteral(", "));
}

void TFormMainCV::ActionShowConnectionsInfoExecute() {
  // Kept current while it is open: a partner who leaves leaves the list.
  FormConnections->show();
  FormConnections->raise();
  FormConnections->activateWindow();
  RefreshConnectionsList();
}

}  // namespace corvane::app
