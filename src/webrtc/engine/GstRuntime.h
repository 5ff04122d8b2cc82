#pragma once

// Process-wide GStreamer set-up for the WebRTC engine.
//
// GStreamer is initialised once and never de-initialised: tearing it down at
// exit has been seen to crash, and the process ends right after anyway.

#include <string>
#include <vector>

namespace corvane::webrtc::engine {

class GstRuntime {
 public:
  // Initialises GStreamer on first use; later calls return the first result.
  // Any thread, but the first call should come from the main thread before
  // any session exists. On failure `error` receives GStreamer's reason.
  static bool Init(std::string* error = nullptr);

  // The elements of RequiredElements() this machine lacks (all of them when
  // GStreamer cannot start), so the application can say which package is
  // missing. Empty when everything is installed. Calls Init().
  static std::vector<std::string> MissingElements();

  // True when a sound output is reachable (autoaudiosink finds a real
  // device). Probed once per process, on the first call.
  static bool AudioOutputAvailable();

  // Loads, on a thread of its own, what the first session would otherwise
  // wait for: GStreamer and its registry, the plugins of every element the
  // engine uses, the sound-output probe, and the DTLS certificate (an RSA key
  // that takes 0.3 to 2 s to make and is shared by every later session).
  // Call once at start-up; JoinWarmUp() before the process ends. A session
  // that starts meanwhile simply waits for whatever it needs.
  static void StartWarmUp();
  static void JoinWarmUp();

  // True when the default PulseAudio source can be opened right now.
  // Main thread; may take a few milliseconds.
  static bool AudioInputAvailable();
};

}  // namespace corvane::webrtc::engine
