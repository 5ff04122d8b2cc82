// Program entry of the desktop application: no arguments are read.

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "app/FormMainCV.h"
#include "app/LostDisplay.h"
#include "app/QtMessageBoxes.h"
#include "app/SignalWatcher.h"
#include "corvane/BuildConfig.h"
#include "persistence/SettingsFile.h"
#include "platform/Platform.h"
#include "webrtc/engine/GstRuntime.h"

int main(int argc, char** argv) {
  using namespace corvane;
  // Before anything that may take time: a stop asked for during start-up is
  // then served once the main loop runs, instead of killing the process.
  app::SignalWatcher::InstallHandlers();
  platform::UseNativeWindowSystem();
  QApplication qapp(argc, argv);
  // The media stack and the DTLS certificate are made while the window is
  // built and read, not when the first partner is waiting.
  webrtc::engine::GstRuntime::StartWarmUp();
  AppState state;
  const QString exe = QCoreApplication::applicationFilePath();
  state.AppFolder = QFileInfo(exe).absolutePath();
  state.DataFolder = persistence::DataFolder();
  state.ProductName = QString::fromUtf8(build::ProductName);
  state.ProductVersion = QString::fromUtf8(build::ProductVersion);

  // The permissions window asks the media engine whether it can record sound.
  std::unique_ptr<platform::Platform> pf =
      platform::CreateNativePlatform([] { return webrtc::engine::GstRuntime::AudioInputAvailable(); });
  app::QtMessageBoxes boxes(state.ProductName);
  SystemClock clock;
  app::MainServices services{state, *pf, boxes, clock, ReadRuntimeConfig(), exe};
  services.MissingMediaElements = [] { return webrtc::engine::GstRuntime::MissingElements(); };
  app::TFormMainCV form(services);
  boxes.SetParent(&form);
  form.CreateDialogs();
  // Partners are told and given their seconds; closing the window then
  // ends the main loop. Should anything wedge on the way, the watchdog the
  // signal armed ends the process.
  app::SignalWatcher stopOnSignal([&form] { form.StopNow(); });
  app::StopWhenDisplayLost([&form] { form.StopWithoutDisplay(); });
  form.show();
  app::MainLoopStarts();
  const int rc = QApplication::exec();
  app::MainLoopEnded();
  form.StopAndFreeEverything();
  webrtc::engine::GstRuntime::JoinWarmUp();
  return rc;
}
