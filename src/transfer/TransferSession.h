#pragma once

// Carries out the transfer machine's decisions: the file work, the sends,
// the windows (through ITransferPort), and the digests, which run on a
// worker thread so that the window stays responsive for large files.
//
// Order of events while a digest runs: the machine waits for the digest's
// result as the protocol would if the digest ran in place, so every
// data-channel message that arrives meanwhile is held back (Intercept) and
// dispatched in arrival order as soon as the result has been applied. The
// result itself comes back to the main thread through PostToMain; that is
// the one place where work crosses threads here.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <thread>

#include "core/AppState.h"
#include "core/MainThread.h"
#include "transfer/TransferFiles.h"
#include "transfer/TransferMachine.h"

namespace corvane::transfer {

// What the session needs from the application: the peers, the timers and
// the windows. Texts arrive translated. Main thread only.
class ITransferPort {
 public:
  virtual ~ITransferPort() = default;
  // Sends to the partner's session, if it still has one.
  virtual void SendText(const QString& peer, const QString& text) = 0;
  virtual void SendBinary(const QString& peer, const QByteArray& bytes) = 0;
  virtual void StartTimer(TransferTimer timer) = 0;
  virtual void SetProgressLabel(const QString& text) = 0;
  virtual void ShowProgress() = 0;
  virtual void SetProgress(qint64 done, qint64 size, int percent) = 0;
  virtual void CloseProgress() = 0;
  virtual void ShowMessage(const QString& text) = 0;
  virtual void EndSessions() = 0;
  // A held message, to go through the whole dispatch again.
  virtual void Redispatch(const QString& peer, const QByteArray& bytes, bool binary) = 0;
  // A step of the protocol ended and this side sends no file now: what
  // waited for that may go out.
  virtual void NotSending() = 0;
  // The context, the partners' windowed exchange and channel levels included.
  virtual TransferContext Context() const = 0;
};

class TransferSession {
 public:
  TransferSession(AppState& state, std::unique_ptr<ITransferPort> port, PostToMain post);
  ~TransferSession();
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

  TransferMachine& Machine() { return machine_; }
  const TransferMachine& Machine() const { return machine_; }

  // Called before a message is dispatched: true when the session took it
  // (held while a digest runs, or dropped as another partner's binary
  // message while a file arrives).
  bool Intercept(const QString& peer, const QByteArray& bytes, bool binary);
  // A message the dispatcher classified as a file transfer message.
  void Handle(const QString& peer, const remote::PeerDecision& d);
  // Carries out effects in order. When a file operation fails, the rest are
  // dropped and the machine decides what follows from the failure.
  void Run(TransferEffects effects);
  void Tick();
  // The channel to `peer` drained to its low level.
  void BufferLow(const QString& peer);
  // The session with this partner ended: its file stops at once.
  void PartnerLeft(const QString& peer);
  // The chosen items, walked now, go to the partner that answered.
  void StartBatch(const QStringList& items);

  // A batch or a digest is under way: no new transfer may be started.
  bool Busy() const { return machine_.BatchRunning() || job_ != nullptr; }
  bool DigestRunning() const { return job_ != nullptr; }

  // At exit: stops a running digest and deletes a partial file.
  void Shutdown();

 private:
  struct Job;
  bool Execute(const TransferEffect& e, QString* error);
  void StartDigest(int fd, const QString& openPath);
  void DigestDone(qint64 size, int fd, const std::string& hex, const std::string& error, bool vanished);
  void ReplayHeld();
  QString Text(const QString& english, const QString& arg) const;

  AppState& state_;
  std::unique_ptr<ITransferPort> portOwner_;
  ITransferPort& port_;
  PostToMain post_;
  TransferMachine machine_;
  FileReader reader_;
  ReceivedFile received_;
  std::unique_ptr<Job> job_;
  struct Held {
    QString Peer;
    QByteArray Bytes;
    bool Binary = false;
  };
  std::deque<Held> held_;
  bool replaying_ = false;
  bool droppedLate_ = false;  // logged once per run of late chunks
  int running_ = 0;  // depth of Run()
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvane::transfer
