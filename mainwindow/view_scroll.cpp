/*
 * Keeps a zoomed picture positioned in its view and scrolls it with little repainting. ScrollView
 * drives the main path: it clamps the requested origin, takes the movement from the old origin,
 * shifts the pixels already in the bitmap and hands the exposed strips to the paint callback. The
 * shift has to precede the painting, or it would drag freshly painted strips along. The remaining
 * functions work out zoom percentages and the image point under the view's centre. No state is
 * kept between calls.
 */
#include "mainwindow/view_scroll.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/core/numbers.h"

namespace vz {

int32_t ClampViewAxis(int32_t origin, int64_t shown, int32_t view) {
  // A length of 50 in a view of 200 starts at 75, whatever origin was requested.
  if (shown < view) return static_cast<int32_t>((int64_t(view) - shown) / 2);
  int64_t o = std::min<int64_t>(origin, 0);
  // With 500 shown in a view of 200, a requested -400 would end the picture at 100, so the origin
  // becomes -300.
  if (o + shown < view) o = int64_t(view) - shown;
  return static_cast<int32_t>(std::clamp<int64_t>(o, INT32_MIN, INT32_MAX));
}

TPoint ClampViewOrigin(TPoint requested, int32_t imageW, int32_t imageH, int32_t zoom, int32_t viewW, int32_t viewH) {
  return {ClampViewAxis(requested.X, int64_t(imageW) * zoom / 100, viewW),
          ClampViewAxis(requested.Y, int64_t(imageH) * zoom / 100, viewH)};
}

ExposedStrips StripsForScroll(int32_t dx, int32_t dy, int32_t clientW, int32_t clientH) {
  TRect a{0, 0, clientW, clientH};
  TRect b = a;
  // In a client 200 wide, dx = -10 exposes columns 190 to 200 and dx = 10 exposes 0 to 10; dx = 0
  // leaves Left equal to Right, an empty strip.
  if (dx < 1)
    b.Left = static_cast<int32_t>(std::max<int64_t>(0, int64_t(b.Right) + dx));
  else
    b.Right = static_cast<int32_t>(std::min<int64_t>(clientW, int64_t(b.Left) + dx));
  if (dy < 1)
    a.Top = static_cast<int32_t>(std::max<int64_t>(0, int64_t(a.Bottom) + dy));
  else
    a.Bottom = static_cast<int32_t>(std::min<int64_t>(clientH, int64_t(a.Top) + dy));
  return {a, b};
}

void ShiftViewPixels(QImage& bitmap, int32_t clientW, int32_t clientH, int32_t dx, int32_t dy) {
  const int32_t w = std::min(clientW, bitmap.width());
  const int32_t h = std::min(clientH, bitmap.height());
  if (w <= 0 || h <= 0) return;
  const int64_t adx = std::abs(int64_t(dx)), ady = std::abs(int64_t(dy));
  if (adx >= w || ady >= h) return;
  if (dx == 0 && dy == 0) return;
  const size_t bytes = size_t(w - adx) * 4;
  const size_t from = dx < 0 ? size_t(adx) * 4 : 0;
  const size_t to = dx > 0 ? size_t(adx) * 4 : 0;
  const auto moveRow = [&](int32_t dst, int32_t src) {
    std::memmove(bitmap.scanLine(dst) + to, bitmap.constScanLine(src) + from, bytes);
  };
  // Source and destination rows overlap, so the direction makes sure each row is read before it is
  // overwritten.
  if (dy > 0) {
    for (int32_t y = h - 1; y >= dy; --y) moveRow(y, y - dy);
  } else {
    for (int32_t y = 0; y < h + dy; ++y) moveRow(y, y - dy);
  }
}

TPoint ScrollView(QImage& bitmap, int32_t clientW, int32_t clientH, TPoint origin, TPoint requested, int32_t imageW,
                  int32_t imageH, int32_t zoom, const std::function<void(const TRect&, TPoint)>& paint) {
  const TPoint o = ClampViewOrigin(requested, imageW, imageH, zoom, clientW, clientH);
  const int32_t dx = o.X - origin.X, dy = o.Y - origin.Y;
  if (dx == 0 && dy == 0) return o;
  const ExposedStrips strips = StripsForScroll(dx, dy, clientW, clientH);
  ShiftViewPixels(bitmap, clientW, clientH, dx, dy);
  if (!strips.rows.IsEmpty()) paint(strips.rows, o);
  if (!strips.columns.IsEmpty()) paint(strips.columns, o);
  return o;
}

int32_t FitZoom(int32_t imageW, int32_t imageH, int32_t viewW, int32_t viewH) {
  if (imageW <= 0 || imageH <= 0) return 100;
  double f = double(viewW) / imageW;
  const double fy = double(viewH) / imageH;
  if (fy < f) f = fy;
  // The factor leaves a small margin: 1000 pixels in a view of 500 give 0.4925, hence 49 percent.
  f = std::min(f * 0.985, 1.0);
  return std::clamp(RoundToInt(f * 100), 1, 1600);
}

QString NormalizedZoomText(const QString& text) {
  QString t = text.trimmed();
  if (!t.endsWith(QLatin1Char('%'))) t += QLatin1Char('%');
  return t;
}

std::optional<int32_t> ParseZoomText(const QString& text) {
  const QString t = NormalizedZoomText(text);
  bool ok = false;
  const int value = t.left(t.size() - 1).toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

TPoint ImagePointAtViewCentre(TPoint origin, int32_t zoom, int32_t viewW, int32_t viewH) {
  // A zoom below 1 counts as 1, which keeps the divisor from being zero.
  const double z = std::max(1, zoom);
  return {TruncToInt((viewW / 2 - int64_t(origin.X)) * 100.0 / z),
          TruncToInt((viewH / 2 - int64_t(origin.Y)) * 100.0 / z)};
}

}  // namespace vz
