// The yardstick of the start-up benchmark: an empty maximised main window
// that quits right after its first show.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("bare"));
  window.setWindowState(Qt::WindowMaximized);
  window.show();
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  return QCoreApplication::exec();
}
