#pragma once
// Program and user folders. The program folder (beside the executable) is
// read-only once installed; every file the program writes goes to the
// per-user data folder.

#include <string>

namespace vz {

// Folder of the running executable, from /proc/self/exe, ending in "/".
std::string ExeFolder();
// ExeFolder() + relative ("/"-separated).
std::string ProgramPath(const std::string& relative);
// <GenericDataLocation>/Marvane/GlimoraVestaZide/, created on first use.
std::string UserDataFolder();
// The per-user copy of a data file when it exists, else the program folder's.
std::string FindDataFile(const std::string& relative);
// Where the program writes a data file: in the per-user folder, parents created.
std::string WritableDataPath(const std::string& relative);

}  // namespace vz
