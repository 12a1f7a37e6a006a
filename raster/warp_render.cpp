// Warp rendering: every target pixel takes the source colour at its displaced
// position, bilinear or cubic B-spline, and the lip seam of a mouth warp.
//
// Pixels are independent, so columns are rendered in parallel bands. The
// cubic B-spline approximates rather than interpolates (a zero field smooths
// the picture); near the target's edges, where its 4 x 4 support would leave
// the area, the pixel falls back to bilinear. Positions are clamped in floating
// point before any truncation, so a non-finite vector lands on the edge.
//
// The seam line (one row per column of the seam box, where the lip mask of
// the field exceeds 16) is only built for a field with lip masks rendered at
// a scale other than 1; then pixels on the lip line blend their vertical
// vector toward the one a field row away from the seam, so that the two lips
// are not smeared across it.

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/colour_models.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/parallel.h"
#include "raster/warp_field.h"

namespace vz {

namespace {

struct TSeamLine {
  bool Built = false;
  // Box, Right and Bottom exclusive.
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  std::vector<int32_t> Rows;  // one per column of the box
  int32_t RowAt(int32_t x) const { return Rows[static_cast<std::size_t>(x - Left)]; }
};

// The lip mask at a target pixel's field position.
inline double LipAt(const TKelWVector& field, int32_t x, int32_t y, int32_t offX, int32_t offY, double scale) {
  return field.SampleLipMask(scale * (double(x) - offX), scale * (double(y) - offY));
}

// Seam line over the inclusive scan region x0..x1 by y0..y1.
TSeamLine BuildSeam(const TKelWVector& field, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t offX,
                    int32_t offY, double scale) {
  TSeamLine s;
  if (x0 > x1 || y0 > y1) return s;
  const int64_t w = int64_t(x1) - x0 + 1;
  const int64_t h = int64_t(y1) - y0 + 1;
  std::vector<uint8_t> hit(static_cast<std::size_t>(w * h), 0);
  int32_t left = x1 + 1, right = x0, top = y1 + 1, bottom = y0;
  for (int32_t x = x0; x <= x1; ++x)
    for (int32_t y = y0; y <= y1; ++y) {
      if (!(LipAt(field, x, y, offX, offY, scale) > 16.0)) continue;
      hit[static_cast<std::size_t>((int64_t(x) - x0) * h + (y - y0))] = 1;
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  if (left >= right) return s;
  s.Built = true;
  s.Left = left;
  s.Right = right;
  s.Top = top;
  s.Bottom = bottom;
  const int32_t n = right - left;
  s.Rows.resize(static_cast<std::size_t>(n));
  for (int32_t c = 0; c < n; ++c) {
    int32_t lo = -1, hi = -1;
    const uint8_t* col = hit.data() + (int64_t(left + c) - x0) * h - y0;
    for (int32_t y = top; y < bottom; ++y)
      if (col[y]) {
        if (lo < 0) lo = y;
        hi = y;
      }
    if (lo < 0) {
      lo = top;
      hi = bottom - 1;
    }
    s.Rows[static_cast<std::size_t>(c)] = static_cast<int32_t>(Round((double(lo) + hi) / 2.0));
  }
  std::vector<int32_t>& v = s.Rows;
  auto pass = [&](int32_t half) {
    for (int32_t c = half; c <= n - 1 - half; ++c) {
      double sum = 0.0;
      for (int32_t k = -half; k <= half; ++k) sum += v[static_cast<std::size_t>(c + k)];
      v[static_cast<std::size_t>(c)] = static_cast<int32_t>(Round(sum / (2 * half + 1)));
    }
  };
  for (int i = 0; i < 3; ++i) pass(1);
  if (n > 50)
    for (int i = 0; i < 2; ++i) pass(2);
  if (n > 100)
    for (int i = 0; i < 2; ++i) pass(4);
  return s;
}

inline uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(Round(v), 0.0, 255.0)); }

// Round half to even for 0 <= v < 2^51 without a library call: adding 1.5 x
// 2^52 leaves no fraction bits, so the sum is rounded in the default mode, and
// the subtraction is exact. Resampled values are convex combinations of bytes.
inline uint8_t ResampledByte(double v) {
  constexpr double kShift = 6755399441055744.0;
  const double r = (v + kShift) - kShift;
  return static_cast<uint8_t>(r > 255.0 ? 255.0 : (r < 0.0 ? 0.0 : r));
}

// The cubic B-spline weight, inlined (the same expression as CubicBSplineWeight).
inline double BSpline(double x) {
  const double b = std::fabs(x);
  if (b < 1) return 2.0 / 3 - b * b + b * b * b / 2;
  if (b <= 2) {
    const double t = 2 - b;
    return t * t * t / 6;
  }
  return 0;
}

// A plane of the target's geometry to read from: Source's own bytes when they
// cover exactly the target area, else a copy of the area (0 outside Source,
// or Fill when Source has no such plane).
struct TReadPlane {
  std::vector<uint8_t> Copy;
  const uint8_t* Data = nullptr;
  void Init(const TChannel* src, bool mustCopy, int32_t left, int32_t top, int32_t w, int32_t h, uint8_t fill) {
    if (src != nullptr && !mustCopy && src->Left() == left && src->Top() == top && src->Width() == w &&
        src->Height() == h) {
      Data = src->Data();
      return;
    }
    Copy.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill);
    if (src != nullptr)
      for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y) Copy[static_cast<std::size_t>(x) * h + y] = src->GetPixel(left + x, top + y);
    Data = Copy.data();
  }
};

}  // namespace

void TKelLayer::RenderWarp(const TKelWVector& field, const TKelLayer& source, const TRect& rect, int32_t offX,
                           int32_t offY, double scale, int32_t mode) {
  if (mode != 1 && mode != 2) return;
  const TRect r = ClampToArea(rect, x_, y_, width_, height_);
  if (r.IsEmpty()) return;
  const int32_t W = width_, H = height_, left = x_, top = y_;
  const bool seamActive = field.HasTemporaryMasks() && scale != 1.0;
  TSeamLine seam;
  int32_t rr = 0;
  if (seamActive) {
    // Target pixels whose field position lies strictly inside 1 .. size - 2.
    int32_t x0 = r.Right, x1 = r.Left - 1, y0 = r.Bottom, y1 = r.Top - 1;
    for (int32_t x = r.Left; x < r.Right; ++x) {
      const double fx = scale * (double(x) - offX);
      if (fx > 1.0 && fx < field.Width() - 2) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
      }
    }
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      const double fy = scale * (double(y) - offY);
      if (fy > 1.0 && fy < field.Height() - 2) {
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
    }
    seam = BuildSeam(field, x0, x1, y0, y1, offX, offY, scale);
    rr = RoundToInt(field.TemporaryMask1()->GetRadius() / scale);
  }
  const bool sameSize = field.Width() == W && field.Height() == H;
  const bool directField =
      sameSize && W > 0 && H > 0 && (field.Selection() == nullptr || !field.Selection()->HasSelection);
  const TKelSelect* sel = selection_;
  const bool selActive = sel != nullptr && sel->HasSelection;

  const bool alias = &source == this;
  const bool withAlpha = HasAlpha();
  const int planes = withAlpha ? 4 : 3;
  TReadPlane in[4];
  in[0].Init(&source.R, alias, left, top, W, H, 0);
  in[1].Init(&source.G, alias, left, top, W, H, 0);
  in[2].Init(&source.B, alias, left, top, W, H, 0);
  if (withAlpha) in[3].Init(source.Alpha(), alias, left, top, W, H, 255);
  uint8_t* out[4] = {R.MutableData(), G.MutableData(), B.MutableData(), withAlpha ? Alpha()->MutableData() : nullptr};

  const double lastX = double(left) + W - 1;
  const double lastY = double(top) + H - 1;
  const std::size_t hs = static_cast<std::size_t>(H);
  const int64_t work = r.Width() * r.Height() * (mode == 2 ? 40 : 12);

  ParallelForBands(r.Left, r.Right, work, [&](int64_t xb, int64_t xe) {
    for (int64_t xl = xb; xl < xe; ++xl) {
      const int32_t x = static_cast<int32_t>(xl);
      const std::size_t ix = static_cast<std::size_t>(std::clamp<int64_t>(int64_t(x) - offX, 0, field.Width() - 1));
      const float* fdx = directField ? field.Field().X[ix] : nullptr;
      const float* fdy = directField ? field.Field().Y[ix] : nullptr;
      for (int32_t y = r.Top; y < r.Bottom; ++y) {
        double m = 255.0;
        if (selActive) {
          const uint8_t mv = sel->Mask.GetPixel(x, y);
          if (mv == 0) continue;
          m = mv;
        }
        const double k = (selActive && m < 255.0) ? m / 255.0 : 1.0;
        double px, py;
        if (directField) {
          // Integer field positions: the samplers return the vector at the
          // clamped position itself.
          const std::size_t iy =
              static_cast<std::size_t>(std::clamp<int64_t>(int64_t(y) - offY, 0, field.Height() - 1));
          px = x + k * double(fdx[iy]);
          py = y + k * double(fdy[iy]);
        } else if (sameSize) {
          const double fx = double(x) - offX;
          const double fy = double(y) - offY;
          px = x + k * field.SampleDx(fx, fy);
          py = y + k * field.SampleDy(fx, fy);
        } else {
          const double fx = scale * (double(x) - offX);
          const double fy = scale * (double(y) - offY);
          double t = 0.0;
          if (seam.Built && x > seam.Left + rr && x < seam.Right - rr) t = field.SampleLipMask(fx, fy);
          if (t > 16.0) {
            const double here = field.SampleDy(fx, fy);
            const double next = field.SampleDy(fx, y < seam.RowAt(x) ? fy - 1.0 : fy + 1.0);
            px = x + field.SampleDx(fx, fy) / scale;
            py = y + (here * (255.0 - t) + next * t) / 255.0 / scale;
          } else {
            px = x + k * (field.SampleDx(fx, fy) / scale);
            py = y + k * (field.SampleDy(fx, fy) / scale);
          }
        }
        int32_t col, row;
        double fx = 0.0, fy = 0.0;
        if (!(px > left)) {
          col = left;
        } else if (px >= lastX) {
          col = static_cast<int32_t>(lastX);
        } else {
          col = static_cast<int32_t>(px);
          fx = px - col;
        }
        if (!(py > top)) {
          row = top;
        } else if (py >= lastY) {
          row = static_cast<int32_t>(lastY);
        } else {
          row = static_cast<int32_t>(py);
          fy = py - row;
        }
        const std::size_t ci = static_cast<std::size_t>(col - left);
        const std::size_t ri = static_cast<std::size_t>(row - top);
        const std::size_t oi = static_cast<std::size_t>(x - left) * hs + static_cast<std::size_t>(y - top);
        const bool cubic = mode == 2 && col - 1 >= left && col + 2 <= lastX && row - 1 >= top && row + 2 <= lastY;
        if (cubic) {
          const double wx[4] = {BSpline(-1.0 - fx), BSpline(0.0 - fx), BSpline(1.0 - fx), BSpline(2.0 - fx)};
          const double wy[4] = {BSpline(-1.0 - fy), BSpline(0.0 - fy), BSpline(1.0 - fy), BSpline(2.0 - fy)};
          for (int p = 0; p < planes; ++p) {
            const uint8_t* s = in[p].Data + (ci - 1) * hs + (ri - 1);
            double v = 0.0;
            for (int i = 0; i < 4; ++i)
              for (int j = 0; j < 4; ++j) v += double(s[i * hs + j]) * wx[i] * wy[j];
            out[p][oi] = ResampledByte(v);
          }
        } else {
          const std::size_t cn = col < lastX ? ci + 1 : ci;
          const std::size_t rn = row < lastY ? ri + 1 : ri;
          for (int p = 0; p < planes; ++p) {
            const uint8_t* s = in[p].Data;
            const double c00 = s[ci * hs + ri], c10 = s[cn * hs + ri];
            const double c01 = s[ci * hs + rn], c11 = s[cn * hs + rn];
            const double a = c00 + fx * (c10 - c00);
            const double b = c01 + fx * (c11 - c01);
            out[p][oi] = ResampledByte(a + fy * (b - a));
          }
        }
      }
    }
  });
  IProgress& progress = Progress();
  for (int32_t y = r.Top; y < r.Bottom; ++y) progress.Step(1);
}

void TKelLayer::BlurMouthEdge(const TKelWVector& field, int32_t offX, int32_t offY, double scale) {
  if (!field.HasTemporaryMasks() || !(scale > 0.0) || !std::isfinite(scale)) return;
  const int32_t savedRadius = GetRadius();
  const int32_t savedOpacity = GetOpacity();
  const int32_t savedHardness = GetHardness();
  const int32_t h = RoundToInt(2.0 / scale);
  SetRadius(h + 1);
  SetOpacity(96);
  SetHardness(0);

  const TKelSelect& m1 = *field.TemporaryMask1();
  const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(int64_t(offX) + h, x_));
  const int32_t x1 = static_cast<int32_t>(std::clamp<int64_t>(
      std::min<int64_t>(int64_t(TruncToInt(m1.Width() / scale)) + offX - h - 1, int64_t(x_) + width_ - 1), INT32_MIN,
      INT32_MAX));
  const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(int64_t(offY) + h, y_));
  const int32_t y1 = static_cast<int32_t>(std::clamp<int64_t>(
      std::min<int64_t>(int64_t(TruncToInt(m1.Height() / scale)) + offY - h - 1, int64_t(y_) + height_ - 1), INT32_MIN,
      INT32_MAX));
  const TSeamLine seam = BuildSeam(field, x0, x1, y0, y1, offX, offY, scale);
  if (seam.Built) {
    const int32_t rr = RoundToInt(m1.GetRadius() / scale);
    TChannel* planes[3] = {&R, &G, &B};
    for (int32_t x = seam.Left + rr + 1; x < seam.Right - rr; ++x) {
      const int32_t s = seam.RowAt(x);
      for (int32_t y = seam.Top; y < seam.Bottom; ++y) {
        double f;
        if (y == s)
          f = 0.8;
        else if (y == s + 1)
          f = 0.9;
        else if (scale < 0.75 && (y == s - 1 || y == s + 2))
          f = 0.95;
        else
          continue;
        for (TChannel* p : planes) p->SetPixel(x, y, ToByte(p->GetPixel(x, y) * f));
      }
    }
    for (int32_t x = seam.Left; x < seam.Right; ++x) SmoothBrushAt(x, seam.RowAt(x));
  }
  SetRadius(savedRadius);
  SetOpacity(savedOpacity);
  SetHardness(savedHardness);
}

}  // namespace vz
