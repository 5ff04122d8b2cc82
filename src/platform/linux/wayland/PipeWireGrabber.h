#pragma once

// Frames of one PipeWire video stream (a screen cast), as the host sends
// the screen. Whoever opened the stream (the ScreenCast portal, mutter's
// own screen cast) hands over the connection and the node to read.

#include <cstdint>
#include <memory>

#include "platform/ScreenGrabber.h"

namespace corvane::platform {

// Reads node `node` through the PipeWire connection `pipewireFd` (-1: the
// user's default daemon), whose ownership passes to the grabber. Frames are
// scaled to `area`'s size when the stream differs (it is the size viewers
// were told). WaitForChange returns when the stream delivers a new frame,
// which the compositor does only when something was drawn. Throws
// std::runtime_error when the reading pipeline cannot be built.
std::unique_ptr<IScreenGrabber> CreatePipeWireGrabber(int pipewireFd, uint32_t node, const DisplayInfo& area);

}  // namespace corvane::platform
