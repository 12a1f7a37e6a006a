/*
 * Builds paths under two roots, the executable's folder and a per-user data folder. Reads prefer
 * the per-user copy and fall back to the program's; writes go to the per-user folder, so a file
 * once written there hides the installed one.
 */
#include "platform/folders.h"

#include <QStandardPaths>
#include <filesystem>
#include <system_error>

namespace vz {

namespace fs = std::filesystem;

std::string ExeFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without /proc the paths become relative to the working directory.
  if (ec) return "./";
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string ProgramPath(const std::string& relative) { return ExeFolder() + relative; }

std::string UserDataFolder() {
  std::string folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
  if (folder.empty()) folder = "/tmp";
  folder += "/Marvane/GlimoraVestaZide/";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

std::string FindDataFile(const std::string& relative) {
  const std::string user = UserDataFolder() + relative;
  std::error_code ec;
  if (fs::exists(user, ec)) return user;
  return ProgramPath(relative);
}

std::string WritableDataPath(const std::string& relative) {
  const fs::path path = fs::path(UserDataFolder()) / relative;
  std::error_code ec;
  // relative may contain subfolders, which must exist before the caller can create the file.
  fs::create_directories(path.parent_path(), ec);
  return path.string();
}

}  // namespace vz
