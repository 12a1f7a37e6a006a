/*
 * Applies the group rules through the toggled signal, so a click and setPressed raise the siblings
 * by the same path.
 */
#include "platform/widgets/speed_button.h"

namespace vz {

SpeedButton::SpeedButton(QWidget* parent, int groupIndex, bool allowAllUp)
    : QToolButton(parent), allowAllUp_(allowAllUp) {
  setGroupIndex(groupIndex);
  setAutoRaise(false);
  connect(this, &QAbstractButton::toggled, this, [this](bool on) {
    // The raised sibling emits toggled(false), which this test ignores, so raising a group does
    // not recurse.
    if (on) RaiseGroupSiblings();
  });
}

void SpeedButton::setGroupIndex(int index) {
  groupIndex_ = index;
  // A button outside any group never stays down.
  setCheckable(index != 0);
}

void SpeedButton::setPressed(bool pressed) {
  if (groupIndex_ == 0) return;
  setChecked(pressed);
}

// A click reaches this before clicked() is emitted; with all-up off, a pressed button stays down.
void SpeedButton::nextCheckState() {
  if (!isCheckable()) return;
  if (isChecked()) {
    if (allowAllUp_) setChecked(false);
  } else {
    setChecked(true);
  }
}

void SpeedButton::RaiseGroupSiblings() {
  if (groupIndex_ == 0 || parentWidget() == nullptr) return;
  const auto siblings = parentWidget()->findChildren<SpeedButton*>(Qt::FindDirectChildrenOnly);
  for (SpeedButton* b : siblings) {
    if (b != this && b->groupIndex_ == groupIndex_ && b->isChecked()) b->setChecked(false);
  }
}

}  // namespace vz
