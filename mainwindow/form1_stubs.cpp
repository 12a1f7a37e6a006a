// Stand-ins for members of the main window: they are called from the places
// the start-up needs and do nothing yet (each says what the member is for).

#include <QTimer>

#include "mainwindow/form1.h"

namespace vz {}  // namespace vz
