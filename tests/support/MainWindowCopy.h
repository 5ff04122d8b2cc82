#pragma once

// One copy of the application for widget tests: its application folder
// (transl.dt, cv2.dt), its data folder, a fake platform and scripted boxes,
// and the main window started on them.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeMessageBoxes.h"
#include "app/FormMainCV.h"
#include "core/Clock.h"
#include "platform/fake/FakePlatform.h"

namespace corvane::testing {

struct Copy {
  QTemporaryDir dir;
  AppState state;
  platform::fake::FakePlatform pf;
  FakeMessageBoxes boxes;
  ManualClock clock;
  RuntimeConfig config = ReadRuntimeConfig();
  // What the start-up check of the GStreamer plugins finds; unset: not asked.
  std::function<std::vector<std::string>()> missingMediaElements;
  std::unique_ptr<app::TFormMainCV> form;

  Copy() {
    state.AppFolder = dir.path() + QStringLiteral("/app");
    state.DataFolder = dir.path() + QStringLiteral("/home/Corvane");
    state.ProductName = QStringLiteral("Corvane");
    state.ProductVersion = QStringLiteral("2.0");
    QDir().mkpath(state.AppFolder);
    QFile::copy(QStringLiteral(CORVANE_BINARY_DIR "/bin/cv2.dt"),
                state.AppFolder + QStringLiteral("/cv2.dt"));
    QFile::copy(QStringLiteral(CORVANE_BINARY_DIR "/bin/transl.dt"),
                state.AppFolder + QStringLiteral("/transl.dt"));
  }

  app::TFormMainCV& Start(const QString& exePath = {}) {
    // The machine's own /etc/corvane never brands a test's copy.
    const QString exe = exePath.isEmpty() ? state.AppFolder + QStringLiteral("/corvane") : exePath;
    app::MainServices services{
        state, pf.P, boxes, clock, config, exe, dir.path() + QStringLiteral("/etc/corvane")};
    services.MissingMediaElements = missingMediaElements;
    form = std::make_unique<app::TFormMainCV>(services);
    form->CreateDialogs();
    return *form;
  }

  void Restart() {
    form.reset();
    state.IsStopping = false;
    state.FirstRun = false;
    state.AppSettings = {};
  }
};

}  // namespace corvane::testing
