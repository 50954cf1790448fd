// A bare Qt 6 window of the main window's size; reports its first paint like the program's watcher.
// With the argument "text" it shows one line of text, so that it pays for the font set-up as every
// window with text does.
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace {
class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QTimer::singleShot(0, [] {
      (void)!write(1, "painted\n", 8);
      _exit(0);
    });
  }
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window w;
  if (argc > 1 && QString::fromLatin1(argv[1]) == QStringLiteral("text")) {
    auto* label = new QLabel(QStringLiteral("Version: 0.9.0.1"), &w);
    label->move(12, 124);
  }
  w.setFixedSize(569, 143);
  w.move(371, 352);
  w.show();
  return app.exec();
}
