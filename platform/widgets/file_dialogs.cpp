/*
 * Asks the user for files and folders through Qt's own dialogs, behind a replaceable object.
 * Dialogs() picks the replacement when one is set and the built-in g_real otherwise, at each call,
 * so a change takes effect with the next request. Each request builds a fresh dialog and blocks
 * until it is answered.
 */
#include "platform/widgets/file_dialogs.h"

#include <QApplication>
#include <QFileDialog>

namespace vz {
namespace {

// The parent of a dialog: the active window unless it is disabled (a child
// of a disabled window cannot be used).
QWidget* DialogParent() {
  QWidget* w = QApplication::activeWindow();
  return w != nullptr && w->isEnabled() ? w : nullptr;
}

class RealDialogs final : public FileDialogs {
 public:
  std::optional<QString> OpenFile(const QStringList& filters) override {
    QFileDialog dialog(DialogParent());
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setViewMode(QFileDialog::List);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
  }

  bool SaveFile(const QStringList& filters, QString& fileName, int& filterIndex,
                const std::function<bool(QString&, int)>& canClose) override {
    QFileDialog dialog(DialogParent());
    // Qt's own overwrite question is switched off, so canClose is the one place where an existing
    // file can be questioned before the name is returned.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails |
                      QFileDialog::DontConfirmOverwrite);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    // An index outside the list leaves the dialog's default filter selected; with three filters, 0
    // to 2 are usable.
    if (filterIndex >= 0 && filterIndex < filters.size()) dialog.selectNameFilter(filters[filterIndex]);
    if (!fileName.isEmpty()) dialog.selectFile(fileName);
    for (;;) {
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
      QString name = dialog.selectedFiles().first();
      const int index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
      // A filter text that is not found in the list gives -1 and is reported as 0, so canClose
      // gets a non-negative index.
      filterIndex = index < 0 ? 0 : index;
      if (canClose(name, filterIndex)) {
        // The caller's name is written only once canClose agrees. The filter index was stored
        // before that, so it may have changed even when the user cancels after a refusal.
        fileName = name;
        return true;
      }
      dialog.selectFile(name);  // back to the dialog on the rewritten name
    }
  }

  std::optional<QString> ExistingFolder(const QString& start) override {
    const QString folder = QFileDialog::getExistingDirectory(
        DialogParent(), QString(), start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
  }
};

RealDialogs g_real;
FileDialogs* g_dialogs = nullptr;

}  // namespace

FileDialogs& Dialogs() { return g_dialogs ? *g_dialogs : g_real; }
void SetFileDialogs(FileDialogs* dialogs) { g_dialogs = dialogs; }

}  // namespace vz
