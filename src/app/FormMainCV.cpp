#include "app/FormMainCV.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "app/MainLogic.h"
#include "branding/Branding.h"
#include "conversation/TFormChat.h"
#include "conversation/TFormSpeak.h"
#include "core/MainThread.h"
#include "corvane/BuildConfig.h"
#include "i18n/Format.h"
#include "i18n/Translator.h"
#include "identity/Identity.h"
#include "persistence/RegistrationFile.h"
#include "persistence/SettingsFile.h"
#include "signaling/HostAdmission.h"
#include "signaling/RootCertificate.h"
#include "signaling/SignalConnection.h"
#include "transfer/TFormFileChoose.h"
#include "transfer/TFormFileTransfer.h"
#include "transfer/TransferSession.h"
#include "ui/connect/TFormAddConnection.h"
#include "ui/contacts/PasswordDialogs.h"
#include "ui/contacts/TFormAddressBook.h"
#include "ui/dialogs/FormAbout.h"
#include "ui/dialogs/FormDisplayName.h"
#include "ui/dialogs/FormPassword.h"
#include "ui/dialogs/FormPermissions.h"
#include "ui/dialogs/FormWarning.h"
#include "ui/dialogs/FormWhiteList.h"
#include "webrtc/RemoteScreenPaintThread.h"
#include "webrtc/WebrtcClient.h"
#include "webrtc/WebrtcView.h"

namespace corvane::app {

namespace {

const QColor kCredentialsColour(0x00, 0x6C, 0xC2);
constexpr int kCredentialsPixelSize = 22;

// The header icons are drawn, not shipped: a gear-like and a question mark.
QPixmap IconPixmap(const QString& glyph) {
  QPixmap pm(28, 28);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(kCredentialsColour);
  p.setPen(Qt::NoPen);
  p.drawEllipse(1, 1, 26, 26);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(16);
  p.setFont(f);
  p.drawText(pm.rect(), Qt::AlignCenter, glyph);
  return pm;
}

QPixmap DefaultLogo() {
  QPixmap pm(40, 40);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(kCredentialsColour);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(2, 2, 36, 36, 8, 8);
  p.setBrush(Qt::white);
  p.drawEllipse(11, 11, 18, 18);
  p.setBrush(kCredentialsColour);
  p.drawEllipse(16, 16, 8, 8);
  return pm;
}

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
  state_.Translator = nullptr;
}

void TFormMainCV::BuildUi() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("central"));
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  pnlAuthorizationInfo = new QWidget(central);
  pnlAuthorizationInfo->setObjectName(QStringLiteral("pnlAuthorizationInfo"));
  pnlAuthorizationInfo->setFixedHeight(kPanelHeight);
  pnlAuthorizationInfo->setAutoFillBackground(true);
  column->addWidget(pnlAuthorizationInfo);

  // The credentials panel is laid out by hand: branding moves and hides
  // parts of it by their positions.
  QWidget* p = pnlAuthorizationInfo;
  Image1 = new QLabel(p);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(DefaultLogo());
  Image1->setGeometry(12, 6, 40, 40);
  Label1 = new QLabel(state_.ProductName, p);
  Label1->setObjectName(QStringLiteral("Label1"));
  QFont big = Label1->font();
  big.setPixelSize(20);
  big.setBold(true);
  Label1->setFont(big);
  Label1->setGeometry(60, 10, 200, 32);
  Image2 = new QLabel(p);
  Image2->setObjectName(QStringLiteral("Image2"));
  Image2->setPixmap(IconPixmap(QStringLiteral("\u2699")));
  Image2->setGeometry(kClientWidth - 76, 12, 28, 28);
  Image3 = new QLabel(p);
  Image3->setObjectName(QStringLiteral("Image3"));
  Image3->setPixmap(IconPixmap(QStringLiteral("?")));
  Image3->setGeometry(kClientWidth - 40, 12, 28, 28);
  for (QLabel* icon : {Image2, Image3}) {
    icon->setCursor(Qt::PointingHandCursor);
    icon->setGraphicsEffect(new QGraphicsOpacityEffect(icon));
    icon->installEventFilter(this);
  }

  lblUseTheFollowing = new QLabel(p);
  lblUseTheFollowing->setObjectName(QStringLiteral("lblUseTheFollowing"));
  lblUseTheFollowing->setWordWrap(true);
  lblUseTheFollowing->setGeometry(12, 52, kClientWidth - 24, 40);

  lblYourID = new QLabel(p);
  lblYourID->setObjectName(QStringLiteral("lblYourID"));
  lblYourID->setGeometry(12, 96, 110, 28);
  lblID = new QLabel(QStringLiteral("-"), p);
  lblID->setObjectName(QStringLiteral("lblID"));
  lblID->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont credentials = lblID->font();
  credentials.setPixelSize(kCredentialsPixelSize);
  credentials.setBold(true);
  lblID->setFont(credentials);
  lblID->setGeometry(124, 94, kClientWidth - 136, 32);
  lblYourPassword = new QLabel(p);
  lblYourPassword->setObjectName(QStringLiteral("lblYourPassword"));
  lblYourPassword->setGeometry(12, 132, 110, 28);
  lblPassword = new QLabel(QStringLiteral("-"), p);
  lblPassword->setObjectName(QStringLiteral("lblPassword"));
  lblPassword->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblPassword->setFont(credentials);
  lblPassword->setGeometry(124, 130, kClientWidth - 136, 32);

  Panel2 = new QWidget(p);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setGeometry(5, 94, 350, 53);
  Panel2->setAutoFillBackground(true);
  btnSetPermissions = new QPushButton(Panel2);
  btnSetPermissions->setObjectName(QStringLiteral("btnSetPermissions"));
  btnSetPermissions->setGeometry(60, 10, 230, 32);

  lblOrClickTheFollowingButton = new QLabel(p);
  lblOrClickTheFollowingButton->setObjectName(QStringLiteral("lblOrClickTheFollowingButton"));
  lblOrClickTheFollowingButton->setWordWrap(true);
  lblOrClickTheFollowingButton->setGeometry(12, 168, kClientWidth - 24, 40);
  btnConnectionsInfo = new QPushButton(p);
  btnConnectionsInfo->setObjectName(QStringLiteral("btnConnectionsInfo"));
  btnConnectionsInfo->setGeometry(12, 176, kClientWidth - 24, 28);
  btnConnectionsInfo->hide();
  btnConnect = new QPushButton(p);
  btnConnect->setObjectName(QStringLiteral("btnConnect"));
  btnConnect->setGeometry(100, 214, kClientWidth - 200, 34);
  btnConnect->setDefault(true);
  connect(btnConnect, &QPushButton::clicked, this, &TFormMainCV::btnConnectClick);
  connect(btnConnectionsInfo, &QPushButton::clicked, this, &TFormMainCV::ActionShowConnectionsInfoExecute);

  viewRemote = new webrtc::TWebrtcView(central);
  viewRemote->setObjectName(QStringLiteral("viewRemote"));
  viewRemote->Tag = 1;
  column->addWidget(viewRemote, 1);
  connect(viewRemote->btReconnect, &QPushButton::clicked, this, &TFormMainCV::btReconnectClick);
  viewLocal = new webrtc::TWebrtcView(central);
  viewLocal->setObjectName(QStringLiteral("viewLocal"));
  viewLocal->hide();

  rtcClient = new webrtc::TWebrtcClient(*services_.Platform.Screen, MakeQueuedPoster(this), this);
  rtcClient->OnSdpCreateSuccess = [this](const webrtc::PeerPtr& peer, const std::string& t,
                                         const std::string& sdp) { rtcClientSdpCreateSuccess(peer, t, sdp); };
  rtcClient->OnIceCandidate = [this](const webrtc::PeerPtr& peer, int label, const std::string& mid,
                                     const std::string& candidate) {
    rtcClientIceCandidate(peer, label, mid, candidate);
  };
  rtcClient->OnReceiveData = [this](const webrtc::PeerPtr& peer, const QByteArray& d) {
    rtcClientReceiveData(peer, d);
  };
  rtcClient->OnRemoveRemoteStream = [this](const webrtc::PeerPtr& peer) { rtcClientRemoveRemoteStream(peer); };
  rtcClient->VideoSource = webrtc::TVideoSource::Screen;
  rtcClient->setObjectName(QStringLiteral("rtcClient"));
  rtcClient->View = viewLocal;
  rtcClient->RemoteView = viewRemote;
  rtcClient->VideoCallEnabled = false;
  rtcClient->CameraId = 0;
  rtcClient->IceServers = webrtc::StunServersFromList(build::StunServers);

  setCentralWidget(central);
  // Centred, fixed border, 360 wide; the height follows the panel below.
  resize(kClientWidth, kPanelHeight);
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect avail = s->availableGeometry();
    move(avail.center() - QPoint(kClientWidth / 2, kPanelHeight / 2));
  }
}

void TFormMainCV::BuildMenus() {
  auto action = [this](const char* name, auto handler, bool checkable = false) {
    auto* a = new QAction(this);
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(checkable);
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  ActionAutostart = action("ActionAutostart", &TFormMainCV::ActionAutostartExecute, true);
  ActionAllowOnlyViewing =
      action("ActionAllowOnlyViewing", &TFormMainCV::ActionAllowOnlyViewingExecute, true);
  ActionSetPassword = action("ActionSetPassword", &TFormMainCV::ActionSetPasswordExecute);
  ActionSetDisplayName = action("ActionSetDisplayName", &TFormMainCV::ActionSetDisplayNameExecute);
  ActionSetWhitelist = action("ActionSetWhitelist", &TFormMainCV::ActionSetWhitelistExecute);
  ActionContactsList = action("ActionContactsList", &TFormMainCV::ActionContactsListExecute);
  ActionSetPermissions = action("ActionSetPermissions", &TFormMainCV::ActionSetPermissionsExecute);
  ActionHelp = action("ActionHelp", &TFormMainCV::ActionHelpExecute);
  ActionBrandingAndCustomization =
      action("ActionBrandingAndCustomization", &TFormMainCV::ActionBrandingAndCustomizationExecute);
  ActionWebsite = action("ActionWebsite", &TFormMainCV::ActionWebsiteExecute);
  ActionAbout = action("ActionAbout", &TFormMainCV::ActionAboutExecute);
  ActionSendMessage = action("ActionSendMessage", &TFormMainCV::ActionSendMessageExecute);
  ActionSpeak = action("ActionSpeak", &TFormMainCV::ActionSpeakExecute);
  ActionShowConnectionsInfo =
      action("ActionShowConnectionsInfo", &TFormMainCV::ActionShowConnectionsInfoExecute);
  connect(btnSetPermissions, &QPushButton::clicked, ActionSetPermissions, &QAction::trigger);

  QMenuBar* bar = menuBar();
  Settings1 = bar->addMenu(QString());
  Settings1->setObjectName(QStringLiteral("Settings1"));
  Settings1->addAction(ActionAbout);
  Settings1->addSeparator();
  Settings2 = Settings1->addMenu(QString());
  Settings2->setObjectName(QStringLiteral("Settings2"));
  Settings2->addAction(ActionAutostart);
  Settings2->addAction(ActionAllowOnlyViewing);
  Settings2->addSeparator();
  Settings2->addAction(ActionSetPassword);
  Settings2->addAction(ActionSetDisplayName);
  Settings2->addAction(ActionSetWhitelist);
  Settings1->addAction(ActionContactsList);
  Settings1->addAction(ActionSetPermissions);
  Language1 = Settings1->addMenu(QString());
  Language1->setObjectName(QStringLiteral("Language1"));

  Help1 = bar->addMenu(QString());
  Help1->setObjectName(QStringLiteral("Help1"));
  Help1->addAction(ActionHelp);
  Help1->addAction(ActionBrandingAndCustomization);
  Help1->addSeparator();
  Help1->addAction(ActionWebsite);

  FileTransfer1 = bar->addMenu(QString());
  FileTransfer1->setObjectName(QStringLiteral("FileTransfer1"));
  SendFiles1 = FileTransfer1->addAction(QString());
  SendFiles1->setObjectName(QStringLiteral("SendFiles1"));
  ReceiveFiles1 = FileTransfer1->addAction(QString());
  ReceiveFiles1->setObjectName(QStringLiteral("ReceiveFiles1"));
  FileTransfer1->menuAction()->setVisible(false);

  Conversation1 = bar->addMenu(QString());
  Conversation1->setObjectName(QStringLiteral("Conversation1"));
  Conversation1->addAction(ActionSendMessage);
  Conversation1->addAction(ActionSpeak);
  Conversation1->menuAction()->setVisible(false);

  PopupSettings = new QMenu(this);
  PopupSettings->setObjectName(QStringLiteral("PopupSettings"));
  PopupSettings->addAction(ActionAutostart);
  PopupSettings->addAction(ActionAllowOnlyViewing);
  PopupSettings->addAction(ActionSetPassword);
  PopupSettings->addAction(ActionSetDisplayName);
  PopupSettings->addAction(ActionSetWhitelist);
  PopupSettings->addSeparator();
  PopupSettings->addAction(ActionSetPermissions);
  PopupSettings->addAction(ActionContactsList);

  PopupHelp = new QMenu(this);
  PopupHelp->setObjectName(QStringLiteral("PopupHelp"));
  PopupHelp->addAction(ActionHelp);
  PopupHelp->addAction(ActionBrandingAndCustomization);
  PopupHelp->addSeparator();
  PopupHelp->addAction(ActionWebsite);
  PopupHelp->addAction(ActionAbout);
}

void TFormMainCV::CreateTimers() {
  auto timer = [this](const char* name, int ms, void (TFormMainCV::*handler)()) {
    auto* t = new TTimer(this, name, ms);
    if (handler != nullptr) connect(t, &QTimer::timeout, this, handler);
    return t;
  };
  ServerConnectionChecker =
      timer("ServerConnectionChecker", 15000, &TFormMainCV::ServerConnectionCheckerTimer);
  TimerDataTimeout = timer("TimerDataTimeout", 1000, &TFormMainCV::TimerDataTimeoutTimer);
  TimerClose = timer("TimerClose", 100, &TFormMainCV::TimerCloseTimer);
  TimerDisconnect = timer("TimerDisconnect", 100, &TFormMainCV::TimerDisconnectTimer);
  TimerShowAttention = timer("TimerShowAttention", 1000, &TFormMainCV::TimerShowAttentionTimer);
  TimerUpdateChecker = timer("TimerUpdateChecker", 1000, &TFormMainCV::TimerUpdateCheckerTimer);
  TimerClipboardMonitor = timer("TimerClipboardMonitor", 10000, &TFormMainCV::TimerClipboardMonitorTimer);
  TimerTextToClipboard = timer("TimerTextToClipboard", 100, &TFormMainCV::TimerTextToClipboardTimer);
  TimerControlCommand = timer("TimerControlCommand", 100, &TFormMainCV::TimerControlCommandTimer);
  ZoomOptionDialogTimer = timer("ZoomOptionDialogTimer", 200, &TFormMainCV::ZoomOptionDialogTimerTimer);
  TimerShowNoSpeakDialog = timer("TimerShowNoSpeakDialog", 1000, &TFormMainCV::TimerShowNoSpeakDialogTimer);
  TimerStartFileTransfer = timer("TimerStartFileTransfer", 500, nullptr);
  TimerSelectDirectory = timer("TimerSelectDirectory", 1000, nullptr);
  TimerSelectDirsAndFiles = timer("TimerSelectDirsAndFiles", 1000, nullptr);
  TimerTransferFormShow = timer("TimerTransferFormShow", 1000, nullptr);
  for (TTimer* oneShot :
       {TimerTextToClipboard, TimerShowNoSpeakDialog, TimerStartFileTransfer,
        TimerSelectDirectory, TimerSelectDirsAndFiles, TimerTransferFormShow}) {
    connect(oneShot, &QTimer::timeout, oneShot, &QTimer::stop);
  }
  TimerDataTimeout->start();
  TimerClipboardMonitor->start();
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

  if (!loaded) {
    state_.FirstRun = true;
    s.MyID = identity::GenerateID();
    persistence::EnsureDataFolder(state_.DataFolder);
  }
  state_.RegistrationSecret =
      persistence::RegistrationSecretFor(state_.DataFolder, s.MyID, identity::GenerateRegistrationSecret);

  Panel2->setVisible(PermissionsPanelWanted());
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

  ShowPassword();
  lblID->setText(s.MyID);
  SetViewOnlyMode(s.AllowOnlyViewing, false);
  FConnectedToSignalServer = false;
  ViewerInput.LastCoordinateX = 0;
  ViewerInput.LastCoordinateY = 0;
  resize(kClientWidth, kPanelHeight);
  setFixedSize(kClientWidth, kPanelHeight + menuBar()->sizeHint().height());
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
  FormChat = new conversation::TFormChat(state_, this);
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
  CreateConversation();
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
    if (!c.Granted) qInfo().noquote() << "permissions: missing:" << FormatS(c.Remedy, state_.ProductName);
    missing = missing || !c.Granted;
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
  Settings2->setTitle(Tr(QStringLiteral("Settings")));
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
  setFixedSize(kClientWidth, height + menuBar()->sizeHint().height());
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
  btnConnectionsInfo->setVisible(c.ShowConnectionsButton);
  lblOrClickTheFollowingButton->setVisible(!c.ShowConnectionsButton);
}

void TFormMainCV::UpdateReconnectButton() {
  QLabel* lbl = viewRemote->lblLostConnectionInfo;
  QPushButton* btn = viewRemote->btReconnect;
  const bool inProgress = !connectProgress_.isEmpty();
  if (inProgress) {
    // Until the first picture the overlay says what is happening.
    lbl->setText(Tr(connectProgress_));
  } else if (!rtcClient->CurrentViewingPeerID.isEmpty()) {
    if (rtcClient->Active()) {
      lbl->hide();
      btn->hide();
      return;
    }
    lbl->setText(Tr(connectFailure_.isEmpty() ? QStringLiteral("No signal.") : connectFailure_));
    btn->setText(Tr(QStringLiteral("Reconnect")));
  } else {
    lbl->setText(Tr(connectFailure_.isEmpty() ? QStringLiteral("No connections.") : connectFailure_));
    btn->setText(Tr(QStringLiteral("Connect...")));
  }
  qInfo().noquote() << "overlay:" << lbl->text() << (inProgress ? QString() : QStringLiteral("/ ") + btn->text());
  lbl->adjustSize();
  btn->adjustSize();
  btn->resize(std::max(btn->width(), 120), std::max(btn->height(), 30));
  // Centred in the window's client area, which the view fills in this role.
  const QPoint origin = viewRemote->mapFrom(this, QPoint(0, centralWidget()->y()));
  const OverlayLayout l = LayoutOverlay(centralWidget()->size(), btn->size(), lbl->size());
  btn->move(l.Button.topLeft() + origin);
  lbl->move(l.Label.topLeft() + origin);
  lbl->show();
  btn->setVisible(!inProgress);
  if (rtcClient->CurrentViewingPeerID.isEmpty())
    viewRemote->ResetBitmap(viewRemote->size(), Qt::black);
  else
    viewRemote->ResetBitmap(viewRemote->BitmapSize(), Qt::black);
  viewRemote->update();
}

void TFormMainCV::SetConnectProgress(const QString& englishText) {
  connectProgress_ = englishText;
  connectProgressSince_ = services_.Clock.Now();
  if (!englishText.isEmpty()) connectFailure_.clear();
  if (state_.IsViewerRole && !state_.IsStopping) UpdateReconnectButton();
}

void TFormMainCV::ConnectFailed(const QString& englishText) {
  qInfo().noquote() << "session: connecting failed:" << englishText;
  connectProgress_.clear();
  connectFailure_ = englishText;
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
  if (state_.FileTransferState != TFileTransferState::Idle) {
    Transfer->Tick();
    return;
  }
  using namespace std::chrono;
  if (state_.IsViewerRole && !connectProgress_.isEmpty()) {
    // Connecting: say what failed rather than wait forever.
    const bool sessionMade = connectProgress_ != QStringLiteral("Connecting\u2026");
    if (sessionMade && !rtcClient->HasPeer(rtcClient->CurrentViewingPeerID.toStdString())) {
      ConnectFailed(QStringLiteral("The connection to the partner failed."));
      return;
    }
    if (!sessionMade && services_.Clock.Now() - connectProgressSince_ > seconds(30)) {
      ConnectFailed(QStringLiteral("The partner did not answer."));
      return;
    }
  }
  if (!state_.IsViewerRole || state_.LastFrameTime == TimePoint{}) return;
  if (!rtcClient->HasPeer(rtcClient->CurrentViewingPeerID.toStdString())) return;
  if (duration_cast<seconds>(services_.Clock.Now() - state_.LastFrameTime).count() > 8) {
    if (!firstFramePainted_) {
      ConnectFailed(QStringLiteral("No picture came from the partner."));
      return;
    }
    state_.LastFrameTime = TimePoint{};
    if (rtcClient->Active()) rtcClient->SetActive(false);
    UpdateReconnectButton();
  }
}

void TFormMainCV::TimerDisconnectTimer() {
  TimerDisconnect->stop();
  connectProgress_.clear();
  viewRemote->btReconnect->hide();
  if (rtcClient->Active()) rtcClient->SetActive(false);
  if (state_.IsViewerRole)
    UpdateReconnectButton();
  else
    UpdateWindowCaption();
}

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
  try {
    rtcClient->SetActive(false);
  } catch (...) {
  }
  if (FRemoteScreenPaintThread) {
    FRemoteScreenPaintThread->Terminate();
    FRemoteScreenPaintThread.reset();
  }
  // Closing the connection also ends the read thread and waits for it.
  try {
    if (cliSignal) cliSignal->Disconnect();
    FConnectedToSignalServer = false;
  } catch (...) {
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

QString TFormMainCV::ConnectionsInfoText() const {
  QString text = Tr(QStringLiteral("Current connections:")) + QStringLiteral("\r\n\r\n");
  for (const auto& [id, peer] : rtcClient->Peers())
    text += peer->UserName + QStringLiteral(" (") + QString::fromStdString(id) + QStringLiteral(")\r\n");
  return text;
}

void TFormMainCV::ActionShowConnectionsInfoExecute() {
  // Kept current while it is open: a partner who leaves leaves the list.
  services_.Boxes.ShowKeyed(kConnectionsInfoBox, ConnectionsInfoText());
}

}  // namespace corvane::app
