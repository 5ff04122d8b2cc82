#pragma once

// OpenSSL's error queue as text, for the client's and the server's TLS.

#include <string>

namespace corvane::signaling {

// The queued OpenSSL errors as one line ("unknown error" when none is
// queued); empties the queue.
std::string TakeOpenSslErrors();

}  // namespace corvane::signaling
