#pragma once
// The program's start-up steps, apart from main() so that tests can run them
// on the offscreen platform.

#include <QString>
#include <memory>

namespace vz {

class SettingsStore;
class TForm1;

// "Marvane Glimora - Vesta Strova Zide " + ProgramVersion.
QString MainWindowTitle();

// Runs after QApplication exists and the organisation and application names
// are set: loads the history limit from `store`, sets ProgramVersion from the
// build version, clears the application title and creates the forms in
// order (the main window, then the preset name, about, preferences, brush
// options, type name and fuzziness forms, each stored in its global and
// parented to the main window). The caller shows the main window. `store`
// must outlive it. A form whose creation fails throws.
std::unique_ptr<TForm1> RunStartup(SettingsStore& store);

}  // namespace vz
