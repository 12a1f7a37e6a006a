#pragma once
// The seam through which the open and save dialogs go. The real dialogs are
// Qt's own (not the desktop's), so that they behave the same everywhere and
// tests can script the chosen name and type instead.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vz {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen file, or nothing when cancelled. Filters are
  // "description (pattern pattern ...)".
  virtual std::optional<QString> OpenFile(const QStringList& filters) = 0;
  // Asks for a file name to save under. filterIndex is the selected filter
  // on entry and the chosen one on return. canClose is asked with the
  // chosen name and filter index when the user accepts; it may rewrite the
  // name and returns false to keep the dialog open (on the rewritten name).
  // False when cancelled.
  virtual bool SaveFile(const QStringList& filters, QString& fileName, int& filterIndex,
                        const std::function<bool(QString& name, int filterIndex)>& canClose) = 0;
  // The chosen folder (without a trailing separator), or nothing when
  // cancelled.
  virtual std::optional<QString> ExistingFolder(const QString& start) = 0;
};

// The current seam (the real dialogs unless replaced).
FileDialogs& Dialogs();
// Replaces the seam; nullptr restores the real dialogs. Not owned.
void SetFileDialogs(FileDialogs* dialogs);

}  // namespace vz
