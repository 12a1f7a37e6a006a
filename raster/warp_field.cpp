// The warp field: sampling, the six brush modes, the pull toward a vector and
// the mouth shaping.
//
// The brush is two-phase (compute the square into the scratch from the old
// field, then write it back); an in-place update would sample vectors the
// same step already changed. The mouth shaping runs sequentially: its
// smoothings are in place, left to right, and later values see earlier ones.
// It needs a mouth box at least 3 columns wide; narrower boxes only get the
// temporary masks.

#include "raster/warp_field.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/core/numbers.h"

namespace vz {

namespace {

// Turns NaN and infinities into 0 before they are stored. A bad value left in the field would
// spread to its neighbours through later sampling and smoothing.
inline float Finite(double v) { return std::isfinite(v) ? static_cast<float>(v) : 0.0f; }

// Clamps a vector component so that pos + d lies in 0..last.
inline double ClampStep(double d, int32_t pos, int32_t last) {
  // With pos 3 and last 9 the allowed range is -3..6. The bounds are ordered only while pos lies
  // in 0..last, which std::clamp requires. NaN passes through unchanged, so callers wrap the
  // result in Finite.
  return std::clamp(d, -static_cast<double>(pos), static_cast<double>(last - pos));
}

// Clamps in floating point; NaN gives lo.
inline double ClampPos(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

}  // namespace

TKelWVector::TKelWVector(int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  SetSizeFields(width, height);
  field_.X = Array2D<float>(width, height, 0.0f);
  field_.Y = Array2D<float>(width, height, 0.0f);
  ResizeScratch();
}

// The scratch is a square of side 2 * radius + 1, whatever the field size; radius 7 gives 15 by
// 15. A matching size returns early, so calling this before a stroke costs no allocation.
void TKelWVector::ResizeScratch() {
  const int32_t d = 2 * radius_ + 1;
  if (scratch_.X.Width() == d && scratch_.X.Height() == d) return;
  scratch_.X = Array2D<float>(d, d, 0.0f);
  scratch_.Y = Array2D<float>(d, d, 0.0f);
}

// The tables are rebuilt only when the radius really changes, and the soft mask only at hardness
// 0. The scratch check runs either way.
void TKelWVector::SetRadius(int32_t radius) {
  radius = std::max(radius, 0);
  if (radius != radius_) {
    radius_ = radius;
    BuildDistanceTable();
    if (hardness_ == 0) BuildSoftMask();
  }
  ResizeScratch();
}

// Dropping the masks makes SampleLipMask return 0 until BuildMouthWarp creates new ones. Size,
// radius and brush tables stay as they are.
void TKelWVector::Reset() {
  field_.X.Fill(0.0f);
  field_.Y.Fill(0.0f);
  mask1_.reset();
  mask2_.reset();
}

bool TKelWVector::Allowed(int32_t x, int32_t y) const {
  return selection_ == nullptr || !selection_->HasSelection || selection_->Mask.GetPixel(x, y) != 0;
}

// Bilinear lookup that snaps to the border: below 1 a coordinate reads index 0 with no fraction,
// and from the last index on it reads the last one. Sampling (2.25, 3.5) blends columns 2 and 3
// with weight 0.25 in rows 3 and 4, then the two rows with weight 0.5.
double TKelWVector::Sample(const Array2D<float>& v, double x, double y) const {
  if (width_ <= 0 || height_ <= 0) return 0.0;
  int32_t ix = 0;
  int32_t iy = 0;
  double fx = 0.0;
  double fy = 0.0;
  // Trunc(X) >= W - 1 exactly when X >= W - 1; Trunc(X) > 0 when X >= 1. NaN
  // falls to column 0.
  if (x >= width_ - 1) {
    ix = width_ - 1;
  } else if (x >= 1.0) {
    ix = static_cast<int32_t>(x);
    fx = x - ix;
  }
  if (y >= height_ - 1) {
    iy = height_ - 1;
  } else if (y >= 1.0) {
    iy = static_cast<int32_t>(y);
    fy = y - iy;
  }
  // Only the truncated corner is tested against the selection; the other neighbours in the blend
  // may be unselected.
  if (selection_ != nullptr && selection_->HasSelection && selection_->Mask.GetPixel(ix, iy) == 0) return 0.0;
  const float* c0 = v[static_cast<std::size_t>(ix)];
  const double v00 = c0[iy];
  // These early returns also guard the bounds. A fraction is nonzero only when the index is below
  // the last one, so column ix + 1 and row iy + 1 are read only where they exist.
  if (fx == 0.0) {
    if (fy == 0.0) return v00;
    return v00 + fy * (static_cast<double>(c0[iy + 1]) - v00);
  }
  const float* c1 = v[static_cast<std::size_t>(ix) + 1];
  const double v10 = c1[iy];
  if (fy == 0.0) return v00 + fx * (v10 - v00);
  const double v01 = c0[iy + 1];
  const double v11 = c1[iy + 1];
  const double a = v00 + fx * (v10 - v00);
  const double b = v01 + fx * (v11 - v01);
  return a + fy * (b - a);
}

double TKelWVector::SampleLipMask(double x, double y) const {
  if (!mask1_) return 0.0;
  const TChannel& m = mask1_->Mask;
  const double lx = x - m.Left();
  const double ly = y - m.Top();
  // The upper limits stop one short of the last column and row because ix + 1 and iy + 1 are read
  // below. The negated tests also send NaN to 0.
  if (!(lx >= 0.0) || !(ly >= 0.0) || !(lx < m.Width() - 1) || !(ly < m.Height() - 1)) return 0.0;
  const int32_t ix = static_cast<int32_t>(lx);
  const int32_t iy = static_cast<int32_t>(ly);
  const double fx = lx - ix;
  const double fy = ly - iy;
  const uint8_t* c0 = m.Column(ix);
  const uint8_t* c1 = m.Column(ix + 1);
  const double a = c0[iy] + fx * (double(c1[iy]) - c0[iy]);
  const double b = c0[iy + 1] + fx * (double(c1[iy + 1]) - c0[iy + 1]);
  return a + fy * (b - a);
}

// Phase one fills the scratch while field and mask 1 stay untouched; phase two copies the results
// back. Modes 0 to 4 derive a step per pixel and combine it with the existing warp, while mode 5
// shrinks the vectors. Unknown modes and an empty field are ignored.
void TKelWVector::BrushAt(int32_t prevX, int32_t prevY, int32_t x0, int32_t y0, int32_t mode) {
  if (mode < 0 || mode > 5 || width_ <= 0 || height_ <= 0) return;
  const TBrushTables& t = BrushTables();
  ResizeScratch();
  const int32_t r = radius_;
  const int32_t d = 2 * r + 1;
  // 64-bit arithmetic keeps centre plus or minus radius from overflowing for a centre far outside
  // the field. The square is then clipped to the field.
  const int64_t xa = std::max<int64_t>(int64_t(x0) - r, 0);
  const int64_t xb = std::min<int64_t>(int64_t(x0) + r, width_ - 1);
  const int64_t ya = std::max<int64_t>(int64_t(y0) - r, 0);
  const int64_t yb = std::min<int64_t>(int64_t(y0) + r, height_ - 1);
  if (xa > xb || ya > yb) return;

  const bool masks = HasTemporaryMasks();
  // New lip-mask value per square pixel; -1 where mask 2 was not written by
  // this application (those pixels keep their mask-1 value).
  std::vector<int16_t> newMask(masks ? static_cast<std::size_t>(d) * d : 0, -1);
  // Marks the pixels the selection let through. The scratch still holds values from earlier
  // strokes elsewhere, so the write-back must skip unmarked entries.
  std::vector<uint8_t> computed(static_cast<std::size_t>(d) * d, 0);
  uint8_t* m2 = masks ? mask2_->Mask.MutableData() : nullptr;
  const double opacity = opacity_;
  const double lastX = width_ - 1;
  const double lastY = height_ - 1;

  for (int64_t x = xa; x <= xb; ++x) {
    // Indices count from the unclipped corner of the square, so the tables stay centred on the
    // brush at the border. With x0 = 1 and r = 3 the first column is x = 0 and i starts at 2.
    const std::size_t i = static_cast<std::size_t>(x - (int64_t(x0) - r));
    float* sdx = scratch_.X[i];
    float* sdy = scratch_.Y[i];
    const float* fdx = field_.X[static_cast<std::size_t>(x)];
    const float* fdy = field_.Y[static_cast<std::size_t>(x)];
    for (int64_t y = ya; y <= yb; ++y) {
      const int32_t xi = static_cast<int32_t>(x);
      const int32_t yi = static_cast<int32_t>(y);
      if (!Allowed(xi, yi)) continue;
      const std::size_t j = static_cast<std::size_t>(y - (int64_t(y0) - r));
      computed[i * d + j] = 1;
      const double s = t.SoftMask[i][j];
      const double c = s <= 0.01 ? 0.0 : s * opacity / 255.0;
      // At c = 1 the vector is halved. The mask moves by 0.8 * c toward 255 and drops to 0 below
      // 127: from 0, c = 1 gives 204, while c = 0.5 gives 102 and so 0. This branch precedes the
      // zero-strength test, so the threshold applies even where c is 0.
      if (mode == 5) {
        sdx[j] = Finite(fdx[y] * (1.0 - 0.5 * c));
        sdy[j] = Finite(fdy[y] * (1.0 - 0.5 * c));
        if (masks) {
          const double t1 = mask1_->Mask.Column(xi)[yi];
          const double dd = 0.8 * c * (255.0 - t1) + t1;
          const int16_t v = dd >= 127.0 ? static_cast<int16_t>(std::min(Round(dd), 255.0)) : int16_t{0};
          m2[static_cast<std::size_t>(x) * height_ + static_cast<std::size_t>(y)] = static_cast<uint8_t>(v);
          newMask[i * d + j] = v;
        }
        continue;
      }
      // The old vector must still be copied, because the write-back takes the scratch value for
      // each marked pixel.
      if (c == 0.0) {
        sdx[j] = fdx[y];
        sdy[j] = fdy[y];
        continue;
      }
      double sx = 0.0;
      double sy = 0.0;
      switch (mode) {
        case 0:
          // The step points back to the previous position, since a vector names where a pixel is
          // fetched from. Dragging from 10 to 14 gives sx = -4.
          sx = double(prevX) - x0;
          sy = double(prevY) - y0;
          break;
        case 1:
          sx = 0.1 * double(x - x0);
          sy = 0.1 * double(y - y0);
          break;
        case 2:
          sx = 0.1 * double(x0 - x);
          sy = 0.1 * double(y0 - y);
          break;
        case 3:
          sx = 0.1 * double(y - y0);
          sy = 0.1 * double(x0 - x);
          break;
        default:
          sx = 0.1 * double(y0 - y);
          sy = 0.1 * double(x - x0);
          break;
      }
      const double stepX = c * sx;
      const double stepY = c * sy;
      const double px = ClampPos(double(x) + stepX, 0.0, lastX);
      const double py = ClampPos(double(y) + stepY, 0.0, lastY);
      // Adds the step to the old vector found at the stepped position, which chains the new move
      // onto the existing warp. At x = 10 with step -4 and an old vector of 1.5 at column 6, the
      // result is -2.5, a fetch from 7.5.
      sdx[j] = Finite(ClampStep(stepX + SampleDx(px, py), xi, width_ - 1));
      sdy[j] = Finite(ClampStep(stepY + SampleDy(px, py), yi, height_ - 1));
      if (masks && px < width_ - 2 && py < height_ - 2) {
        const double v = Round(SampleLipMask(px, py));
        // Values above 240 snap to 255, so repeated interpolation does not slowly wear down nearly
        // full coverage.
        const int16_t w = v > 240.0 ? int16_t{255} : static_cast<int16_t>(v);
        m2[static_cast<std::size_t>(x) * height_ + static_cast<std::size_t>(y)] = static_cast<uint8_t>(w);
        newMask[i * d + j] = w;
      }
    }
  }

  uint8_t* m1 = masks ? mask1_->Mask.MutableData() : nullptr;
  for (int64_t x = xa; x <= xb; ++x) {
    const std::size_t i = static_cast<std::size_t>(x - (int64_t(x0) - r));
    float* fdx = field_.X[static_cast<std::size_t>(x)];
    float* fdy = field_.Y[static_cast<std::size_t>(x)];
    for (int64_t y = ya; y <= yb; ++y) {
      const std::size_t j = static_cast<std::size_t>(y - (int64_t(y0) - r));
      if (!computed[i * d + j]) continue;
      fdx[y] = scratch_.X[i][j];
      fdy[y] = scratch_.Y[i][j];
      if (masks && newMask[i * d + j] >= 0)
        m1[static_cast<std::size_t>(x) * height_ + static_cast<std::size_t>(y)] =
            static_cast<uint8_t>(newMask[i * d + j]);
    }
  }
}

// Mixes each old vector with the target by weight l. It can work in place, without the scratch,
// because a pixel depends only on its own old vector.
void TKelWVector::BlendTowardVector(int32_t x0, int32_t y0, double targetDx, double targetDy) {
  if (width_ <= 0 || height_ <= 0) return;
  const TBrushTables& t = BrushTables();
  const int32_t r = radius_;
  const int64_t r2 = int64_t(r) * r;
  const int64_t xa = std::max<int64_t>(int64_t(x0) - r, 0);
  // The range ends at r - 1, unlike in BrushAt: x0 = 10 with r = 3 covers 7..12. A radius of 0
  // therefore changes nothing.
  const int64_t xb = std::min<int64_t>(int64_t(x0) + r - 1, width_ - 1);
  const int64_t ya = std::max<int64_t>(int64_t(y0) - r, 0);
  const int64_t yb = std::min<int64_t>(int64_t(y0) + r - 1, height_ - 1);
  uint8_t* m1 = HasTemporaryMasks() ? mask1_->Mask.MutableData() : nullptr;
  for (int64_t x = xa; x <= xb; ++x) {
    const std::size_t i = static_cast<std::size_t>(x - (int64_t(x0) - r));
    float* fdx = field_.X[static_cast<std::size_t>(x)];
    float* fdy = field_.Y[static_cast<std::size_t>(x)];
    for (int64_t y = ya; y <= yb; ++y) {
      const std::size_t j = static_cast<std::size_t>(y - (int64_t(y0) - r));
      const int32_t xi = static_cast<int32_t>(x);
      const int32_t yi = static_cast<int32_t>(y);
      if (t.DistanceTable[i][j] > r2 || !Allowed(xi, yi)) continue;
      // For the same opacity and soft mask value this weight is a tenth of the strength used in
      // BrushAt.
      const double l = opacity_ / 2550.0 * t.SoftMask[i][j];
      fdx[y] = Finite(ClampStep(targetDx * l + (1.0 - l) * fdx[y], xi, width_ - 1));
      fdy[y] = Finite(ClampStep(targetDy * l + (1.0 - l) * fdy[y], yi, height_ - 1));
      if (m1 != nullptr) {
        uint8_t& v = m1[static_cast<std::size_t>(x) * height_ + static_cast<std::size_t>(y)];
        // The mask moves toward 255 at twice the vector weight, with the same cut-off at 127. With
        // l = 0.1 a value of 127 rises to 153, while 0 reaches only 51 and is stored as 0.
        const double w = 2.0 * l * (255.0 - v) + v;
        v = w >= 127.0 ? static_cast<uint8_t>(std::clamp(Round(w), 0.0, 255.0)) : uint8_t{0};
      }
    }
  }
}

// Finds the upper and lower edge of the selection per column, derives a smoothed line between
// them, and adds vertical displacement on both sides of it. Later steps smooth the field, reshape
// the rows at the line and fade the result out sideways. Each step reads what the previous one
// wrote, so their order matters.
void TKelWVector::BuildMouthWarp(const TKelSelect& selection) {
  if (!mask1_) {
    mask1_ = std::make_unique<TKelSelect>(width_, height_, false);
    mask2_ = std::make_unique<TKelSelect>(width_, height_, false);
    mask1_->Clear();
    mask2_->Clear();
  }
  // Bounding box of the selected pixels over the field (Right, Bottom exclusive).
  const TChannel& sm = selection.Mask;
  const int32_t sx0 = std::max(sm.Left(), 0);
  const int32_t sy0 = std::max(sm.Top(), 0);
  const int32_t sx1 = static_cast<int32_t>(std::min<int64_t>(int64_t(sm.Left()) + sm.Width(), width_));
  const int32_t sy1 = static_cast<int32_t>(std::min<int64_t>(int64_t(sm.Top()) + sm.Height(), height_));
  int32_t left = sx1, right = sx0, top = sy1, bottom = sy0;
  for (int32_t x = sx0; x < sx1; ++x) {
    // The pointer is shifted by the channel's top so that col can be indexed with field rows.
    const uint8_t* col = sm.Column(x - sm.Left()) - sm.Top();
    for (int32_t y = sy0; y < sy1; ++y) {
      if (col[y] == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  }
  if (left >= right || top >= bottom) return;
  const int32_t n = right - left;
  if (n < 3) return;
  // Half the mouth width sets how far the warp reaches above and below the edges.
  const int32_t R = static_cast<int32_t>(Round(n / 2.0));

  // The start values are inverted so that the first selected pixel replaces both. Unlike bottom,
  // botc holds the last selected row itself, not the one after it.
  std::vector<int32_t> topc(n, bottom), botc(n, top);
  for (int32_t c = 0; c < n; ++c) {
    const int32_t x = left + c;
    const uint8_t* col = sm.Column(x - sm.Left()) - sm.Top();
    for (int32_t y = top; y < bottom; ++y) {
      if (col[y] == 0) continue;
      topc[c] = std::min(topc[c], y);
      botc[c] = std::max(botc[c], y);
    }
  }

  std::vector<double> g(n), up(n), low(n);
  // The line sits nearer the upper edge: with neighbouring edges at rows 100 and 120 it is 0.2 *
  // 120 + 0.8 * 100 = 104. The column's own edges do not enter, only those of its neighbours.
  for (int32_t c = 1; c <= n - 2; ++c)
    g[c] = 0.2 * (double(botc[c - 1]) + botc[c + 1]) / 2.0 + 0.8 * (double(topc[c - 1]) + topc[c + 1]) / 2.0;
  g[0] = g[1];
  g[n - 1] = g[n - 2];
  // The end values stay fixed and c - 1 is already updated, so 0, 0, 8, 0, 0 becomes 0, 4, 2, 1, 0
  // after one pass. A separate output buffer would change the shape.
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t c = 1; c <= n - 2; ++c) g[c] = (g[c - 1] + g[c + 1]) / 2.0;
  for (int32_t c = 1; c <= n - 2; ++c) g[c] = (g[c - 1] + g[c] + g[c + 1]) / 3.0;

  // Signed distances from the line to the edges. For edges at 100 and 120 and the line at 104, up
  // is -4 and low is 16.
  for (int32_t c = 1; c <= n - 2; ++c) {
    up[c] = (double(topc[c - 1]) + topc[c + 1]) / 2.0 - g[c];
    low[c] = (double(botc[c - 1]) + botc[c + 1]) / 2.0 - g[c];
  }
  up[0] = up[1];
  up[n - 1] = up[n - 2];
  low[0] = low[1];
  low[n - 1] = low[n - 2];
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t c = 1; c <= n - 2; ++c) {
      up[c] = (up[c - 1] + up[c + 1]) / 2.0;
      low[c] = (low[c - 1] + low[c + 1]) / 2.0;
    }

  mask1_->SetHardness(0);
  mask1_->SetRadius(7);
  mask1_->SetOpacity(255);
  mask1_->Clear();
  // The last smoothing of up and low shares this loop with the mask strokes, which use only g.
  // Stamping the line column by column leaves a band along it in mask 1.
  for (int32_t c = 1; c <= n - 2; ++c) {
    up[c] = (up[c - 1] + up[c] + up[c + 1]) / 3.0;
    low[c] = (low[c - 1] + low[c] + low[c + 1]) / 3.0;
    mask1_->BrushAt(left + c, TruncToInt(g[c]));
  }

  const double twoPi = 2.0 * std::numbers::pi;
  for (int32_t c = 0; c < n; ++c) {
    float* dy = field_.Y[static_cast<std::size_t>(left + c)];
    // The displacement ramps from 0 at the end of the reach to full at the midpoint before the
    // edge. With the edge at row 100 and R = 20, row 80 gets weight 0, row 85 gets 0.5 and rows
    // from 90 on get 1. Clipping to the field shortens the span, and the ramp shrinks with it.
    const int32_t E = std::max(topc[c] - R, 0);
    const int32_t D = std::min(botc[c] + R, height_);
    const double topSpan = double(topc[c]) - E;
    const double botSpan = double(D) - botc[c];
    const double h1 = topc[c] - topSpan / 2.0;
    const double h2 = botc[c] + botSpan / 2.0;
    for (int32_t y = E; y < D; ++y) {
      double add;
      if (y <= h1 || y >= h2) {
        // A zero-length outer span takes the profile's inner-end value 1.
        if (y > g[c])
          add =
              low[c] * (botSpan == 0.0 ? 1.0 : (std::cos((y - botc[c] + botSpan / 2.0) * twoPi / botSpan) + 1.0) / 2.0);
        else
          add =
              up[c] * (topSpan == 0.0 ? 1.0 : (std::cos((topc[c] - topSpan / 2.0 - y) * twoPi / topSpan) + 1.0) / 2.0);
      } else {
        // Rows up to and including the line take the upper displacement and rows below it the
        // lower one, so the field jumps at the line.
        add = y > g[c] ? low[c] : up[c];
      }
      dy[y] = Finite(ClampStep(double(dy[y]) + add, y, height_ - 1));
    }
  }

  // Starting at row 1, with the loop below stopping at height_ - 2, keeps the 3 by 3 neighbourhood
  // inside the field.
  const int32_t e1 = std::max(top - R, 1);
  const int32_t d1 = std::min(bottom + R, height_ - 1);
  for (Array2D<float>* plane : {&field_.X, &field_.Y}) {
    Array2D<float>& v = *plane;
    for (int32_t x = left + 1; x <= right - 2; ++x) {
      for (int32_t y = e1; y <= std::min(d1, height_ - 2); ++y) {
        double sum = 0.0;
        int k = 0;
        for (int32_t cx = x - 1; cx <= x + 1; ++cx)
          for (int32_t cy = y - 1; cy <= y + 1; ++cy) {
            sum += v[static_cast<std::size_t>(cx)][cy];
            ++k;
            // The cell is stored after every addition, so when the fifth term reads it, it holds
            // the mean of the first four, not its old value. Moving this store out of the loops
            // would change the result.
            v[static_cast<std::size_t>(x)][y] = Finite(sum / k);
          }
      }
    }
  }

  // Lip seam: each column's seven entries are computed before any is written.
  for (int32_t c = 0; c < n; ++c) {
    const int32_t x = left + c;
    const int32_t gr = RoundToInt(g[c]);
    double entry[7];
    for (int32_t I = -3; I <= 3; ++I) {
      // J falls from 1 at the line to 0 three rows away. For I = 1 it is 0.75, so the entry is
      // 0.75 plus the displacement sampled at gr + 3.25; for I = 3 it is just the one at gr + 3.
      const double J = (std::cos(I * std::numbers::pi / 3.0) + 1.0) / 2.0;
      entry[I + 3] = I * J + SampleDy(x, double(gr) + I + 3.0 * I * J);
    }
    float* dy = field_.Y[static_cast<std::size_t>(x)];
    for (int32_t k = 0; k < 7; ++k) {
      const int64_t y = int64_t(gr) - 3 + k;
      if (y >= 0 && y < height_) dy[y] = Finite(entry[k]);
    }
    const int32_t g1 = RoundToInt(g[c] + 1.0);
    // The line's own row takes the displacement of the row found by rounding g + 1, so it moves
    // with the lower side.
    if (gr >= 0 && gr < height_ && g1 >= 0 && g1 < height_) dy[gr] = dy[g1];
  }
  // The radius is unchanged, so no table is rebuilt; only the scratch size is checked.
  SetRadius(radius_);

  Array2D<float>& vy = field_.Y;
  const int32_t tenth = static_cast<int32_t>(Trunc(0.1 * n));
  int32_t L = std::max(left - tenth - 1, 1);
  // Fades the warp out to the left. P is 0 at L, which keeps its values, and 1 at left, which
  // becomes a copy of column left + 1. The test also keeps the divisor left - L above 0.
  if (L < left) {
    const float* ref = vy[static_cast<std::size_t>(left + 1)];
    for (int32_t x = L; x <= left; ++x) {
      const double P = (std::cos((left - x) * std::numbers::pi / (left - L)) + 1.0) / 2.0;
      float* col = vy[static_cast<std::size_t>(x)];
      for (int32_t y = e1; y <= d1 - 1; ++y) col[y] = Finite((1.0 - P) * col[y] + P * ref[y]);
    }
    for (int32_t x = L; x <= left; ++x) {
      float* col = vy[static_cast<std::size_t>(x)];
      // In-place vertical smoothing, where the row above is already smoothed. The narrower row
      // range keeps both neighbours within the rows blended above.
      for (int32_t y = e1 + 1; y <= d1 - 2; ++y) col[y] = Finite((double(col[y - 1]) + col[y] + col[y + 1]) / 3.0);
    }
  }
  const int32_t N = std::min(right + tenth + 1, width_ - 1);
  if (N > right) {
    const float* ref = vy[static_cast<std::size_t>(right - 1)];
    for (int32_t x = right; x <= N; ++x) {
      // As right is exclusive, full weight falls on the reference column right - 1, and column
      // right already gets less. With right = 90 and N = 95, Q is about 0.93 at column 90 and 0 at
      // 95.
      const double Q = (std::cos((x - right + 1) * std::numbers::pi / (N - right + 1)) + 1.0) / 2.0;
      float* col = vy[static_cast<std::size_t>(x)];
      for (int32_t y = e1; y <= d1 - 1; ++y) col[y] = Finite((1.0 - Q) * col[y] + Q * ref[y]);
    }
    for (int32_t x = right; x <= N; ++x) {
      float* col = vy[static_cast<std::size_t>(x)];
      for (int32_t y = e1 + 1; y <= d1 - 2; ++y) col[y] = Finite((double(col[y - 1]) + col[y] + col[y + 1]) / 3.0);
    }
  }
}

}  // namespace vz
