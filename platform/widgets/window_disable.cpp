/*
 * The count of open scopes lives in a dynamic property of the widget, so separate guards on one
 * window share it. The constructor raises the count and disables the window at the step from 0 to
 * 1; Release lowers it and enables at the step back to 0.
 */
#include "platform/widgets/window_disable.h"

#include <QApplication>
#include <QVariant>

namespace vz {
namespace {
constexpr const char* kDepthProperty = "vzDisableDepth";

int DepthOf(const QWidget* w) { return w ? w->property(kDepthProperty).toInt() : 0; }
}  // namespace

WindowDisableGuard::WindowDisableGuard(QWidget* window) : window_(window) {
  if (!window) return;
  active_ = true;
  const int depth = DepthOf(window);
  window->setProperty(kDepthProperty, depth + 1);
  if (depth == 0) {
    QWidget* focus = QApplication::focusWidget();
    // Recorded before setEnabled(false), because Qt takes the focus from a widget that becomes
    // disabled.
    if (focus && focus->window() == window->window()) focus_ = focus;
    window->setEnabled(false);
  }
}

WindowDisableGuard::~WindowDisableGuard() { Release(); }

void WindowDisableGuard::Release() {
  if (!active_) return;
  // Cleared first, so that a second call lowers nothing.
  active_ = false;
  if (!window_) return;
  const int depth = DepthOf(window_) - 1;
  window_->setProperty(kDepthProperty, depth < 0 ? 0 : depth);
  if (depth <= 0) {
    window_->setEnabled(true);
    if (focus_ && !focus_->hasFocus()) focus_->setFocus(Qt::OtherFocusReason);
  }
}

int WindowDisableGuard::Depth(const QWidget* window) { return DepthOf(window); }

}  // namespace vz
