#pragma once

// How the server reads a received envelope: strictly, and only the members
// it acts on. No I/O.
//
// - The line must be one JSON object; anything else is "not an envelope".
// - A member name may occur once at the top level: with two, a reader that
//   keeps the first and one that keeps the last would see different
//   messages (the server one "from", the addressee another).
// - The members the server reads ("msg", "from", "to", "type", "payload",
//   "password") must be JSON strings: an ID written as the number 1e3 is not
//   the ID "1000".
// - At most kMaxMembers members at the top level.
// Nested values are checked for syntax only and never built, so reading a
// relayed line costs no allocation per nested value.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::server {

struct StrictEnvelope {
  enum class Status { kOk, kNotObject, kMalformed };
  static constexpr std::size_t kMaxMembers = 64;

  Status status = Status::kNotObject;
  bool hasMsg = false;
  std::string msg, from, to, type, payload, password;
};

StrictEnvelope ReadStrictEnvelope(std::string_view line);

}  // namespace corvane::server
