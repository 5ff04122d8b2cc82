#pragma once

// This side's microphone in the audio track of one session.
//
// The track's encoder is fed by an input-selector. Its first input is
// generated silence, there from the start: it gives the track its format.
// The microphone becomes a second input only while this side talks: Open()
// makes its elements, starts them and selects them; Close() selects the
// silence again, stops the microphone and takes its elements out. So no
// sample of the microphone can exist in the pipeline while nobody talks, and
// the sound server shows no recording stream then. Both inputs are brought to
// the same raw format before the selector, so the encoder and the track
// negotiated with the partner stay as they are: no renegotiation.
//
// Main thread only: starting and stopping elements waits for their
// streaming threads.

#include <string>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace corvane::webrtc::engine {

class Microphone {
 public:
  // The start of the track's gst-launch description: the silence and the
  // selector, whose source pad goes on to the encoder.
  static std::string TrackHead();
  // The element of TrackHead() whose source pad carries the silence.
  static constexpr const char* kSilence = "silence";

  // `track`: the audio track's bin, made from a description that starts
  // with TrackHead(). `source`: a gst-launch description of a live
  // raw-audio source.
  Microphone(GstElement* track, std::string source);
  ~Microphone();
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;

  // Opens the microphone and sends it instead of the silence. False when
  // it is already open, or cannot be made or started (no sound server, say):
  // the silence stays. `error` gets the reason when the elements could not
  // be made; an element that fails to start posts its own error on the
  // pipeline's bus.
  bool Open(std::string* error);
  // Sends the silence again and stops and removes the microphone. Idempotent.
  void Close();
  bool IsOpen() const { return bin_ != nullptr; }

 private:
  GstElement* track_ = nullptr;     // owned reference
  GstElement* selector_ = nullptr;  // owned reference
  GstPad* silence_ = nullptr;       // the selector's pad from the silence; owned reference
  std::string source_;
  GstElement* bin_ = nullptr;  // the open microphone's elements; owned reference
  GstPad* input_ = nullptr;    // the selector's pad from the microphone; owned reference
};

}  // namespace corvane::webrtc::engine
