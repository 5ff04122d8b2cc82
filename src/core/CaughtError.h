#pragma once

// Where an error is let go on purpose (a step of shutting down, one
// message of a partner), the log still says what it was.

#include <QString>
#include <exception>

namespace corvane {

// What the exception being handled says. Call it only inside a catch
// block. Callers log this text and never the data the failing step worked
// on (a password, clipboard or chat text).
inline QString CaughtErrorText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("an error of no known kind");
  }
}

}  // namespace corvane
