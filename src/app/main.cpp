// Program entry of the desktop application: no arguments are read.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "app/FormMainCV.h"
#include "app/QtMessageBoxes.h"
#include "app/SignalWatcher.h"
#include "corvane/BuildConfig.h"
#include "persistence/SettingsFile.h"
#include "platform/Platform.h"
#include "webrtc/engine/GstRuntime.h"

int main(int argc, char** argv) {
  using namespace corvane;
  QApplication qapp(argc, argv);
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
  app::TFormMainCV form({state, *pf, boxes, clock, ReadRuntimeConfig(), exe});
  boxes.SetParent(&form);
  form.CreateDialogs();
  app::SignalWatcher stopOnSignal([&form] {
    // Partners are told and given their seconds; closing the window then
    // ends the main loop. Should anything keep it open, stop regardless.
    form.StopNow();
    QTimer::singleShot(10000, [] { QCoreApplication::exit(0); });
  });
  form.show();
  const int rc = QApplication::exec();
  form.StopAndFreeEverything();
  return rc;
}
