#pragma once
// The shape-handle control that sits over the canvas. It draws either a plain
// shape (rectangle, square, rounded rectangle or square, ellipse, circle) or
// one of the editing overlays of the main window: the layer frame with its
// corner, side and rotation handles, a quadratic curve with three handles,
// the two eyebrow curves, the two eye-shape outlines, or a polyline. It
// answers which handle lies under a point and reports the mouse like the
// canvas does. It never draws into the view bitmap and holds no picture data.
//
// Drawing follows the classic raster-device rules: rectangles and ellipses
// exclude their right and bottom edges, and a line excludes its end point.
// The pen has a mode: copy (normal painting) or not-merge (NOT (pen OR
// screen)), used after a layer-frame paint.

#include <QBrush>
#include <QPen>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "platform/core/rect.h"
#include "platform/widgets/vx_shape_geometry.h"

class QPainter;

namespace vz {

enum class TShapeType : uint8_t {
  stRectangle,
  stSquare,
  stRoundRect,
  stRoundSquare,
  stEllipse,
  stCircle,
  stLayerFrame,
  stBSplineCurve,
  stEyebrowcurve,
  stEyeShape,
  stPolyLine
};

enum class TPenMode : uint8_t { Copy, NotMerge };

class TVxShape : public QWidget {
  Q_OBJECT

 public:
  // A 300 x 300 control with the default curve handles of that size, the
  // frame points at 0, both curves not shown and no polyline points. The pen
  // is 1 pixel black in copy mode, the brush clear.
  explicit TVxShape(QWidget* parent = nullptr);

  TShapeType Shape() const { return shape_; }
  // Stores the shape and repaints when it differs.
  void SetShape(TShapeType value);
  const QPen& Pen() const { return pen_; }
  void SetPen(const QPen& value);
  TPenMode PenMode() const { return penMode_; }
  void SetPenMode(TPenMode value);
  const QBrush& Brush() const { return brush_; }
  void SetBrush(const QBrush& value);
  // Repaints (after a pen or brush change).
  void StyleChanged();

  // The four frame corners (top left, top right, bottom left, bottom right)
  // and the centre; the midpoints and the rotation handle follow. Repaints.
  void SetFramePoints(TPoint c0, TPoint c1, TPoint c2, TPoint c3, TPoint centre);
  // The eyebrow template: P0, P1, P2 and Q0, Q1, Q2. Repaints.
  void SetCurvePoints(TPoint p0, TPoint p1, TPoint p2, TPoint q0, TPoint q1, TPoint q2);
  // The eye-shape template: all eight curve points. Repaints.
  void SetEyePoints(TPoint p0, TPoint p1, TPoint p2, TPoint p3, TPoint q0, TPoint q1, TPoint q2, TPoint q3);
  // Whether each curve itself is drawn (dotted), not only its handles. No repaint.
  void SetCurvesVisible(bool first, bool second);
  // The points of the polyline shape. Repaints.
  void SetPolyLinePoints(std::vector<TPoint> points);

  const TFrameHandles& Frame() const { return frame_; }
  const TCurveHandles& Curves() const { return curves_; }
  bool FirstCurveShown() const { return firstShown_; }
  bool SecondCurveShown() const { return secondShown_; }
  const std::vector<TPoint>& PolyLinePoints() const { return polyLine_; }

  // Codes of the handle under (x, y): see FrameHitTest and CurveHitTest in
  // vx_shape_geometry.h; the eye-shape handles count only for stEyeShape.
  int FrameHitTest(int x, int y) const;
  int CurveHitTest(int x, int y) const;

  // Draws the control at its size with `painter` (no antialiasing). A
  // layer-frame paint leaves the pen in not-merge mode and the brush clear.
  void paint(QPainter& painter);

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
  void ApplyStyle(QPainter& painter) const;
  // Repaints the old (Before) and the new boxes of a template's curves.
  void RepaintCurves(const TCurveHandles& before);

  QPen pen_;
  QBrush brush_;
  TPenMode penMode_ = TPenMode::Copy;
  TShapeType shape_ = TShapeType::stRectangle;
  TFrameHandles frame_{};
  TCurveHandles curves_{};
  bool firstShown_ = false;
  bool secondShown_ = false;
  std::vector<TPoint> polyLine_;
};

}  // namespace vz
