#pragma once
// The program's start-up steps, apart from main() so that tests can run them
// on the offscreen platform.

#include <QString>
#include <memory>

class QMainWindow;

namespace vz {

class SettingsStore;

// "Marvane Glimora - Vesta Strova Zide " + ProgramVersion.
QString MainWindowTitle();

// Runs after QApplication exists: names the organisation and application
// (which places the settings file), loads the history limit from `store`,
// sets ProgramVersion from the build version and creates the main window.
// The caller shows it.
std::unique_ptr<QMainWindow> RunStartup(const SettingsStore& store);

}  // namespace vz
