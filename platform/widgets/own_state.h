#pragma once
// The original's Visible and Enabled are a control's own flags; Qt's
// isVisible() and isEnabled() also depend on the ancestors and on whether the
// window is shown. Code that reads the original's flags uses these.

#include <QWidget>

namespace vz {

inline bool isShownFlag(const QWidget* w) { return !w->isHidden(); }
inline bool isEnabledFlag(const QWidget* w) {
  return w->parentWidget() ? w->isEnabledTo(w->parentWidget()) : w->isEnabled();
}

}  // namespace vz
