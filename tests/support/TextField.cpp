// A window with one text field, for end-to-end tests: it prints its text on
// every change, so a test reads what a person typing into it would see.
// Usage: e2e-textfield X Y

#include <QApplication>
#include <QLineEdit>
#include <cstdio>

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
  field.show();
  std::printf("shown\n");
  std::fflush(stdout);
  return QApplication::exec();
}
