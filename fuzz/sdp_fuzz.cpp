// The rewriting of session descriptions that arrive from a partner or
// leave to one. PreferCodec keeps the media line's fields and leaves no
// empty one; SetStartBitrate changes only the format lines of the codec's
// own payload type and adds at most one line.

#include <algorithm>
#include <set>

#include "FuzzInput.h"
#include "webrtc/MediaConfig.h"

using namespace corvane::webrtc;

namespace {
std::vector<std::string> Lines(const std::string& sdp) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < sdp.size(); ++i) {
    if (sdp[i] == '\r' || sdp[i] == '\n') {
      out.push_back(cur);
      cur.clear();
      if (sdp[i] == '\r' && i + 1 < sdp.size() && sdp[i + 1] == '\n') ++i;
    } else {
      cur += sdp[i];
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// SDP separates fields by spaces only (a tab is part of a field).
std::multiset<std::string> Fields(const std::string& line) {
  std::multiset<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    const size_t end = std::min(line.find(' ', i), line.size());
    if (end > i) out.insert(line.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

const char* const kCodecs[] = {"VP8", "VP9", "H264", "opus", "ISAC", ""};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::Input in(data, size);
  const uint8_t bits = in.Byte();
  const std::string codec = kCodecs[(bits & 7) % 6];
  const bool audio = in.Flag(bits, 3);
  const int kbps = 1 + in.Byte() * 37;
  const std::string sdp(in.Rest());

  const std::string preferred = PreferCodec(sdp, codec, audio);
  if (preferred != sdp) {
    FUZZ_CHECK(preferred.size() >= 2 && preferred.compare(preferred.size() - 2, 2, "\r\n") == 0);
    const std::vector<std::string> before = Lines(sdp), after = Lines(preferred);
    FUZZ_CHECK(before.size() == after.size());
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] == before[i]) continue;
      // Only the media line changes, into single spaces.
      FUZZ_CHECK(after[i].rfind(audio ? "m=audio " : "m=video ", 0) == 0);
      FUZZ_CHECK(after[i].find("  ") == std::string::npos && after[i].back() != ' ');
      // The same fields, the preferred payload type (the fourth) added when
      // the line did not list it.
      const auto b = Fields(before[i]), a = Fields(after[i]);
      std::set<std::string> expected(b.begin(), b.end());
      size_t start = 0;
      for (int k = 0; k < 3; ++k) start = after[i].find(' ', start) + 1;
      expected.insert(after[i].substr(start, after[i].find(' ', start) - start));
      FUZZ_CHECK(std::set<std::string>(a.begin(), a.end()) == expected);
    }
  }

  const std::string withRate = SetStartBitrate(codec, !audio, sdp, kbps);
  if (withRate != sdp) {
    const std::vector<std::string> before = Lines(sdp), after = Lines(withRate);
    FUZZ_CHECK(after.size() == before.size() || after.size() == before.size() + 1);
    // The codec's payload type: that of its first rtpmap line.
    std::string pt;
    for (const std::string& l : before) {
      if (l.rfind("a=rtpmap:", 0) != 0) continue;
      size_t i = 9;
      while (i < l.size() && l[i] >= '0' && l[i] <= '9') ++i;
      if (i > 9 && l.compare(i, codec.size() + 1, " " + codec) == 0) {
        pt = l.substr(9, i - 9);
        break;
      }
    }
    FUZZ_CHECK(!pt.empty());
    for (const std::string& l : after) {
      if (std::find(before.begin(), before.end(), l) != before.end()) continue;
      // A changed or added line is a format line of exactly that payload
      // type: "a=fmtp:" and its digits, then no further digit.
      const std::string head = "a=fmtp:" + pt;
      FUZZ_CHECK(l.rfind(head, 0) == 0);
      FUZZ_CHECK(l.size() == head.size() || l[head.size()] < '0' || l[head.size()] > '9');
    }
  }
  return 0;
}
