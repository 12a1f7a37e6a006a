// vestazide: portrait retouching.
#include <QApplication>
#include <QMainWindow>

#include "app/startup.h"
#include "platform/settings_store.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Organisation and application name place the settings file at
  // ~/.config/Marvane/GlimoraVestaZide.conf. The display name stays unset:
  // the X11 and Wayland back ends would append it to every window title.
  QCoreApplication::setOrganizationName(QStringLiteral("Marvane"));
  QCoreApplication::setApplicationName(QStringLiteral("GlimoraVestaZide"));

  std::unique_ptr<QMainWindow> window;
  {
    const vz::SettingsStore store;
    window = vz::RunStartup(store);
  }
  // The optional picture argument is accepted; opening pictures comes with the
  // real main window.
  window->show();
  return app.exec();
}
