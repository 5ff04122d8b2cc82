#include <QCoreApplication>

#include "SettingsTool.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("corvane-settings"));
  return corvane::tools::RunSettingsTool(QCoreApplication::arguments());
}
