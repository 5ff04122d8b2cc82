// Program entry of the desktop application.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/FormMainCV.h"
#include "app/LostDisplay.h"
#include "app/QtMessageBoxes.h"
#include "app/SignalWatcher.h"
#include "corvane/BuildConfig.h"
#include "i18n/Translator.h"
#include "persistence/SettingsFile.h"
#include "platform/Platform.h"
#include "ui/dialogs/ProductIcon.h"
#include "webrtc/engine/GstRuntime.h"

namespace {

// What the program says before its window exists is in the user's
// language too: the table beside the program, in the language of the
// settings file or else the system's.
std::unique_ptr<corvane::TTranslator> StartupTranslator() {
  using namespace corvane;
  auto t = std::make_unique<TTranslator>();
  const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
  if (!LoadTranslationFile(folder + QStringLiteral("/transl.dt"), *t)) return t;
  const std::unique_ptr<platform::ISystemInfo> system = platform::CreateNativeSystemInfo();
  TAppSettings s;
  s.LanguageCode = persistence::DefaultLanguageCode(system->PreferredLanguages());
  persistence::LoadSettings(persistence::DataFolder(), system->HardwareSerial(), s);
  t->SelectLanguage(s.LanguageCode);
  return t;
}

void Print(FILE* to, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), to);
  std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const QString product = QString::fromUtf8(build::ProductName);
    const auto tr = [t = std::shared_ptr<TTranslator>(StartupTranslator())](const QString& s) { return t->Lookup(s); };
    const app::TStartRequest request =
        app::ParseCommandLine(args, product, QString::fromUtf8(build::ProductVersion), tr);
    if (request.Action == app::TStartAction::Print) {
      Print(stdout, request.Output);
      return 0;
    }
    if (request.Action == app::TStartAction::Refuse) {
      Print(stderr, request.Output);
      return 2;
    }
    // The window system is chosen first, so that the check asks the display
    // Qt will open (a Wayland socket or an X display).
    platform::UseNativeWindowSystem();
    platform::NameSessionBus();
    platform::LimitHeapGrowth();
    if (!platform::DisplayReachable()) {
      Print(stderr, app::NoDisplayMessage(product, tr));
      return 1;
    }
  }
  // Before anything that may take time: a stop asked for during start-up is
  // then served once the main loop runs, instead of killing the process.
  app::SignalWatcher::InstallHandlers();
  QApplication qapp(argc, argv);
  QApplication::setWindowIcon(ProductIcon());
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
