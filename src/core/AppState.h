#pragma once

#include <QString>

#include "core/AppSettings.h"
#include "core/Clock.h"
#include "core/Translator.h"

namespace corvane {

enum class TFileTransferState { Idle, Sending, Receiving };

// Process-wide state of one running copy. Created by main (or a test) and
// handed to whoever needs it; main thread only.
struct AppState {
  QString AppFolder;   // folder of the executable: "transl.dt", "cv2.dt"
  QString DataFolder;  // HOME joined with the product name: "set.dt", "adbook.dt"
  TAppSettings AppSettings;
  // Proves to the signaling server that MyID is ours; kept in "reg.dt",
  // never logged or shown. Empty: the copy joins without one.
  QString RegistrationSecret;

  bool IsViewerRole = false;  // set once by "Connect...", never cleared
  bool IsStopping = false;    // shut-down, failed root-certificate check, power commands
  bool FirstRun = false;
  bool IsBranded = false;
  TimePoint LastFrameTime{};  // epoch = not watched

  QString ProductName;
  QString ProductVersion;

  QString OwnTurnUrl;
  QString OwnTurnUserName;
  QString OwnTurnPassword;

  // The one application-wide file transfer state: the transfer sets it,
  // every other feature only reads it. While a file is in flight nothing else
  // may be sent on the data channel.
  TFileTransferState FileTransferState = TFileTransferState::Idle;
  bool FileTransferRunning() const { return FileTransferState != TFileTransferState::Idle; }

  // Set once the translation table is loaded; null means English.
  const ITranslator* Translator = nullptr;

  // Every user-visible English text passes through here. While the
  // application stops, texts stay English.
  QString Translate(const QString& english) const;
};

}  // namespace corvane
