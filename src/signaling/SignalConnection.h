#pragma once

// The TLS connection to the signaling server and its read thread.
//
// Threads and what they own:
// - The owner thread (the main thread in the application) calls Connect,
//   BeginConnect, Disconnect, IsConnected and IsConnecting, and runs every
//   received line: the read thread posts each line there through
//   PostToMainThread and the line handler runs inside that posted call.
// - A connector thread (one per BeginConnect) resolves the name, connects
//   and does the handshake. It touches nothing of this object: it owns its
//   inputs, and hands the finished transport to the owner thread through
//   PostToMainThread, where it is adopted unless Disconnect abandoned the
//   attempt meanwhile. Every wait of an attempt also watches the attempt's
//   cancel descriptor, so abandoning one never waits for the network.
// - A name look-up cannot be interrupted: it runs on a thread of its own
//   that owns everything it touches, and is left to finish alone when the
//   deadline passes first. So the look-up counts against the connect time.
// - The read thread (one per connection, started once a connection is
//   adopted) owns the line assembler. It waits for data with poll() holding
//   no lock, reads under io_, and hands over one complete line at a time,
//   waiting until the owner thread has run the handler or until Disconnect
//   releases it (the pending line is then dropped). Everything it shares is
//   in the connection's Link, which it holds itself: a handler that
//   disconnects, or destroys this object, from the read thread (a poster
//   that runs calls at once) leaves the thread nothing of this object to
//   touch on its way out.
// - SendLine may be called from any thread (the WebRTC thread sends session
//   descriptions and candidates); every line goes out whole.
//
// Where each job lives: name resolution with its deadline in
// NameResolver, the TCP and TLS connect in TlsConnect, the connector
// thread, writing and closing in SignalConnection.cpp, the read thread and
// its hand-over in SignalConnection_Read.cpp with SignalLink.h.
//
// Guards: io_ serialises every SSL_* call and the lifetime of ssl_ and fd_,
// because an SSL object is not thread-safe and reads and writes share it.
// The socket is non-blocking so that nobody ever blocks inside OpenSSL while
// holding io_ except a writer waiting (bounded) for the socket to drain.
// The hand-over state is shared with the posted calls (Link, its own
// mutex), so a call that runs after Disconnect or after this object is gone
// does nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "signaling/ServerStatus.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace corvane::signaling {

struct TlsTransport;

class SignalConnection {
 public:
  // Runs a call later on the owner thread (a queued call in the application).
  using PostFn = std::function<void(std::function<void()>)>;
  using LineFn = std::function<void(const std::string& line)>;
  using ConnectedFn = std::function<void()>;
  using DoneFn = std::function<void(bool connected)>;

  struct Callbacks {
    PostFn PostToMainThread;
    LineFn OnLine;            // owner thread, one line at a time, in arrival order
    ConnectedFn OnConnected;  // calling thread of Connect, before Connect returns
  };

  static constexpr int kConnectTimeoutMs = 10000;
  // A writer gives up when the peer has not taken the line within this time.
  static constexpr int kWriteTimeoutMs = 10000;

  explicit SignalConnection(Callbacks callbacks);
  ~SignalConnection();
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  // Name look-up and TCP connect (together at most timeoutMs) and TLS 1.2
  // handshake (at most timeoutMs more) to host:port, blocking the caller.
  // The server's chain must verify against the PEM file rootCertFile within
  // a depth of 2 and its certificate must name host (as a DNS name or an IP
  // address). Closes a previous connection first. On success runs
  // OnConnected, then starts the read thread.
  bool Connect(const std::string& host, int port, const std::string& rootCertFile,
               int timeoutMs = kConnectTimeoutMs);

  // The same attempt without blocking the owner thread: it runs on a
  // connector thread, and the result comes back through PostToMainThread,
  // where OnConnected runs and the read thread starts (on success), then
  // done(connected). Closes a previous connection or attempt first.
  // Disconnect and the destructor abandon an attempt in flight; its done is
  // then never called.
  void BeginConnect(const std::string& host, int port, const std::string& rootCertFile, DoneFn done,
                    int timeoutMs = kConnectTimeoutMs);

  // Writes line + CR LF. Any thread. False when not connected, when the
  // peer is known to have gone, or on a write error or time-out.
  bool SendLine(const std::string& line);

  // Abandons an attempt in flight, drops buffered input, closes TLS and the
  // socket and ends the read thread. Safe to call more than once and while
  // the read thread waits for a hand-over; never waits for the owner thread
  // nor for the network.
  void Disconnect();

  // The socket is open and the read thread has not seen it close or break.
  bool IsConnected() const;
  // A BeginConnect attempt has not come back yet.
  bool IsConnecting() const { return attempt_ != nullptr; }

  // Why the last Connect failed, for logs.
  std::string LastError() const;
  // The same, as a user can act on it (the status line).
  ServerFailure LastFailure() const;

 private:
  struct Link;
  struct Attempt;

  // Owner thread: makes an established transport this connection's, runs
  // OnConnected and starts the read thread.
  bool Adopt(TlsTransport transport);
  static void ReadLoop(SignalConnection* self, std::shared_ptr<Link> link);
  static bool HandOverLine(const std::shared_ptr<Link>& link, std::string line);
  void Fail(const std::string& why, ServerFailure kind = ServerFailure::Other);
  void CloseTransport();

  Callbacks callbacks_;

  mutable std::mutex io_;  // guards ssl_, ctx_, fd_, wakeFd_, lastError_, lastFailure_, and writes of link_
  SSL* ssl_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int wakeFd_ = -1;  // eventfd that wakes the read thread's poll()
  std::string lastError_;
  ServerFailure lastFailure_ = ServerFailure::None;

  std::shared_ptr<Link> link_;        // set and reset by the owner thread under io_
  std::thread reader_;                // owner thread
  std::shared_ptr<Attempt> attempt_;  // owner thread; the BeginConnect in flight
  std::thread connector_;             // owner thread
  std::atomic<bool> open_{false};
  std::atomic<bool> writeFailed_{false};  // a line may be half written: nothing more goes out
};

}  // namespace corvane::signaling
