#pragma once
// The process-wide screen cursor of the original toolkit: one value that
// overrides every widget's cursor while it is not the default. Qt's override
// cursors stack, so this keeps exactly one of them and changes it in place.

#include <QCursor>
#include <optional>

namespace vz {

class ScreenCursor {
 public:
  // Nothing means the default (no override).
  static std::optional<QCursor> Current();
  static void Set(const std::optional<QCursor>& cursor);
  static void SetDefault() { Set(std::nullopt); }
  static void SetBusy() { Set(QCursor(Qt::WaitCursor)); }
};

// Remembers the screen cursor, optionally sets another, and puts the
// remembered one back when the scope ends, also when an exception passes.
class ScreenCursorGuard {
 public:
  ScreenCursorGuard();
  explicit ScreenCursorGuard(const QCursor& cursor);
  ~ScreenCursorGuard();
  ScreenCursorGuard(const ScreenCursorGuard&) = delete;
  ScreenCursorGuard& operator=(const ScreenCursorGuard&) = delete;

 private:
  std::optional<QCursor> previous_;
};

}  // namespace vz
