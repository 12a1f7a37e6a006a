/*
 * Draws tool icons in code on a transparent 24 x 24 pixmap, so coordinates are pixels with y
 * pointing down. MakeToolIcon sets a common pen first, then one switch case adds the shapes. The
 * two helpers take their colour from the painter's current pen, so that pen has to be set before
 * they are called.
 */
#include "mainwindow/tool_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace vz {
namespace {

// Fills a triangle whose back corners lie len away from the tip, 0.6 radians to either side of the
// axis. Tip (22, 20) with angle 0 points right and has its corners near (17.9, 17.2) and (17.9,
// 22.8).
void Arrow(QPainter& p, QPointF tip, double angle, double len = 5) {
  QPainterPath head;
  head.moveTo(tip);
  head.lineTo(tip.x() - len * std::cos(angle - 0.6), tip.y() - len * std::sin(angle - 0.6));
  head.lineTo(tip.x() - len * std::cos(angle + 0.6), tip.y() - len * std::sin(angle + 0.6));
  head.closeSubpath();
  p.fillPath(head, p.pen().color());
}

// A sign of 0 leaves the lens empty, a negative one draws the bar and a positive one adds the
// upright to make a plus. The painter's pen is changed on return.
void Magnifier(QPainter& p, int sign) {
  p.drawEllipse(QRectF(3, 3, 12, 12));
  p.setPen(QPen(p.pen().color(), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(14, 14), QPointF(20, 20));
  p.setPen(QPen(p.pen().color(), 1.6));
  if (sign != 0) p.drawLine(QPointF(6, 9), QPointF(12, 9));
  if (sign > 0) p.drawLine(QPointF(9, 6), QPointF(9, 12));
}

}  // namespace

QIcon MakeToolIcon(ToolIcon kind) {
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(0x30, 0x30, 0x38);
  p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  switch (kind) {
    case ToolIcon::Hand:
      p.setBrush(QColor(0xF0, 0xD0, 0xB0));
      p.drawRoundedRect(QRectF(6, 11, 12, 9), 3, 3);
      // The outer two fingers start 2 pixels lower than the middle ones, because i % 3 is 0 for i
      // = 0 and 3.
      for (int i = 0; i < 4; ++i) p.drawRoundedRect(QRectF(6.5 + i * 3, 4 + (i % 3 == 0 ? 2 : 0), 2.6, 9), 1.2, 1.2);
      break;
    case ToolIcon::Zoom:
    case ToolIcon::ZoomIn:
      Magnifier(p, kind == ToolIcon::ZoomIn ? 1 : 0);
      break;
    case ToolIcon::ZoomOut:
      Magnifier(p, -1);
      break;
    case ToolIcon::ZoomFit:
      p.drawRect(QRectF(4, 4, 16, 16));
      // The angles are close to -135 and 45 degrees, so the heads point to the upper left and
      // lower right corners.
      Arrow(p, QPointF(5, 5), -2.35);
      Arrow(p, QPointF(19, 19), 0.78);
      break;
    case ToolIcon::FaceWidth:
      p.drawEllipse(QRectF(7, 3, 10, 13));
      p.drawLine(QPointF(3, 20), QPointF(21, 20));
      Arrow(p, QPointF(2, 20), M_PI);
      Arrow(p, QPointF(22, 20), 0);
      break;
    case ToolIcon::SelectBrush:
      p.setPen(QPen(ink, 1.2, Qt::DashLine));
      p.drawEllipse(QRectF(3, 3, 14, 14));
      p.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(13, 13), QPointF(21, 21));
      break;
    case ToolIcon::EraseSelection:
      p.setPen(QPen(ink, 1.2, Qt::DashLine));
      p.drawEllipse(QRectF(3, 3, 14, 14));
      p.setPen(QPen(ink, 1.4));
      p.setBrush(QColor(0xF4, 0xA0, 0xA0));
      p.drawRect(QRectF(12, 13, 9, 7));
      break;
    case ToolIcon::Warp:
      p.drawLine(QPointF(4, 18), QPointF(18, 6));
      Arrow(p, QPointF(20, 4), -0.7);
      break;
    case ToolIcon::Slim:
      p.drawLine(QPointF(3, 12), QPointF(9, 12));
      p.drawLine(QPointF(15, 12), QPointF(21, 12));
      Arrow(p, QPointF(10, 12), 0);
      Arrow(p, QPointF(14, 12), M_PI);
      break;
    case ToolIcon::Shrink:
    case ToolIcon::Grow: {
      p.drawEllipse(QRectF(5, 5, 14, 14));
      const bool in = kind == ToolIcon::Shrink;
      for (int i = 0; i < 4; ++i) {
        const double a = i * M_PI / 2 + M_PI / 4;
        // Each spoke lies on a diagonal between radius 4 and 10 and so crosses the circle of
        // radius 7. The first runs between about (14.8, 14.8) and (19.1, 19.1).
        const QPointF outer(12 + 10 * std::cos(a), 12 + 10 * std::sin(a));
        const QPointF inner(12 + 4 * std::cos(a), 12 + 4 * std::sin(a));
        p.drawLine(in ? outer : inner, in ? inner : outer);
      }
      break;
    }
    case ToolIcon::Restore:
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. This
      // one starts at the top and leaves the upper right quarter open.
      p.drawArc(QRectF(4, 4, 16, 16), 90 * 16, 270 * 16);
      Arrow(p, QPointF(12, 4), 0.2);
      break;
    case ToolIcon::Mask:
      p.setBrush(QColor(0xE0, 0x40, 0x40, 160));
      p.drawEllipse(QRectF(4, 4, 16, 16));
      break;
    case ToolIcon::EraseMask:
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(4, 4, 16, 16));
      p.drawLine(QPointF(6, 18), QPointF(18, 6));
      break;
    case ToolIcon::SwirlCW:
    case ToolIcon::SwirlCCW:
      p.drawArc(QRectF(4, 4, 16, 16), 0, 300 * 16);
      // The head sits at three o'clock, where pointing down means clockwise and pointing up
      // counter-clockwise.
      Arrow(p, QPointF(20, 12), kind == ToolIcon::SwirlCW ? M_PI / 2 : -M_PI / 2);
      break;
    case ToolIcon::Mouth:
      p.drawArc(QRectF(3, 4, 18, 14), 200 * 16, 140 * 16);
      p.drawArc(QRectF(3, 8, 18, 10), 200 * 16, 140 * 16);
      break;
    case ToolIcon::RotateCW:
    case ToolIcon::RotateCCW: {
      const bool cw = kind == ToolIcon::RotateCW;
      // Both arcs span 250 degrees; the start is 20 degrees or -200, which is the same place as
      // 160.
      p.drawArc(QRectF(4, 5, 16, 16), cw ? 20 * 16 : -200 * 16, 250 * 16);
      Arrow(p, cw ? QPointF(19, 9) : QPointF(5, 9), cw ? 1.3 : M_PI - 1.3);
      break;
    }
  }
  return QIcon(pm);
}

}  // namespace vz
