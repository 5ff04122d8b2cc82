// A window with one text field, for end-to-end tests: it prints its text on
// every change, so a test reads what a person typing into it would see.
// Usage: e2e-textfield X Y, or e2e-textfield fullscreen (a Wayland compositor
// places windows itself: there the test finds the field on the whole screen).

#include <QApplication>
#include <QLineEdit>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLineEdit field;
  field.setWindowTitle(QStringLiteral("e2e text field"));
  field.setMinimumWidth(400);
  field.move(argc > 2 ? QString::fromLatin1(argv[1]).toInt() : 100,
             argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 100);
  QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) {
    std::printf("text: %s\n", text.toUtf8().constData());
    std::fflush(stdout);
  });
  if (argc == 2 && std::strcmp(argv[1], "fullscreen") == 0)
    field.showFullScreen();
  else
    field.show();
  std::printf("shown\n");
  std::fflush(stdout);
  return QApplication::exec();
}
