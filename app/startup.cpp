/*
 * Creates the main window and its secondary forms once the history limit and program version are
 * in place; the window title is composed from that stored version, so it is complete only after
 * RunStartup has set it.
 */
#include "app/startup.h"

#include <QCoreApplication>

#include "dialogs/secondary_forms.h"
#include "mainwindow/form1.h"
#include "platform/core/globals.h"
#include "platform/file_version.h"
#include "platform/settings_store.h"
#include "platform/widgets/message_box.h"

namespace vz {

QString MainWindowTitle() {
  return QStringLiteral("Marvane Glimora - Vesta Strova Zide ") + QString::fromStdString(Globals().ProgramVersion);
}

std::unique_ptr<TForm1> RunStartup(SettingsStore& store) {
  LoadHistoryLimit(store);
  Globals().ProgramVersion = GetProgramVersion().toStdString();
  ApplicationTitle().clear();

  auto form = std::make_unique<TForm1>(store);
  TForm1* owner = form.get();
  frmRenamePreset = new TfrmRenamePreset(owner);
  frmAbout = new TfrmAbout(owner);
  frmProperties = new TfrmProperties(store, owner);
  frmBrushOptions = new TfrmBrushOptions(owner);
  frmRenTypes = new TfrmRenTypes(owner);
  FrmFuzzynessval = new TFrmFuzzynessval(owner);
  frmReprocess = new TfrmReprocess(owner);
  // The main window owns these forms and deletes them along with itself, so their globals are
  // cleared then and later code finds null instead of a dangling pointer.
  QObject::connect(owner, &QObject::destroyed, [] {
    frmRenamePreset = nullptr;
    frmAbout = nullptr;
    frmProperties = nullptr;
    frmBrushOptions = nullptr;
    frmRenTypes = nullptr;
    FrmFuzzynessval = nullptr;
    frmReprocess = nullptr;
  });
  return form;
}

}  // namespace vz
