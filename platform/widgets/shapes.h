#pragma once
// Light drawing controls: the shape (colour swatches and canvas markers), the
// line of the two-click tools and the plain frame. Overlays over the canvas
// let the mouse pass through unless a handler needs it
// (setAttribute(Qt::WA_TransparentForMouseEvents)).

#include <QColor>
#include <QWidget>

namespace vz {

class Shape : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
  Q_PROPERTY(QColor penColor READ penColor WRITE setPenColor)

 public:
  enum class Kind { Rectangle, Circle };
  Q_ENUM(Kind)

  explicit Shape(QWidget* parent = nullptr, Kind kind = Kind::Rectangle);

  Kind kind() const { return kind_; }
  void setKind(Kind kind) {
    kind_ = kind;
    update();
  }
  QColor brushColor() const { return brush_; }
  void setBrushColor(const QColor& c) {
    brush_ = c;
    update();
  }
  // No fill: only the outline is drawn.
  bool clearBrush() const { return clearBrush_; }
  void setClearBrush(bool clear) {
    clearBrush_ = clear;
    update();
  }
  QColor penColor() const { return pen_; }
  void setPenColor(const QColor& c) {
    pen_ = c;
    update();
  }
  int penWidth() const { return penWidth_; }
  void setPenWidth(int w) {
    penWidth_ = w;
    update();
  }

 signals:
  void mouseDown(Qt::MouseButton button, int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Kind kind_;
  QColor brush_{Qt::white};
  QColor pen_{Qt::black};
  int penWidth_ = 1;
  bool clearBrush_ = false;
};

// A straight line from one corner of the widget to the other, optionally
// with an arrow head.
class LightLine : public QWidget {
  Q_OBJECT

 public:
  enum class Slope { Up, Down };
  enum class Arrow { None, AtStart, AtEnd };

  explicit LightLine(QWidget* parent = nullptr);

  Slope slope() const { return slope_; }
  void setSlope(Slope s) {
    slope_ = s;
    update();
  }
  Arrow arrow() const { return arrow_; }
  void setArrow(Arrow a) {
    arrow_ = a;
    update();
  }
  QColor lineColor() const { return color_; }
  void setLineColor(const QColor& c) {
    color_ = c;
    update();
  }

 signals:
  void mousePressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void mouseMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void mouseReleased(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Slope slope_ = Slope::Down;
  Arrow arrow_ = Arrow::None;
  QColor color_{0xA4, 0xA0, 0xA0};
};

// A rectangle outline (rubber band, bevel).
class FrameBox : public QWidget {
  Q_OBJECT

 public:
  explicit FrameBox(QWidget* parent = nullptr);
  QColor lineColor() const { return color_; }
  void setLineColor(const QColor& c) {
    color_ = c;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_{Qt::black};
};

}  // namespace vz
