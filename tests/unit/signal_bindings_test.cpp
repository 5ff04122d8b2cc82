// The bindings file of corvane-signal under attack and accident: records
// that check themselves, damage kept aside, a full disk refusing bindings
// instead of granting them, a cap per network a day, expiry with a clock the
// test turns, and compaction.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BindingLog.h"
#include "Bindings.h"

using namespace corvane::server;

namespace {

using Check = IBindingStore::Check;
using Durability = IBindingStore::Durability;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t Lines(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += c == '\n';
  return n;
}

LogRecord Bound(const std::string& id, const std::string& secret, std::uint32_t day) {
  LogRecord r;
  r.id = id;
  const std::string h = BindingHash(id, secret);
  std::copy(h.begin(), h.end(), r.hash.begin());
  r.day = day;
  return r;
}

// Collects what the reader hands on.
struct Collect : BindingLogReader::Sink {
  std::vector<LogRecord> records;
  std::vector<std::string> damaged{""};
  void OnRecord(const LogRecord& r, std::string_view) override { records.push_back(r); }
  void OnDamaged(std::string_view piece) override { damaged.back().append(piece); }
  void OnDamagedEnd(bool) override { damaged.emplace_back(); }
};

// A state folder of its own, emptied at the end.
struct StateDir {
  std::string path = testing::TempDir() + "/signal-bindings-" + std::to_string(getpid()) + "-" +
                     testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string file() const { return path + "/bindings"; }
  ~StateDir() {
    for (const char* f : {"/bindings", "/bindings.damaged", "/bindings.new"}) std::remove((path + f).c_str());
    rmdir(path.c_str());
  }
};

// The test's own clock, in days.
struct Days {
  std::int64_t day = 20000;
  LocalBindingStore::UnixClock clock() {
    return [this] { return day * 86400 + 3600; };
  }
};

AddressKey V4(const char* text) {
  sockaddr_storage ss{};
  auto& a = reinterpret_cast<sockaddr_in&>(ss);
  a.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.sin_addr);
  return KeyOfAddress(ss);
}

AddressKey V6(const char* text) {
  sockaddr_storage ss{};
  auto& a = reinterpret_cast<sockaddr_in6&>(ss);
  a.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return KeyOfAddress(ss);
}

}  // namespace

TEST(SignalBindingLog, RecordsCheckThemselvesAndStandAlone) {
  const std::string b = EncodeRecord(Bound("111", "a", 20000));
  LogRecord u;
  u.kind = LogRecord::Kind::kUsed;
  u.id = "222";
  u.day = 20001;
  const std::string used = EncodeRecord(u);
  LogRecord x;
  x.kind = LogRecord::Kind::kExpired;
  x.id = "333";
  const std::string expired = EncodeRecord(x);
  ASSERT_EQ(b.back(), '\n');
  ASSERT_TRUE(DecodeRecord(b.substr(0, b.size() - 1)));
  EXPECT_EQ(DecodeRecord(b.substr(0, b.size() - 1))->day, 20000u);
  EXPECT_EQ(DecodeRecord(used.substr(0, used.size() - 1))->kind, LogRecord::Kind::kUsed);
  EXPECT_EQ(DecodeRecord(expired.substr(0, expired.size() - 1))->id, "333");

  std::string flipped = b;
  flipped[20] = flipped[20] == 'a' ? 'b' : 'a';  // one hex digit of the hash
  const std::string legacy = "444 " + ToHex(BindingHash("444", "old")) + "\n";

  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> ids;      // records read, in order
    std::vector<std::string> damaged;  // damaged lines, as kept aside
  } cases[] = {
      {"clean", b + used + expired, {"111", "222", "333"}, {}},
      {"a flipped digit", flipped + used, {"222"}, {flipped.substr(0, flipped.size() - 1)}},
      {"a record cut short, the next glued on",
       b.substr(0, 30) + used + expired,
       {"222", "333"},
       {b.substr(0, 30)}},
      {"cut short at the end of the file",
       used + b.substr(0, b.size() - 1),
       {"222"},
       {b.substr(0, b.size() - 1)}},
      {"an older server's line", legacy + used, {"444", "222"}, {}},
      {"a line of garbage longer than any record",
       std::string(5000, 'z') + "\n" + used,
       {"222"},
       {std::string(5000, 'z')}},
      {"garbage with a record glued on", std::string(700, 'q') + b, {"111"}, {std::string(700, 'q')}},
      {"blank lines and stray carriage returns",
       "\n" + used.substr(0, used.size() - 1) + "\r\n",
       {},
       {"", used.substr(0, used.size() - 1) + "\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In one piece and byte by byte: the same result.
    for (const std::size_t step : {c.file.size(), std::size_t{1}}) {
      Collect sink;
      BindingLogReader reader(sink);
      for (std::size_t at = 0; at < c.file.size(); at += step)
        reader.Feed(std::string_view(c.file).substr(at, step));
      reader.Finish();
      std::vector<std::string> ids;
      for (const auto& r : sink.records) ids.push_back(r.id);
      EXPECT_EQ(ids, c.ids);
      sink.damaged.pop_back();  // the line not yet begun
      EXPECT_EQ(sink.damaged, c.damaged);
      EXPECT_EQ(reader.damagedLines(), c.damaged.size());
    }
  }
}

TEST(SignalBindings, NewBindingsAreCappedPerNetworkAndDay) {
  // A /24 and a /48 count as one origin; a neighbouring network has its own.
  EXPECT_EQ(BindingOrigin(V4("198.51.100.7")), BindingOrigin(V4("198.51.100.250")));
  EXPECT_NE(BindingOrigin(V4("198.51.100.7")), BindingOrigin(V4("198.51.101.7")));
  EXPECT_EQ(BindingOrigin(V6("2001:db8:1:aaaa::1")), BindingOrigin(V6("2001:db8:1:bbbb::2")));
  EXPECT_NE(BindingOrigin(V6("2001:db8:1::1")), BindingOrigin(V6("2001:db8:2::1")));
  EXPECT_EQ(BindingOrigin(V4("198.51.100.7")), BindingOrigin(V6("::ffff:198.51.100.9")));

  Days days;
  BindingPolicy policy;
  policy.perOriginPerDay = 3;
  LocalBindingStore store(policy, days.clock());
  std::string error;
  ASSERT_TRUE(store.Open("", error));
  const std::string attacker = BindingOrigin(V4("198.51.100.7")),
                    neighbour = BindingOrigin(V4("198.51.100.99"));
  const std::string elsewhere = BindingOrigin(V4("203.0.113.5"));
  for (int i = 0; i < 3; ++i) {
    const std::string id = "10" + std::to_string(i);
    EXPECT_EQ(store.Bind(id, BindingHash(id, "s"), attacker), Check::kMatches);
  }
  // The whole /24 has used the day's bindings; joins of bound IDs still work.
  EXPECT_EQ(store.Bind("200", BindingHash("200", "s"), neighbour), Check::kOverQuota);
  EXPECT_EQ(store.Verify("200", BindingHash("200", "s")), Check::kUnbound);
  EXPECT_EQ(store.Bind("100", BindingHash("100", "s"), attacker), Check::kMatches);
  EXPECT_EQ(store.Bind("300", BindingHash("300", "s"), elsewhere), Check::kMatches);
  EXPECT_EQ(store.Bind("301", BindingHash("301", "s"), ""), Check::kMatches);  // not counted
  EXPECT_EQ(store.BoundCount(), 5u);
  EXPECT_EQ(store.stats().refusedOverQuota, 1u);
  ++days.day;
  EXPECT_EQ(store.Bind("200", BindingHash("200", "s"), neighbour), Check::kMatches);
}

TEST(SignalBindings, UnusedBindingsExpireAndStayExpired) {
  StateDir dir;
  Days days;
  BindingPolicy policy;
  policy.expiryDays = 180;
  std::string error;
  {
    LocalBindingStore store(policy, days.clock());
    ASSERT_TRUE(store.Open(dir.path, error)) << error;
    store.Bind("111", BindingHash("111", "kept"), "");
    store.Bind("222", BindingHash("222", "left"), "");
    store.WaitSettled();
    days.day += 100;
    store.Used("111");  // its owner came back
    days.day += 100;
    store.ExpireNow();
    EXPECT_EQ(store.Verify("111", BindingHash("111", "kept")), Check::kMatches);
    EXPECT_EQ(store.Verify("222", BindingHash("222", "left")), Check::kUnbound);
    EXPECT_EQ(store.stats().expired, 1u);
    // Free for a new owner, who keeps it across a restart.
    store.Bind("222", BindingHash("222", "new"), "");
  }
  {
    LocalBindingStore store(policy, days.clock());
    ASSERT_TRUE(store.Open(dir.path, error)) << error;
    EXPECT_EQ(store.Verify("111", BindingHash("111", "kept")), Check::kMatches);
    EXPECT_EQ(store.Verify("222", BindingHash("222", "new")), Check::kMatches);
    EXPECT_EQ(store.BoundCount(), 2u);
  }
  // A server that was down for a year: expired as the file is read.
  days.day += 400;
  LocalBindingStore store(policy, days.clock());
  ASSERT_TRUE(store.Open(dir.path, error)) << error;
  EXPECT_EQ(store.BoundCount(), 0u);
}

// RLIMIT_FSIZE makes every write past the limit fail with EFBIG, as a full
// disk fails with ENOSPC: the store's answer must be the same.
TEST(SignalBindings, AFullDiskRefusesBindingsAndLeavesNoHalfRecord) {
  StateDir dir;
  std::string error;
  signal(SIGXFSZ, SIG_IGN);
  {
    LocalBindingStore store;
    ASSERT_TRUE(store.Open(dir.path, error)) << error;
    store.Bind("111", BindingHash("111", "early"), "");
    store.WaitSettled();
    EXPECT_EQ(store.DurabilityOf("111", BindingHash("111", "early")), Durability::kDurable);

    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tight = old;
    struct stat st {};
    ASSERT_EQ(stat(dir.file().c_str(), &st), 0);
    tight.rlim_cur = static_cast<rlim_t>(st.st_size) + 40;  // room for less than one record
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
      ids.push_back("9" + std::to_string(i));
      EXPECT_EQ(store.Bind(ids.back(), BindingHash(ids.back(), "s"), ""), Check::kMatches);
      // Not granted while the write is out.
      EXPECT_NE(store.DurabilityOf(ids.back(), BindingHash(ids.back(), "s")), Durability::kDurable);
    }
    store.WaitSettled();
    setrlimit(RLIMIT_FSIZE, &old);
    for (const auto& id : ids)
      EXPECT_EQ(store.DurabilityOf(id, BindingHash(id, "s")), Durability::kLost) << id;
    EXPECT_EQ(store.BoundCount(), 1u);
    EXPECT_GE(store.stats().writeFailures, 1u);
    EXPECT_EQ(store.stats().lostBindings, 20u);
    ASSERT_EQ(stat(dir.file().c_str(), &st), 0);
    EXPECT_EQ(Lines(Slurp(dir.file())), 1u);
    EXPECT_EQ(Slurp(dir.file()).back(), '\n');  // the cut-off write was taken back
    // The disk has room again: the next join binds as usual.
    store.Bind("90", BindingHash("90", "s"), "");
    store.WaitSettled();
    EXPECT_EQ(store.DurabilityOf("90", BindingHash("90", "s")), Durability::kDurable);
  }
  LocalBindingStore store;
  ASSERT_TRUE(store.Open(dir.path, error)) << error;
  EXPECT_EQ(store.stats().damagedLines, 0u);
  EXPECT_EQ(store.BoundCount(), 2u);
  EXPECT_EQ(store.Verify("91", BindingHash("91", "attacker")), Check::kUnbound);
}

TEST(SignalBindings, DamageIsKeptAsideNeverErased) {
  StateDir dir;
  mkdir(dir.path.c_str(), 0700);
  const std::string good = EncodeRecord(Bound("111", "a", 20000));
  const std::string glued = EncodeRecord(Bound("222", "b", 20000));
  std::string flipped = EncodeRecord(Bound("333", "c", 20000));
  flipped[0] = flipped[0] == '0' ? '1' : '0';
  const std::string cut = EncodeRecord(Bound("444", "d", 20000)).substr(0, 40);
  std::ofstream(dir.file(), std::ios::binary) << good << flipped << cut << glued << "junk\n" << cut;
  std::string error;
  Days days;
  {
    LocalBindingStore store({}, days.clock());
    ASSERT_TRUE(store.Open(dir.path, error)) << error;
    EXPECT_EQ(store.stats().damagedLines, 4u);
    EXPECT_EQ(store.Verify("111", BindingHash("111", "a")), Check::kMatches);
    EXPECT_EQ(store.Verify("222", BindingHash("222", "b")), Check::kMatches);  // found behind the cut record
    EXPECT_EQ(store.Verify("333", BindingHash("333", "c")), Check::kUnbound);
    store.Bind("555", BindingHash("555", "e"), "");
  }
  EXPECT_EQ(Slurp(dir.file() + ".damaged"), flipped + cut + "\njunk\n" + cut + "\n");
  LocalBindingStore store({}, days.clock());
  ASSERT_TRUE(store.Open(dir.path, error)) << error;
  EXPECT_EQ(store.stats().damagedLines, 0u);
  EXPECT_EQ(store.BoundCount(), 3u);
  EXPECT_EQ(Lines(Slurp(dir.file() + ".damaged")), 4u);  // kept, not read again
}

TEST(SignalBindings, OlderFilesLoadAndDeadRecordsAreCompactedAway) {
  StateDir dir;
  mkdir(dir.path.c_str(), 0700);
  std::ofstream(dir.file()) << "111 " << ToHex(BindingHash("111", "a")) << "\n"
                            << "222 " << ToHex(BindingHash("222", "b")) << "\n";
  Days days;
  BindingPolicy policy;
  policy.compactMinDead = 10;
  std::string error;
  {
    LocalBindingStore store(policy, days.clock());
    ASSERT_TRUE(store.Open(dir.path, error)) << error;
    EXPECT_EQ(store.Verify("222", BindingHash("222", "b")), Check::kMatches);
    EXPECT_NE(Slurp(dir.file()).find(" b 111 "), std::string::npos);  // rewritten with checksums and days
    EXPECT_EQ(Lines(Slurp(dir.file())), 2u);
    // A record a day for each use: dead weight once a newer one exists.
    for (int i = 0; i < 30; ++i) {
      ++days.day;
      store.Used("111");
      store.Used("222");
      store.WaitSettled();
    }
    const std::size_t records = store.stats().fileRecords;
    EXPECT_LT(records, 30u);
    EXPECT_GE(store.stats().compactions, 2u);
  }
  LocalBindingStore store(policy, days.clock());
  ASSERT_TRUE(store.Open(dir.path, error)) << error;
  EXPECT_EQ(store.BoundCount(), 2u);
  EXPECT_EQ(store.stats().damagedLines, 0u);
  EXPECT_FALSE(std::ifstream(dir.file() + ".new").good());
}
