#pragma once

#include <atomic>
#include <string>

namespace corvane {

// The MD5 digest (RFC 1321) of a whole file as 32 hexadecimal digits with
// upper-case letters, two per byte in the digest's standard order.

struct DigestResult {
  std::string Hex;    // empty on failure
  std::string Error;  // what went wrong, as the system says it
};

// Reads the open file from its first to its last byte (positioned reads:
// the descriptor's offset is left alone). Stops early with an error when
// `cancel` becomes true.
DigestResult DigestOfDescriptor(int fd, const std::atomic<bool>* cancel = nullptr);

// The digest of the file at `path`; empty when it cannot be read.
std::string FileDigestHex(const std::string& path);

}  // namespace corvane
