#pragma once
// Image view: owns a 32-bit bitmap (Format_RGB32, byte 3 kept at 0xFF) that
// the painting code writes directly, and blits it 1:1 at (0, 0) in logical
// pixels; the rest of the widget is filled. It never calls the engine.
// Press, move and release are reported with button, modifiers and position;
// a double click arrives as a press first and then as a double click, so the
// second click of a fast pair is never lost.

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>

class QMouseEvent;
class QPainter;

namespace vz {

// The pixel under a mouse event: its logical position rounded down (at a
// fractional scale factor rounding to the nearest pixel moves the point).
QPoint FlooredPosition(const QMouseEvent* event);

class ImageView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)

 public:
  explicit ImageView(QWidget* parent = nullptr);

  QImage& Bitmap() { return bitmap_; }
  const QImage& Bitmap() const { return bitmap_; }
  // A new bitmap of that size, filled white (a new QImage is uninitialised).
  // Nothing happens when the size is already that.
  void SetBitmapSize(int width, int height);
  void SetBitmap(const QImage& image);
  // Fills the whole bitmap white.
  void ClearBitmap();

  // Runs Body(first, last) over [0, Count) in bands, possibly on several
  // threads; Work estimates the whole loop's cost.
  using Bands = std::function<void(int64_t count, int64_t work, const std::function<void(int64_t, int64_t)>& body)>;
  // With Bands set, a paint into a raster backing store of the bitmap's
  // format copies the bitmap's rows into it directly, in bands (the same
  // bytes as the painter's plain copy); otherwise the painter draws it.
  void SetBands(Bands bands) { bands_ = std::move(bands); }

  QColor fillColor() const { return fill_; }
  void setFillColor(const QColor& c) {
    fill_ = c;
    update();
  }

 signals:
  void mousePressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void mouseMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void mouseReleased(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void doubleClicked(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void resized(int width, int height);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The direct copy of Part (widget pixels inside the bitmap); false when
  // the painter's device or state asks for the painter's own drawing.
  bool CopyToDevice(QPainter& painter, const QRect& part);

  QImage bitmap_;
  QColor fill_{0x80, 0x80, 0x80};
  Bands bands_;
};

}  // namespace vz
