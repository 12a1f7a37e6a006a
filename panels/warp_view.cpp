/*
 * Draws a zoomed view of column-major colour planes into a 32-bit bitmap and keeps the rectangles
 * that say what needs redrawing. AddWarpDirtyRect merges brush squares into the update area and
 * copies it to the redraw rectangle; handed over in the source, that rectangle limits a partial
 * render. The renderer fills the grey margins first, then bands of rows sample the planes, tint by
 * mask, darken by restriction and run the display transform, in that order. The remaining
 * functions are stateless conversions for zoom, opacity, cursor size and the mouth area.
 */
#include "panels/warp_view.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/numbers.h"
#include "raster/channel.h"
#include "raster/parallel.h"

namespace vz {

namespace {

// A plane read in its own coordinates (its offset subtracted); 0 outside it
// and for a missing plane.
struct PlaneReader {
  const uint8_t* data = nullptr;
  int32_t width = 0, height = 0, left = 0, top = 0;
  explicit PlaneReader(const TChannel* c) {
    // A missing or empty channel leaves width and height at 0, so the range test in At rejects
    // every point before data is read.
    if (c == nullptr || c->Width() <= 0 || c->Height() <= 0) return;
    data = c->Data();
    width = c->Width();
    height = c->Height();
    left = c->Left();
    top = c->Top();
  }
  uint8_t At(int32_t x, int32_t y) const {
    const int64_t px = int64_t(x) - left, py = int64_t(y) - top;
    if (px < 0 || py < 0 || px >= width || py >= height) return 0;
    // Columns lie one after another: with height 100, column 3 and row 7 are at index 307.
    return data[static_cast<size_t>(px) * height + static_cast<size_t>(py)];
  }
  // The sum of the plane over columns [x0, x1) and rows [y0, y1), 0 outside.
  int64_t Sum(int32_t x0, int32_t x1, int32_t y0, int32_t y1) const {
    if (data == nullptr) return 0;
    // Clipping leaves an empty loop when the box misses the plane. Cells outside add 0, yet the
    // renderer divides by the full box, so a box across the edge comes out darker.
    const int64_t cx0 = std::max<int64_t>(int64_t(x0) - left, 0), cx1 = std::min<int64_t>(int64_t(x1) - left, width);
    const int64_t cy0 = std::max<int64_t>(int64_t(y0) - top, 0), cy1 = std::min<int64_t>(int64_t(y1) - top, height);
    int64_t sum = 0;
    for (int64_t x = cx0; x < cx1; ++x) {
      const uint8_t* col = data + static_cast<size_t>(x) * height;
      for (int64_t y = cy0; y < cy1; ++y) sum += col[y];
    }
    return sum;
  }
};

int32_t ClampedInt(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

constexpr uint32_t kGrey = 0xFF7F7F7Fu;

void FillGrey(const TWarpViewTarget& target, int32_t y, int32_t x0, int32_t x1) {
  // Lets the renderer pass margins of no width, as when the picture touches the edge of the
  // drawing area.
  if (x1 <= x0) return;
  uint32_t* row = reinterpret_cast<uint32_t*>(target.bits + target.bytesPerLine * y);
  std::fill(row + x0, row + x1, kGrey);
}

}  // namespace

TRect RenderWarpViewInto(const TWarpViewSource& source, const TWarpViewTarget& target, int32_t zoom, TPoint origin,
                         const TRect& clipRect, bool partial, bool smooth, bool maskOverlay,
                         const TWarpDisplayTransform& transform) {
  if (target.bits == nullptr || zoom <= 0 || source.r == nullptr || source.g == nullptr || source.b == nullptr)
    return {};
  // Above 100 percent a screen pixel covers less than one plane pixel, so there is nothing to
  // average.
  if (zoom > 100) smooth = false;
  // u is screen pixels per plane pixel and t the reverse: zoom 50 gives 0.5 and 2.
  const double u = zoom / 100.0, t = 100.0 / zoom;
  const TRect clip = Intersect(clipRect, TRect{0, 0, target.width, target.height});
  TRect draw = clip;
  if (partial) {
    const TRect& rr = source.redraw;
    // The extra pixel on each side makes up for truncation. At zoom 50 with origin 0, a Right of
    // 21 truncates to 10, which would leave out screen pixel 10 although it samples changed column
    // 20.
    const TRect area{ClampedInt(int64_t(TruncToInt(rr.Left * u)) + origin.X - 1),
                     ClampedInt(int64_t(TruncToInt(rr.Top * u)) + origin.Y - 1),
                     ClampedInt(int64_t(TruncToInt(rr.Right * u)) + origin.X + 1),
                     ClampedInt(int64_t(TruncToInt(rr.Bottom * u)) + origin.Y + 1)};
    draw = Intersect(area, clip);
  }
  if (draw.IsEmpty()) return {};
  const TRect extent{origin.X, origin.Y, TruncToInt(source.width * u + origin.X),
                     TruncToInt(source.height * u + origin.Y)};
  const TRect inner = Intersect(extent, draw);

  // The grey margin: the drawing area outside the inner area.
  for (int32_t y = draw.Top; y < draw.Bottom; ++y) {
    if (inner.IsEmpty() || y < inner.Top || y >= inner.Bottom) {
      FillGrey(target, y, draw.Left, draw.Right);
    } else {
      FillGrey(target, y, draw.Left, inner.Left);
      FillGrey(target, y, inner.Right, draw.Right);
    }
  }
  // The margin has already been painted, so the drawn rectangle is still reported.
  if (inner.IsEmpty()) return draw;

  // The column table: the sampled column and the box's right edge of every
  // screen column, by the running position.
  const int32_t cols = static_cast<int32_t>(inner.Width());
  std::vector<int32_t> sxs(static_cast<size_t>(cols)), exs(smooth ? static_cast<size_t>(cols) : 0);
  // Converts the distance from the picture's left edge to plane columns: at zoom 50 with origin 10
  // and inner.Left 15, sampling starts at column 10 and goes on with 12 and 14.
  double fx = (double(inner.Left) - origin.X) * t;
  for (int32_t i = 0; i < cols; ++i) {
    sxs[size_t(i)] = TruncToInt(fx);
    // This is the start of the next column's box, so boxes meet without gap or overlap: at zoom 40
    // they are 0-2, 2-5 and 5-7.
    if (smooth) exs[size_t(i)] = TruncToInt(fx + t);
    fx += t;
  }

  const PlaneReader pr(source.r), pg(source.g), pb(source.b), pm(source.mask), ps(source.restriction);
  const bool overlay = maskOverlay;
  const bool tint = source.restrictionActive;
  // Estimates the plane reads per pixel for the work figure: zoom 25 gives t = 4 and a box of 16.
  const int64_t box = smooth ? std::max<int64_t>(1, int64_t(t) * int64_t(t)) : 1;
  const int64_t work = inner.Width() * inner.Height() * box * 3;
  // The planes are column-major: a band is drawn in tiles of screen columns,
  // so that the rows of a tile reuse the same cached plane columns. The
  // display transform is per pixel, so converting each row's span tile by
  // tile gives the same bytes.
  constexpr int32_t kTile = 64;
  // Each band writes only its own rows, and the column table and planes are only read, so the
  // bands need no lock.
  ParallelForBands(inner.Top, inner.Bottom, work, [&](int64_t first, int64_t last) {
    for (int32_t t0 = 0; t0 < cols; t0 += kTile) {
      const int32_t t1 = std::min(cols, t0 + kTile);
      for (int64_t y = first; y < last; ++y) {
        uint8_t* row = target.bits + target.bytesPerLine * y;
        const int32_t sy = TruncToInt((double(y) - origin.Y) * t);
        // Equals the next row's sy, so the boxes also meet vertically.
        const int32_t ey = smooth ? TruncToInt((double(y) + 1 - origin.Y) * t) : sy + 1;
        for (int32_t i = t0; i < t1; ++i) {
          const int32_t sx = sxs[size_t(i)];
          int32_t b, g, r;
          if (smooth) {
            const int64_t n = int64_t(exs[size_t(i)] - sx) * (ey - sy);
            // n is the divisor, so an empty box falls back to the single sample.
            if (n > 0) {
              b = static_cast<int32_t>(pb.Sum(sx, exs[size_t(i)], sy, ey) / n);
              g = static_cast<int32_t>(pg.Sum(sx, exs[size_t(i)], sy, ey) / n);
              r = static_cast<int32_t>(pr.Sum(sx, exs[size_t(i)], sy, ey) / n);
            } else {
              b = pb.At(sx, sy);
              g = pg.At(sx, sy);
              r = pr.At(sx, sy);
            }
          } else {
            b = pb.At(sx, sy);
            g = pg.At(sx, sy);
            r = pr.At(sx, sy);
          }
          // Any nonzero mask value tints at the same strength, and the mask is sampled at one
          // point even when smoothing. Red 200 becomes 227, and 255 becomes 254, so the byte
          // cannot overflow.
          if (overlay && pm.At(sx, sy) != 0) {
            b /= 2;
            g /= 2;
            r = r / 2 + 127;
          }
          if (tint) {
            const int32_t m = ps.At(sx, sy);
            if (m != 255) {
              // A restriction of 0 gives k = 64, a quarter of the brightness; 128 gives 160,
              // turning 200 into 125. At 255 k would be 256 and change nothing, so that case is
              // skipped.
              const int32_t k = 256 - ((192 * (256 - m)) >> 8);
              b = (b * k) >> 8;
              g = (g * k) >> 8;
              r = (r * k) >> 8;
            }
          }
          uint8_t* p = row + 4 * (int64_t(inner.Left) + i);
          p[0] = static_cast<uint8_t>(b);
          p[1] = static_cast<uint8_t>(g);
          p[2] = static_cast<uint8_t>(r);
          p[3] = 0xFF;
        }
        if (transform) transform(row + 4 * (int64_t(inner.Left) + t0), t1 - t0);
      }
    }
  });
  return draw;
}

void AddWarpDirtyRect(TWarpArea& area, bool& previewActive, const TRect& square) {
  TRect& u = area.update;
  // An empty rectangle is replaced, not merged, because its corners at 0 would stretch the union
  // to the top left.
  if (u.IsEmpty()) {
    u = square;
  } else {
    u = TRect{std::min(u.Left, square.Left), std::min(u.Top, square.Top), std::max(u.Right, square.Right),
              std::max(u.Bottom, square.Bottom)};
  }
  u.Left = std::max(u.Left, 0);
  u.Top = std::max(u.Top, 0);
  u.Right = std::min(u.Right, area.width);
  u.Bottom = std::min(u.Bottom, area.height);
  // Copied after clamping, so redraw holds everything gathered since update was last emptied, not
  // just this square.
  area.redraw = u;
  TRect& c = area.changed;
  if (previewActive) {
    c = TRect{std::min(c.Left, u.Left), std::min(c.Top, u.Top), std::max(c.Right, u.Right),
              std::max(c.Bottom, u.Bottom)};
  } else {
    // The first square of a preview overwrites what changed held before; later ones only enlarge
    // it.
    c = u;
    previewActive = true;
  }
}

// A side of 3200 gives 50 and 4800 gives 33; the floor of 1 matters from about 320000 up, where
// rounding would reach 0.
int32_t WarpProxyPercent(int64_t longerSide) {
  if (longerSide <= 1600) return 100;
  return std::max(1, RoundToInt(160000.0 / static_cast<double>(longerSide)));
}

int32_t WarpZoomIn(int64_t longerSide, int32_t zoom) {
  if (longerSide <= 1600) return zoom;
  return RoundToInt(static_cast<double>(longerSide) * zoom / 1600.0);
}

// Rounding makes the two directions inexact: with a side of 4800, zoom 100 becomes 33 here and
// WarpZoomIn turns that into 99.
int32_t WarpZoomOut(int64_t longerSide, int32_t zoom) {
  if (longerSide <= 1600) return zoom;
  return RoundToInt(zoom / (static_cast<double>(longerSide) / 1600.0));
}

// The ends match (255 and 100 percent), but values between can shift: position 127 gives 49
// percent, which maps back to 125.
int32_t WarpOpacityPercent(int32_t position) { return position * 100 / 255; }
int32_t WarpOpacityPosition(int32_t percent) { return RoundToInt(percent * 255.0 / 100.0); }

int32_t WarpCursorDiameter(int32_t tool, int32_t size) {
  // These brushes show a circle of 90 percent of their size: 50 gives 45.
  if ((tool >= 152 && tool <= 157) || tool == 160) return RoundToInt(0.9 * size);
  if (tool == 163 || tool == 164) return size;
  if (tool == 165) return 0;
  return -1;
}

int32_t WarpCursorScreenSize(int32_t diameter, int32_t zoom) {
  // The floor also turns diameters 0 and -1 into 1, so those two results of WarpCursorDiameter
  // must be handled before this call.
  return std::max(1, RoundToInt(static_cast<double>(diameter) * zoom / 100.0));
}

TRect WarpMouthRect(const TRect& box, int32_t width, int32_t height) {
  if (box.IsEmpty()) return {};
  const int32_t w = box.Right - box.Left;
  const int32_t tenth = RoundToInt(0.1 * w);
  // The box grows by a tenth of its width at each side and by its full width above and below,
  // within the picture. In a 1000 by 1000 picture, (100, 200, 200, 240) becomes (90, 100, 210,
  // 340).
  return TRect{std::max(0, box.Left - tenth), std::max(0, box.Top - w), std::min(width, box.Right + tenth),
               std::min(height, box.Bottom + w)};
}

}  // namespace vz
