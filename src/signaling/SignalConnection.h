#pragma once

// The TLS connection to the signaling server and its read thread.
//
// Threads and what they own:
// - The owner thread (the main thread in the application) calls Connect,
//   Disconnect and IsConnected, and runs every received line: the read
//   thread posts each line there through PostToMainThread and the line
//   handler runs inside that posted call.
// - The read thread (one per connection, started by Connect after the
//   connected callback) owns the line assembler. It waits for data with
//   poll() holding no lock, reads under io_, and hands over one complete line
//   at a time, waiting until the owner thread has run the handler or until
//   Disconnect releases it (the pending line is then dropped).
// - SendLine may be called from any thread (the WebRTC thread sends session
//   descriptions and candidates); every line goes out whole.
//
// Guards: io_ serialises every SSL_* call and the lifetime of ssl_ and fd_,
// because an SSL object is not thread-safe and reads and writes share it.
// The socket is non-blocking so that nobody ever blocks inside OpenSSL while
// holding io_ except a writer waiting (bounded) for the socket to drain.
// The hand-over state is shared with the posted calls (HandOver, its own
// mutex), so a call that runs after Disconnect or after this object is gone
// does nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace corvane::signaling {

class SignalConnection {
 public:
  // Runs a call later on the owner thread (a queued call in the application).
  using PostFn = std::function<void(std::function<void()>)>;
  using LineFn = std::function<void(const std::string& line)>;
  using ConnectedFn = std::function<void()>;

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

  // TCP connect (at most timeoutMs) and TLS 1.2 handshake (at most timeoutMs
  // more) to host:port. The server's chain must verify against the PEM file
  // rootCertFile within a depth of 2 and its certificate must name host (as
  // a DNS name or an IP address). Closes a previous connection first. On
  // success runs OnConnected, then starts the read thread.
  bool Connect(const std::string& host, int port, const std::string& rootCertFile,
               int timeoutMs = kConnectTimeoutMs);

  // Writes line + CR LF. Any thread. False when not connected, when the
  // peer is known to have gone, or on a write error or time-out.
  bool SendLine(const std::string& line);

  // Drops buffered input, closes TLS and the socket and ends the read
  // thread. Safe to call more than once and while the read thread waits for
  // a hand-over; never waits for the owner thread.
  void Disconnect();

  // The socket is open and the read thread has not seen it close or break.
  bool IsConnected() const;

  // Why the last Connect failed, for logs.
  std::string LastError() const;

 private:
  struct HandOver;

  void ReadLoop(std::shared_ptr<HandOver> handOver);
  bool HandOverLine(const std::shared_ptr<HandOver>& handOver, std::string line);
  void Fail(const std::string& why);
  void CloseTransport();

  Callbacks callbacks_;

  mutable std::mutex io_;  // guards ssl_, ctx_, fd_, wakeFd_, lastError_
  SSL* ssl_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int wakeFd_ = -1;  // eventfd that wakes the read thread's poll()
  std::string lastError_;

  std::shared_ptr<HandOver> handOver_;  // owner thread
  std::thread reader_;                  // owner thread
  std::atomic<bool> open_{false};
  std::atomic<bool> peerGone_{false};
};

}  // namespace corvane::signaling
