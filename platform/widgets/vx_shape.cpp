/*
 * Draws the selected shape or overlay, keeps its handle points, answers hit tests from them and
 * passes mouse input on as signals. The setters store state and schedule a repaint, except
 * SetCurvesVisible; paintEvent then hands a painter to paint, which applies the pen, mode and
 * brush and branches on the shape. Derived handles, curve points and hit codes come from the
 * geometry functions, so drawing and hit testing share the same points. Painting the layer frame
 * also changes the stored pen mode and brush, which later paints use until a setter replaces them.
 */
#include "platform/widgets/vx_shape.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <algorithm>

#include "platform/widgets/image_view.h"

namespace vz {

namespace {

// The rectangle (x1, y1)-(x2, y2) without its right and bottom edges, in the
// form QPainter strokes with a 1-pixel pen (which covers x .. x + width).
QRect DeviceRect(int x1, int y1, int x2, int y2) { return QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1); }

// Strokes p - r to p + r - 1: with r = 5 and p.X = 100, a 1-pixel pen covers 95 to 104.
QRect Around(TPoint p, int r) { return DeviceRect(p.X - r, p.Y - r, p.X + r, p.Y + r); }

// A line through the points that leaves out its last point (a polyline of
// one point draws nothing).
void PolyLineWithoutEnd(QPainter& painter, const QPolygon& points) {
  if (points.size() < 2) return;
  const QPoint end = points.back();
  painter.save();
  QRegion keep(QRect(-(1 << 24), -(1 << 24), 1 << 25, 1 << 25));
  // The end pixel is removed by clipping, because shortening the last segment could change its
  // slope and shift other pixels. Save and restore bring back the caller's clip.
  keep -= QRegion(end.x(), end.y(), 1, 1);
  painter.setClipRegion(keep, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
  painter.drawPolyline(points);
  painter.restore();
}

QPolygon CurvePolygon(TPoint p0, TPoint p1, TPoint p2) {
  QPolygon poly;
  poly.reserve(21);
  for (const TPoint& p : QuadraticCurvePoints(p0, p1, p2)) poly << QPoint(p.X, p.Y);
  return poly;
}

// The bounding boxes of the two curves' handles (P0..P2 and Q0..Q2, with the
// fourth point of each for the eye shape), each widened by Margin: every
// handle, box and curve of a template is drawn inside them (a quadratic
// curve stays inside its control points' box).
QRegion CurveBoxes(const TCurveHandles& c, bool eye, int margin) {
  QRegion region;
  for (const std::array<TPoint, 4>* set : {&c.P, &c.Q}) {
    const std::size_t n = eye ? 4 : 3;
    int left = (*set)[0].X, right = left, top = (*set)[0].Y, bottom = top;
    for (std::size_t i = 1; i < n; ++i) {
      left = std::min(left, (*set)[i].X);
      right = std::max(right, (*set)[i].X);
      top = std::min(top, (*set)[i].Y);
      bottom = std::max(bottom, (*set)[i].Y);
    }
    region += QRect(QPoint(left - margin, top - margin), QPoint(right + margin, bottom + margin));
  }
  return region;
}

}  // namespace

TVxShape::TVxShape(QWidget* parent)
    : QWidget(parent), pen_(QColor(Qt::black), 1), brush_(QColor(Qt::white), Qt::NoBrush) {
  setAttribute(Qt::WA_NoSystemBackground);
  // Without tracking, Qt would send moves only while a button is held, and mouseMoved would miss
  // plain hovering.
  setMouseTracking(true);
  resize(300, 300);
  curves_ = DefaultCurveHandles(300, 300);
}

void TVxShape::SetShape(TShapeType value) {
  if (value == shape_) return;
  shape_ = value;
  update();
}

void TVxShape::SetPen(const QPen& value) {
  pen_ = value;
  StyleChanged();
}

void TVxShape::SetPenMode(TPenMode value) {
  penMode_ = value;
  StyleChanged();
}

void TVxShape::SetBrush(const QBrush& value) {
  brush_ = value;
  StyleChanged();
}

void TVxShape::StyleChanged() { update(); }

void TVxShape::SetFramePoints(TPoint c0, TPoint c1, TPoint c2, TPoint c3, TPoint centre) {
  frame_ = MakeFrameHandles(c0, c1, c2, c3, centre);
  update();
}

void TVxShape::SetCurvePoints(TPoint p0, TPoint p1, TPoint p2, TPoint q0, TPoint q1, TPoint q2) {
  // The old points are copied first: without their boxes in the update, the former handles could
  // stay on screen. The fourth points P[3] and Q[3] are left as they are.
  const TCurveHandles before = curves_;
  curves_.P[0] = p0;
  curves_.P[1] = p1;
  curves_.P[2] = p2;
  curves_.Q[0] = q0;
  curves_.Q[1] = q1;
  curves_.Q[2] = q2;
  RepaintCurves(before);
}

void TVxShape::SetEyePoints(TPoint p0, TPoint p1, TPoint p2, TPoint p3, TPoint q0, TPoint q1, TPoint q2, TPoint q3) {
  const TCurveHandles before = curves_;
  curves_.P = {p0, p1, p2, p3};
  curves_.Q = {q0, q1, q2, q3};
  RepaintCurves(before);
}

void TVxShape::RepaintCurves(const TCurveHandles& before) {
  const bool eye = shape_ == TShapeType::stEyeShape;
  if (!eye && shape_ != TShapeType::stEyebrowcurve && shape_ != TShapeType::stBSplineCurve) {
    update();
    return;
  }
  // Only the old and the new boxes of the curves: the handle squares and
  // circles reach 5 pixels beyond their points, plus the pen.
  const int margin = 7 + pen_.width();
  update(CurveBoxes(before, eye, margin) + CurveBoxes(curves_, eye, margin));
}

void TVxShape::SetCurvesVisible(bool first, bool second) {
  firstShown_ = first;
  secondShown_ = second;
}

void TVxShape::SetPolyLinePoints(std::vector<TPoint> points) {
  polyLine_ = std::move(points);
  update();
}

// The vz:: prefix is needed: inside the class the bare name finds this member, which hides the
// free function.
int TVxShape::FrameHitTest(int x, int y) const { return vz::FrameHitTest(frame_, x, y); }

int TVxShape::CurveHitTest(int x, int y) const {
  return vz::CurveHitTest(curves_, shape_ == TShapeType::stEyeShape, x, y);
}

void TVxShape::ApplyStyle(QPainter& painter) const {
  painter.setPen(pen_);
  painter.setBrush(brush_);
  // NOT source AND NOT destination equals NOT (source OR destination), so a black pen inverts what
  // is beneath it.
  painter.setCompositionMode(penMode_ == TPenMode::NotMerge ? QPainter::RasterOp_NotSourceAndNotDestination
                                                            : QPainter::CompositionMode_SourceOver);
}

void TVxShape::paint(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing, false);
  ApplyStyle(painter);
  const int penWidth = pen_.width();
  int x = penWidth / 2;
  int y = x;
  // Insets the outline so that a thick pen stays inside: pen 3 on a width of 300 gives x = 1 and w
  // = 298, and the stroke covers 0 to 299.
  int w = width() - penWidth + 1;
  int h = height() - penWidth + 1;
  // A QPen of width 0 still draws one pixel, so the size is cut to what width 1 gives; otherwise
  // the right and bottom edges would fall outside the control.
  if (penWidth == 0) {
    --w;
    --h;
  }
  const int s = std::min(w, h);
  if (shape_ == TShapeType::stSquare || shape_ == TShapeType::stRoundSquare || shape_ == TShapeType::stCircle) {
    x += (w - s) / 2;
    y += (h - s) / 2;
    w = s;
    h = s;
  }

  auto square = [&](TPoint p) { painter.drawRect(Around(p, 5)); };
  auto circle = [&](TPoint p, int r) { painter.drawEllipse(Around(p, r)); };
  auto curve = [&](TPoint p0, TPoint p1, TPoint p2) { PolyLineWithoutEnd(painter, CurvePolygon(p0, p1, p2)); };
  // Puts pen_ back afterwards so that the next handles are not dotted.
  auto dotted = [&](auto&& draw) {
    QPen dots = pen_;
    dots.setStyle(Qt::DotLine);
    painter.setPen(dots);
    draw();
    painter.setPen(pen_);
  };

  switch (shape_) {
    case TShapeType::stRectangle:
    case TShapeType::stSquare:
      painter.drawRect(DeviceRect(x, y, x + w, y + h));
      break;
    case TShapeType::stRoundRect:
    case TShapeType::stRoundSquare: {
      // A quarter of the shorter side, in whole pixels, is the corner's diameter: s = 30 gives 7
      // and a radius of 3.5.
      const double radius = (s / 4) / 2.0;
      painter.drawRoundedRect(DeviceRect(x, y, x + w, y + h), radius, radius);
      break;
    }
    case TShapeType::stEllipse:
    case TShapeType::stCircle:
      painter.drawEllipse(DeviceRect(x, y, x + w, y + h));
      break;
    case TShapeType::stLayerFrame: {
      const TFrameHandles& f = frame_;
      // The corners are stored row by row, so the outline takes C3 before C1; index order would
      // make it cross itself.
      painter.drawPolygon(
          QPolygon({QPoint(f.C0.X, f.C0.Y), QPoint(f.C2.X, f.C2.Y), QPoint(f.C3.X, f.C3.Y), QPoint(f.C1.X, f.C1.Y)}));
      circle(f.centre, 5);
      // QPainter draws the last point too, so ending at + 9 gives 20 pixels, as Around would with
      // r = 10.
      painter.drawLine(f.centre.X - 10, f.centre.Y, f.centre.X + 9, f.centre.Y);
      painter.drawLine(f.centre.X, f.centre.Y - 10, f.centre.X, f.centre.Y + 9);
      for (const TPoint& p : {f.C0, f.C1, f.C2, f.C3, f.M01, f.M13, f.M20, f.M32}) square(p);
      // The rotation handle is filled with the brush colour in normal painting even while the
      // stored brush is clear, since NoBrush keeps the colour.
      painter.setBrush(QBrush(brush_.color(), Qt::SolidPattern));
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
      QPen black = pen_;
      black.setColor(Qt::black);
      painter.setPen(black);
      circle(f.rotation, 10);
      // The pen goes to not-merge with its own colour, the brush to clear.
      const bool changed = penMode_ != TPenMode::NotMerge || brush_.style() != Qt::NoBrush;
      penMode_ = TPenMode::NotMerge;
      brush_.setStyle(Qt::NoBrush);
      ApplyStyle(painter);
      // Repaints only if the state really changed. The first paint in copy mode schedules a second
      // one in not-merge; that one finds nothing to change, so painting does not trigger itself
      // forever.
      if (changed) StyleChanged();
      break;
    }
    case TShapeType::stBSplineCurve:
      // This shape uses P alone, and its curve is drawn whatever the visibility flags say.
      for (int i = 0; i < 3; ++i) square(curves_.P[static_cast<std::size_t>(i)]);
      curve(curves_.P[0], curves_.P[1], curves_.P[2]);
      break;
    case TShapeType::stEyebrowcurve: {
      const std::array<TPoint, 4>* sets[2] = {&curves_.P, &curves_.Q};
      const bool shown[2] = {firstShown_, secondShown_};
      for (int k = 0; k < 2; ++k) {
        const auto& c = *sets[k];
        square(c[0]);
        circle(c[1], 5);
        square(c[2]);
        if (shown[k]) dotted([&] { curve(c[0], c[1], c[2]); });
      }
      break;
    }
    case TShapeType::stEyeShape: {
      const std::array<TPoint, 4>* sets[2] = {&curves_.P, &curves_.Q};
      const bool shown[2] = {firstShown_, secondShown_};
      for (int k = 0; k < 2; ++k) {
        const auto& c = *sets[k];
        square(c[0]);
        circle(c[1], 5);
        circle(c[3], 5);
        square(c[2]);
        if (shown[k])
          dotted([&] {
            // Both arcs run from c[0] to c[2], one pulled by c[1] and one by c[3], so together
            // they form the eye outline.
            curve(c[0], c[1], c[2]);
            curve(c[0], c[3], c[2]);
          });
      }
      break;
    }
    case TShapeType::stPolyLine: {
      QPolygon poly;
      for (const TPoint& p : polyLine_) poly << QPoint(p.X, p.Y);
      PolyLineWithoutEnd(painter, poly);
      break;
    }
  }
}

void TVxShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter);
}

void TVxShape::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = FlooredPosition(event);
  emit mousePressed(event->button(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

void TVxShape::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = FlooredPosition(event);
  emit mouseMoved(event->buttons(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

void TVxShape::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = FlooredPosition(event);
  emit mouseReleased(event->button(), event->modifiers(), pos.x(), pos.y());
  event->accept();
}

}  // namespace vz
