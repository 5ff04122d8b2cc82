// The main window's widgets, menus and timers, made once at construction.
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "app/FormMainCV.h"
#include "corvane/BuildConfig.h"
#include "transfer/TransferSession.h"
#include "ui/dialogs/ProductIcon.h"
#include "webrtc/MediaConfig.h"
#include "webrtc/WebrtcClient.h"
#include "webrtc/WebrtcView.h"

namespace corvane::app {

namespace {

// The header icons are drawn, not shipped: a gear-like and a question mark.
QPixmap IconPixmap(const QString& glyph) {
  QPixmap pm(28, 28);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(TFormMainCV::kCredentialsColour);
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

}  // namespace

void TFormMainCV::BuildUi() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("central"));
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The status line: above the credentials in the host role, below the
  // partner's screen in the viewer role (SwitchToViewerRole moves it).
  lblServerStatus = new QLabel(central);
  lblServerStatus->setObjectName(QStringLiteral("lblServerStatus"));
  lblServerStatus->setFixedHeight(kStatusLineHeight);
  lblServerStatus->setContentsMargins(12, 0, 12, 0);
  lblServerStatus->setTextFormat(Qt::PlainText);
  column->addWidget(lblServerStatus);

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
  Image1->setPixmap(ProductIconPixmap(40));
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
  connect(viewRemote->btConnectOther, &QPushButton::clicked, this, &TFormMainCV::btConnectOtherClick);
  viewLocal = new webrtc::TWebrtcView(central);
  viewLocal->setObjectName(QStringLiteral("viewLocal"));
  viewLocal->hide();

  rtcClient = new webrtc::TWebrtcClient(services_.Platform, MakeQueuedPoster(this), this);
  rtcClient->OnSdpCreateSuccess = [this](const webrtc::PeerPtr& peer, const std::string& t,
                                         const std::string& sdp) { rtcClientSdpCreateSuccess(peer, t, sdp); };
  rtcClient->OnIceCandidate = [this](const webrtc::PeerPtr& peer, int label, const std::string& mid,
                                     const std::string& candidate) {
    rtcClientIceCandidate(peer, label, mid, candidate);
  };
  rtcClient->OnReceiveData = [this](const webrtc::PeerPtr& peer, const QByteArray& d, bool binary) {
    rtcClientReceiveData(peer, d, binary);
  };
  rtcClient->OnBufferedAmountLow = [this](const webrtc::PeerPtr& peer) {
    if (Transfer) Transfer->BufferLow(QString::fromStdString(peer->FId));
  };
  rtcClient->OnRemoveRemoteStream = [this](const webrtc::PeerPtr& peer) { rtcClientRemoveRemoteStream(peer); };
  rtcClient->OnRemoteFrameShown = [this](const webrtc::PeerPtr&) { rtcClientRemoteFrameShown(); };
  rtcClient->OnStatusChanged = [this](const webrtc::PeerPtr& peer, webrtc::TWebrtcState state) {
    rtcClientStatusChanged(peer, state);
  };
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
  ActionConnect = action("ActionConnect", &TFormMainCV::btConnectOtherClick);
  ActionDisconnect = action("ActionDisconnect", &TFormMainCV::ActionDisconnectExecute);
  ActionDisconnect->setEnabled(false);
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

  // The viewer's own session: another ID, or the end of this one. Last in
  // the bar, so the other menus keep their places; shown in the viewer role.
  Session1 = bar->addMenu(QString());
  Session1->setObjectName(QStringLiteral("Session1"));
  Session1->addAction(ActionConnect);
  Session1->addAction(ActionDisconnect);
  Session1->menuAction()->setVisible(false);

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

}  // namespace corvane::app
