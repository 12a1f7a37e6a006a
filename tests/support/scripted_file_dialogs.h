#pragma once
// A file-dialog seam for GUI tests: the open dialog answers the queued
// names, the save dialog accepts the queued (name, type) choices one after
// the other, asking the dialog's close check each time as the real dialog
// does, and cancels when the queue is empty. Installed for its lifetime.

#include <deque>
#include <utility>

#include "platform/widgets/file_dialogs.h"

namespace vz::testing {

class ScriptedFileDialogs final : public FileDialogs {
 public:
  ScriptedFileDialogs() { SetFileDialogs(this); }
  ~ScriptedFileDialogs() override { SetFileDialogs(nullptr); }

  std::optional<QString> OpenFile(const QStringList& filters) override {
    openFilters = filters;
    ++openCalls;
    if (openNames.empty()) return std::nullopt;
    QString name = openNames.front();
    openNames.pop_front();
    return name;
  }

  bool SaveFile(const QStringList& filters, QString& fileName, int& filterIndex,
                const std::function<bool(QString&, int)>& canClose) override {
    saveFilters = filters;
    ++saveCalls;
    startIndex = filterIndex;
    while (!saveChoices.empty()) {
      auto [name, index] = saveChoices.front();
      saveChoices.pop_front();
      filterIndex = index;
      offered << name;
      if (canClose(name, index)) {
        fileName = name;
        return true;
      }
      rewritten << name;
    }
    return false;
  }

  std::optional<QString> ExistingFolder(const QString& start) override {
    folderStarts << start;
    if (folderNames.empty()) return std::nullopt;
    QString name = folderNames.front();
    folderNames.pop_front();
    return name;
  }

  std::deque<QString> openNames, folderNames;
  QStringList folderStarts;
  std::deque<std::pair<QString, int>> saveChoices;
  QStringList openFilters, saveFilters, offered, rewritten;
  int openCalls = 0, saveCalls = 0, startIndex = -1;
};

}  // namespace vz::testing
