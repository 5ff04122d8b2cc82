#include "BindingLog.h"

#include "SignalSession.h"

namespace corvane::server {

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrcTable = MakeCrcTable();

constexpr char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseHash(std::string_view hex, HashBytes& out) {
  if (hex.size() != 2 * out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

// Decimal without leading zeros, so that every day has one spelling.
bool ParseDay(std::string_view text, std::uint32_t& day) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  day = static_cast<std::uint32_t>(v);
  return true;
}

// Splits off the text up to the next blank (or the end).
std::string_view Field(std::string_view& rest) {
  const auto blank = rest.find(' ');
  const std::string_view f = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  return f;
}

std::optional<LogRecord> DecodeBody(std::string_view body) {
  LogRecord r;
  const std::string_view kind = Field(body);
  const std::string_view id = Field(body);
  if (!IsAcceptableId(id)) return std::nullopt;
  r.id = id;
  if (kind == "b") {
    r.kind = LogRecord::Kind::kBound;
    if (!ParseHash(Field(body), r.hash)) return std::nullopt;
    if (!ParseDay(Field(body), r.day)) return std::nullopt;
  } else if (kind == "u") {
    r.kind = LogRecord::Kind::kUsed;
    if (!ParseDay(Field(body), r.day)) return std::nullopt;
  } else if (kind == "x") {
    r.kind = LogRecord::Kind::kExpired;
  } else {
    return std::nullopt;
  }
  if (!body.empty()) return std::nullopt;
  return r;
}

}  // namespace

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = kCrcTable[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string EncodeRecord(const LogRecord& r) {
  std::string body;
  switch (r.kind) {
    case LogRecord::Kind::kBound:
      body = "b " + r.id + " ";
      for (const unsigned char b : r.hash) {
        body += kHex[b >> 4];
        body += kHex[b & 0xF];
      }
      body += ' ';
      body += std::to_string(r.day);
      break;
    case LogRecord::Kind::kUsed:
      body = "u " + r.id + ' ';
      body += std::to_string(r.day);
      break;
    case LogRecord::Kind::kExpired:
      body = "x " + r.id;
      break;
  }
  const std::uint32_t crc = Crc32(body);
  std::string line(8, '0');
  for (int i = 0; i < 8; ++i) line[static_cast<std::size_t>(i)] = kHex[(crc >> (28 - 4 * i)) & 0xF];
  line += ' ';
  line += body;
  line += '\n';
  return line;
}

std::optional<LogRecord> DecodeRecord(std::string_view line) {
  if (line.size() > kMaxRecordLine) return std::nullopt;
  // An older server's line: "<ID> <hash in hex>".
  if (const auto blank = line.find(' '); blank != std::string_view::npos && line.size() - blank - 1 == 64 &&
                                         line.find(' ', blank + 1) == std::string_view::npos) {
    LogRecord r;
    r.legacy = true;
    if (!IsAcceptableId(line.substr(0, blank)) || !ParseHash(line.substr(blank + 1), r.hash))
      return std::nullopt;
    r.id = line.substr(0, blank);
    return r;
  }
  if (line.size() < 10 || line[8] != ' ') return std::nullopt;
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const int d = HexDigit(line[i]);
    if (d < 0) return std::nullopt;
    crc = crc << 4 | static_cast<std::uint32_t>(d);
  }
  const std::string_view body = line.substr(9);
  if (Crc32(body) != crc) return std::nullopt;
  auto r = DecodeBody(body);
  // One spelling per record (no stray blanks): what is read is what is written.
  if (r && EncodeRecord(*r) != std::string(line) + '\n') return std::nullopt;
  return r;
}

void BindingLogReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    line_.append(bytes.substr(0, lf));
    if (line_.size() > 2 * kMaxRecordLine) {
      // Far too long for a record: what cannot be the start of a record
      // glued on at the end goes out as damage now, so memory stays small.
      const std::size_t keep = kMaxRecordLine;
      Damaged(std::string_view(line_).substr(0, line_.size() - keep));
      line_.erase(0, line_.size() - keep);
      overLong_ = true;
    }
    if (lf == std::string_view::npos) return;
    bytes.remove_prefix(lf + 1);
    EndLine();
  }
}

void BindingLogReader::Finish() {
  if (line_.empty() && !overLong_) return;
  cutShort_ = true;
  Damaged(line_);
  sink_.OnDamagedEnd(false);
  ++damagedLines_;
  line_.clear();
  overLong_ = false;
}

void BindingLogReader::Damaged(std::string_view bytes) {
  if (!bytes.empty()) sink_.OnDamaged(bytes);
}

void BindingLogReader::EndLine() {
  const std::string_view line = line_;
  std::optional<LogRecord> r;
  if (!overLong_) r = DecodeRecord(line);
  if (r) {
    ++records_;
    sink_.OnRecord(*r, line);
  } else {
    // A cut record with a good one appended right after it: the longest
    // tail that is a whole checksummed record is kept as such.
    std::size_t start = line.size();
    for (std::size_t p = overLong_ ? 0 : 1; p + 10 <= line.size(); ++p) {
      if (line[p + 8] != ' ') continue;
      r = DecodeRecord(line.substr(p));
      if (r && !r->legacy) {
        start = p;
        break;
      }
      r.reset();
    }
    Damaged(line.substr(0, start));
    ++damagedLines_;
    if (r) {
      sink_.OnDamagedEnd(false);
      ++records_;
      sink_.OnRecord(*r, line.substr(start));
    } else {
      sink_.OnDamagedEnd(true);
    }
  }
  line_.clear();
  overLong_ = false;
}

}  // namespace corvane::server
