#pragma once

// Name resolution for the signaling connection, within the attempt's
// deadline. getaddrinfo cannot be interrupted and a resolver that never
// answers holds it for its own time-outs (seconds per nameserver), so the
// look-up runs on a thread of its own that owns everything it touches and
// is left to finish alone when the deadline passes or the attempt is
// abandoned first.

#include <netdb.h>

#include <memory>
#include <string>

#include "signaling/Descriptors.h"

namespace corvane::signaling {

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

// The stream addresses of host:port, found before the deadline. An address
// literal is taken without a look-up. cancelFd (or -1) ends the wait early
// when readable. On failure returns null and says why.
AddrInfoPtr ResolveWithin(const std::string& host, int port, SteadyClock::time_point deadline, int cancelFd,
                          std::string& why);

}  // namespace corvane::signaling
