/*
 * Small widgets that paint a rectangle or circle, a diagonal line with an optional arrow head, and
 * a plain frame. Each draws from its own stored settings and current size, so a resize needs no
 * extra bookkeeping. Shape and LightLine also report mouse events as signals and accept them, so
 * the parent does not get them as well.
 */
#include "platform/widgets/shapes.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vz {

Shape::Shape(QWidget* parent, Kind kind) : QWidget(parent), kind_(kind) {}

void Shape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, kind_ == Kind::Circle);
  QPen pen(pen_);
  pen.setWidth(penWidth_);
  p.setPen(penWidth_ > 0 ? pen : QPen(Qt::NoPen));
  p.setBrush(clearBrush_ ? QBrush(Qt::NoBrush) : QBrush(brush_));
  const int inset = penWidth_ / 2;
  // Keeps the whole outline inside the widget, since a pen is centred on the edge and the right
  // and bottom edges fall one pixel further out. In a 100 pixel wide widget a pen of 3 gives inset
  // 1 and edges at 1 and 98, covering pixels 0 to 2 and 97 to 99.
  const QRect r = rect().adjusted(inset, inset, -inset - (penWidth_ > 0 ? 1 : 0), -inset - (penWidth_ > 0 ? 1 : 0));
  if (kind_ == Kind::Circle) {
    p.drawEllipse(r);
  } else {
    p.drawRect(r);
  }
}

void Shape::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  emit mouseDown(event->button(), pos.x(), pos.y());
  event->accept();
}

LightLine::LightLine(QWidget* parent) : QWidget(parent) {}

void LightLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color_, 1));
  QPointF a, b;
  if (slope_ == Slope::Down) {
    // Half-pixel ends lie on pixel centres, which keeps the ends of the smoothed line within the
    // corner pixels.
    a = QPointF(0.5, 0.5);
    b = QPointF(width() - 0.5, height() - 0.5);
  } else {
    a = QPointF(0.5, height() - 0.5);
    b = QPointF(width() - 0.5, 0.5);
  }
  p.drawLine(a, b);
  if (arrow_ == Arrow::None) return;
  const QPointF tip = arrow_ == Arrow::AtEnd ? b : a;
  const QPointF from = arrow_ == Arrow::AtEnd ? a : b;
  const double angle = std::atan2(tip.y() - from.y(), tip.x() - from.x());
  const double len = 8.0;
  QPainterPath head;
  head.moveTo(tip);
  // The two back corners lie 8 pixels from the tip, 0.45 radians to either side of the shaft. For
  // a line pointing right they are about 7.2 pixels behind the tip and 3.5 above and below it.
  head.lineTo(tip.x() - len * std::cos(angle - 0.45), tip.y() - len * std::sin(angle - 0.45));
  head.lineTo(tip.x() - len * std::cos(angle + 0.45), tip.y() - len * std::sin(angle + 0.45));
  head.closeSubpath();
  p.fillPath(head, color_);
}

void LightLine::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  emit mousePressed(event->button(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

// The constructor leaves mouse tracking off, so by default moves arrive only while a button is
// held.
void LightLine::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  emit mouseMoved(event->buttons(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

void LightLine::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  emit mouseReleased(event->button(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

FrameBox::FrameBox(QWidget* parent) : QWidget(parent) {}

void FrameBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(QPen(color_, 1));
  p.setBrush(Qt::NoBrush);
  // An outline covers one pixel more than its rectangle to the right and below; without the -1
  // those two sides would be cut off.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace vz
