// Draws the program's 13 cursors (32 x 32, black with a 1-pixel white
// outline so that they show on dark and light pictures) into PNG files:
//   make_cursors <output folder>
// The hotspots that go with the pictures live in the cursor id table
// (platform/widgets/cursor_table.cpp).

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Turns a list of named drawing callbacks into cursor image files. main hands each callback to
// Outlined, which runs it on a fresh transparent canvas and reduces the result to opaque black,
// opaque white and fully transparent pixels. Magnifier and Arrowhead are shapes shared by several
// callbacks. The first file that cannot be saved ends the run with status 1, leaving those already
// written.
constexpr int kSize = 32;

// Black drawing, then every transparent pixel next to a black one turns white.
QImage Outlined(const std::function<void(QPainter&)>& draw) {
  QImage shape(kSize, kSize, QImage::Format_ARGB32);
  shape.fill(Qt::transparent);
  {
    // The inner block destroys the painter before the image is copied and read. Each cursor gets a
    // new painter, so pen and brush changes in one callback never reach the next.
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
  }
  // White goes into a copy while neighbours are read from the untouched shape; in a single image,
  // new white pixels would count as drawn and the outline would spread.
  QImage out = shape.copy();
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (qAlpha(shape.pixel(x, y)) >= 128) {
        out.setPixel(x, y, qRgba(0, 0, 0, 255));
        continue;
      }
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int nx = x + dx, ny = y + dy;
          // Neighbours outside the canvas are skipped, so a shape touching the border has no
          // outline on that side.
          if (nx >= 0 && ny >= 0 && nx < kSize && ny < kSize && qAlpha(shape.pixel(nx, ny)) >= 128) near = true;
        }
      out.setPixel(x, y, near ? qRgba(255, 255, 255, 255) : qRgba(0, 0, 0, 0));
    }
  }
  return out;
}

void Magnifier(QPainter& p, bool plus) {
  p.drawEllipse(QRect(5, 5, 14, 14));
  p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(18, 18, 27, 27);
  p.setPen(QPen(Qt::black, 2));
  p.drawLine(9, 12, 15, 12);
  if (plus) p.drawLine(12, 9, 12, 15);
}

// The angle is the pointing direction in radians; as y grows downwards, M_PI / 2 points down. The
// back corners lie 6 pixels from the tip, 0.6 radians to either side: tip (22, 15) with angle 0
// gives about (17.05, 18.39) and (17.05, 11.61).
void Arrowhead(QPainter& p, QPointF tip, double angle) {
  QPainterPath head;
  head.moveTo(tip);
  head.lineTo(tip.x() - 6 * std::cos(angle - 0.6), tip.y() - 6 * std::sin(angle - 0.6));
  head.lineTo(tip.x() - 6 * std::cos(angle + 0.6), tip.y() - 6 * std::sin(angle + 0.6));
  head.closeSubpath();
  p.fillPath(head, Qt::black);
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede the QGuiApplication constructor, which picks the platform plugin; offscreen lets
  // the tool run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_cursors <output folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  struct Item {
    const char* name;
    std::function<void(QPainter&)> draw;
  };
  const Item items[] = {
      {"QORZOOMIN", [](QPainter& p) { Magnifier(p, true); }},
      {"QORZOOMOUT", [](QPainter& p) { Magnifier(p, false); }},
      {"QORHAND",
       [](QPainter& p) {
         p.setBrush(Qt::black);
         p.drawRoundedRect(QRect(9, 14, 13, 11), 3, 3);
         p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
         // Fingers stand at x = 10, 14, 18 and 22; the outer two end at y = 8, the inner two at y
         // = 6.
         for (int i = 0; i < 4; ++i) p.drawLine(10 + i * 4, 14, 10 + i * 4, 6 + (i == 0 || i == 3 ? 2 : 0));
         p.drawLine(9, 20, 5, 15);
       }},
      {"QORFILL",
       [](QPainter& p) {
         QPolygon bucket;
         bucket << QPoint(6, 12) << QPoint(15, 4) << QPoint(25, 14) << QPoint(16, 23);
         p.drawPolygon(bucket);
         p.drawLine(6, 12, 25, 14);
         // Set only after the bucket is drawn, so the bucket stays hollow and just the drop is
         // filled.
         p.setBrush(Qt::black);
         p.drawEllipse(QRect(25, 21, 4, 5));
       }},
      {"QOREYEDROP",
       [](QPainter& p) {
         p.setPen(QPen(Qt::black, 2));
         p.drawLine(4, 27, 18, 13);
         p.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap));
         p.drawLine(17, 14, 23, 8);
         p.setBrush(Qt::black);
         p.drawEllipse(QRect(22, 3, 6, 6));
       }},
      {"TRIANGLE",
       [](QPainter& p) {
         QPolygon t;
         t << QPoint(15, 5) << QPoint(21, 16) << QPoint(9, 16);
         p.setBrush(Qt::black);
         p.drawPolygon(t);
       }},
      {"QORSCISSOR",
       [](QPainter& p) {
         p.drawLine(5, 5, 20, 20);
         p.drawLine(5, 20, 20, 5);
         p.drawEllipse(QRect(18, 18, 8, 8));
         p.drawEllipse(QRect(18, 0, 8, 8));
       }},
      {"LEFTCUR",
       [](QPainter& p) {
         p.drawLine(9, 5, 9, 26);
         p.drawLine(9, 5, 13, 5);
         p.drawLine(9, 26, 13, 26);
         p.drawLine(3, 15, 8, 15);
         Arrowhead(p, QPointF(22, 15), 0.0);
         p.drawLine(11, 15, 20, 15);
       }},
      {"RIGHTCUR",
       [](QPainter& p) {
         // LEFTCUR mirrored by x -> 31 - x: the bar moves from 9 to 22, the tip from 22 to 9, and
         // the angle turns from 0 to M_PI.
         p.drawLine(22, 5, 22, 26);
         p.drawLine(18, 5, 22, 5);
         p.drawLine(18, 26, 22, 26);
         p.drawLine(23, 15, 28, 15);
         Arrowhead(p, QPointF(9, 15), M_PI);
         p.drawLine(11, 15, 20, 15);
       }},
      {"MOVELEFTRIGHTCUR",
       [](QPainter& p) {
         p.drawLine(6, 15, 25, 15);
         Arrowhead(p, QPointF(3, 15), M_PI);
         Arrowhead(p, QPointF(28, 15), 0.0);
       }},
      {"ROTATEHEADCUR",
       [](QPainter& p) {
         // drawArc counts sixteenths of a degree, counterclockwise from three o'clock: this arc
         // runs from 60 to 340 degrees, leaving an 80-degree gap on the right.
         p.drawArc(QRect(6, 6, 19, 19), 60 * 16, 280 * 16);
         Arrowhead(p, QPointF(22, 6), -0.3);
       }},
      {"TURNHEADCUR",
       [](QPainter& p) {
         p.drawArc(QRect(4, 10, 23, 14), 20 * 16, 140 * 16);
         Arrowhead(p, QPointF(4, 16), M_PI / 2 + 0.4);
         Arrowhead(p, QPointF(27, 16), M_PI / 2 - 0.4);
       }},
      {"TURNHEADUPDOWNCUR",
       [](QPainter& p) {
         p.drawArc(QRect(10, 4, 14, 23), 110 * 16, 140 * 16);
         Arrowhead(p, QPointF(16, 4), -M_PI / 2 - 0.4);
         Arrowhead(p, QPointF(16, 27), M_PI / 2 + 0.4);
       }},
  };
  for (const Item& item : items) {
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(item.name) + QStringLiteral(".png");
    // The .png suffix of the path selects the file format.
    if (!Outlined(item.draw).save(path)) {
      std::fprintf(stderr, "make_cursors: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
