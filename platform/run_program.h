#pragma once
// Starts another program detached from this one (it outlives us). The path
// is the program itself, never a command line handed to a shell, so blanks
// and shell characters in it or in the arguments reach the child unchanged.

#include <QString>
#include <QStringList>

namespace vz {

// Returns whether the process started. waitMs > 0 waits at most that long
// for the child to end (polling its process id); the child is never killed.
// A failed start is logged.
bool RunProgram(const QString& program, const QStringList& arguments = {}, unsigned waitMs = 0);

}  // namespace vz
