// A bare Qt 6 window of the main window's size; reports its first paint like the program's watcher.
#include <unistd.h>

#include <QApplication>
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
  w.setFixedSize(569, 143);
  w.move(371, 352);
  w.show();
  return app.exec();
}
