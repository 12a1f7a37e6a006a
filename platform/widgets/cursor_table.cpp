/*
 * Hands out mouse cursors by number, drawn from PNG files in the program's cursors folder, with a
 * standard Qt shape in place of each picture that cannot be loaded. The first request for a valid
 * id loads the whole table, and the result is kept for the rest of the process. CustomCursorLoaded
 * tells a real picture from a fallback.
 */
#include "platform/widgets/cursor_table.h"

#include <QPixmap>
#include <array>

#include "platform/core/progress.h"
#include "platform/folders.h"

namespace vz {
namespace {

// Hotspots match the pictures drawn by tools/make_cursors.cpp (32 x 32).
constexpr std::array<CustomCursorInfo, kCustomCursorCount> kTable{{
    {1, "QORZOOMIN", 12, 12, Qt::CrossCursor},
    {2, "QORZOOMOUT", 12, 12, Qt::CrossCursor},
    {3, "QORHAND", 15, 15, Qt::OpenHandCursor},
    {4, "QORFILL", 27, 24, Qt::CrossCursor},
    {5, "QOREYEDROP", 3, 28, Qt::CrossCursor},
    {6, "TRIANGLE", 15, 11, Qt::UpArrowCursor},
    {7, "QORSCISSOR", 4, 4, Qt::CrossCursor},
    {8, "LEFTCUR", 9, 15, Qt::CrossCursor},
    {9, "RIGHTCUR", 22, 15, Qt::CrossCursor},
    {10, "MOVELEFTRIGHTCUR", 15, 15, Qt::SizeHorCursor},
    {11, "ROTATEHEADCUR", 15, 15, Qt::SizeAllCursor},
    {12, "TURNHEADCUR", 15, 15, Qt::SizeHorCursor},
    {13, "TURNHEADUPDOWNCUR", 15, 15, Qt::SizeVerCursor},
}};

// Both arrays follow the row order of kTable, and lookups use id - 1, so the rows must stay sorted
// by id without gaps.
struct Loaded {
  bool done = false;
  std::array<QCursor, kCustomCursorCount> cursors;
  std::array<bool, kCustomCursorCount> fromFile{};
};

Loaded& State() {
  static Loaded s;
  return s;
}

}  // namespace

const CustomCursorInfo* CustomCursorTable() { return kTable.data(); }

// QPixmap needs an existing QGuiApplication, so the first call must come after it is created.
void LoadCustomCursors() {
  Loaded& s = State();
  if (s.done) return;
  // Set before the loop, so a missing file is logged once and not tried again.
  s.done = true;
  for (size_t i = 0; i < kTable.size(); ++i) {
    const CustomCursorInfo& info = kTable[i];
    const std::string path = ProgramPath(std::string("cursors/") + info.name + ".png");
    QPixmap pixmap;
    if (pixmap.load(QString::fromStdString(path)) && !pixmap.isNull()) {
      s.cursors[i] = QCursor(pixmap, info.hotX, info.hotY);
      s.fromFile[i] = true;
    } else {
      s.cursors[i] = QCursor(info.fallback);
      Log().AddLine("Cursor file missing or unreadable: " + path);
    }
  }
}

QCursor CustomCursor(int id) {
  if (id < 1 || id > kCustomCursorCount) return QCursor(Qt::ArrowCursor);
  LoadCustomCursors();
  return State().cursors[static_cast<size_t>(id - 1)];
}

bool CustomCursorLoaded(int id) {
  if (id < 1 || id > kCustomCursorCount) return false;
  LoadCustomCursors();
  return State().fromFile[static_cast<size_t>(id - 1)];
}

}  // namespace vz
