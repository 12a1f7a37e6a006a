#pragma once
// Links a button to an action the way the original toolkit did: the button
// follows the action's enabled state, caption and hint, and a click triggers
// the action. The button's own pressed state is left alone (unlike
// QToolButton::setDefaultAction, which copies the action's checked state on
// every change of the action).

class QAbstractButton;
class QAction;
class QObject;
class QString;

namespace vz {

void LinkButtonToAction(QAbstractButton* button, QAction* action, bool takeCaption = true);

// A hint written "short|long": the tool tip before the bar, the status tip
// after it; without a bar both are the whole text.
void ApplyHint(QObject* target, const QString& hint);

}  // namespace vz
