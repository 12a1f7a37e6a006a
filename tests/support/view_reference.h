/*
 * Paints a filter's picture into a 32-bit image at a given zoom and origin. The view code picks
 * the source, the area to paint is clipped to the client and the image, and grey is laid down if
 * the picture does not cover that area. Each remaining pixel is then sampled, blended over a
 * chequerboard where it is transparent, tinted by a mask in view 3 and written, and each finished
 * row may pass through colour management.
 */
#pragma once
// The plain view painter of the tests: one loop per screen pixel with the
// view-painting formulas as written (running sums of the scale, truncation,
// shifts), no row or column copies and no threads.

#include <QImage>
#include <cmath>
#include <vector>

#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "platform/core/rect.h"

namespace vz {

struct RefArgs {
  int zoom;
  TPoint origin;
  TRect client;
  bool partial;
  // In document pixels, and read only when partial is set; client is in screen pixels.
  TRect paintRect;
  bool smooth;
  int code;
  const TmyCMS* cms;
};

inline void Reference(TMyFilter& f, QImage& t, std::vector<uint8_t>* maskOut, const RefArgs& a) {
  const double s = 100.0 / a.zoom, z = a.zoom / 100.0;
  const int code = a.code == -1 ? f.ViewMode : a.code;
  // With comp set, layer stays null, so the chequerboard blend below is skipped along with the
  // colour transform.
  const bool comp = (code == 1 || code == 3) && f.GetStep() == 4;
  const TKelLayer* layer = nullptr;
  const TChannel* grey = nullptr;
  bool greyConst = false;
  int sw = f.GetWidth(), sh = f.GetHeight();
  switch (code) {
    case 0:
      grey = f.MaskSource == 1 ? &f.GetStrokeMaskSelection().Mask : &f.GetSelection().Mask;
      break;
    case 1:
    case 3:
      if (!comp) layer = &f.Output();
      break;
    case 2:
      layer = &f.Original();
      break;
    case 4:
      grey = f.GetDisplayedLayer().Alpha();
      greyConst = grey == nullptr;
      break;
    case 5:
      layer = f.ViewBuffer() ? f.ViewBuffer() : &f.Output();
      if (f.ViewBuffer()) sw = f.ViewBuffer()->Width(), sh = f.ViewBuffer()->Height();
      break;
    case 13:
      layer = &f.OpenedCopy();
      break;
    default:
      layer = &f.Output();
      break;
  }
  const bool isGrey = grey != nullptr || greyConst;
  const int ox = a.origin.X, oy = a.origin.Y;
  TRect region = a.client;
  if (a.partial) {
    const TRect& p = a.paintRect;
    // Truncation can lose part of a screen pixel, so the area grows by one on each side: at zoom
    // 50 a left edge of 3 becomes 1, then 0, plus the origin.
    const TRect sc{int(std::trunc(p.Left * z)) + ox - 1, int(std::trunc(p.Top * z)) + oy - 1,
                   int(std::trunc(p.Right * z)) + ox + 1, int(std::trunc(p.Bottom * z)) + oy + 1};
    region = Intersect(sc, a.client);
  }
  region = Intersect(region, TRect{0, 0, t.width(), t.height()});
  const TRect extent{ox, oy, int(std::trunc(sw * z + ox)), int(std::trunc(sh * z + oy))};
  auto px = [&](int x, int y) { return t.scanLine(y) + 4 * x; };
  if (!region.IsEmpty() && !(region.Left >= extent.Left && region.Top >= extent.Top && region.Right <= extent.Right &&
                             region.Bottom <= extent.Bottom))
    for (int y = region.Top; y < region.Bottom; ++y)
      for (int x = region.Left; x < region.Right; ++x) {
        uint8_t* p = px(x, y);
        p[0] = p[1] = p[2] = 127, p[3] = 0xFF;
      }
  const TRect P = Intersect(region, extent);
  if (P.IsEmpty()) return;
  auto sample = [&](int x, int y, int& b, int& g, int& r) {
    if (comp) {
      uint8_t ub, ug, ur;
      f.CompositePixel(x, y, ub, ug, ur);
      b = ub, g = ug, r = ur;
    } else if (isGrey) {
      b = g = r = greyConst ? 255 : grey->GetPixel(x, y);
    } else {
      b = layer->B.GetPixel(x, y), g = layer->G.GetPixel(x, y), r = layer->R.GetPixel(x, y);
    }
  };
  const TKelSelect& sel = f.GetSelection();
  // The sums must stay sums. At zoom 1000, ten additions of 0.1 from zero end just below 1 and
  // truncate to 0, where a product would give 1.
  double sy = (P.Top - oy) * s;
  for (int row = P.Top; row < P.Bottom; ++row, sy += s) {
    const int M = int(std::trunc(sy));
    // Last source row under this screen row: at zoom 50, row 3 from the origin has M = 6 and Q =
    // 7, or 8 when comp is set.
    const int Q = int(std::trunc((row - oy + 1) * s)) - (comp ? 0 : 1);
    double sx = (P.Left - ox) * s;
    for (int col = P.Left; col < P.Right; ++col, sx += s) {
      const int Pc = int(std::trunc(sx));
      const int R = int(std::trunc(sx + s)) - (comp ? 0 : 1);
      int b = 0, g = 0, r = 0;
      if (a.smooth && a.zoom < 100) {
        const int mq = (M + Q) >> 1, pr = (Pc + R) >> 1;
        std::vector<std::pair<int, int>> pts;
        if (a.zoom < 50)
          pts = {{Pc, M}, {Pc, mq}, {Pc, Q}, {R, M}, {pr, M}, {R, mq}, {pr, Q}, {R, Q}};
        else
          pts = {{Pc, M}, {Pc, Q}, {R, M}, {R, Q}};
        for (auto [x, y] : pts) {
          int tb, tg, tr;
          sample(x, y, tb, tg, tr);
          b += tb, g += tg, r += tr;
        }
        // The shift matches the number of points, 8 or 4. Points may coincide, but each still
        // counts, so the divisor holds.
        const int sh2 = a.zoom < 50 ? 3 : 2;
        b >>= sh2, g >>= sh2, r >>= sh2;
      } else {
        sample(Pc, M, b, g, r);
      }
      // Alpha is read at one point even when the colour is averaged. The weights add up to 256, so
      // alpha 0 gives exactly the chequer value, while 255 would turn 255 over 180 into 254.
      if (layer && layer->HasAlpha()) {
        const int al = layer->Alpha()->GetPixel(Pc, M);
        const int c = f.ColumnParity(Pc) == f.RowParity(M) ? 255 : 180;
        // An opaque pixel shows its own colour.
        if (al < 255)
          b = (b * al + c * (256 - al)) >> 8, g = (g * al + c * (256 - al)) >> 8, r = (r * al + c * (256 - al)) >> 8;
      }
      if (code == 3) {
        if ((comp || f.MaskSource == 0) && sel.HasSelection && sel.HardMaskAt(Pc - sel.X(), M - sel.Y())) {
          // A grey of 100 becomes red 138 with green and blue 75.
          r = (3 * r + 255) >> 2, g = 3 * g >> 2, b = 3 * b >> 2;
        } else if (!comp && f.MaskSource == 1 && f.GetStrokeMaskSelection().HasSelection &&
                   f.GetStrokeMaskSelection().Mask.GetPixel(Pc, M) > 0) {
          b = (3 * b + 255) >> 2, r = 3 * r >> 2, g = 3 * g >> 2;
        }
      }
      uint8_t* p = px(col, row);
      p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = 0xFF;
      // maskOut needs room for the whole image, as it is indexed by the image's width; entries
      // outside P keep their values.
      if (maskOut) (*maskOut)[size_t(row) * t.width() + col] = sel.Mask.GetPixel(Pc, M);
    }
    // Runs in place after blending and tinting, so those colours are converted too.
    if (a.cms && !comp) a.cms->TransformForDisplay(px(P.Left, row), px(P.Left, row), P.Right - P.Left);
  }
}

}  // namespace vz
