/*
 * Shows a bitmap at the widget's top left corner, fills the area around it and passes mouse and
 * size events on as signals. A paint first tries CopyToDevice, which copies rows straight into the
 * backing image, and falls back to the painter when that declines. Both routes must give the same
 * pixels, so the direct one checks every condition before it writes a byte.
 */
#include "platform/widgets/image_view.h"

#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <cmath>
#include <cstring>

namespace vz {

QPoint FlooredPosition(const QMouseEvent* event) {
  const QPointF p = event->position();
  // A plain cast would round towards zero and put -0.3 on pixel 0; floor gives -1, outside the
  // widget, while 10.6 gives 10.
  return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  // Qt no longer clears the background before a paint, so paintEvent has to cover the whole dirty
  // area itself: bitmap first, then the fill.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImageView::SetBitmapSize(int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (bitmap_.width() == width && bitmap_.height() == height && !bitmap_.isNull()) return;
  // A width or height of 0 gives a null image, on which fill does nothing and which paintEvent
  // skips.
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
    if (!part.isEmpty() && !CopyToDevice(p, part)) p.drawImage(part.topLeft(), bitmap_, part);
  }
  const QRegion rest = QRegion(dirty) - QRegion(bitmapRect);
  for (const QRect& r : rest) p.fillRect(r, fill_);
}

bool ImageView::CopyToDevice(QPainter& painter, const QRect& part) {
  if (!bands_ || painter.hasClipping() || painter.opacity() != 1.0 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver)
    return false;
  QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image) return false;
  auto* target = static_cast<QImage*>(device);
  // The bitmap is opaque RGB32: over a target of the same format the
  // painter's drawing is a plain copy of the bytes.
  const QTransform t = painter.deviceTransform();
  // Scaling or rotation would need resampling, so at most a translation is accepted. A shared
  // target is refused because bits() would then detach it and the rows would land in a new copy of
  // the pixels.
  if (target->format() != bitmap_.format() || bitmap_.format() != QImage::Format_RGB32 ||
      target->devicePixelRatio() != 1.0 || bitmap_.devicePixelRatio() != 1.0 || t.type() > QTransform::TxTranslate ||
      !target->isDetached())
    return false;
  const QPoint offset(static_cast<int>(std::lround(t.dx())), static_cast<int>(std::lround(t.dy())));
  // Whole-pixel offsets only: 12.0 passes, 12.5 rounds to 13, differs and goes back to the
  // painter.
  if (offset.x() != t.dx() || offset.y() != t.dy()) return false;
  // What the painter would draw: the part, inside the target and inside the
  // system clip (the region being repainted, in device pixels).
  QRegion region = QRegion(part.translated(offset)) & target->rect();
  const QRegion clip = engine->systemClip();
  // An empty system clip means that no clip is set, not that nothing may be drawn.
  if (!clip.isEmpty()) region &= clip;
  uchar* bits = target->bits();  // detached: no copy
  const qsizetype stride = target->bytesPerLine();
  for (const QRect& r : region) {
    const std::size_t span = 4 * static_cast<std::size_t>(r.width());
    // The body holds references to locals of this function, so bands_ must not return before all
    // rows are done. Bands write separate rows and therefore need no lock.
    bands_(r.height(), int64_t(r.height()) * r.width(), [&](int64_t first, int64_t last) {
      for (int64_t i = first; i < last; ++i) {
        // y is a device row. With an offset of 20, device row 25 is read from bitmap row 5.
        const int y = r.top() + static_cast<int>(i);
        std::memcpy(bits + y * stride + 4 * static_cast<qsizetype>(r.left()),
                    bitmap_.constScanLine(y - offset.y()) + 4 * static_cast<qsizetype>(r.left() - offset.x()), span);
      }
    });
  }
  return true;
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
