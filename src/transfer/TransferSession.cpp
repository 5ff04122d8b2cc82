#include "transfer/TransferSession.h"

#include <unistd.h>

#include <QDebug>
#include <cerrno>
#include <cstring>

#include "core/FileDigest.h"
#include "i18n/Format.h"

namespace corvane::transfer {

using Kind = TransferEffect::Kind;

struct TransferSession::Job {
  std::thread Thread;
  std::shared_ptr<std::atomic<bool>> Cancel = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t Generation = 0;
  bool Verify = false;  // the received file, not the one to send
};

namespace {
std::uint64_t NextGeneration() {
  static std::uint64_t g = 0;
  return ++g;
}
}  // namespace

TransferSession::TransferSession(AppState& state, std::unique_ptr<ITransferPort> port, PostToMain post)
    : state_(state),
      portOwner_(std::move(port)),
      port_(*portOwner_),
      post_(std::move(post)),
      machine_(state.FileTransferState) {}

TransferSession::~TransferSession() { Shutdown(); }

void TransferSession::Shutdown() {
  if (job_) {
    job_->Cancel->store(true);
    if (job_->Thread.joinable()) job_->Thread.join();
    job_.reset();
  }
  held_.clear();
  reader_.Close();
  received_.Discard();
}

bool TransferSession::Intercept(const QString& peer, const QByteArray& bytes, bool binary) {
  if (job_) {
    held_.push_back({peer, bytes, binary});
    return true;
  }
  if (binary && machine_.IgnoresMessageFrom(peer)) {
    qInfo().noquote() << "transfer: message from" << peer << "dropped while a file from"
                      << machine_.Record().TransferPeer << "arrives";
    return true;
  }
  // A windowed partner flags every chunk and marker binary, and a file this
  // side gave up may still have a window of them on the way: they are its
  // file's bytes, never commands.
  if (binary && state_.FileTransferState != TFileTransferState::Receiving && port_.Context().Windowed(peer)) {
    if (!droppedLate_) qInfo().noquote() << "transfer: late file data from" << peer << "dropped";
    droppedLate_ = true;
    return true;
  }
  droppedLate_ = false;
  return false;
}

void TransferSession::Handle(const QString& peer, const remote::PeerDecision& d) {
  Run(machine_.OnPeerDecision(peer, d, port_.Context()));
}

void TransferSession::Tick() { Run(machine_.Tick(port_.Context())); }

void TransferSession::BufferLow(const QString& peer) { Run(machine_.BufferLow(peer, port_.Context())); }

void TransferSession::PartnerLeft(const QString& peer) { Run(machine_.PartnerLeft(peer, port_.Context())); }

void TransferSession::StartBatch(const QStringList& items) {
  Run(machine_.StartBatch(PlanBatch(items), port_.Context()));
}

void TransferSession::Run(TransferEffects effects) {
  ++running_;
  for (const TransferEffect& e : effects) {
    QString error;
    if (!Execute(e, &error)) {
      Run(machine_.LocalFailure(error, port_.Context()));
      break;
    }
  }
  // Only once every effect went out: a chat line sent after an abort marker
  // reaches a receiver that no longer takes it for file data.
  if (--running_ == 0 && state_.FileTransferState != TFileTransferState::Sending) port_.NotSending();
}

QString TransferSession::Text(const QString& english, const QString& arg) const {
  const QString translated = state_.Translate(english);
  if (translated.contains(QLatin1String("%s"))) return FormatS(translated, arg);
  return arg.isEmpty() ? translated : translated + QLatin1Char(' ') + arg;
}

bool TransferSession::Execute(const TransferEffect& e, QString* error) {
  switch (e.What) {
    case Kind::Send:
      port_.SendText(e.Peer, e.Text);
      return true;
    case Kind::SendChunk: {
      QByteArray chunk;
      if (!reader_.Read(e.Offset, e.Count, &chunk, error)) return false;
      port_.SendBinary(e.Peer, chunk);
      return true;
    }
    case Kind::SendMarker:
      port_.SendBinary(e.Peer, e.Data);
      return true;
    case Kind::PrepareFile:
      StartDigest(-1, e.Name);
      return true;
    case Kind::CloseFile:
      reader_.Close();
      received_.CloseDescriptor();
      return true;
    case Kind::CreateFile: {
      qint64 held = 0;
      if (!received_.Create(e.Root, e.Name, e.Flag, error, e.ResumeKey, e.Size, &held)) return false;
      if (!e.ResumeKey.isEmpty()) Run(machine_.Resumed(held));
      return true;
    }
    case Kind::WriteData:
      return received_.Write(e.Data, error);
    case Kind::VerifyFile:
      StartDigest(received_.Descriptor(), {});
      return true;
    case Kind::CommitFile:
      return received_.Commit(error);
    case Kind::DiscardFile:
      received_.Discard();
      return true;
    case Kind::KeepPartial:
      received_.Keep();
      return true;
    case Kind::MakeFolder:
      return MakeFolderBelow(e.Root, e.Name, e.Flag, error);
    case Kind::StartTimer:
      port_.StartTimer(e.Timer);
      return true;
    case Kind::ProgressLabel:
      port_.SetProgressLabel(Text(e.Text, e.Arg));
      return true;
    case Kind::ShowProgress:
      port_.ShowProgress();
      return true;
    case Kind::Progress:
      port_.SetProgress(e.Done, e.Size, e.Percent);
      return true;
    case Kind::CloseProgress:
      port_.CloseProgress();
      return true;
    case Kind::Message:
      port_.ShowMessage(
          Text(e.Text, e.Arg) +
          (e.Detail.isEmpty() ? QString()
                              : QLatin1Char('\n') + (e.DetailText.isEmpty() ? e.Detail : Text(e.DetailText, e.Detail))));
      return true;
    case Kind::EndSessions:
      port_.EndSessions();
      return true;
    case Kind::Log:
      qInfo().noquote() << "transfer:" << e.Text;
      return true;
  }
  return true;
}

// The digest of the file to send (opened by the worker from `openPath`) or
// of the received file (a duplicate of `fd`, flushed to disk first). The
// worker owns only its own values; its result crosses back to the main
// thread through post_ and is applied in DigestDone.
void TransferSession::StartDigest(int fd, const QString& openPath) {
  auto job = std::make_unique<Job>();
  job->Generation = NextGeneration();
  job->Verify = openPath.isEmpty();
  const int lent = fd >= 0 ? dup(fd) : -1;
  job->Thread = std::thread([lent, openPath, cancel = job->Cancel, generation = job->Generation,
                             alive = std::weak_ptr<bool>(alive_), post = post_, self = this] {
    int own = lent;
    qint64 size = 0;
    std::string error;
    bool vanished = false;
    if (!openPath.isEmpty()) {
      FileReader reader;
      QString openError;
      if (reader.Open(openPath, &openError, &vanished)) {
        size = reader.Size();
        own = reader.Release();
      } else {
        error = openError.toStdString();
      }
    } else if (own < 0) {
      error = "the received file is not open";
    } else if (fsync(own) != 0) {
      // Delayed allocation reports a full disk here, not at write().
      error = std::strerror(errno);
    }
    std::string hex;
    if (error.empty()) {
      const DigestResult r = DigestOfDescriptor(own, cancel.get());
      hex = r.Hex;
      error = r.Error;
    }
    if (openPath.isEmpty() && own >= 0) {
      close(own);
      own = -1;
    }
    post([=] {
      if (alive.expired() || !self->job_ || self->job_->Generation != generation) {
        if (own >= 0) close(own);
        return;
      }
      self->DigestDone(size, own, hex, error, vanished);
    });
  });
  job_ = std::move(job);
}

void TransferSession::DigestDone(qint64 size, int fd, const std::string& hex, const std::string& error,
                                 bool vanished) {
  job_->Thread.join();
  const bool verify = job_->Verify;
  job_.reset();
  const TransferContext c = port_.Context();
  if (!verify) {
    if (error.empty() && !machine_.PreparingFile()) {
      // The batch ended meanwhile (its partner left).
      if (fd >= 0) close(fd);
    } else if (error.empty()) {
      reader_.Adopt(fd, size);
      Run(machine_.FileReady(size, QString::fromStdString(hex), c));
    } else {
      if (fd >= 0) close(fd);
      Run(machine_.FileFailed(QString::fromStdString(error), vanished, c));
    }
  } else {
    // Still open (and locked) until it is renamed or deleted.
    if (error.empty())
      Run(machine_.DigestReady(QString::fromStdString(hex), c));
    else
      Run(machine_.LocalFailure(QString::fromStdString(error), c));
  }
  ReplayHeld();
}

void TransferSession::ReplayHeld() {
  if (replaying_) return;
  replaying_ = true;
  while (!held_.empty() && !job_) {
    Held h = std::move(held_.front());
    held_.pop_front();
    port_.Redispatch(h.Peer, h.Bytes, h.Binary);
  }
  replaying_ = false;
}

}  // namespace corvane::transfer
