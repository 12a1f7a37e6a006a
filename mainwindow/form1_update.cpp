// The update timer (old installers removed, the reminder interval, the check
// and what follows it) and the small commands of the Help and View menus.

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "dialogs/auto_updt.h"
#include "mainwindow/form1.h"
#include "platform/core/globals.h"
#include "platform/core/progress.h"
#include "platform/deployment.h"
#include "platform/file_version.h"
#include "platform/folders.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/shell_state.h"
#include "platform/update_folder.h"
#include "platform/update_schedule.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/message_box.h"

namespace vz {
namespace {

// The check: the update dialog in frmAutoUpdt, deleted after the
// continuation. Without a valid server address it sends no request.
void DialogUpdateCheck(TForm1& form, std::function<void(UpdateCheckOutcome)> done) {
  auto* dialog = new TfrmAutoUpdt(form.settings, LoadUpdateConfig(form.settings), &form);
  frmAutoUpdt = dialog;
  QObject::connect(dialog, &TfrmAutoUpdt::checkFinished, &form, [dialog, done](UpdateCheckOutcome outcome) {
    done(outcome);
    if (frmAutoUpdt == dialog) frmAutoUpdt = nullptr;
    dialog->deleteLater();
  });
  dialog->StartCheck();
}

TForm1::UpdateCheckStarter& Starter() {
  static TForm1::UpdateCheckStarter starter;
  return starter;
}

void WriteToday(SettingsStore& settings) {
  settings.WriteBinary(keys::kMain, keys::kLTV, LastCheckBytes(UpdateClockToday()));
}

// Opens a local file in the desktop's viewer; a refusal is logged.
void OpenLocalFile(const QString& path) {
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    Log().AddLine("The desktop could not open " + path.toStdString());
}

std::optional<QString>& HelpPageOverride() {
  static std::optional<QString> path;
  return path;
}

}  // namespace

QString TForm1::HelpPagePath() {
  if (HelpPageOverride()) return *HelpPageOverride();
  return QString::fromStdString(ProgramPath("help/help.html"));
}

void TForm1::SetHelpPagePathForTest(std::optional<QString> path) { HelpPageOverride() = std::move(path); }

void TForm1::SetUpdateCheckStarter(UpdateCheckStarter starter) { Starter() = std::move(starter); }

void TForm1::ConnectUpdateCommands() {
  connect(Checkforupdate1, &QAction::triggered, this, Guard([this] { Checkforupdate1Click(); }));
  connect(checkupdate, &QPushButton::clicked, this, Guard([this] { checkupdateClick(); }));
  connect(mnuHelpVx, &QAction::triggered, this, Guard([this] { mnuHelpVxClick(); }));
  connect(smHelpMovie, &QAction::triggered, this, Guard([this] { smHelpMovieClick(); }));
  connect(mnuGotowebsite, &QAction::triggered, this, Guard([this] { mnuGotowebsiteClick(); }));
  connect(mnuOneWindow, &QAction::triggered, this, Guard([this] { mnuOneWindowClick(); }));
  connect(mnuTwoWindows, &QAction::triggered, this, Guard([this] { mnuTwoWindowsClick(); }));
  // Without a deployment address the item would do nothing.
  mnuGotowebsite->setVisible(!WebsiteUrl().isEmpty());
  // Acquirefromscanner1 (hidden), TmrInteruptRequest (never started) and the
  // hidden RzButton1 and RzButton2 do nothing: they stay unconnected.
}

bool TForm1::IsUpdateCheckDue() {
  if (!settings.KeyExists(keys::kMain)) return false;
  Shell().AutoUpdateMode = NormaliseUpdateInterval(settings.ReadInteger(keys::kMain, keys::kAutoUpdate));
  if (Shell().AutoUpdateMode == 0) return false;
  std::optional<std::vector<uint8_t>> stored;
  if (settings.ValueExists(keys::kMain, keys::kLTV)) stored = settings.ReadBinary(keys::kMain, keys::kLTV);
  return UpdateCheckDue(Shell().AutoUpdateMode, DecodeLastCheck(stored), UpdateClockToday());
}

void TForm1::DeleteOldInstaller() {
  SweepOldInstallers(versionCodeFromFileVersion(GetFileVersionString().toStdString()));
  if (!settings.KeyExists(keys::kMain)) return;
  // A missing date, one whose first byte is 0, and one that is not a date
  // (damaged, or not stored as bytes) all become today.
  if (!settings.ValueExists(keys::kMain, keys::kLTV)) {
    WriteToday(settings);
    return;
  }
  const std::optional<std::vector<uint8_t>> stored = settings.ReadBinary(keys::kMain, keys::kLTV);
  if ((stored && !stored->empty() && (*stored)[0] == 0) || !DecodeLastCheck(stored)) WriteToday(settings);
}

void TForm1::tmrCheckUpdateTimer() {
  tmrCheckUpdate->stop();
  if (updateCheckRunning_) return;
  DeleteOldInstaller();
  // Evaluated for a manual check too: it sets AutoUpdateMode.
  if (!IsUpdateCheckDue() && !Shell().ManualUpdateCheck) return;
  StartUpdateCheck(true);
}

void TForm1::StartUpdateCheck(bool finish) {
  if (updateCheckRunning_) return;
  updateCheckRunning_ = true;
  QPointer<TForm1> self(this);
  auto called = std::make_shared<bool>(false);
  // The continuation always runs from the event loop, after this returns,
  // and at most once; a window gone or closing meanwhile takes nothing.
  auto done = [self, finish, called](UpdateCheckOutcome outcome) {
    if (*called || !self) return;
    *called = true;
    QTimer::singleShot(0, self.data(), [self, finish, outcome] {
      if (!self) return;
      self->updateCheckRunning_ = false;
      if (finish && !Shell().MainFormClosing) Guarded([&] { self->FinishUpdateCheck(outcome); });
    });
  };
  try {
    if (Starter())
      Starter()(*this, done);
    else
      DialogUpdateCheck(*this, done);
  } catch (...) {
    if (!*called) updateCheckRunning_ = false;
    throw;
  }
}

void TForm1::FinishUpdateCheck(UpdateCheckOutcome outcome) {
  if (Shell().MainFormClosing || outcome == UpdateCheckOutcome::NotUnderstood) return;
  ShellState& shell = Shell();
  if (shell.DownloadCancelled) {
    // Only an installer in the private folder is ever deleted.
    const QString& path = shell.InstallerPath;
    struct stat st {};
    if (IsInstallerPath(path) && !UpdateFolder(false).isEmpty() &&
        ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::unlink(QFile::encodeName(path).constData());
    } else if (!path.isEmpty()) {
      Log().AddLine("A cancelled download outside the update folder was left alone: " + path.toStdString());
    }
  }
  if (shell.CloseAndStartUpdate) close();
  if (!shell.ManualUpdateCheck) return;
  shell.ManualUpdateCheck = false;
  if (shell.UpdateStatus == 1) {
    ShowMessage(QStringLiteral("No Internet Connection."));
  } else if (shell.UpdateStatus == 0) {
    if (settings.KeyExists(keys::kMain) && settings.ValueExists(keys::kMain, keys::kLTV)) WriteToday(settings);
    ShowMessage(QStringLiteral("Program Already Lastest Version."));
  }
}

void TForm1::Checkforupdate1Click() {
  Shell().ManualUpdateCheck = true;
  tmrCheckUpdate->start();
}

void TForm1::checkupdateClick() { StartUpdateCheck(false); }

void TForm1::mnuHelpVxClick() { OpenLocalFile(HelpPagePath()); }

void TForm1::smHelpMovieClick() {
  const QString page = HelpPagePath();
  if (QFileInfo(page).isFile()) {
    OpenLocalFile(page);
    return;
  }
  ShowMessage(ReadLanguage(lang::Msg_Cannotfoundmovie_text, QStringLiteral("Cannot found tutorial movie.")) +
              QStringLiteral(" : error 31"));
}

void TForm1::mnuGotowebsiteClick() {
  const QUrl url = WebsiteUrl();
  if (url.isEmpty()) return;
  if (!QDesktopServices::openUrl(url)) Log().AddLine("The desktop could not open " + url.toString().toStdString());
}

void TForm1::mnuOneWindowClick() { SetTwoWindows(false); }

void TForm1::mnuTwoWindowsClick() { SetTwoWindows(true); }

}  // namespace vz
