#include "platform/linux/wayland/ScreenCastPortal.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDebug>
#include <QRandomGenerator>
#include <fcntl.h>

namespace corvane::platform::linux_ {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

constexpr uint kMonitor = 1;
constexpr uint kCursorHidden = 1, kCursorEmbedded = 2;
// Kept until the user revokes it; version 4 of the interface brought it.
constexpr uint kPersistUntilRevoked = 2;
// Long enough for a person to answer the desktop's dialog.
constexpr int kCallTimeoutMs = 30000;

QString NewToken() { return QStringLiteral("corvane%1").arg(QRandomGenerator::global()->generate()); }

// ":1.42" → "1_42", as the portal builds request paths.
QString SenderPart() {
  QString s = QDBusConnection::sessionBus().baseService();
  if (s.startsWith(QLatin1Char(':'))) s.remove(0, 1);
  return s.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// The portal spells object paths as strings in some answers, as paths in others.
QString PathOf(const QVariant& v) {
  if (v.canConvert<QDBusObjectPath>() && v.userType() == qMetaTypeId<QDBusObjectPath>())
    return v.value<QDBusObjectPath>().path();
  return v.toString();
}

bool ReadPair(const QVariant& v, int& a, int& b) {
  if (!v.canConvert<QDBusArgument>()) return false;
  const auto arg = v.value<QDBusArgument>();
  arg.beginStructure();
  arg >> a >> b;
  arg.endStructure();
  return true;
}
}  // namespace

uint ScreenCastPortalVersion(int timeoutMs) {
  QDBusMessage m =
      QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                     QStringLiteral("Get"));
  m.setArguments({kScreenCast, QStringLiteral("version")});
  const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, timeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
  return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt();
}

ScreenCastPortal::ScreenCastPortal(DisplayInfo area, RestoreTokenStore tokens, ReadyFn onReady, FailedFn onFailed,
                                   Purpose purpose)
    : area_(std::move(area)),
      tokens_(std::move(tokens)),
      onReady_(std::move(onReady)),
      onFailed_(std::move(onFailed)),
      purpose_(purpose) {}

ScreenCastPortal::~ScreenCastPortal() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!requestPath_.isEmpty() && step_ != Step::Done)
    bus.send(QDBusMessage::createMethodCall(kService, requestPath_, kRequest, QStringLiteral("Close")));
  if (!sessionPath_.isEmpty()) {
    bus.send(QDBusMessage::createMethodCall(kService, sessionPath_, kSession, QStringLiteral("Close")));
    qInfo() << "screen cast: closed";
  }
}

void ScreenCastPortal::Begin() {
  // The interface's version says whether sessions can be restored; the
  // cursor modes, whether the pointer can be drawn into the frames.
  Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), {kScreenCast},
       [this](const QDBusMessage& reply) {
         if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
           Fail(QStringLiteral("no screen cast portal: ") + reply.errorMessage());
           return;
         }
         const QVariantMap props = qdbus_cast<QVariantMap>(reply.arguments().first());
         version_ = props.value(QStringLiteral("version")).toUInt();
         cursorModes_ = props.value(QStringLiteral("AvailableCursorModes")).toUInt();
         QVariantMap options;
         options.insert(QStringLiteral("session_handle_token"), NewToken());
         Request(Step::Create, QStringLiteral("CreateSession"), {}, options);
       });
}

void ScreenCastPortal::Call(const QString& interface, const QString& method, const QVariantList& args,
                            ReplyFn next) {
  QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, interface, method);
  msg.setArguments(args);
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [next = std::move(next)](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    next(w->reply());
  });
}

void ScreenCastPortal::ListenForResponse(const QString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!requestPath_.isEmpty())
    bus.disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                   SLOT(OnResponse(uint, QVariantMap)));
  requestPath_ = path;
  bus.connect(kService, path, kRequest, QStringLiteral("Response"), this, SLOT(OnResponse(uint, QVariantMap)));
}

void ScreenCastPortal::Request(Step step, const QString& method, QVariantList args, QVariantMap options) {
  step_ = step;
  const QString token = NewToken();
  options.insert(QStringLiteral("handle_token"), token);
  ListenForResponse(kPath + QStringLiteral("/request/") + SenderPart() + QLatin1Char('/') + token);
  args.append(options);
  Call(kScreenCast, method, args, [this, step](const QDBusMessage& reply) {
    if (step_ != step) return;
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
      Fail(reply.errorMessage());
      return;
    }
    // Portals older than the handle_token convention answer elsewhere.
    const QString path = qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (!path.isEmpty() && path != requestPath_) ListenForResponse(path);
  });
}

void ScreenCastPortal::OnResponse(uint code, const QVariantMap& results) {
  if (code != 0) {
    // 1: the user said no; 2: the desktop could not.
    Fail(code == 1 ? QStringLiteral("the user refused to share the screen")
                   : QStringLiteral("the desktop could not share the screen"),
         code == 1);
    return;
  }
  switch (step_) {
    case Step::Create:
      sessionPath_ = PathOf(results.value(QStringLiteral("session_handle")));
      if (sessionPath_.isEmpty()) {
        Fail(QStringLiteral("the portal made no session"));
        return;
      }
      QDBusConnection::sessionBus().connect(kService, sessionPath_, kSession, QStringLiteral("Closed"), this,
                                            SLOT(OnSessionClosed(QVariantMap)));
      Select();
      break;
    case Step::Select:
      Request(Step::Start, QStringLiteral("Start"), {QDBusObjectPath(sessionPath_), QString()}, {});
      break;
    case Step::Start:
      Started(results);
      break;
    default:
      break;
  }
}

void ScreenCastPortal::Select() {
  QVariantMap options;
  options.insert(QStringLiteral("types"), kMonitor);
  options.insert(QStringLiteral("multiple"), false);
  // The frames must show the pointer. Cursor metadata would spare frames
  // for pointer moves, but pipewiresrc drops it; so embedded, where offered.
  if ((cursorModes_ & kCursorEmbedded) != 0)
    options.insert(QStringLiteral("cursor_mode"), kCursorEmbedded);
  else if ((cursorModes_ & kCursorHidden) != 0)
    options.insert(QStringLiteral("cursor_mode"), kCursorHidden);
  if (version_ >= kFirstScreenCastVersionWithRestore) {
    options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
    const QString token = tokens_.Load();
    if (!token.isEmpty()) options.insert(QStringLiteral("restore_token"), token);
  } else {
    // An unattended host's log tells why someone must answer every time.
    qInfo().noquote() << QStringLiteral("screen cast: the desktop's portal (version %1) cannot remember the permission;"
                                        " it asks on every session")
                             .arg(version_);
  }
  Request(Step::Select, QStringLiteral("SelectSources"), {QDBusObjectPath(sessionPath_)}, options);
}

void ScreenCastPortal::Started(const QVariantMap& results) {
  // A token works once: the one just presented is spent either way.
  if (version_ >= kFirstScreenCastVersionWithRestore) {
    const QString token = results.value(QStringLiteral("restore_token")).toString();
    if (!tokens_.Save(token)) qWarning() << "screen cast: cannot keep the restore token";
  }
  if (purpose_ == Purpose::AskOnly) {
    step_ = Step::Done;
    qInfo() << "screen cast: the desktop allows sharing the screen";
    ReadyFn ready = std::move(onReady_);
    onReady_ = nullptr;
    if (ready) ready({});
    return;
  }
  ScreenCastStream chosen;
  bool found = false, exact = false, placed = false;
  const QVariant streams = results.value(QStringLiteral("streams"));
  if (streams.canConvert<QDBusArgument>()) {
    const auto arg = streams.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
      uint node = 0;
      QVariantMap props;
      arg.beginStructure();
      arg >> node >> props;
      arg.endStructure();
      int x = 0, y = 0, w = 0, h = 0;
      const bool hasPosition = ReadPair(props.value(QStringLiteral("position")), x, y);
      placed = placed || hasPosition;
      ReadPair(props.value(QStringLiteral("size")), w, h);
      // The monitor at the shared display's corner; else the first one.
      const bool here = hasPosition && x == area_.Left && y == area_.Top;
      if (!found || (here && !exact)) {
        chosen = {-1, node, w, h};
        found = true;
        exact = here;
      }
    }
    arg.endArray();
  }
  if (!found) {
    Fail(QStringLiteral("the portal gave no stream"));
    return;
  }
  // The portal's API cannot name the monitor: its dialog (or a restore
  // token, which keeps the monitor chosen then) decides. Input is still
  // mapped to the chosen one, so the log says when they differ.
  if (placed && !exact)
    qWarning().noquote() << QStringLiteral("screen cast: the desktop gave no stream at %1,%2, the monitor chosen (%3)")
                                .arg(area_.Left)
                                .arg(area_.Top)
                                .arg(area_.Name);
  step_ = Step::Remote;
  Call(kScreenCast, QStringLiteral("OpenPipeWireRemote"), {QDBusObjectPath(sessionPath_), QVariantMap()},
       [this, chosen](const QDBusMessage& reply) {
         if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
           Fail(QStringLiteral("no PipeWire connection: ") + reply.errorMessage());
           return;
         }
         const auto fd = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
         ScreenCastStream stream = chosen;
         // The message's descriptor closes with it; the stream keeps a copy.
         stream.Fd = fd.isValid() ? fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
         if (stream.Fd < 0) {
           Fail(QStringLiteral("no PipeWire connection"));
           return;
         }
         step_ = Step::Done;
         qInfo().noquote() << QStringLiteral("screen cast: node %1, %2x%3").arg(stream.Node).arg(stream.Width).arg(stream.Height);
         // Still listening for failure: the desktop may end the cast later.
         ReadyFn ready = std::move(onReady_);
         onReady_ = nullptr;
         if (ready) ready(stream);
       });
}

void ScreenCastPortal::OnSessionClosed(const QVariantMap&) {
  sessionPath_.clear();
  Fail(QStringLiteral("the desktop ended the screen cast"));
}

void ScreenCastPortal::Fail(const QString& why, bool refusedByUser) {
  step_ = Step::Done;
  onReady_ = nullptr;
  if (!onFailed_) return;  // told once
  qWarning().noquote() << "screen cast:" << why;
  FailedFn failed = std::move(onFailed_);
  onFailed_ = nullptr;
  failed(why, refusedByUser);
}

}  // namespace corvane::platform::linux_
