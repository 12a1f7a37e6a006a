// The shape-handle control: hit tests, curve points, the painted pixels of
// the shapes and overlays, the pen mode after a frame paint, and the mouse.

#include "platform/widgets/vx_shape.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QSignalSpy>
#include <QTest>

#include "platform/widgets/vx_shape_geometry.h"

namespace vz {
namespace {

TEST(VxShapeGeometry, FrameHitTable) {
  const TFrameHandles f = MakeFrameHandles({0, 0}, {30, 0}, {0, 20}, {30, 20}, {15, 10});
  EXPECT_EQ(f.M01, (TPoint{15, 0}));
  EXPECT_EQ(f.M13, (TPoint{30, 10}));
  EXPECT_EQ(f.M32, (TPoint{15, 20}));
  EXPECT_EQ(f.M20, (TPoint{0, 10}));
  EXPECT_EQ(f.rotation, (TPoint{4, 10}));  // Round(4.5) half to even
  struct Case {
    int x, y, code;
  } const cases[] = {
      {4, 4, 2},    // C0: |dx| and |dy| 4
      {5, 0, 0},    // 5 right of C0 is off it, and too far from M01 and the rotation handle
      {34, 16, 5},  // C3
      {26, 0, 3},   // C1
      {0, 24, 4},   // C2
      {15, 3, 6},   // M01
      {33, 10, 7},  // M13
      {15, 17, 9},  // M32
      {0, 10, 8},   // M20 wins over the rotation handle 4 pixels away
      {-5, 10, 1},  // rotation handle: |dx| 9
      {14, 10, 0},  // |dx| 10 from the rotation handle
      {4, 5, 1},    // off C0 (dy 5), M20 (dx 4, dy 5) and on the rotation handle
  };
  for (const Case& c : cases) EXPECT_EQ(FrameHitTest(f, c.x, c.y), c.code) << c.x << "," << c.y;
}

TEST(VxShapeGeometry, FrameMidpointsRoundTowardZero) {
  const TFrameHandles f = MakeFrameHandles({-3, -3}, {0, -3}, {-3, 0}, {0, 0}, {-1, -1});
  EXPECT_EQ(f.M01, (TPoint{-1, -3}));  // (-3 + 0) / 2 = -1, not -2
  EXPECT_EQ(f.M20, (TPoint{-3, -1}));
}

TEST(VxShapeGeometry, CurveHitTable) {
  const TCurveHandles c = DefaultCurveHandles(300, 300);
  EXPECT_EQ(c.P[0], (TPoint{145, 225}));
  EXPECT_EQ(c.P[1], (TPoint{75, 75}));
  EXPECT_EQ(c.P[2], (TPoint{0, 150}));
  EXPECT_EQ(c.P[3], (TPoint{75, 300}));
  EXPECT_EQ(c.Q[0], (TPoint{300, 150}));
  EXPECT_EQ(c.Q[1], (TPoint{225, 75}));
  EXPECT_EQ(c.Q[2], (TPoint{155, 225}));
  EXPECT_EQ(c.Q[3], (TPoint{225, 300}));
  struct Case {
    int x, y, plain, eye;
  } const cases[] = {
      {0, 150, 7, 7},     // P2
      {80, 80, 5, 5},     // P1, inside box 1 as well: the handle wins
      {82, 75, 0, 0},     // |dx| 7 from P1, on the box's edge y = 75
      {50, 100, 1, 1},    // inside the first box
      {200, 100, 2, 2},   // inside the second box
      {150, 225, 3, 3},   // P0 (dx 5) before Q2 (dx 5)
      {75, 300, 0, 9},    // P3 counts only for the eye shape
      {225, 300, 0, 10},  // Q3
      {50, 250, 0, 1},    // the eye shape's box reaches down to P3
      {300, 144, 4, 4},   // Q0 (dy 6)
      {300, 143, 0, 0},   // dy 7
  };
  for (const Case& k : cases) {
    EXPECT_EQ(CurveHitTest(c, false, k.x, k.y), k.plain) << k.x << "," << k.y;
    EXPECT_EQ(CurveHitTest(c, true, k.x, k.y), k.eye) << k.x << "," << k.y;
  }
}

TEST(VxShapeGeometry, CurvePointsRoundHalfToEven) {
  const auto pts = QuadraticCurvePoints({0, 0}, {0, 0}, {10, 10});
  EXPECT_EQ(pts[0], (TPoint{0, 0}));
  EXPECT_EQ(pts[10], (TPoint{2, 2}));  // 2.5 -> 2
  EXPECT_EQ(pts[20], (TPoint{10, 10}));
  // A plain loop of the formula.
  const auto q = QuadraticCurvePoints({3, -7}, {41, 90}, {-17, 13});
  for (int i = 0; i <= 20; ++i) {
    const double t = i / 20.0;
    const double x = (1 - t) * (1 - t) * 3 + 2 * t * (1 - t) * 41 + t * t * -17;
    const double y = (1 - t) * (1 - t) * -7 + 2 * t * (1 - t) * 90 + t * t * 13;
    EXPECT_EQ(q[static_cast<std::size_t>(i)], (TPoint{int(std::nearbyint(x)), int(std::nearbyint(y))})) << i;
  }
}

// Paints the control onto a white image of its size.
QImage PaintOn(TVxShape& shape, QColor background = Qt::white) {
  QImage image(shape.size(), QImage::Format_RGB32);
  image.fill(background);
  QPainter painter(&image);
  shape.paint(painter);
  return image;
}

// The bounding box of the pixels that differ from `background`.
QRect Drawn(const QImage& image, QColor background = Qt::white) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) != background) box |= QRect(x, y, 1, 1);
  return box;
}

int CountDrawn(const QImage& image, QColor background = Qt::white) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) != background;
  return n;
}

TEST(VxShapeControl, StartsAsTheDefaults) {
  TVxShape shape;
  EXPECT_EQ(shape.size(), QSize(300, 300));
  EXPECT_EQ(shape.Shape(), TShapeType::stRectangle);
  EXPECT_EQ(shape.Pen().width(), 1);
  EXPECT_EQ(shape.Pen().color(), QColor(Qt::black));
  EXPECT_EQ(shape.Brush().style(), Qt::NoBrush);
  EXPECT_EQ(shape.PenMode(), TPenMode::Copy);
  EXPECT_FALSE(shape.FirstCurveShown());
  EXPECT_FALSE(shape.SecondCurveShown());
  EXPECT_EQ(shape.CurveHitTest(0, 150), 7);
  EXPECT_EQ(shape.Frame().C0, (TPoint{0, 0}));
  EXPECT_TRUE(shape.PolyLinePoints().empty());
  EXPECT_FALSE(shape.testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST(VxShapeControl, PlainShapesCoverTheirBoxWithoutRightAndBottomEdge) {
  struct Case {
    TShapeType type;
    int w, h;
    QRect box;
  } const cases[] = {
      {TShapeType::stCircle, 100, 60, QRect(QPoint(20, 0), QPoint(79, 59))},
      {TShapeType::stEllipse, 100, 60, QRect(QPoint(0, 0), QPoint(99, 59))},
      {TShapeType::stRectangle, 10, 8, QRect(QPoint(0, 0), QPoint(9, 7))},
      {TShapeType::stSquare, 10, 8, QRect(QPoint(1, 0), QPoint(8, 7))},
      {TShapeType::stRoundSquare, 40, 60, QRect(QPoint(0, 10), QPoint(39, 49))},
  };
  for (const Case& c : cases) {
    TVxShape shape;
    shape.resize(c.w, c.h);
    shape.SetShape(c.type);
    EXPECT_EQ(Drawn(PaintOn(shape)), c.box) << int(c.type);
  }
  // The rectangle's outline is one pixel: its inside stays clear.
  TVxShape rect;
  rect.resize(10, 8);
  const QImage image = PaintOn(rect);
  EXPECT_EQ(CountDrawn(image), 2 * 10 + 2 * 6);
  EXPECT_EQ(image.pixelColor(9, 7), QColor(Qt::black));
}

TEST(VxShapeControl, LinesLeaveOutTheirEndPoint) {
  TVxShape shape;
  shape.resize(20, 10);
  shape.SetShape(TShapeType::stPolyLine);
  EXPECT_EQ(CountDrawn(PaintOn(shape)), 0);  // no points
  shape.SetPolyLinePoints({{2, 2}, {8, 2}, {8, 6}});
  const QImage image = PaintOn(shape);
  EXPECT_EQ(Drawn(image), QRect(QPoint(2, 2), QPoint(8, 5)));
  EXPECT_EQ(image.pixelColor(8, 2), QColor(Qt::black));  // a joint is drawn
  EXPECT_EQ(image.pixelColor(8, 6), QColor(Qt::white));  // the end is not
  EXPECT_EQ(CountDrawn(image), 6 + 4);
}

TEST(VxShapeControl, LayerFramePaintLeavesThePenInNotMergeMode) {
  TVxShape shape;
  shape.resize(80, 60);
  shape.SetShape(TShapeType::stLayerFrame);
  shape.SetFramePoints({10, 10}, {70, 10}, {10, 50}, {70, 50}, {40, 30});
  // On black, the first paint (copy mode, black pen) shows only the white
  // inside of the rotation handle; the second paint is not-merge, which turns
  // black under a black pen into white.
  const QImage first = PaintOn(shape, Qt::black);
  EXPECT_EQ(shape.PenMode(), TPenMode::NotMerge);
  EXPECT_EQ(shape.Brush().style(), Qt::NoBrush);
  EXPECT_EQ(first.pixelColor(40, 10), QColor(Qt::black));  // the top side, black on black
  const TPoint rot = shape.Frame().rotation;
  EXPECT_EQ(rot, (TPoint{19, 30}));
  EXPECT_EQ(first.pixelColor(rot.X, rot.Y), QColor(Qt::white));       // solid brush inside
  EXPECT_EQ(first.pixelColor(rot.X - 10, rot.Y), QColor(Qt::black));  // black ring
  const QImage second = PaintOn(shape, Qt::black);
  EXPECT_EQ(second.pixelColor(40, 10), QColor(Qt::white));  // not (black or black)
  EXPECT_EQ(second.pixelColor(45, 30), QColor(Qt::white));  // the cross through the centre
  EXPECT_EQ(second.pixelColor(40, 30), QColor(Qt::black));  // drawn twice: not-merge turns it back
  EXPECT_EQ(second.pixelColor(50, 30), QColor(Qt::black));  // its end point is left out
  EXPECT_EQ(second.pixelColor(12, 12), QColor(Qt::black));  // inside C0's square, clear brush
  EXPECT_EQ(second.pixelColor(14, 14), QColor(Qt::white));  // C0's square reaches 10 - 5 .. 10 + 4
  EXPECT_EQ(second.pixelColor(5, 5), QColor(Qt::white));
}

TEST(VxShapeControl, EyebrowCurvesAreDottedOnlyWhenShown) {
  TVxShape shape;
  shape.SetShape(TShapeType::stEyebrowcurve);
  const int handles = CountDrawn(PaintOn(shape));
  EXPECT_GT(handles, 0);
  shape.SetCurvesVisible(true, false);
  const QImage one = PaintOn(shape);
  const int withFirst = CountDrawn(one);
  EXPECT_GT(withFirst, handles);
  shape.SetCurvesVisible(true, true);
  const int withBoth = CountDrawn(PaintOn(shape));
  EXPECT_GT(withBoth, withFirst);
  // The eye shape draws a lower arc through P3 as well.
  TVxShape eye;
  eye.SetShape(TShapeType::stEyeShape);
  eye.SetCurvesVisible(true, true);
  EXPECT_GT(CountDrawn(PaintOn(eye)), withBoth);
}

TEST(VxShapeControl, ReportsTheMouseInItsClientPixels) {
  QWidget parent;
  parent.resize(400, 400);
  auto* shape = new TVxShape(&parent);
  shape->move(20, 30);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QSignalSpy pressed(shape, &TVxShape::mousePressed);
  QSignalSpy moved(shape, &TVxShape::mouseMoved);
  QSignalSpy released(shape, &TVxShape::mouseReleased);
  QTest::mousePress(shape, Qt::LeftButton, Qt::ShiftModifier, QPoint(145, 225));
  QTest::mouseMove(shape, QPoint(150, 220));
  QTest::mouseRelease(shape, Qt::LeftButton, Qt::NoModifier, QPoint(150, 220));
  ASSERT_EQ(pressed.count(), 1);
  EXPECT_EQ(pressed[0][0].value<Qt::MouseButton>(), Qt::LeftButton);
  EXPECT_EQ(pressed[0][1].value<Qt::KeyboardModifiers>(), Qt::ShiftModifier);
  EXPECT_EQ(pressed[0][2].toInt(), 145);
  EXPECT_EQ(pressed[0][3].toInt(), 225);
  EXPECT_EQ(shape->CurveHitTest(145, 225), 3);
  ASSERT_GE(moved.count(), 1);
  EXPECT_EQ(moved.back()[2].toInt(), 150);
  ASSERT_EQ(released.count(), 1);
  EXPECT_EQ(released[0][3].toInt(), 220);
}

// Records the regions its paint events repaint.
class RegionProbe final : public TVxShape {
 public:
  using TVxShape::TVxShape;
  QRegion painted;

 protected:
  void paintEvent(QPaintEvent* event) override {
    painted += event->region();
    TVxShape::paintEvent(event);
  }
};

// A handle move repaints the old and the new boxes of the curves (their
// handles included), not the whole control.
TEST(VxShapeControl, AHandleMoveRepaintsOnlyTheCurvesOldAndNewBoxes) {
  for (const bool eye : {false, true}) {
    SCOPED_TRACE(eye);
    QWidget parent;
    parent.resize(600, 400);
    auto* shape = new RegionProbe(&parent);
    shape->resize(600, 400);
    shape->SetShape(eye ? TShapeType::stEyeShape : TShapeType::stEyebrowcurve);
    const auto place = [&](int p1y) {
      if (eye)
        shape->SetEyePoints({100, 100}, {120, p1y}, {140, 100}, {120, 110}, {300, 100}, {320, 90}, {340, 100},
                            {320, 110});
      else
        shape->SetCurvePoints({100, 100}, {120, p1y}, {140, 100}, {300, 100}, {320, 90}, {340, 100});
    };
    place(90);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QTest::qWait(20);
    shape->painted = QRegion();
    place(60);  // P1 moves 30 pixels up
    QTest::qWait(20);
    EXPECT_TRUE(shape->painted.contains(QPoint(120, 60 - 5)));  // P1's new circle
    EXPECT_TRUE(shape->painted.contains(QPoint(120, 90 + 5)));  // where it was
    EXPECT_TRUE(shape->painted.contains(QPoint(96, 100)));      // P0's square
    EXPECT_FALSE(shape->painted.contains(QPoint(220, 100)));    // between the curves
    EXPECT_FALSE(shape->painted.contains(QPoint(500, 300)));
  }
}

}  // namespace
}  // namespace vz
