#pragma once

// The records of the bindings file and a reader that takes the file in
// pieces of any size. No I/O: LocalBindingStore (Bindings.h) reads and
// writes the file.
//
// A record is one line: "<crc> <body>\n", <crc> the CRC-32 of <body> as 8
// lower-case hex digits, and <body> one of
//   "b <ID> <hash in hex> <day>"  the ID is bound to the hash; last used on <day>
//   "u <ID> <day>"                the ID's owner joined on <day>
//   "x <ID>"                      the binding expired and is gone
// where <day> counts days since 1970-01-01 (UTC). The checksum catches a
// line damaged on disk, and the line end makes each record stand alone: a
// record cut short by a crash is seen as such, and when a good record was
// appended right after a cut one (on the same line), the reader finds it at
// the end of the line.
//
// Files of older servers hold "<ID> <hash in hex>" lines without checksum
// or day; they are still read, as bound today.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::server {

using HashBytes = std::array<unsigned char, 32>;

std::uint32_t Crc32(std::string_view bytes);

struct LogRecord {
  enum class Kind { kBound, kUsed, kExpired };
  Kind kind = Kind::kBound;
  std::string id;
  HashBytes hash{};       // kBound
  std::uint32_t day = 0;  // kBound, kUsed
  bool legacy = false;    // read from an older server's line (no checksum, no day)
};

// The line of a record, with its "\n". Never for a legacy record.
std::string EncodeRecord(const LogRecord& r);
// One line without its "\n": a current record, or an older server's.
std::optional<LogRecord> DecodeRecord(std::string_view line);

// Longest line a record can need, with room to spare; longer lines are damage.
inline constexpr std::size_t kMaxRecordLine = 256;

// Cuts the bytes of the file into lines and hands each on as a record or
// as damage. Every byte fed ends up in exactly one of: a record's line
// (with its "\n"), a damaged piece, or the "\n" that ends a damaged line.
class BindingLogReader {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    // `line` is the record's text without its "\n".
    virtual void OnRecord(const LogRecord& record, std::string_view line) = 0;
    // Bytes of a damaged line; one line may come in several pieces.
    virtual void OnDamaged(std::string_view piece) = 0;
    // The damaged line is complete; `newline`: a "\n" ended it in the file
    // (false for the front of a line a good record was glued to, and for
    // the file's last line when it has no "\n").
    virtual void OnDamagedEnd(bool newline) = 0;
  };

  explicit BindingLogReader(Sink& sink) : sink_(sink) {}
  void Feed(std::string_view bytes);
  // The end of the file: a last line without "\n" is damaged (it was never
  // confirmed as written).
  void Finish();

  std::size_t records() const { return records_; }
  std::size_t damagedLines() const { return damagedLines_; }
  // True when the file ended without a "\n" after its last line.
  bool cutShort() const { return cutShort_; }

 private:
  void EndLine();
  void Damaged(std::string_view bytes);

  Sink& sink_;
  std::string line_;       // the current line; for an over-long one only its last bytes
  bool overLong_ = false;  // part of the current line went out as damage already
  std::size_t records_ = 0;
  std::size_t damagedLines_ = 0;
  bool cutShort_ = false;
};

}  // namespace corvane::server
