// The read thread: reads what the server sends, assembles lines, and hands
// each complete line to the owner thread, waiting until it has been
// handled. This is the one place where received lines cross threads.

#include "signaling/SignalConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "signaling/SignalLink.h"
#include "signaling/SigpipeGuard.h"
#include "signaling/protocol/Envelope.h"
#include "signaling/protocol/LineAssembler.h"

namespace corvane::signaling {

// `self` is used only while the link is not released: Disconnect from
// another thread joins this thread first, and a handler that disconnects on
// this very thread makes HandOverLine return false, after which only the
// link is touched.
void SignalConnection::ReadLoop(SignalConnection* self, std::shared_ptr<Link> link) {
  int fd, wakeFd;
  {
    std::lock_guard lock(self->io_);
    fd = self->fd_;
    wakeFd = self->wakeFd_;
  }
  LineAssembler lines(kMaxLineBytes);
  std::vector<char> buf(16384);
  for (;;) {
    {
      std::lock_guard lock(link->m);
      if (link->released) break;
    }
    int n, err;
    {
      std::lock_guard lock(self->io_);
      if (!self->ssl_) break;
      SigpipeGuard guard;
      ERR_clear_error();
      n = SSL_read(self->ssl_, buf.data(), static_cast<int>(buf.size()));
      err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(self->ssl_, n);
      if (n <= 0) ERR_clear_error();
    }
    if (n > 0) {
      const auto fed = lines.Feed(std::string_view(buf.data(), static_cast<size_t>(n)),
                                  [&](std::string_view line) { return HandOverLine(link, std::string(line)); });
      if (fed.stopped) break;  // released
      continue;
    }
    short events = 0;
    if (err == SSL_ERROR_WANT_READ)
      events = POLLIN;
    else if (err == SSL_ERROR_WANT_WRITE)
      events = POLLOUT;
    if (events == 0) break;  // closed by the peer or broken
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) break;
  }
  link->gone = true;
}

bool SignalConnection::HandOverLine(const std::shared_ptr<Link>& link, std::string line) {
  std::uint64_t seq;
  {
    std::lock_guard lock(link->m);
    if (link->released) return false;
    seq = ++link->posted;
  }
  try {
    link->post([link, seq, line = std::move(line)] {
      bool run;
      {
        std::lock_guard lock(link->m);
        run = !link->released;
      }
      if (run && link->onLine) {
        try {
          link->onLine(line);
        } catch (...) {
          // A handler error must not leave the read thread waiting for ever.
        }
      }
      {
        std::lock_guard lock(link->m);
        if (link->done < seq) link->done = seq;
      }
      link->cv.notify_all();
    });
  } catch (...) {
    return false;
  }
  std::unique_lock lock(link->m);
  link->cv.wait(lock, [&] { return link->done >= seq || link->released; });
  return !link->released;
}

}  // namespace corvane::signaling
