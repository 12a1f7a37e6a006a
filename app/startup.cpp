#include "app/startup.h"

#include <QCoreApplication>
#include <QMainWindow>

#include "platform/core/globals.h"
#include "platform/settings_store.h"
#include "platform/version.h"

namespace vz {

QString MainWindowTitle() {
  return QStringLiteral("Marvane Glimora - Vesta Strova Zide ") + QString::fromStdString(Globals().ProgramVersion);
}

std::unique_ptr<QMainWindow> RunStartup(const SettingsStore& store) {
  LoadHistoryLimit(store);
  Globals().ProgramVersion = MajorMinorVersion(VZ_VERSION_STRING);
  auto window = std::make_unique<QMainWindow>();
  window->setWindowTitle(MainWindowTitle());
  return window;
}

}  // namespace vz
