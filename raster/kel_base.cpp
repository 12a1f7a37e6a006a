#include "raster/kel_base.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/core/numbers.h"
#include "platform/core/random.h"
#include "raster/channel.h"

namespace vz {
namespace {

// Rows first..last of every column whose table entry is <= limit.
void BuildSpans(const dIntArray2& table, int64_t limit, std::vector<int32_t>& first, std::vector<int32_t>& last) {
  const int32_t n = table.Width();
  first.assign(static_cast<std::size_t>(n), 0);
  last.assign(static_cast<std::size_t>(n), -1);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t* col = table[static_cast<std::size_t>(i)];
    int32_t a = 0;
    while (a < n && col[a] > limit) ++a;
    int32_t b = n - 1;
    while (b >= a && col[b] > limit) --b;
    if (a <= b) {
      first[static_cast<std::size_t>(i)] = a;
      last[static_cast<std::size_t>(i)] = b;
    }
  }
}

// Round half to even of a value in 0..255: adding and removing 2^52 rounds
// in the current (nearest, ties to even) mode, exactly as std::nearbyint.
inline uint8_t RoundByte(double v) {
  const double r = (v + 0x1p52) - 0x1p52;
  return static_cast<uint8_t>(r);
}

}  // namespace

void TKelBase::SetRadius(int32_t radius) {
  radius = std::max(radius, 0);
  if (radius == radius_) return;
  radius_ = radius;
  BuildDistanceTable();
  if (hardness_ < 255) BuildSoftMask();
}

void TKelBase::SetHardness(int32_t hardness) {
  hardness = std::clamp(hardness, 0, 255);
  if (hardness == hardness_) return;
  hardness_ = hardness;
  BuildDistanceTable();
  if (hardness_ < 255) BuildSoftMask();
}

void TKelBase::SetOpacity(int32_t opacity) { opacity_ = ClampByte(opacity); }

void TKelBase::BuildDistanceTable() {
  const int32_t r = radius_;
  const int32_t n = 2 * r + 1;
  TBrushTables& t = tables_;
  t.Radius = r;
  t.Diameter = n;
  t.DistanceTable = dIntArray2(n, n);
  for (int32_t i = 0; i < n; ++i) {
    int32_t* col = t.DistanceTable[static_cast<std::size_t>(i)];
    const int32_t di = (r - i) * (r - i);
    for (int32_t j = 0; j < n; ++j) col[j] = di + (r - j) * (r - j);
  }
  t.FullLimit = int64_t(r) * r;
  if (hardness_ >= 255) {
    const double h = 0.6667 * r;
    t.Limit = static_cast<int64_t>(Round(h * h));
  } else {
    t.Limit = t.FullLimit;
  }
  BuildSpans(t.DistanceTable, t.Limit, t.DiskFirst, t.DiskLast);
  BuildSpans(t.DistanceTable, t.FullLimit, t.FullFirst, t.FullLast);
}

// The profile P of r + 1 samples (255 up to count, then 0) is blurred with
// the plane Gaussian, cut and renormalised at the row's ends. Every mask
// entry samples it twice bilinearly at the distance d of the entry from the
// centre pixel's corner, d and d + 1, mixed by d's fraction. The distances
// take only the values |c - i| in {0.5, 1.5, ..., r + 0.5}, so the
// deterministic part is computed once per unordered pair of those and the
// grain (one draw per entry, i outer, j inner) is added afterwards.
void TKelBase::BuildSoftMask() {
  TBrushTables& t = tables_;
  const int32_t r = radius_;
  if (r <= 0) {
    t.SoftMask = doubleArray2(1, 1, 1.0);
    t.Weights = Array2D<uint8_t>(1, 1, 255);
    return;
  }
  const int32_t n = 2 * r + 1;

  TChannel profile(r + 1, 1);
  const double count = Round((hardness_ / 1275.0 + 0.4) * r);
  const double sigma = (1.0 - hardness_ / 255.0) * ((1.0 - count / r) * r / 3.0) + 1.0;
  {
    uint8_t* p = profile.MutableData();
    for (int32_t i = 0; i <= r; ++i) p[i] = i < count ? 255 : 0;
  }
  profile.GaussianBlurRect(profile, nullptr, TRect{0, 0, r + 1, 1}, sigma);

  // v for the half-distances a = k + 0.5 (k = 0..r), symmetric in (ka, kb).
  const std::size_t m = static_cast<std::size_t>(r) + 1;
  std::vector<double> v(m * m);
  for (std::size_t ka = 0; ka < m; ++ka) {
    const double a = static_cast<double>(ka) + 0.5;
    for (std::size_t kb = ka; kb < m; ++kb) {
      const double b = static_cast<double>(kb) + 0.5;
      const double d = std::sqrt(a * a + b * b);
      const double f = d - std::trunc(d);
      const double s =
          TChannel::SampleBilinear(&profile, d, 0) * (1.0 - f) + TChannel::SampleBilinear(&profile, d + 1.0, 0) * f;
      v[ka * m + kb] = v[kb * m + ka] = s / 255.0;
    }
  }
  // |c - i| with c = r + 0.5: i <= r gives r - i + 0.5, i > r gives i - r - 0.5.
  std::vector<std::size_t> key(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    key[static_cast<std::size_t>(i)] = static_cast<std::size_t>(i <= r ? r - i : i - r - 1);

  const std::size_t total = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  const std::unique_ptr<double[]> grain(new double[total]);
  Random().FillUniform01(grain.get(), total);

  t.SoftMask = doubleArray2(n, n);
  t.Weights = Array2D<uint8_t>(n, n);
  double* mask = t.SoftMask.Data();
  uint8_t* weights = t.Weights.Data();
  std::size_t e = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double* vrow = v.data() + key[static_cast<std::size_t>(i)] * m;
    for (int32_t j = 0; j < n; ++j, ++e) {
      const double vv = vrow[key[static_cast<std::size_t>(j)]];
      const double w = std::clamp((grain[e] - 0.5) * vv / 10.0 + vv, 0.0, 1.0);
      mask[e] = w;
      weights[e] = RoundByte(w * 255.0);
    }
  }
}

const TBrushTables& TKelBase::BrushTables() {
  if (tables_.SoftMask.Width() != tables_.Diameter || tables_.SoftMask.Height() != tables_.Diameter) BuildSoftMask();
  return tables_;
}

}  // namespace vz
