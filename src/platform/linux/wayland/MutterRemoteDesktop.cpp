#include "platform/linux/wayland/MutterRemoteDesktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "platform/linux/XTestInputPoster.h"
#include "platform/linux/wayland/PipeWireGrabber.h"
#include "platform/linux/wayland/WlrInputPoster.h"

namespace corvane::platform::linux_ {

namespace {

const QString kRemoteService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kRemotePath = QStringLiteral("/org/gnome/Mutter/RemoteDesktop");
const QString kRemoteSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
const QString kCastService = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString kCastPath = QStringLiteral("/org/gnome/Mutter/ScreenCast");
const QString kCastSession = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
const QString kCastStream = QStringLiteral("org.gnome.Mutter.ScreenCast.Stream");

// The pointer drawn into the frames, as X11 capture shows it.
constexpr uint32_t kCursorEmbedded = 1;

[[noreturn]] void Fail(const QString& what, const QDBusError& e) {
  throw std::runtime_error((what + ": " + e.name() + " " + e.message()).toStdString());
}

// A method call that waits for its answer; without introspection, which
// QDBusInterface would do (and cache) for every object.
QDBusMessage Call(const QString& service, const QString& path, const QString& iface, const QString& method,
                  const QList<QVariant>& args) {
  QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
  m.setArguments(args);
  return QDBusConnection::sessionBus().call(m);
}

}  // namespace

bool MutterRemoteDesktopAvailable() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface()->isServiceRegistered(kRemoteService).value();
}

MutterSession::MutterSession(QString connector) : connector_(std::move(connector)) {}

MutterSession::~MutterSession() { Stop(); }

void MutterSession::Start(int timeoutMs) {
  if (running_) return;
  Stop();  // what is left of a session mutter closed
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) throw std::runtime_error("no session bus");

  const QDBusMessage created = Call(kRemoteService, kRemotePath, kRemoteService, QStringLiteral("CreateSession"), {});
  if (created.type() == QDBusMessage::ErrorMessage) Fail("mutter's remote desktop", QDBusError(created));
  remotePath_ = qvariant_cast<QDBusObjectPath>(created.arguments().value(0)).path();

  const QDBusMessage idReply = Call(kRemoteService, remotePath_, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {kRemoteSession, QStringLiteral("SessionId")});
  const QString id = qvariant_cast<QDBusVariant>(idReply.arguments().value(0)).variant().toString();
  if (id.isEmpty()) Fail("mutter's remote-desktop session has no id", QDBusError(idReply));

  // A screen cast joined to the remote-desktop session: absolute pointer
  // positions are given relative to its stream.
  const QVariantMap castOptions{{QStringLiteral("remote-desktop-session-id"), id}};
  const QDBusMessage castCreated =
      Call(kCastService, kCastPath, kCastService, QStringLiteral("CreateSession"), {castOptions});
  if (castCreated.type() == QDBusMessage::ErrorMessage) Fail("mutter's screen cast", QDBusError(castCreated));
  castPath_ = qvariant_cast<QDBusObjectPath>(castCreated.arguments().value(0)).path();

  const QVariantMap recordOptions{{QStringLiteral("cursor-mode"), QVariant::fromValue(kCursorEmbedded)}};
  QDBusMessage stream = Call(kCastService, castPath_, kCastSession, QStringLiteral("RecordMonitor"),
                             {connector_, recordOptions});
  // A name mutter does not know as a connector: its primary monitor then.
  if (stream.type() == QDBusMessage::ErrorMessage && !connector_.isEmpty())
    stream = Call(kCastService, castPath_, kCastSession, QStringLiteral("RecordMonitor"), {QString(), recordOptions});
  if (stream.type() == QDBusMessage::ErrorMessage) Fail("mutter's monitor cast", QDBusError(stream));
  streamPath_ = qvariant_cast<QDBusObjectPath>(stream.arguments().value(0)).path();

  // Connected before Start: the node is announced once, during it.
  bus.connect(kCastService, streamPath_, kCastStream, QStringLiteral("PipeWireStreamAdded"), this,
              SLOT(OnStreamAdded(uint32_t)));
  bus.connect(kRemoteService, remotePath_, kRemoteSession, QStringLiteral("Closed"), this, SLOT(OnClosed()));
  node_ = 0;
  running_ = true;
  const QDBusMessage started = Call(kRemoteService, remotePath_, kRemoteSession, QStringLiteral("Start"), {});
  if (started.type() == QDBusMessage::ErrorMessage) {
    running_ = false;
    Fail("mutter refused the remote-desktop session", QDBusError(started));
  }

  QDeadlineTimer deadline(timeoutMs);
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
  tick.start(20);
  while (running_ && node_ == 0 && !deadline.hasExpired()) loop.exec();
  if (!running_ || node_ == 0) {
    Stop();
    throw std::runtime_error("mutter announced no screen-cast stream");
  }
  // mutter adds the session's keyboard to the seat at its first key, and
  // clients bind it a moment later: keys sent before are lost. A lone Shift
  // tap makes it appear now, well before the partner types.
  constexpr uint32_t kShiftL = 0xffe1;
  Send(QStringLiteral("NotifyKeyboardKeysym"), {QVariant::fromValue(kShiftL), true});
  Send(QStringLiteral("NotifyKeyboardKeysym"), {QVariant::fromValue(kShiftL), false});
}

void MutterSession::OnStreamAdded(uint32_t node) { node_ = node; }

void MutterSession::OnClosed() { running_ = false; }

void MutterSession::Stop() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!streamPath_.isEmpty())
    bus.disconnect(kCastService, streamPath_, kCastStream, QStringLiteral("PipeWireStreamAdded"), this,
                   SLOT(OnStreamAdded(uint32_t)));
  if (!remotePath_.isEmpty()) {
    bus.disconnect(kRemoteService, remotePath_, kRemoteSession, QStringLiteral("Closed"), this, SLOT(OnClosed()));
    // Stopping the remote-desktop session ends its screen cast too.
    if (running_) Send(QStringLiteral("Stop"), {});
  }
  running_ = false;
  node_ = 0;
  remotePath_.clear();
  castPath_.clear();
  streamPath_.clear();
}

void MutterSession::Release() {
  if (holders_ > 0 && --holders_ == 0) {
    if (running_) qInfo("mutter: remote-desktop session stopped, nobody watches");
    Stop();
  }
}

void MutterSession::SetConnector(const QString& connector) {
  if (connector == connector_) return;
  Stop();
  connector_ = connector;
}

void MutterSession::SetOrigin(int left, int top) {
  originLeft_ = left;
  originTop_ = top;
}

void MutterSession::Send(const QString& method, const QList<QVariant>& args) {
  QDBusMessage m = QDBusMessage::createMethodCall(kRemoteService, remotePath_, kRemoteSession, method);
  m.setArguments(args);
  // No wait for the answer: input follows at the partner's pace, and mutter
  // handles the calls of one connection in the order they were sent.
  if (!QDBusConnection::sessionBus().send(m)) throw std::runtime_error("the session bus is gone");
}

void MutterSession::SendInput(const QString& method, const QList<QVariant>& args) {
  // Starting a session here would leave it open with no capture to end it.
  if (!running_) throw std::runtime_error("no remote-desktop session runs");
  Send(method, args);
}

void MutterSession::MotionAbsolute(int x, int y) {
  SendInput(QStringLiteral("NotifyPointerMotionAbsolute"),
            {streamPath_, double(x - originLeft_), double(y - originTop_)});
}

void MutterSession::Button(uint32_t evdevButton, bool pressed) {
  SendInput(QStringLiteral("NotifyPointerButton"), {int(evdevButton), pressed});
}

void MutterSession::AxisSteps(int steps) {
  constexpr uint32_t kVertical = 0;
  SendInput(QStringLiteral("NotifyPointerAxisDiscrete"), {QVariant::fromValue(kVertical), steps});
}

void MutterSession::Keysym(uint32_t keysym, bool pressed) {
  SendInput(QStringLiteral("NotifyKeyboardKeysym"), {QVariant::fromValue(keysym), pressed});
}

namespace {

// The one place where a grabber's end crosses to the main thread: a grabber
// is destroyed wherever its host video ends (the capture thread, a media
// thread), and the session, its bus connection among them, is the main
// thread's. The release is queued there; a new Open that runs first takes
// its own hold, so the session goes on for it. Without an application (the
// process is ending) nothing is queued: the bus connection closes with the
// process, and mutter ends the sessions of a connection that went.
void ReleaseOnMainThread(std::weak_ptr<MutterSession> session) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [session = std::move(session)] {
        if (std::shared_ptr<MutterSession> s = session.lock()) s->Release();
      },
      Qt::QueuedConnection);
}

// Frames of the session's stream; holds the session while it exists.
class MutterGrabber final : public IScreenGrabber {
 public:
  MutterGrabber(std::unique_ptr<IScreenGrabber> stream, std::weak_ptr<MutterSession> session)
      : stream_(std::move(stream)), session_(std::move(session)) {}
  ~MutterGrabber() override {
    stream_.reset();  // off the stream before the session that feeds it stops
    ReleaseOnMainThread(std::move(session_));
  }

  int Width() const override { return stream_->Width(); }
  int Height() const override { return stream_->Height(); }
  bool WaitForChange(std::chrono::milliseconds timeout) override { return stream_->WaitForChange(timeout); }
  bool Grab(GrabbedFrame& frame) override { return stream_->Grab(frame); }
  void Interrupt() override { stream_->Interrupt(); }

 private:
  std::unique_ptr<IScreenGrabber> stream_;
  std::weak_ptr<MutterSession> session_;
};

class MutterScreenCapture final : public IScreenCapture {
 public:
  explicit MutterScreenCapture(std::shared_ptr<MutterSession> session) : session_(std::move(session)) {}

  std::unique_ptr<IScreenGrabber> Open(const DisplayInfo& area) override {
    // Held before the start: a release queued by an earlier grabber that
    // runs inside Start's wait must not stop this one's session.
    session_->Hold();
    try {
      session_->SetConnector(area.Name);
      session_->Start();
      session_->SetOrigin(area.Left, area.Top);
      // mutter's streams live on the user's own PipeWire daemon.
      return std::make_unique<MutterGrabber>(CreatePipeWireGrabber(-1, session_->Node(), area), session_);
    } catch (...) {
      session_->Release();
      throw;
    }
  }

 private:
  std::shared_ptr<MutterSession> session_;
};

}  // namespace

std::unique_ptr<IScreenCapture> CreateMutterScreenCapture(std::shared_ptr<MutterSession> session) {
  return std::make_unique<MutterScreenCapture>(std::move(session));
}

MutterInputPoster::MutterInputPoster(std::shared_ptr<MutterSession> session) : session_(std::move(session)) {}

MutterInputPoster::~MutterInputPoster() {
  // Keys left down would repeat on the host until the session ends.
  if (!session_->Running()) return;
  try {
    for (const Typed& t : typedDown_) session_->Keysym(t.Keysym, false);
    for (uint32_t k : keysDown_) session_->Keysym(k, false);
  } catch (const std::runtime_error&) {
  }
}

void MutterInputPoster::MouseMoved(int x, int y) { session_->MotionAbsolute(x, y); }

// A motion while a button is held is a drag.
void MutterInputPoster::MouseDragged(int x, int y, MouseButton) { session_->MotionAbsolute(x, y); }

void MutterInputPoster::Button(MouseButton button, bool pressed, int x, int y) {
  session_->MotionAbsolute(x, y);
  session_->Button(EvdevButton(button), pressed);
}

void MutterInputPoster::Wheel(int delta) {
  const int steps = WaylandWheelSteps(delta);
  if (steps != 0) session_->AxisSteps(steps);
}

void MutterInputPoster::Key(int macKeyCode, bool released) {
  const auto sym = MacKeyCodeToKeysym(macKeyCode);
  if (!sym) return;
  const auto k = static_cast<uint32_t>(*sym);
  const auto it = std::find(keysDown_.begin(), keysDown_.end(), k);
  if (released == (it == keysDown_.end())) return;  // no second press, no release of a key that is up
  session_->Keysym(k, !released);
  if (released)
    keysDown_.erase(it);
  else
    keysDown_.push_back(k);
}

// Mutter finds a key for the keysym itself, with the shift level it needs,
// and lends a spare key to one its keymap lacks.
void MutterInputPoster::TypeCharacter(char16_t ch, bool pressed, int) {
  if (!pressed) {
    auto it = std::find_if(typedDown_.begin(), typedDown_.end(), [&](const Typed& t) { return t.Ch == ch; });
    if (it == typedDown_.end()) return;
    const uint32_t sym = it->Keysym;
    typedDown_.erase(it);
    session_->Keysym(sym, false);
    return;
  }
  const auto sym = CharacterToKeysym(ch);
  if (!sym) return;
  session_->Keysym(static_cast<uint32_t>(*sym), true);
  typedDown_.push_back({ch, static_cast<uint32_t>(*sym)});
}

void MutterInputPoster::ZoomKeystroke(bool in) {
  const auto sym = [](int mac) { return static_cast<uint32_t>(MacKeyCodeToKeysym(mac).value()); };
  const uint32_t keys[] = {sym(55), sym(58), sym(in ? 24 : 27)};  // Super, Alt, = or -
  for (uint32_t k : keys) session_->Keysym(k, true);
  for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) session_->Keysym(*k, false);
}

}  // namespace corvane::platform::linux_
