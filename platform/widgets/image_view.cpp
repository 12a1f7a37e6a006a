#include "platform/widgets/image_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace vz {

QPoint FlooredPosition(const QMouseEvent* event) {
  const QPointF p = event->position();
  return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImageView::SetBitmapSize(int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (bitmap_.width() == width && bitmap_.height() == height && !bitmap_.isNull()) return;
  bitmap_ = QImage(width, height, QImage::Format_RGB32);
  bitmap_.fill(0xFFFFFFFFu);
  update();
}

void ImageView::SetBitmap(const QImage& image) {
  bitmap_ = image.convertToFormat(QImage::Format_RGB32);
  update();
}

void ImageView::ClearBitmap() {
  if (!bitmap_.isNull()) bitmap_.fill(0xFFFFFFFFu);
  update();
}

void ImageView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRect bitmapRect(0, 0, bitmap_.width(), bitmap_.height());
  const QRect dirty = event->rect();
  if (!bitmap_.isNull()) {
    const QRect part = dirty & bitmapRect;
    if (!part.isEmpty()) p.drawImage(part.topLeft(), bitmap_, part);
  }
  const QRegion rest = QRegion(dirty) - QRegion(bitmapRect);
  for (const QRect& r : rest) p.fillRect(r, fill_);
}

void ImageView::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = FlooredPosition(event);
  emit mousePressed(event->button(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = FlooredPosition(event);
  emit mouseMoved(event->buttons(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = FlooredPosition(event);
  emit mouseReleased(event->button(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

void ImageView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt replaces the second press of a pair by this event.
  const QPoint pos = FlooredPosition(event);
  emit mousePressed(event->button(), event->modifiers(), pos.x(), pos.y());
  emit doubleClicked(event->button(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

void ImageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  emit resized(width(), height());
}

}  // namespace vz
