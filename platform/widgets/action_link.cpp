/*
 * Keeps a button in step with an action and splits a combined hint into tool tip and status tip.
 */
#include "platform/widgets/action_link.h"

#include <QAbstractButton>
#include <QAction>
#include <QWidget>

namespace vz {

void LinkButtonToAction(QAbstractButton* button, QAction* action, bool takeCaption) {
  auto sync = [button, action, takeCaption] {
    button->setEnabled(action->isEnabled());
    if (takeCaption) button->setText(action->text());
    button->setToolTip(action->toolTip());
    button->setStatusTip(action->statusTip());
  };
  // The changed signal reports later changes only, so the current state is copied once by hand.
  sync();
  // The button is the context object, so Qt drops the connection when it is destroyed and the
  // lambda never uses a dead button.
  QObject::connect(action, &QAction::changed, button, sync);
  QObject::connect(button, &QAbstractButton::clicked, action, [action] { action->trigger(); });
}

void ApplyHint(QObject* target, const QString& hint) {
  const qsizetype bar = hint.indexOf(QLatin1Char('|'));
  const QString shortHint = bar < 0 ? hint : hint.left(bar);
  const QString longHint = bar < 0 ? hint : hint.mid(bar + 1);
  if (auto* action = qobject_cast<QAction*>(target)) {
    action->setToolTip(shortHint);
    action->setStatusTip(longHint);
  } else if (auto* widget = qobject_cast<QWidget*>(target)) {
    widget->setToolTip(shortHint);
    widget->setStatusTip(longHint);
  }
}

}  // namespace vz
