#pragma once
// Disables a window for a scope. Scopes nest: a long command that runs
// another long command disables the window twice, and only the outermost
// scope enables it again, at its end, also when an exception passes. The
// control that had the focus gets it back.

#include <QPointer>
#include <QWidget>

namespace vz {

class WindowDisableGuard {
 public:
  explicit WindowDisableGuard(QWidget* window);
  ~WindowDisableGuard();
  // Ends the scope early (enables when outermost); the destructor then does
  // nothing.
  void Release();
  WindowDisableGuard(const WindowDisableGuard&) = delete;
  WindowDisableGuard& operator=(const WindowDisableGuard&) = delete;

  // How many scopes are open on Window (tests).
  static int Depth(const QWidget* window);

 private:
  QPointer<QWidget> window_;
  QPointer<QWidget> focus_;
  bool active_ = false;
};

}  // namespace vz
