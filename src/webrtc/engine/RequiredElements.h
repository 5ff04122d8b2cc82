#pragma once

// The GStreamer elements the host and viewer pipelines are made of, and the
// Debian package that ships each one. The one list the start-up check, the
// warm-up and the tests read. Pure: GstRuntime asks GStreamer about it.

#include <span>
#include <string>
#include <vector>

namespace corvane::webrtc::engine {

struct TRequiredElement {
  const char* Element;
  const char* Package;
};

// Every element a session may make: those named in the pipeline
// descriptions and those webrtcbin makes inside itself.
std::span<const TRequiredElement> RequiredElements();

// The packages to install for the given missing elements, each once, in the
// order of the list. A name the list does not know gives GStreamer's core.
std::vector<std::string> PackagesFor(const std::vector<std::string>& missingElements);

}  // namespace corvane::webrtc::engine
