/*
 * Holds one optional cursor for the whole program and mirrors it as a single entry on Qt's
 * override stack. A guard saves the value when built and writes it back when destroyed, so nested
 * guards must end in reverse order.
 */
#include "platform/widgets/screen_cursor.h"

#include <QGuiApplication>

namespace vz {
namespace {
std::optional<QCursor> g_current;
}

std::optional<QCursor> ScreenCursor::Current() { return g_current; }

void ScreenCursor::Set(const std::optional<QCursor>& cursor) {
  const bool had = g_current.has_value();
  g_current = cursor;
  if (!cursor) {
    if (had) QGuiApplication::restoreOverrideCursor();
  } else if (had) {
    // Changing in place avoids a second stack entry, which one restore would not remove.
    QGuiApplication::changeOverrideCursor(*cursor);
  } else {
    QGuiApplication::setOverrideCursor(*cursor);
  }
}

ScreenCursorGuard::ScreenCursorGuard() : previous_(ScreenCursor::Current()) {}

ScreenCursorGuard::ScreenCursorGuard(const QCursor& cursor) : previous_(ScreenCursor::Current()) {
  ScreenCursor::Set(cursor);
}

ScreenCursorGuard::~ScreenCursorGuard() { ScreenCursor::Set(previous_); }

}  // namespace vz
