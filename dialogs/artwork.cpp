/*
 * Paints the pictures with QPainter at fixed pixel sizes, so no image files are needed. The
 * accessors at the end draw their picture on the first call and then return a reference to the
 * same pixmap. Both splash pictures share one painting routine and differ in colours alone, and
 * one silhouette routine serves splash, banner and emblem by scaling to the box it is given. A
 * QGuiApplication must exist before the first call, because QPixmap needs one.
 */
#include "dialogs/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace vz {
namespace {

// A soft portrait silhouette: head and shoulders outlined in light strokes.
void DrawSilhouette(QPainter& p, const QRectF& box, const QColor& colour) {
  // Pen, brush and render hint go back to the caller's values at the restore below.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour, 2.0);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double cx = box.center().x();
  // Head size follows the box width and head height its height. The splash box of 130 x 170 at
  // (280, 30) gives a radius of 23.4 and a centre at y 84.4.
  const double headR = box.width() * 0.18;
  const double headY = box.top() + box.height() * 0.32;
  p.drawEllipse(QPointF(cx, headY), headR, headR * 1.25);
  QPainterPath shoulders;
  shoulders.moveTo(box.left() + box.width() * 0.08, box.bottom());
  // Two mirrored curves meet under the head at cx. In the splash box that is y 120.7, just below
  // the head's lowest point at 113.7.
  shoulders.cubicTo(box.left() + box.width() * 0.12, headY + headR * 2.0, cx - headR * 1.2, headY + headR * 1.6, cx,
                    headY + headR * 1.55);
  shoulders.cubicTo(cx + headR * 1.2, headY + headR * 1.6, box.right() - box.width() * 0.12, headY + headR * 2.0,
                    box.right() - box.width() * 0.08, box.bottom());
  p.drawPath(shoulders);
  p.restore();
}

QPixmap MakeSplash(const QColor& top, const QColor& bottom, const QColor& accent) {
  QPixmap pix(429, 230);
  pix.fill(Qt::white);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient band(0, 0, 0, 230);
  band.setColorAt(0, top);
  band.setColorAt(1, bottom);
  p.fillRect(QRect(0, 0, 429, 230), band);
  // Both stops share one colour and differ in alpha, and past the radius of 140 the last stop goes
  // on, so the full-size fill leaves the far area unchanged.
  QRadialGradient glow(QPointF(340, 80), 140);
  glow.setColorAt(0, QColor(accent.red(), accent.green(), accent.blue(), 120));
  glow.setColorAt(1, QColor(accent.red(), accent.green(), accent.blue(), 0));
  p.fillRect(QRect(0, 0, 429, 230), glow);
  DrawSilhouette(p, QRectF(280, 30, 130, 170), QColor(255, 255, 255, 110));
  p.setPen(Qt::white);
  QFont f(QStringLiteral("DejaVu Sans"));
  // Pixel sizes keep the text inside its fixed rectangles whatever the screen's DPI.
  f.setPixelSize(26);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(20, 40, 300, 36), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Marvane Glimora"));
  // The painter holds its own copy of the font, so each change needs another setFont.
  f.setPixelSize(15);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRect(20, 80, 300, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vesta Strova Zide"));
  f.setPixelSize(11);
  p.setFont(f);
  p.setPen(QColor(255, 255, 255, 200));
  p.drawText(QRect(20, 104, 300, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Portrait retouching"));
  return pix;
}

QPixmap MakeAboutBanner() {
  QPixmap pix(420, 90);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient band(0, 0, 420, 0);
  band.setColorAt(0, QColor(0x4A, 0x2E, 0x2A));
  band.setColorAt(1, QColor(0x9A, 0x6A, 0x5A));
  p.fillRect(pix.rect(), band);
  DrawSilhouette(p, QRectF(330, 8, 70, 82), QColor(255, 255, 255, 120));
  p.setPen(Qt::white);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(20);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(16, 18, 300, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Marvane Glimora"));
  f.setPixelSize(13);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRect(16, 50, 300, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vesta Strova Zide"));
  return pix;
}

QPixmap MakeEmblem() {
  QPixmap pix(48, 48);
  // The corners outside the circle stay transparent.
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  // The light centre sits 4 pixels above the circle's centre, which shades the lower edge darker.
  QRadialGradient g(QPointF(24, 20), 26);
  g.setColorAt(0, QColor(0xE8, 0xB4, 0x9A));
  g.setColorAt(1, QColor(0x7A, 0x4A, 0x3E));
  p.setBrush(g);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(2, 2, 44, 44));
  DrawSilhouette(p, QRectF(10, 8, 28, 38), QColor(255, 255, 255, 170));
  return pix;
}

}  // namespace

const QPixmap& SplashPicture() {
  // Kept for the whole run (never destroyed after the application).
  static const QPixmap* pix =
      new QPixmap(MakeSplash(QColor(0x9A, 0x6A, 0x5A), QColor(0x3A, 0x22, 0x1E), QColor(0xF4, 0xC8, 0xA8)));
  return *pix;
}

const QPixmap& SplashPictureAlt() {
  // Kept for the whole run (never destroyed after the application).
  static const QPixmap* pix =
      new QPixmap(MakeSplash(QColor(0x5A, 0x6A, 0x8A), QColor(0x1E, 0x22, 0x3A), QColor(0xB8, 0xC8, 0xF4)));
  return *pix;
}

const QPixmap& AboutPicture() {
  // Kept for the whole run (never destroyed after the application).
  static const QPixmap* pix = new QPixmap(MakeAboutBanner());
  return *pix;
}

const QPixmap& AboutEmblem() {
  // Kept for the whole run (never destroyed after the application).
  static const QPixmap* pix = new QPixmap(MakeEmblem());
  return *pix;
}

}  // namespace vz
