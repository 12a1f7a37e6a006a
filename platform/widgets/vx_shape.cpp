#include "platform/widgets/vx_shape.h"

#include <QMouseEvent>

namespace vz {

TVxShape::TVxShape(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  resize(300, 300);
}

void TVxShape::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  emit mousePressed(event->button(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

void TVxShape::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  emit mouseMoved(event->buttons(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

void TVxShape::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  emit mouseReleased(event->button(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

}  // namespace vz
