#pragma once

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/AppState.h"
#include "core/Clock.h"
#include "core/Environment.h"
#include "core/MessageBoxes.h"
#include "core/Timer.h"
#include "conversation/ClipboardSync.h"
#include "conversation/Conversation.h"
#include "platform/Platform.h"
#include "remote/InputInjector.h"
#include "remote/ViewerInput.h"
#include "signaling/ConnectProgress.h"
#include "signaling/ServerStatus.h"

namespace corvane {
class TTranslator;
class TFormPassword;
class TFormDisplayName;
class TFormWhiteList;
class TFormAbout;
class TFormWarning;
class TFormPermissions;
class TFormConnections;
}  // namespace corvane
namespace corvane::update {
class TUpdateFetcher;
}
namespace corvane::webrtc {
class TWebrtcClient;
class TWebrtcView;
class TPeer;
enum class TWebrtcState;
}  // namespace corvane::webrtc
namespace corvane::signaling {
class SignalConnection;
class HostAdmission;
class JsonFields;
struct PeerMessage;
}  // namespace corvane::signaling
namespace corvane::ui {
class TFormAddConnection;
class TFormAddressBook;
class TfrmPasswordSet;
class TfrmPasswordInput;
}  // namespace corvane::ui
namespace corvane::conversation {
class TFormChat;
class TFormSpeak;
}  // namespace corvane::conversation
namespace corvane::transfer {
class TransferController;
class TransferSession;
class TFormFileChoose;
class TFormFileTransfer;
}  // namespace corvane::transfer

namespace corvane::app {

class TTrayIcon;
class TPartnerNotices;

// What the main window is given by the program entry (or a test).
struct MainServices {
  AppState& State;
  platform::Platform& Platform;
  IMessageBoxes& Boxes;
  const IClock& Clock;
  RuntimeConfig Config;
  QString ExecutablePath;
  // Looked in for the customization file when none is beside the program.
  QString BrandingSystemFolder = QStringLiteral("/etc/corvane");
  // The GStreamer elements the sessions need that this machine lacks, asked
  // once at start-up. Unset: not asked.
  std::function<std::vector<std::string>()> MissingMediaElements = nullptr;
};

// The main window and session controller. It owns the timers, the menus,
// the WebRTC client and the dialogs; its handlers keep their designer names
// and stay thin, calling the subsystems' classes. Main thread only.
class TFormMainCV : public QMainWindow {
  Q_OBJECT
 public:
  explicit TFormMainCV(MainServices services, QWidget* parent = nullptr);
  ~TFormMainCV() override;

  // Created once after the main window, in this order, and reused.
  void CreateDialogs();

  void StopAndFreeEverything();
  void UpdateWindowCaption();
  void UpdateReconnectButton();
  void TranslateMainWindowInterface();

  // The process was told to stop (SIGTERM, SIGINT): no question, the same
  // path as a confirmed exit, and open dialogs and boxes are dismissed.
  void StopNow();

  // The display went away: no window and no event loop to wait in any more.
  // Partners are told, the settings saved and the server left; the
  // sessions' media are left as they are for the process's end.
  void StopWithoutDisplay();

  // Sends a command to one partner on the data channel; nothing while a
  // file transfer runs or when the partner has no session.
  void SendMessageToPeer(const QString& partnerId, const QString& text);

  // Ends the session with one partner, in either role: the partner is told
  // "DISCONNECT" and the session ends shortly after; other sessions go on.
  void DisconnectPartner(const QString& partnerId);
  // Ends every session the same way.
  void DisconnectAll();
  // How long a partner is given to hear "DISCONNECT" before its session ends.
  static constexpr int kDisconnectGraceMs = 500;

  // Components, under their designer names.
  webrtc::TWebrtcClient* rtcClient = nullptr;
  webrtc::TWebrtcView* viewLocal = nullptr;
  webrtc::TWebrtcView* viewRemote = nullptr;
  QWidget* pnlAuthorizationInfo = nullptr;
  QWidget* Panel2 = nullptr;  // permissions panel
  QPushButton* btnSetPermissions = nullptr;
  QLabel* Image1 = nullptr;  // header logo
  QLabel* Label1 = nullptr;  // product label
  QLabel* Image2 = nullptr;  // settings icon
  QLabel* Image3 = nullptr;  // help icon
  QLabel* lblUseTheFollowing = nullptr;
  QLabel* lblYourID = nullptr;
  QLabel* lblID = nullptr;
  QLabel* lblYourPassword = nullptr;
  QLabel* lblPassword = nullptr;
  QLabel* lblOrClickTheFollowingButton = nullptr;
  QPushButton* btnConnect = nullptr;
  QPushButton* btnConnectionsInfo = nullptr;

  QMenu* Settings1 = nullptr;  // menu bar
  QMenu* Settings2 = nullptr;  // sub-menu
  QMenu* Language1 = nullptr;
  QMenu* Help1 = nullptr;
  QMenu* FileTransfer1 = nullptr;
  QMenu* Conversation1 = nullptr;
  QMenu* Session1 = nullptr;  // the viewer's connect and disconnect
  QMenu* PopupSettings = nullptr;
  QMenu* PopupHelp = nullptr;
  QAction* SendFiles1 = nullptr;
  QAction* ReceiveFiles1 = nullptr;

  QAction* ActionAutostart = nullptr;
  QAction* ActionAllowOnlyViewing = nullptr;
  QAction* ActionSetPassword = nullptr;
  QAction* ActionSetDisplayName = nullptr;
  QAction* ActionSetWhitelist = nullptr;
  QAction* ActionContactsList = nullptr;
  QAction* ActionSetPermissions = nullptr;
  QAction* ActionHelp = nullptr;
  QAction* ActionBrandingAndCustomization = nullptr;
  QAction* ActionWebsite = nullptr;
  QAction* ActionAbout = nullptr;
  QAction* ActionSendMessage = nullptr;
  QAction* ActionSpeak = nullptr;
  QAction* ActionShowConnectionsInfo = nullptr;
  QAction* ActionConnect = nullptr;
  QAction* ActionDisconnect = nullptr;
  // The status line: whether this copy can be reached.
  QLabel* lblServerStatus = nullptr;

  // The fifteen timers.
  TTimer* ServerConnectionChecker = nullptr;
  TTimer* TimerDataTimeout = nullptr;
  TTimer* TimerClose = nullptr;
  TTimer* TimerDisconnect = nullptr;
  TTimer* TimerShowAttention = nullptr;
  TTimer* TimerUpdateChecker = nullptr;
  TTimer* TimerClipboardMonitor = nullptr;
  TTimer* TimerTextToClipboard = nullptr;
  TTimer* TimerControlCommand = nullptr;
  TTimer* ZoomOptionDialogTimer = nullptr;
  TTimer* TimerShowNoSpeakDialog = nullptr;
  TTimer* TimerStartFileTransfer = nullptr;
  TTimer* TimerSelectDirectory = nullptr;
  TTimer* TimerSelectDirsAndFiles = nullptr;
  TTimer* TimerTransferFormShow = nullptr;

  // Dialogs, created by CreateDialogs().
  ui::TFormAddConnection* FormAddConnection = nullptr;
  transfer::TFormFileTransfer* FormFileTransfer = nullptr;
  conversation::TFormSpeak* FormSpeak = nullptr;
  conversation::TFormChat* FormChat = nullptr;
  transfer::TFormFileChoose* FormFileChoose = nullptr;
  ui::TfrmPasswordSet* frmPasswordSet = nullptr;
  TFormPassword* FormPassword = nullptr;
  TFormDisplayName* FormDisplayName = nullptr;
  TFormWhiteList* FormWhiteList = nullptr;
  ui::TFormAddressBook* FormAddressBook = nullptr;
  ui::TfrmPasswordInput* frmPasswordInput = nullptr;
  TFormAbout* FormAbout = nullptr;
  TFormPermissions* FormPermissions = nullptr;
  TFormWarning* FormWarning = nullptr;
  TFormConnections* FormConnections = nullptr;

  std::unique_ptr<signaling::SignalConnection> cliSignal;
  bool FConnectedToSignalServer = false;
  // The viewer's input towards its partner (keys held, last pointer
  // position) and the host's replay of a partner's input.
  remote::ViewerInput ViewerInput;
  std::unique_ptr<remote::InputInjector> Injector;
  bool ZoomWarningShown = false;
  // File transfer: the protocol, its file work and its windows' wiring.
  std::unique_ptr<transfer::TransferSession> Transfer;
  // The window's part in it: which messages are the transfer's, and what
  // its timers do.
  std::unique_ptr<transfer::TransferController> TransferControl;
  // Clipboard text last taken from or given to the partners.
  conversation::ClipboardSync Clipboard;
  conversation::ChatOutbox ChatOutbox;

  // The credentials panel's height: the whole window in the host role.
  static constexpr int kPanelHeight = 260;
  static constexpr int kStatusLineHeight = 22;
  static constexpr int kClientWidth = 360;
  // The ID and password: their colour and largest size.
  static inline const QColor kCredentialsColour{0x00, 0x6C, 0xC2};
  static constexpr int kCredentialsPixelSize = 22;

 protected:
  void showEvent(QShowEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString Tr(const QString& s) const { return state_.Translate(s); }
  void BuildUi();
  void BuildMenus();
  void CreateTimers();
  void FormCreate();
  void FormShow();
  void FormCloseQuery();
  void FormResize();
  void BuildLanguageMenu();
  void ShowPassword();
  bool PermissionsPanelWanted() const;
  void ApplyBranding();
  void SetViewOnlyMode(bool on, bool notify);
  void SaveSettings();

  // Timers.
  void ServerConnectionCheckerTimer();
  void TimerDataTimeoutTimer();
  void TimerCloseTimer();
  void TimerDisconnectTimer();
  void TimerShowAttentionTimer();
  void TimerUpdateCheckerTimer();

  // Signaling.
  void cliSignalConnected();
  void SignalConnectDone(bool connected);
  void HandleMessage(const std::string& line);
  void ClientMessage(const std::string& line);
  void HandlePeerMessage(const signaling::JsonFields& envelope);
  void HandleSessionMessage(const signaling::PeerMessage& m, const signaling::JsonFields& payload);
  void ShowRefusal(const signaling::JsonFields& payload);
  void PublicTurnReceived(const signaling::JsonFields& envelope);
  void InvalidIdReceived();
  void JoinRefused(const signaling::JsonFields& envelope);
  void ApplyTurnServer(const signaling::JsonFields& payload, bool own);
  std::string BuildTurnPayload() const;
  // One signaling line: "from" is this copy's ID; nothing is sent while
  // there is no connection.
  bool SendSignal(std::string_view msg, std::string_view to = {}, std::string_view type = {},
                  std::string_view payload = {}, std::string_view password = {},
                  std::string_view username = {}, std::string_view version = {});
  void SwitchToViewerRole();

  // WebRTC session.
  void SessionSetupOnTurn(const signaling::PeerMessage& m, const signaling::JsonFields& payload);
  void rtcClientSdpCreateSuccess(const std::shared_ptr<webrtc::TPeer>& peer, const std::string& sdpType,
                                 const std::string& sdp);
  void rtcClientIceCandidate(const std::shared_ptr<webrtc::TPeer>& peer, int label, const std::string& mid,
                             const std::string& candidate);
  void rtcClientReceiveData(const std::shared_ptr<webrtc::TPeer>& peer, const QByteArray& bytes, bool binary);
  void rtcClientRemoveRemoteStream(const std::shared_ptr<webrtc::TPeer>& peer);
  // A frame of the partner's screen was drawn into viewRemote: the
  // watchdog's sign of life, and the first picture of a session.
  void rtcClientRemoteFrameShown();
  // The one place a session's end shows, however it ended (the partner's
  // DISCONNECT, ICE failure, the frame watchdog, this side's stop): the
  // host's caption, menus and connections list; the viewer's overlay.
  void SessionEnded(const std::string& partnerId, bool servedAsHost);
  void DispatchPeerMessage(const std::shared_ptr<webrtc::TPeer>& sender, const QByteArray& bytes,
                           bool binary);

  // Remote control.
  void ViewMouseDown(Qt::MouseButton button, QPointF pos);
  void ViewMouseUp(Qt::MouseButton button, QPointF pos);
  void ViewMouseMove(QPointF pos);
  void FormKeyDown(QKeyEvent* e);
  void FormKeyUp(QKeyEvent* e);
  void ReleasePressedKeys();
  // Whether a viewer handler may send to the current partner; shows the
  // view-only notice on a mouse-down.
  bool ViewerMaySend(remote::ViewerEvent event);
  void TimerControlCommandTimer();
  void ZoomOptionDialogTimerTimer();
  void RestartComputer();
  void ShutDownComputer();
  void SetVideoConstraints();
  // Whether the partner of this offer or answer takes files windowed.
  void NoteFileWindow(const std::string& partnerId, const signaling::JsonFields& payload);
  // The password this side sends with a session's messages: the viewer's
  // typed one, nothing where this copy is the host.
  static std::string SessionPassword(const webrtc::TPeer& peer);

  // File transfer.
  class TransferPort;
  class TransferWindows;
  void CreateTransfer();
  bool MayStartTransfer();
  void SendFiles1Click();
  void ReceiveFiles1Click();
  void TimerSelectDirsAndFilesTimer();
  void TimerSelectDirectoryTimer();
  void TimerStartFileTransferTimer();
  void TimerTransferFormShowTimer();
  // A file made no progress for too long: every session ends.
  void TransferTimedOut();

  // Conversation (FormMainCV_Conversation.cpp): clipboard, chat, voice.
  void CreateConversation();
  void TimerClipboardMonitorTimer();
  void TimerTextToClipboardTimer();
  void ClipboardReceived(const QString& text);
  void ActionSendMessageExecute();
  void SendChatMessage(const QString& text);
  // This side sends no file now: held chat lines go out.
  void HeldChatMayGo();
  void ChatReceived(const webrtc::TPeer& sender, const QString& text);
  void ActionSpeakExecute();
  // Switches this side's microphone towards the partners it talks to.
  void EnableAudio(bool enable);
  void TimerShowNoSpeakDialogTimer();

  // Actions.
  void ActionAutostartExecute();
  void ActionAllowOnlyViewingExecute();
  void ActionSetPasswordExecute();
  void ActionSetDisplayNameExecute();
  void ActionSetWhitelistExecute();
  // Contacts book (FormMainCV_Contacts.cpp).
  void ActionContactsListExecute();
  void FormAddConnectionContactsRequested();
  bool ChooseContact();
  void ActionAboutExecute();
  void ActionShowConnectionsInfoExecute();
  // The host's list of partners, kept current while it is open.
  void RefreshConnectionsList();
  void ActionDisconnectExecute();
  void ActionHelpExecute();
  // The person at a host learns of partners: the tray icon and the desktop
  // notifications (FormMainCV_Notices.cpp).
  void CreateNotices();
  void UpdateTray();
  void NoticePartnerConnected(const std::string& partnerId, const QString& userName, bool viewOnly);
  void NoticePartnerLeft(const std::string& partnerId);
  void ActionBrandingAndCustomizationExecute();
  void ActionWebsiteExecute();
  void ActionSetPermissionsExecute();
  // What every "Check again" button of the permissions window does first.
  void PermissionsRequestSteps();
  // Opens an address in the browser; where none starts, shows the address
  // so that the user can copy it.
  void OpenInBrowser(const QString& url);
  void CheckMediaElements();
  void MItemClick(QAction* item);
  void btnConnectClick();
  void btReconnectClick();
  void btConnectOtherClick();
  void Image2MouseDown();
  void Image3MouseDown();

  MainServices services_;
  AppState& state_;
  std::unique_ptr<TTranslator> translator_;
  std::unique_ptr<signaling::HostAdmission> admission_;
  update::TUpdateFetcher* updateFetcher_ = nullptr;
  TTrayIcon* tray_ = nullptr;
  std::unique_ptr<TPartnerNotices> partnerNotices_;
  void ConfirmedExit();
  QString rootCertPath_;
  bool firstShowDone_ = false;
  bool firstFramePainted_ = false;  // of the current viewer session
  // The viewer's attempt and session: what the overlay says, the partner
  // to reconnect to, the attempt's steps and deadlines.
  signaling::ConnectProgress connectProgress_;
  // Whether the signaling server has this copy: the status line.
  signaling::ServerStatus serverStatus_;
  void ShowServerStatus();
  // What the status line adds about hosting (English): the desktop asks
  // before every session, or it refused the screen to the last one.
  QString screenAsksNote_, screenRefusedNote_;
  // The desktop refused or took back the screen that sessions were
  // promised: their partners are told the session is over.
  void ScreenUnavailable(const QString& englishWhy);
  // The server connection failed or broke; the next try is one interval on.
  void ServerFailed(signaling::ServerFailure why);
  // The partner this copy sent "init" to and awaits "turn" from: the one
  // session it sets up as viewer. Empty when not connecting.
  std::string awaitedHost_;
  // Partners whose "init" this copy answered, until their "turn" comes.
  std::set<std::string> answeredViewers_;
  // A new attempt with `target`, or (no target) with the partner that worked.
  void StartAttempt(const signaling::ConnectTarget* target);
  // The session is the one this copy views, and an attempt is watched.
  bool WatchesAttemptWith(const std::string& partnerId) const;
  void rtcClientStatusChanged(const std::shared_ptr<webrtc::TPeer>& peer, webrtc::TWebrtcState state);
  // Connecting failed or progressed: the watch's verdict, once a second.
  void CheckConnectWatch();
  // The overlay follows connectProgress_, in the viewer role.
  void ShowConnectProgress();
  void ConnectFailed(const QString& englishText);
};

}  // namespace corvane::app
