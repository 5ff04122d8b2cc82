#pragma once

// A redis-server of the test's own on 127.0.0.1: a free port, no files
// written, stopped by its PID. It can be stopped and started again on the
// same port, empty, as a Redis without persistence comes back after a crash.
// `password` is the default user's (what Ask uses); `config` is more of
// Redis's configuration as command-line arguments (an ACL user, say).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace signal_test {

class RedisProcess {
 public:
  explicit RedisProcess(std::string password = "", std::vector<std::string> config = {})
      : password_(std::move(password)), config_(std::move(config)) {
    // A port the kernel had free a moment ago; Redis cannot pick one itself.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    close(fd);
    Start();
  }
  ~RedisProcess() { Stop(); }
  RedisProcess(const RedisProcess&) = delete;
  RedisProcess& operator=(const RedisProcess&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  bool running() const { return pid_ > 0; }

  // True once it answers PING.
  bool Start() {
    if (pid_ > 0 || port_ == 0) return false;
    std::vector<std::string> args = {"/usr/bin/redis-server", "--bind",       "127.0.0.1", "--port",
                                     std::to_string(port_),   "--save",       "",          "--appendonly",
                                     "no",                    "--daemonize",  "no",        "--dir",
                                     "/tmp",                  "--logfile",    "",          "--loglevel",
                                     "warning"};
    if (!password_.empty()) args.insert(args.end(), {"--requirepass", password_});
    args.insert(args.end(), config_.begin(), config_.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);  // its banner and warnings are not the test's
      dup2(null, STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Ping()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // SIGTERM by PID and wait: what it held is gone.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  // One command in Redis's inline form, the first line of the answer
  // ("" if none came within a second), as the default user.
  std::string Ask(const std::string& command) const { return AskAs(password_, command); }

  // The same after "AUTH `auth`" ("USER PASSWORD" or a password; none if
  // empty).
  std::string AskAs(const std::string& auth, const std::string& command) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string text = auth.empty() ? "" : "AUTH " + auth + "\r\n";
      text += command + "\r\n";
      [[maybe_unused]] auto n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      const std::size_t skip = auth.empty() ? 0 : 1;  // the AUTH's answer
      char buf[4096];
      while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got <= 0) break;
        answer.append(buf, static_cast<size_t>(got));
        std::size_t lines = 0, pos = 0, start = 0;
        for (; (pos = answer.find("\r\n", start)) != std::string::npos; start = pos + 2) {
          if (lines++ == skip) {
            close(fd);
            return answer.substr(start, pos - start);
          }
        }
      }
    }
    close(fd);
    return "";
  }

 private:
  bool Ping() const { return Ask("PING") == "+PONG"; }

  std::string password_;
  std::vector<std::string> config_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace signal_test
