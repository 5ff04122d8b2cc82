#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "signaling/SignalConnection.h"

using namespace corvane::signaling;
using namespace std::chrono_literals;

namespace {

const std::string kPki = CORVANE_PKI_DIR;

// Stands in for the main thread: posted calls wait here until the test runs them.
class MainQueue {
 public:
  void Post(std::function<void()> f) {
    {
      std::lock_guard lock(m_);
      q_.push_back(std::move(f));
    }
    cv_.notify_all();
  }
  bool WaitPending(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return !q_.empty(); });
  }
  bool RunOne(std::chrono::milliseconds timeout = 10s) {
    std::function<void()> f;
    {
      std::unique_lock lock(m_);
      if (!cv_.wait_for(lock, timeout, [&] { return !q_.empty(); })) return false;
      f = std::move(q_.front());
      q_.pop_front();
    }
    f();
    return true;
  }
  size_t Size() {
    std::lock_guard lock(m_);
    return q_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

// A one-client TLS server on 127.0.0.1 and a free port. With tls = false it
// accepts TCP and never says a word.
class TestServer {
 public:
  TestServer(const std::string& cert, const std::string& key, bool tls = true) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listen_, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (!tls) return;
    ctx_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM), 1);
    acceptor_ = std::thread([this] {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return;
      client_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client_ < 0) return;
      timeval tv{0, 200000};  // reads return regularly so that every wait has a deadline
      setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ssl_ = SSL_new(ctx_);
      SSL_set_fd(ssl_, client_);
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      int r;
      while ((r = SSL_accept(ssl_)) != 1 && SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ &&
             std::chrono::steady_clock::now() < deadline) {
      }
      handshakeOk_ = r == 1;
      ERR_clear_error();
    });
  }
  ~TestServer() {
    if (acceptor_.joinable()) acceptor_.join();
    if (ssl_) SSL_free(ssl_);
    if (client_ >= 0) close(client_);
    if (ctx_) SSL_CTX_free(ctx_);
    close(listen_);
  }
  int Port() const { return port_; }
  bool WaitHandshake() {
    if (acceptor_.joinable()) acceptor_.join();
    return handshakeOk_;
  }
  void Write(const std::string& data) {
    ASSERT_TRUE(WaitHandshake());
    ASSERT_EQ(SSL_write(ssl_, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
  }
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 10s) {
    if (!WaitHandshake()) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto lf = buffer_.find("\r\n");
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 2);
        return line;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      char buf[4096];
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        buffer_.append(buf, static_cast<size_t>(n));
      } else {
        const int err = SSL_get_error(ssl_, n);
        ERR_clear_error();
        if (err != SSL_ERROR_WANT_READ) return std::nullopt;
      }
    }
  }
  void CloseClient() {
    WaitHandshake();
    if (ssl_) SSL_shutdown(ssl_);
    if (client_ >= 0) shutdown(client_, SHUT_RDWR);
  }

 private:
  int listen_ = -1;
  int port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int client_ = -1;
  std::thread acceptor_;
  bool handshakeOk_ = false;
  std::string buffer_;
};

class SignalConnectionTest : public ::testing::Test {
 protected:
  MainQueue main;
  std::vector<std::string> received;  // "main thread" only
  std::function<void()> onConnected;
  SignalConnection conn{
      SignalConnection::Callbacks{[this](std::function<void()> f) { main.Post(std::move(f)); },
                                  [this](const std::string& line) { received.push_back(line); },
                                  [this] {
                                    if (onConnected) onConnected();
                                  }}};

  bool ConnectTo(const TestServer& server, const std::string& root = kPki + "/ca.pem",
                 const std::string& host = "127.0.0.1") {
    return conn.Connect(host, server.Port(), root, 10000);
  }
};

// A throw-away CA with certificates for "otherhost" and for 127.0.0.1, made
// with the openssl command line.
class TempPki {
 public:
  TempPki() {
    char tmpl[] = "/tmp/corvane-pki-XXXXXX";
    dir_ = mkdtemp(tmpl);
    const std::string d = dir_.string();
    std::ofstream(d + "/other.ext") << "basicConstraints=CA:FALSE\nsubjectAltName=DNS:otherhost\n";
    std::ofstream(d + "/ip.ext") << "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n";
    const std::string q = " >/dev/null 2>&1";
    ok_ = Run("cd " + d +
              " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TempCA"
              " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
              " -keyout ca.key -out ca.pem" +
              q);
    for (const char* name : {"other", "ip"}) {
      const std::string n = name;
      ok_ = ok_ && Run("cd " + d + " && openssl req -newkey rsa:2048 -nodes -subj /CN=" + n + " -keyout " +
                       n + ".key -out " + n + ".csr" + q + " && openssl x509 -req -in " + n +
                       ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + n + ".ext -out " +
                       n + ".pem" + q);
    }
  }
  ~TempPki() { std::filesystem::remove_all(dir_); }
  bool Ok() const { return ok_; }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

 private:
  static bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace

TEST_F(SignalConnectionTest, ConnectedCallbackRunsFirstAndLinesArriveOneAtATime) {
  TestServer server(kPki + "/server.pem", kPki + "/server.key");
  bool connectReturned = false;
  bool sentInCallback = false;
  onConnected = [&] { sentInCallback = !connectReturned && conn.SendLine("join-line"); };
  ASSERT_TRUE(ConnectTo(server)) << conn.LastError();
  connectReturned = true;
  EXPECT_TRUE(sentInCallback);
  EXPECT_TRUE(conn.IsConnected());
  EXPECT_EQ(server.ReadLine(), "join-line");

  // Two lines in one record: handed over one at a time, the second only
  // after the first was dispatched.
  server.Write("one\r\ntwo\n");
  ASSERT_TRUE(main.WaitPending(10s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(main.Size(), 1u);
  ASSERT_TRUE(main.RunOne());
  EXPECT_EQ(received, (std::vector<std::string>{"one"}));
  ASSERT_TRUE(main.RunOne());
  EXPECT_EQ(received, (std::vector<std::string>{"one", "two"}));

  // One line split over two records is dispatched once, complete.
  server.Write("hal");
  std::this_thread::sleep_for(50ms);
  server.Write("f\r\n");
  ASSERT_TRUE(main.RunOne());
  EXPECT_EQ(received.back(), "half");

  // An over-long line is skipped, the next one is not.
  server.Write(std::string(20000, 'a') + "\n" + std::string(16384, 'b') + "\r\nnext\r\n");
  ASSERT_TRUE(main.RunOne());
  EXPECT_EQ(received.back(), std::string(16384, 'b'));
  ASSERT_TRUE(main.RunOne());
  EXPECT_EQ(received.back(), "next");
  EXPECT_EQ(received.size(), 5u);
  conn.Disconnect();
  conn.Disconnect();  // twice is fine
  EXPECT_FALSE(conn.IsConnected());
  EXPECT_FALSE(conn.SendLine("after"));
}

TEST_F(SignalConnectionTest, ConcurrentSendersKeepEveryLineWhole) {
  TestServer server(kPki + "/server.pem", kPki + "/server.key");
  ASSERT_TRUE(ConnectTo(server)) << conn.LastError();
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line =
            std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(3000 + i * 7, 'x');
        if (!conn.SendLine(line)) ++failures;
      }
    });
  std::map<int, int> next;  // per sender, the next expected index
  for (int n = 0; n < kThreads * kLines; ++n) {
    const auto line = server.ReadLine();
    ASSERT_TRUE(line) << "after " << n << " lines";
    const auto c1 = line->find(':'), c2 = line->find(':', c1 + 1);
    ASSERT_NE(c2, std::string::npos);
    const int t = std::stoi(line->substr(0, c1)), i = std::stoi(line->substr(c1 + 1, c2 - c1 - 1));
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(line->substr(c2 + 1), std::string(3000 + i * 7, 'x'));
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(SignalConnectionTest, HostNameIsCheckedAsWellAsTheChain) {
  TempPki pki;
  ASSERT_TRUE(pki.Ok());
  {
    TestServer server(pki.File("other.pem"), pki.File("other.key"));
    EXPECT_FALSE(ConnectTo(server, pki.File("ca.pem")));  // signed by the root, but for "otherhost"
    EXPECT_FALSE(conn.IsConnected());
    EXPECT_EQ(conn.LastFailure(), ServerFailure::CertificateNotTrusted) << conn.LastError();
  }
  {
    TestServer server(pki.File("ip.pem"), pki.File("ip.key"));
    EXPECT_TRUE(ConnectTo(server, pki.File("ca.pem"))) << conn.LastError();  // control: same CA, right name
    conn.Disconnect();
  }
  {
    TestServer server(kPki + "/server.pem", kPki + "/server.key");
    EXPECT_FALSE(ConnectTo(server, pki.File("ca.pem")));  // chain not from our root
    EXPECT_EQ(conn.LastFailure(), ServerFailure::CertificateNotTrusted) << conn.LastError();
  }
  {
    // A DNS name (with SNI): the development certificate also names localhost.
    TestServer server(kPki + "/server.pem", kPki + "/server.key");
    EXPECT_TRUE(ConnectTo(server, kPki + "/ca.pem", "localhost")) << conn.LastError();
  }
}

TEST_F(SignalConnectionTest, FailuresToConnect) {
  int closedPort;
  {
    TestServer probe("", "", false);
    closedPort = probe.Port();
  }
  EXPECT_FALSE(conn.Connect("127.0.0.1", closedPort, kPki + "/ca.pem", 10000));
  EXPECT_EQ(conn.LastFailure(), ServerFailure::Refused) << conn.LastError();
  EXPECT_FALSE(conn.Connect("no-such-host.invalid", 8996, kPki + "/ca.pem", 10000));
  // Without a name server the look-up may also run out of time.
  EXPECT_TRUE(conn.LastFailure() == ServerFailure::NameNotFound || conn.LastFailure() == ServerFailure::NoAnswer)
      << conn.LastError();
  {
    TestServer silent("", "", false);  // takes TCP, never does TLS
    EXPECT_FALSE(conn.Connect("127.0.0.1", silent.Port(), kPki + "/ca.pem", 300));
    EXPECT_NE(conn.LastError().find("time-out"), std::string::npos) << conn.LastError();
    EXPECT_EQ(conn.LastFailure(), ServerFailure::NoAnswer) << conn.LastError();
  }
  TestServer server(kPki + "/server.pem", kPki + "/server.key");
  EXPECT_FALSE(conn.Connect("127.0.0.1", server.Port(), kPki + "/missing.pem", 10000));
  EXPECT_FALSE(conn.IsConnected());
}

TEST_F(SignalConnectionTest, DisconnectWhileALineWaitsForHandOver) {
  TestServer server(kPki + "/server.pem", kPki + "/server.key");
  ASSERT_TRUE(ConnectTo(server)) << conn.LastError();
  server.Write("pending\r\n");
  ASSERT_TRUE(main.WaitPending(10s));
  auto done = std::async(std::launch::async, [&] { conn.Disconnect(); });
  if (done.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "Disconnect did not return";
    std::_Exit(1);  // a stuck Disconnect would otherwise hang the test
  }
  // The hand-over posted before the disconnect runs late and does nothing.
  ASSERT_TRUE(main.RunOne());
  EXPECT_TRUE(received.empty());
}

TEST_F(SignalConnectionTest, ServerClosingEndsTheReadThread) {
  TestServer server(kPki + "/server.pem", kPki + "/server.key");
  ASSERT_TRUE(ConnectTo(server)) << conn.LastError();
  server.Write("last\r\n");
  ASSERT_TRUE(main.RunOne());
  server.CloseClient();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (conn.IsConnected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(conn.IsConnected());
  EXPECT_FALSE(conn.SendLine("p"));
  EXPECT_EQ(received, (std::vector<std::string>{"last"}));
  EXPECT_EQ(main.Size(), 0u);
}

namespace {
int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}
}  // namespace

// A poster that runs calls at once runs the line handler on the read thread
// itself. A handler that destroys the connection there leaves the read
// thread nothing of it to touch on its way out (AddressSanitizer watches).
TEST(SignalConnectionImmediatePoster, AHandlerMayDestroyTheConnection) {
  TestServer server(kPki + "/server.pem", kPki + "/server.key");
  auto posted = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<SignalConnection> conn;
  std::promise<std::thread::id> handled;
  conn = std::make_unique<SignalConnection>(SignalConnection::Callbacks{[posted](std::function<void()> f) {
                                                                          f();
                                                                          ++*posted;
                                                                        },
                                                                        [&](const std::string&) {
                                                                          conn.reset();
                                                                          handled.set_value(
                                                                              std::this_thread::get_id());
                                                                        },
                                                                        nullptr});
  ASSERT_TRUE(conn->Connect("127.0.0.1", server.Port(), kPki + "/ca.pem", 10000)) << conn->LastError();
  ASSERT_TRUE(server.WaitHandshake());
  const int withReader = ThreadCount();
  server.Write("bye\r\n");
  auto done = handled.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_NE(done.get(), std::this_thread::get_id());
  // The read thread, detached by the destruction, ends on its own.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ThreadCount() >= withReader && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_LT(ThreadCount(), withReader) << "the read thread did not end";
  EXPECT_EQ(*posted, 1);
}

TEST_F(SignalConnectionTest, BeginConnectReportsOnTheOwnerThread) {
  TestServer server(kPki + "/server.pem", kPki + "/server.key");
  std::vector<std::string> events;  // "main thread" only
  onConnected = [&] {
    events.push_back(conn.SendLine("join-line") ? "connected, join sent" : "send failed");
  };
  conn.BeginConnect("127.0.0.1", server.Port(), kPki + "/ca.pem",
                    [&](bool ok) { events.push_back(ok ? "done: connected" : "done: failed"); });
  EXPECT_TRUE(conn.IsConnecting());
  EXPECT_FALSE(conn.IsConnected());
  ASSERT_TRUE(main.RunOne(20s));
  EXPECT_EQ(events, (std::vector<std::string>{"connected, join sent", "done: connected"}));
  EXPECT_FALSE(conn.IsConnecting());
  EXPECT_TRUE(conn.IsConnected());
  EXPECT_EQ(server.ReadLine(), "join-line");
  server.Write("hello\r\n");
  ASSERT_TRUE(main.RunOne());
  EXPECT_EQ(received, (std::vector<std::string>{"hello"}));

  // A failure comes back the same way, with its reason.
  int closedPort;
  {
    TestServer probe("", "", false);
    closedPort = probe.Port();
  }
  events.clear();
  conn.BeginConnect("127.0.0.1", closedPort, kPki + "/ca.pem",
                    [&](bool ok) { events.push_back(ok ? "done: connected" : "done: failed"); });
  EXPECT_FALSE(conn.IsConnected());
  ASSERT_TRUE(main.RunOne(20s));
  EXPECT_EQ(events, (std::vector<std::string>{"done: failed"}));
  EXPECT_NE(conn.LastError().find("tcp"), std::string::npos) << conn.LastError();
  EXPECT_EQ(conn.LastFailure(), ServerFailure::Refused) << conn.LastError();
}

TEST_F(SignalConnectionTest, DisconnectAbandonsAnAttemptWithoutWaitingForIt) {
  TestServer silent("", "", false);  // takes TCP, never does TLS
  bool called = false;
  conn.BeginConnect(
      "127.0.0.1", silent.Port(), kPki + "/ca.pem", [&](bool) { called = true; }, 60000);
  auto done = std::async(std::launch::async, [&] { conn.Disconnect(); });
  if (done.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "Disconnect waited for the handshake";
    std::_Exit(1);
  }
  EXPECT_FALSE(conn.IsConnecting());
  // Whatever the connector posted on its way out does nothing.
  while (main.RunOne(200ms)) {
  }
  EXPECT_FALSE(called);
  EXPECT_FALSE(conn.IsConnected());
}
