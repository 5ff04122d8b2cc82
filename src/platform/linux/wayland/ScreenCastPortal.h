#pragma once

// One session of the xdg-desktop-portal ScreenCast interface: CreateSession,
// SelectSources (one monitor), Start (where the desktop may ask the user),
// OpenPipeWireRemote. The session lasts as long as this object; deleting it
// closes the session, and with it the stream. A session that only asks
// (the permissions window's request) ends after Start, with the desktop's
// answer and its restore token kept.
//
// Main thread: every call is asynchronous on the session bus, answers come
// through the main loop.

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>

#include "platform/Platform.h"
#include "platform/linux/wayland/RestoreTokenStore.h"

namespace corvane::platform::linux_ {

struct ScreenCastStream {
  int Fd = -1;  // a PipeWire connection, the receiver's to close
  uint32_t Node = 0;
  int Width = 0, Height = 0;  // as the portal reports it (may be 0)
};

class ScreenCastPortal final : public QObject {
  Q_OBJECT

 public:
  using ReadyFn = std::function<void(ScreenCastStream)>;
  // refusedByUser: the person at the desktop said no (its dialog's Cancel).
  using FailedFn = std::function<void(const QString& why, bool refusedByUser)>;
  enum class Purpose { Stream, AskOnly };

  // `area` picks the monitor among the streams the user allowed. Exactly
  // one of onReady and onFailed is called, later, from the main loop
  // (AskOnly: onReady with no stream once the desktop allowed it).
  ScreenCastPortal(DisplayInfo area, RestoreTokenStore tokens, ReadyFn onReady, FailedFn onFailed,
                   Purpose purpose = Purpose::Stream);
  ~ScreenCastPortal() override;

  void Begin();

 private slots:
  void OnResponse(uint code, const QVariantMap& results);
  void OnSessionClosed(const QVariantMap& details);

 private:
  enum class Step { Idle, Create, Select, Start, Remote, Done };
  using ReplyFn = std::function<void(const QDBusMessage&)>;

  void Call(const QString& interface, const QString& method, const QVariantList& args, ReplyFn next);
  // A request whose answer comes as a Response signal: listens on the path
  // the portal will use before calling, so the answer cannot be missed.
  void Request(Step step, const QString& method, QVariantList args, QVariantMap options);
  void ListenForResponse(const QString& path);
  void Select();
  void Started(const QVariantMap& results);
  void Fail(const QString& why, bool refusedByUser = false);

  const DisplayInfo area_;
  const RestoreTokenStore tokens_;
  ReadyFn onReady_;
  FailedFn onFailed_;
  const Purpose purpose_;
  Step step_ = Step::Idle;
  uint version_ = 0;
  uint cursorModes_ = 0;
  QString requestPath_;
  QString sessionPath_;
};

// Restore tokens came with version 4 of the ScreenCast interface; an older
// desktop asks its user at every session.
constexpr uint kFirstScreenCastVersionWithRestore = 4;

// The ScreenCast portal's interface version, asked on the session bus and
// waiting at most `timeoutMs`; 0 when no portal answers. Main thread.
uint ScreenCastPortalVersion(int timeoutMs);

}  // namespace corvane::platform::linux_
