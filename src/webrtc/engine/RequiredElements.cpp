#include "webrtc/engine/RequiredElements.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace corvane::webrtc::engine {

namespace {

constexpr const char* kCore = "libgstreamer1.0-0";
constexpr const char* kBase = "gstreamer1.0-plugins-base";
constexpr const char* kGood = "gstreamer1.0-plugins-good";
constexpr const char* kBad = "gstreamer1.0-plugins-bad";
constexpr const char* kNice = "gstreamer1.0-nice";

constexpr std::array kElements = {
    // The peer connection and what webrtcbin builds its transport from.
    TRequiredElement{"webrtcbin", kBad},
    TRequiredElement{"nicesrc", kNice},
    TRequiredElement{"nicesink", kNice},
    TRequiredElement{"dtlssrtpenc", kBad},
    TRequiredElement{"dtlssrtpdec", kBad},
    TRequiredElement{"dtlsdec", kBad},
    TRequiredElement{"srtpenc", kBad},
    TRequiredElement{"srtpdec", kBad},
    TRequiredElement{"sctpenc", kBad},
    TRequiredElement{"sctpdec", kBad},
    TRequiredElement{"rtpbin", kGood},
    // The host's screen: its encoder and the per-partner senders.
    TRequiredElement{"appsrc", kBase},
    TRequiredElement{"vp8enc", kGood},
    TRequiredElement{"appsink", kBase},
    TRequiredElement{"rtpvp8pay", kGood},
    // The viewer's picture.
    TRequiredElement{"rtpvp8depay", kGood},
    TRequiredElement{"vp8dec", kGood},
    // Sound both ways.
    TRequiredElement{"pulsesrc", kGood},
    TRequiredElement{"audiotestsrc", kBase},
    TRequiredElement{"input-selector", kCore},
    TRequiredElement{"audioconvert", kBase},
    TRequiredElement{"audioresample", kBase},
    TRequiredElement{"opusenc", kBase},
    TRequiredElement{"rtpopuspay", kGood},
    TRequiredElement{"rtpopusdepay", kGood},
    TRequiredElement{"opusdec", kBase},
    TRequiredElement{"autoaudiosink", kGood},
    // Plumbing.
    TRequiredElement{"queue", kCore},
    TRequiredElement{"capsfilter", kCore},
    TRequiredElement{"fakesink", kCore},
};

}  // namespace

std::span<const TRequiredElement> RequiredElements() { return kElements; }

std::vector<std::string> PackagesFor(const std::vector<std::string>& missingElements) {
  std::vector<std::string> packages;
  auto add = [&packages](const char* package) {
    if (std::find(packages.begin(), packages.end(), package) == packages.end())
      packages.emplace_back(package);
  };
  for (const TRequiredElement& e : kElements)
    if (std::find(missingElements.begin(), missingElements.end(), e.Element) != missingElements.end())
      add(e.Package);
  for (const std::string& name : missingElements) {
    const bool known = std::any_of(kElements.begin(), kElements.end(),
                                   [&name](const TRequiredElement& e) { return name == e.Element; });
    if (!known) add(kCore);
  }
  return packages;
}

}  // namespace corvane::webrtc::engine
