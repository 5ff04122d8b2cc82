#pragma once

// What the harnesses share: the libFuzzer entry point's signature, a check
// that stops the run where an invariant breaks, and a reader that takes
// flags and pieces from the front of an input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// An invariant that must hold for every input; a broken one is a finding.
#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

namespace corvane::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte (0 when none is left).
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  bool Flag(uint8_t bits, int bit) const { return (bits >> bit) & 1; }

  // Up to the next separator byte (dropped), or all that is left.
  std::string_view Piece(char separator = '\0') {
    const size_t at = rest_.find(separator);
    const std::string_view piece = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return piece;
  }

  // What is left, cut into chunks whose sizes come from the first bytes, as
  // a stream arrives in reads of any size.
  std::vector<std::string_view> Chunks() {
    const uint8_t a = Byte(), b = Byte();
    std::vector<std::string_view> out;
    size_t i = 0;
    while (!rest_.empty()) {
      const size_t n = 1 + ((i++ % 2 == 0 ? a : b) % 48);
      out.push_back(rest_.substr(0, n));
      rest_.remove_prefix(out.back().size());
    }
    return out;
  }

  std::string_view Rest() const { return rest_; }
  bool Empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Splits a byte stream into the lines a line reader must return: a line ends
// at LF, one CR before it is dropped, a line longer than maxLine is left out,
// and bytes after the last LF are still waiting.
inline std::vector<std::string> ExpectedLines(std::string_view stream, size_t maxLine) {
  std::vector<std::string> lines;
  size_t at;
  while ((at = stream.find('\n')) != std::string_view::npos) {
    std::string_view line = stream.substr(0, at);
    stream.remove_prefix(at + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= maxLine) lines.emplace_back(line);
  }
  return lines;
}

}  // namespace corvane::fuzz
