#pragma once

#include <functional>

namespace corvane::app {

// When the display goes away (a logout) the process ends as it does on
// SIGTERM, as far as that goes without a display: `stop` tells the
// partners, saves the settings and leaves the server, then the process ends
// with exit code 0 and the stop watchdog armed.
//
// The loss reaches the application in one of two ways, and both end up here
// on the main thread: Qt calls exit(1) from inside its event loop once its
// connection is broken (caught by an atexit hook while the loop runs), and
// Xlib calls its I/O error handler on whichever thread touched the display
// (a capture thread waits there while the main thread stops).
void StopWhenDisplayLost(std::function<void()> stop);

// Brackets the main loop: an exit() outside it is the program's own.
void MainLoopStarts();
void MainLoopEnded();

}  // namespace corvane::app
