#include "webrtc/MediaConfig.h"

#include <sstream>

namespace corvane::webrtc {

namespace {

std::vector<std::string> SplitLines(const std::string& sdp) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < sdp.size(); ++i) {
    const char c = sdp[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < sdp.size() && sdp[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The payload type of a codec's rtpmap line ("a=rtpmap:<digits> <codec>..."),
// or empty.
std::string RtpmapPayloadType(const std::string& line, const std::string& codec) {
  const std::string head = "a=rtpmap:";
  if (!StartsWith(line, head)) return {};
  size_t i = head.size();
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == head.size() || i >= line.size() || line[i] != ' ') return {};
  if (line.compare(i + 1, codec.size(), codec) != 0 || i + 1 + codec.size() > line.size()) return {};
  return line.substr(head.size(), i - head.size());
}

}  // namespace

TIceServers StunServersFromList(const std::string& commaSeparated) {
  TIceServers out;
  std::stringstream ss(commaSeparated);
  std::string item;
  while (std::getline(ss, item, ',')) {
    const auto b = item.find_first_not_of(" \t");
    const auto e = item.find_last_not_of(" \t");
    if (b == std::string::npos) continue;
    out.push_back({item.substr(b, e - b + 1), "", ""});
  }
  return out;
}

bool ApplyTurnServer(TIceServers& servers, const TurnCredentials& turn, bool own, bool isViewerRole,
                     bool clientActive) {
  if (turn.Url.empty()) return false;
  for (const auto& s : servers)
    if (s.Url == turn.Url) return false;
  TIceServer item{turn.Url, turn.UserName, turn.Password};
  if (isViewerRole && !own && servers.size() > 2 && !clientActive)
    servers.insert(servers.begin() + 2, item);
  else
    servers.push_back(item);
  return true;
}

std::string PreferCodec(const std::string& sdp, const std::string& codec, bool isAudio) {
  std::vector<std::string> lines = SplitLines(sdp);
  const std::string prefix = isAudio ? "m=audio " : "m=video ";
  long mLine = -1;
  std::string payload;
  for (size_t i = 0; i < lines.size() && (mLine < 0 || payload.empty()); ++i) {
    if (StartsWith(lines[i], prefix)) {
      mLine = long(i);
    } else {
      const std::string pt = RtpmapPayloadType(lines[i], codec);
      if (!pt.empty()) payload = pt;
    }
  }
  if (mLine < 0 || payload.empty()) return sdp;

  // Fields are separated by one space; a run of spaces counts as one, or
  // the empty field between two would move the proto into the format list
  // or end the line with a blank.
  std::vector<std::string> parts;
  std::string part;
  std::stringstream ss(lines[mLine]);
  while (std::getline(ss, part, ' '))
    if (!part.empty()) parts.push_back(part);
  if (parts.size() > 3) {
    std::string rebuilt = parts[0] + " " + parts[1] + " " + parts[2] + " " + payload;
    for (size_t i = 3; i < parts.size(); ++i)
      if (parts[i] != payload) rebuilt += " " + parts[i];
    lines[mLine] = rebuilt;
  }
  return JoinCrLf(lines);
}

// The lines examined are not written to a log: a description carries the
// ICE password of its session.
std::string SetStartBitrate(const std::string& codec, bool isVideo, const std::string& sdp, int kbps) {
  std::vector<std::string> lines = SplitLines(sdp);
  long rtpmapLine = -1;
  std::string payload;
  for (size_t i = 0; i < lines.size(); ++i) {
    payload = RtpmapPayloadType(lines[i], codec);
    if (!payload.empty()) {
      rtpmapLine = long(i);
      break;
    }
  }
  if (rtpmapLine < 0) return sdp;

  const std::string param = isVideo
                                ? "x-google-start-bitrate=" + std::to_string(kbps)
                                : "maxaveragebitrate=" + std::to_string(static_cast<long long>(kbps) * 1000);
  // The payload type must end where the number ends: "a=fmtp:11" is not
  // the format line of payload type 110.
  const std::string fmtp = "a=fmtp:" + payload;
  const auto isFormatLine = [&fmtp](const std::string& l) {
    return StartsWith(l, fmtp) && (l.size() == fmtp.size() || l[fmtp.size()] < '0' || l[fmtp.size()] > '9');
  };
  bool updated = false;
  for (auto& l : lines) {
    if (isFormatLine(l)) {
      l += "; " + param;
      updated = true;
    }
  }
  if (!updated) lines.insert(lines.begin() + rtpmapLine + 1, "a=fmtp:" + payload + " " + param);
  return JoinCrLf(lines);
}

}  // namespace corvane::webrtc
