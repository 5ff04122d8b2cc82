// The bindings file as corvane-signal reads it at start: any bytes, damaged
// and cut-short records among good ones, arriving in reads of any size.
// Every byte must end up in a record or in the damage kept aside, a record
// must read back as written, and the cut of the reads must change nothing.
// With the first flag set, the bytes are also a state folder's file that the
// store opens twice: the second time it must find no damage and the same
// bindings (the first rewrote the file without losing any).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "FuzzInput.h"
#include "server/BindingLog.h"
#include "server/Bindings.h"

using namespace corvane::server;

namespace {

struct Tally : BindingLogReader::Sink {
  std::size_t bytes = 0;
  std::size_t ends = 0;
  std::string seen;  // records and damage in order, for comparing two cuts
  void OnRecord(const LogRecord& r, std::string_view line) override {
    bytes += line.size() + 1;
    if (r.legacy) {
      FUZZ_CHECK(DecodeRecord(line).has_value());
    } else {
      FUZZ_CHECK(EncodeRecord(r) == std::string(line) + "\n");
    }
    seen += "R";
    seen.append(line);
    seen += '\n';
  }
  void OnDamaged(std::string_view piece) override {
    bytes += piece.size();
    seen += "D";
    seen.append(piece);
  }
  void OnDamagedEnd(bool newline) override {
    bytes += newline ? 1 : 0;
    ++ends;
    seen += newline ? "|\n" : "/\n";
  }
};

// Pieces of the same damaged line may be cut differently: join them.
std::string Normalised(const std::string& seen) {
  std::string out;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == 'D' && !out.empty() && out.back() != '\n') continue;
    out += seen[i];
  }
  return out;
}

void ThroughTheStore(std::string_view file) {
  static const std::string dir = "/tmp/corvane-fuzz-bindings-" + std::to_string(getpid());
  for (const char* f : {"/bindings", "/bindings.damaged"}) std::remove((dir + f).c_str());
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/bindings", std::ios::binary)
      .write(file.data(), static_cast<std::streamsize>(file.size()));
  std::size_t bound = 0;
  const auto clock = [] { return std::int64_t{20000} * 86400; };
  {
    LocalBindingStore store({}, clock);
    std::string error;
    FUZZ_CHECK(store.Open(dir, error));
    bound = store.BoundCount();
  }
  LocalBindingStore store({}, clock);
  std::string error;
  FUZZ_CHECK(store.Open(dir, error));
  FUZZ_CHECK(store.stats().damagedLines == 0);
  FUZZ_CHECK(store.BoundCount() == bound);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::string_view file = in.Rest();

  Tally whole;
  BindingLogReader a(whole);
  a.Feed(file);
  a.Finish();
  FUZZ_CHECK(whole.bytes == file.size());
  FUZZ_CHECK(whole.ends == a.damagedLines());
  FUZZ_CHECK(a.cutShort() == (!file.empty() && file.back() != '\n'));

  Tally cut;
  BindingLogReader b(cut);
  for (const std::string_view chunk : in.Chunks()) b.Feed(chunk);
  b.Finish();
  FUZZ_CHECK(cut.bytes == (file.size() >= 2 ? file.size() - 2 : 0));
  if (file.size() >= 2) {
    // Chunks() took its two size bytes from the front: compare on what it cut.
    Tally again;
    BindingLogReader c(again);
    c.Feed(file.substr(2));
    c.Finish();
    FUZZ_CHECK(Normalised(again.seen) == Normalised(cut.seen));
  }
  if (in.Flag(flags, 0) && file.size() <= 4096) ThroughTheStore(file);
  return 0;
}
