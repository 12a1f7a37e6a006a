#pragma once
// The program's own cursors, by id (1 "QORZOOMIN" to 13
// "TURNHEADUPDOWNCUR"). The pictures are laid out by the build as
// cursors/<NAME>.png in the program folder and loaded once; a missing or
// unreadable file falls back to a standard cursor and writes a log line.

#include <QCursor>

namespace vz {

constexpr int kCursorZoomIn = 1;
constexpr int kCursorZoomOut = 2;
constexpr int kCursorHand = 3;
constexpr int kCursorFill = 4;
constexpr int kCursorEyeDrop = 5;
constexpr int kCursorTriangle = 6;
constexpr int kCursorScissor = 7;
constexpr int kCursorLeft = 8;
constexpr int kCursorRight = 9;
constexpr int kCursorMoveLeftRight = 10;
constexpr int kCursorRotateHead = 11;
constexpr int kCursorTurnHead = 12;
constexpr int kCursorTurnHeadUpDown = 13;
constexpr int kCustomCursorCount = 13;

struct CustomCursorInfo {
  int id;
  const char* name;
  int hotX;
  int hotY;
  Qt::CursorShape fallback;
};

// The id table, in id order.
const CustomCursorInfo* CustomCursorTable();
// Loads the 13 cursors (once); later calls do nothing.
void LoadCustomCursors();
// The cursor of an id (loading them first when needed); an unknown id gives
// the arrow.
QCursor CustomCursor(int id);
// True when the cursor of that id came from its file.
bool CustomCursorLoaded(int id);

}  // namespace vz
