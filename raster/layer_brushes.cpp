// Brush steps of the raster layer: history, line, paint, multiply, colour,
// auto colour, smoothing, burn, dodge, sponge and clone stamp.
//
// Every step walks the brush square column by column over the disk spans of
// the brush tables, gates each pixel by the selection mask and, where a
// stroke-coverage plane is attached, raises the pixel's coverage and paints
// the before-copy (Source) with an alpha taken from that coverage, so that
// overlapping steps of one stroke never deposit more than the coverage allows.
// Planes are addressed in image coordinates: reads outside a plane give 0 and
// writes there are ignored. Each column is split into the rows where every
// plane involved is present (raw pointers, no checks) and the rest (checked
// reads and writes), so a step near a plane's edge gives the same bytes as one
// made pixel by pixel through GetPixel/SetPixel.
//
// Steps that draw no random numbers and read only the pixel they write run
// their columns on several threads; the others stay serial so that the draws
// keep their documented order. The smoothing step reads its 5 x 5 neighbours
// in place; it takes the row sums of a column's five-column band in one
// vector pass before the column, then keeps the window's running sum and
// updates both as it writes, so later pixels see earlier results exactly as a
// plain loop does.

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/random.h"
#include "raster/colour_models.h"
#include "raster/cpu_level.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/parallel.h"

namespace vz {
namespace {

// clang-format off
constexpr std::array<uint8_t, 256> kBurn1 = {
    0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 10, 11, 12,
    13, 13, 14, 15, 16, 17, 18, 18, 19, 20, 21, 22, 23, 23, 24, 25,
    26, 26, 27, 28, 29, 30, 31, 31, 32, 33, 34, 34, 35, 36, 37, 38,
    39, 39, 40, 41, 42, 42, 43, 44, 45, 46, 47, 47, 48, 49, 50, 50,
    51, 52, 53, 54, 55, 55, 56, 57, 58, 58, 59, 60, 61, 62, 63, 63,
    64, 65, 66, 67, 68, 68, 69, 70, 71, 71, 72, 73, 74, 75, 76, 76,
    77, 78, 79, 79, 80, 81, 82, 83, 84, 84, 85, 86, 87, 87, 88, 89,
    90, 91, 92, 92, 93, 94, 95, 95, 96, 97, 98, 99, 100, 100, 101, 102,
    103, 104, 105, 105, 106, 107, 108, 108, 109, 110, 111, 112, 113, 113, 114, 115,
    116, 116, 117, 118, 119, 120, 121, 121, 122, 123, 124, 124, 125, 126, 127, 128,
    129, 129, 130, 131, 132, 132, 133, 134, 135, 136, 137, 137, 138, 139, 140, 140,
    141, 142, 143, 144, 145, 145, 146, 147, 148, 149, 150, 150, 151, 152, 153, 153,
    154, 155, 156, 157, 158, 158, 159, 160, 161, 161, 162, 163, 164, 165, 166, 166,
    167, 168, 169, 169, 170, 171, 172, 173, 174, 174, 175, 176, 177, 177, 178, 179,
    180, 181, 182, 182, 183, 184, 185, 186, 187, 187, 188, 189, 190, 190, 191, 192,
    193, 194, 195, 195, 196, 197, 198, 198, 199, 200, 201, 202, 203, 204, 204, 205,
};
constexpr std::array<uint8_t, 256> kBurn2 = {
    0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 7, 8, 8, 9, 10,
    10, 11, 11, 12, 13, 14, 14, 15, 15, 16, 17, 18, 18, 19, 20, 20,
    21, 22, 23, 23, 24, 24, 25, 26, 27, 28, 28, 29, 30, 30, 31, 32,
    33, 33, 34, 35, 36, 37, 37, 38, 39, 40, 40, 41, 42, 43, 44, 45,
    45, 46, 47, 48, 48, 49, 50, 51, 52, 53, 53, 54, 55, 56, 57, 57,
    58, 59, 60, 61, 62, 63, 64, 65, 65, 66, 67, 68, 69, 70, 71, 71,
    72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 85, 86,
    87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102,
    103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118,
    119, 120, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135,
    136, 138, 139, 140, 141, 142, 143, 144, 146, 147, 148, 149, 150, 151, 152, 153,
    154, 156, 157, 158, 159, 160, 162, 163, 164, 165, 166, 167, 169, 170, 171, 172,
    174, 175, 176, 177, 178, 179, 181, 182, 183, 184, 186, 187, 188, 189, 190, 192,
    193, 194, 195, 197, 198, 199, 201, 202, 203, 204, 205, 207, 208, 210, 211, 212,
    213, 215, 216, 217, 219, 220, 221, 222, 224, 225, 227, 228, 229, 230, 232, 233,
    235, 236, 237, 239, 240, 241, 242, 244, 245, 247, 248, 249, 251, 252, 254, 255,
};
constexpr std::array<uint8_t, 256> kBurn3 = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 14, 15, 17,
    18, 19, 20, 22, 23, 24, 25, 27, 28, 29, 30, 32, 33, 34, 35, 37,
    38, 39, 40, 42, 43, 44, 45, 47, 48, 49, 50, 52, 53, 54, 55, 56,
    58, 59, 60, 61, 63, 64, 65, 66, 68, 69, 70, 71, 73, 74, 75, 76,
    78, 79, 80, 81, 83, 84, 85, 86, 88, 89, 90, 91, 93, 94, 95, 96,
    98, 99, 100, 101, 103, 104, 105, 106, 107, 109, 110, 111, 112, 114, 115, 116,
    117, 119, 120, 121, 122, 124, 125, 126, 127, 129, 130, 131, 132, 134, 135, 136,
    137, 139, 140, 141, 142, 144, 145, 146, 147, 149, 150, 151, 152, 154, 155, 156,
    157, 158, 160, 161, 162, 163, 165, 166, 167, 168, 170, 171, 172, 173, 175, 176,
    177, 178, 180, 181, 182, 183, 185, 186, 187, 188, 190, 191, 192, 193, 195, 196,
    197, 198, 200, 201, 202, 203, 205, 206, 207, 208, 209, 211, 212, 213, 214, 216,
    217, 218, 219, 221, 222, 223, 224, 226, 227, 228, 229, 231, 232, 233, 234, 236,
    237, 238, 239, 241, 242, 243, 244, 246, 247, 248, 249, 251, 252, 253, 254, 255,
};
constexpr std::array<uint8_t, 256> kMultiplyWeight = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 9, 9, 10, 11, 11, 12, 13, 14, 15, 16, 16, 17, 18,
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 34, 35,
    37, 38, 39, 40, 42, 43, 44, 45, 47, 48, 49, 51, 52, 54, 55, 56,
    58, 59, 61, 62, 63, 65, 66, 68, 69, 71, 72, 74, 75, 77, 78, 80,
    81, 83, 84, 86, 87, 89, 91, 92, 94, 95, 97, 98, 100, 101, 103, 104,
    106, 108, 109, 111, 112, 114, 115, 117, 118, 120, 121, 123, 124, 126, 127, 129,
    130, 132, 133, 135, 136, 138, 139, 141, 142, 144, 145, 146, 148, 149, 151, 152,
    153, 155, 156, 157, 159, 160, 161, 163, 164, 165, 167, 168, 169, 170, 172, 173,
    174, 175, 177, 178, 179, 180, 181, 182, 184, 185, 186, 187, 188, 189, 190, 191,
    192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
    208, 208, 209, 210, 211, 212, 213, 213, 214, 215, 216, 216, 217, 218, 219, 219,
    220, 221, 221, 222, 223, 223, 224, 225, 225, 226, 226, 227, 228, 228, 229, 229,
    230, 230, 231, 231, 232, 232, 233, 233, 234, 234, 235, 235, 236, 236, 236, 237,
    237, 237, 238, 238, 239, 239, 239, 239, 240, 240, 240, 241, 241, 241, 241, 241,
};
// clang-format on

constexpr std::array<uint8_t, 256> MakeDodge(int zone) {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int v = 0;
    if (zone == 1) v = 255 - kBurn3[255 - c];
    if (zone == 2) v = 2 * c - kBurn2[c];
    if (zone == 3) v = 255 - kBurn1[255 - c];
    t[c] = static_cast<uint8_t>(v);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kDodge1 = MakeDodge(1);
constexpr std::array<uint8_t, 256> kDodge2 = MakeDodge(2);
constexpr std::array<uint8_t, 256> kDodge3 = MakeDodge(3);

constexpr bool DodgeTwoInRange() {
  for (int c = 0; c < 256; ++c)
    if (2 * c - kBurn2[c] < 0 || 2 * c - kBurn2[c] > 255) return false;
  return true;
}
static_assert(DodgeTwoInRange(), "2c - burn curve 2 must stay within a byte");

// One column of a plane seen in image rows: rows lo..hi-1 are present.
struct ColIn {
  const uint8_t* d = nullptr;
  int32_t top = 0;
  int32_t lo = 0;
  int32_t hi = 0;
};
struct ColOut {
  uint8_t* d = nullptr;
  int32_t top = 0;
  int32_t lo = 0;
  int32_t hi = 0;
};

template <bool Checked>
inline uint8_t Rd(const ColIn& c, int32_t y) {
  if constexpr (Checked) {
    if (y < c.lo || y >= c.hi) return 0;
  }
  return c.d[y - c.top];
}
template <bool Checked>
inline uint8_t Rd(const ColOut& c, int32_t y) {
  if constexpr (Checked) {
    if (y < c.lo || y >= c.hi) return 0;
  }
  return c.d[y - c.top];
}
inline const uint8_t* RowPtr(const ColIn& c, int32_t y) { return c.d + (int64_t(y) - c.top); }
inline uint8_t* RowPtr(const ColOut& c, int32_t y) { return c.d + (int64_t(y) - c.top); }

template <bool Checked>
inline void Wr(const ColOut& c, int32_t y, uint8_t v) {
  if constexpr (Checked) {
    if (y < c.lo || y >= c.hi) return;
  }
  c.d[y - c.top] = v;
}

// A plane's geometry and bytes, taken once before a loop.
template <typename Ptr, typename Col>
struct PlaneView {
  Ptr base = nullptr;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  Col Column(int32_t x) const {
    const int64_t px = int64_t(x) - left;
    if (px < 0 || px >= width || height <= 0) return Col{};
    return Col{base + static_cast<std::size_t>(px) * static_cast<std::size_t>(height), top, top,
               static_cast<int32_t>(int64_t(top) + height)};
  }
};
using InPlane = PlaneView<const uint8_t*, ColIn>;
using OutPlane = PlaneView<uint8_t*, ColOut>;

InPlane ViewOf(const TChannel& c) { return InPlane{c.Data(), c.Left(), c.Top(), c.Width(), c.Height()}; }
OutPlane MutableViewOf(TChannel& c) {
  uint8_t* d = c.Width() > 0 && c.Height() > 0 ? c.MutableData() : nullptr;
  return OutPlane{d, c.Left(), c.Top(), c.Width(), c.Height()};
}

// Narrows [lo, hi) to the rows a column covers (shifted by `shift` when the
// column is read at y - shift).
template <typename Col>
inline void Narrow(int32_t& lo, int32_t& hi, const Col& c, int32_t shift = 0) {
  lo = std::max<int32_t>(lo, static_cast<int32_t>(std::min<int64_t>(int64_t(c.lo) + shift, INT32_MAX)));
  hi = std::min<int32_t>(hi, static_cast<int32_t>(std::max<int64_t>(int64_t(c.hi) + shift, INT32_MIN)));
}

// Calls k<checked>(y) for y = y0..y1 ascending, unchecked inside [flo, fhi).
template <typename K>
inline void RunRows(int32_t y0, int32_t y1, int32_t flo, int32_t fhi, K&& k) {
  const int32_t a = std::max(y0, flo);
  const int32_t b = static_cast<int32_t>(std::min<int64_t>(int64_t(y1) + 1, fhi));
  if (a >= b) {
    for (int32_t y = y0; y <= y1; ++y) k.template operator()<true>(y);
    return;
  }
  for (int32_t y = y0; y < a; ++y) k.template operator()<true>(y);
  for (int32_t y = a; y < b; ++y) k.template operator()<false>(y);
  for (int32_t y = b; y <= y1; ++y) k.template operator()<true>(y);
}
// The same with the unchecked rows handed to span(a, b) in one call.
template <typename K, typename S>
inline void RunRowsSpan(int32_t y0, int32_t y1, int32_t flo, int32_t fhi, K&& k, S&& span) {
  const int32_t a = std::max(y0, flo);
  const int32_t b = static_cast<int32_t>(std::min<int64_t>(int64_t(y1) + 1, fhi));
  if (a >= b) {
    for (int32_t y = y0; y <= y1; ++y) k.template operator()<true>(y);
    return;
  }
  for (int32_t y = y0; y < a; ++y) k.template operator()<true>(y);
  span(a, b);
  for (int32_t y = b; y <= y1; ++y) k.template operator()<true>(y);
}
// The same, descending.
template <typename K>
inline void RunRowsDown(int32_t y0, int32_t y1, int32_t flo, int32_t fhi, K&& k) {
  const int32_t a = std::max(y0, flo);
  const int32_t b = static_cast<int32_t>(std::min<int64_t>(int64_t(y1) + 1, fhi));
  if (a >= b) {
    for (int32_t y = y1; y >= y0; --y) k.template operator()<true>(y);
    return;
  }
  for (int32_t y = y1; y >= b; --y) k.template operator()<true>(y);
  for (int32_t y = b - 1; y >= a; --y) k.template operator()<false>(y);
  for (int32_t y = a - 1; y >= y0; --y) k.template operator()<true>(y);
}

// Inclusive window in image coordinates.
struct Window {
  int32_t x0 = 0;
  int32_t x1 = -1;
  int32_t y0 = 0;
  int32_t y1 = -1;
  bool Empty() const { return x0 > x1 || y0 > y1; }
  int64_t Pixels() const { return Empty() ? 0 : (int64_t(x1) - x0 + 1) * (int64_t(y1) - y0 + 1); }
};

Window MakeWindow(int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  Window w;
  if (x0 > x1 || y0 > y1) return w;
  w.x0 = static_cast<int32_t>(std::clamp<int64_t>(x0, INT32_MIN, INT32_MAX));
  w.x1 = static_cast<int32_t>(std::clamp<int64_t>(x1, INT32_MIN, INT32_MAX));
  w.y0 = static_cast<int32_t>(std::clamp<int64_t>(y0, INT32_MIN, INT32_MAX));
  w.y1 = static_cast<int32_t>(std::clamp<int64_t>(y1, INT32_MIN, INT32_MAX));
  return w;
}

// The brush square of a step centred at (cx, cy) and its placement.
struct Step {
  const TBrushTables* t = nullptr;
  int64_t cx = 0;
  int64_t cy = 0;
  int32_t r = 0;
  int64_t Left() const { return cx - r; }
  int64_t Top() const { return cy - r; }
};

// Calls f(x, i, ya, yb) for the columns [xb, xe) of the window, with the rows
// ya..yb of column x that lie in the disk (the window lies in the square).
template <typename F>
inline void ForDiskColumns(const Step& s, const Window& w, int64_t xb, int64_t xe, F&& f) {
  const TBrushTables& t = *s.t;
  for (int64_t x = xb; x < xe; ++x) {
    const int64_t i = x - s.Left();
    const int32_t jf = t.DiskFirst[static_cast<std::size_t>(i)];
    const int32_t jl = t.DiskLast[static_cast<std::size_t>(i)];
    if (jf > jl) continue;
    const int64_t ya = std::max<int64_t>(w.y0, s.Top() + jf);
    const int64_t yb = std::min<int64_t>(w.y1, s.Top() + jl);
    if (ya > yb) continue;
    f(static_cast<int32_t>(x), static_cast<std::size_t>(i), static_cast<int32_t>(ya), static_cast<int32_t>(yb));
  }
}

// Columns of the window, threaded when asked.
template <typename F>
inline void ForWindow(const Step& s, const Window& w, bool threaded, F&& f) {
  if (w.Empty()) return;
  if (!threaded) {
    ForDiskColumns(s, w, w.x0, int64_t(w.x1) + 1, f);
    return;
  }
  // A dab is short work: only brushes above about 1000 x 1000 pixels pay
  // for a thread team (measured: a team costs more than a 400 x 400 dab).
  ParallelForBands(w.x0, int64_t(w.x1) + 1, w.Pixels() / 16,
                   [&](int64_t b, int64_t e) { ForDiskColumns(s, w, b, e, f); });
}

// The standard coverage steps: false to skip the pixel; else the new
// coverage is stored by the caller.
inline bool RaiseCoverage(int32_t cov, int32_t w, int32_t& covNew) {
  if (cov == 255) return false;
  covNew = (w * 255 + cov * (256 - w)) >> 8;
  return covNew != cov;
}
inline int32_t CoverageAlpha(int32_t covNew, int32_t opacity) {
  return covNew >= 255 ? opacity : (covNew * opacity) >> 8;
}

// Half to even for 0 <= v < 2^51 without a library call: adding 1.5 x 2^52
// leaves no fraction bits, so the addition itself rounds (to nearest even,
// the default mode), exactly as nearbyint does. Without -ffast-math the
// compiler keeps both steps.
inline double RoundHalfEven(double v) {
  constexpr double kMagic = 6755399441055744.0;
  const double t = v + kMagic;
  return t - kMagic;
}
// ---- Unchecked spans of the coverage steps ----
//
// One lane per row, no branches, so that the loops vectorise; every pointer
// addresses the span's first row. A null mask means no active selection.
// Source may be this layer: each lane reads its own row before writing it.

// Selections are done with all-ones / all-zero masks so that the loops have
// no control flow at all. A coverage of 255 is never raised, so the
// "coverage >= 255" alpha case cannot paint here.
struct CoverageLane {
  int32_t covNew;
  int32_t a;       // alpha after the selection scaling
  int32_t paints;  // -1: coverage raised and alpha > 0 before the scaling, else 0
  int32_t raised;  // -1: coverage raised (the selection gate passed), else 0
};

inline int32_t Pick(int32_t mask, int32_t yes, int32_t no) { return (yes & mask) | (no & ~mask); }

inline CoverageLane Lane(int32_t gateMask, int32_t scaleMask, int32_t c0, int32_t w, int32_t op) {
  CoverageLane l;
  l.covNew = (w * 255 + c0 * (256 - w)) >> 8;
  l.raised = -(int32_t(gateMask != 0) & int32_t(c0 != 255) & int32_t(l.covNew != c0));
  const int32_t a = (l.covNew * op) >> 8;
  l.paints = l.raised & -int32_t(a > 0);
  l.a = Pick(-int32_t(scaleMask == 255), a, (a * scaleMask) >> 8);
  return l;
}

__attribute__((target_clones("avx2", "default"))) void PaintSpan(int32_t n, const uint8_t* m, uint8_t* cov,
                                                                 const uint8_t* w, const uint8_t* sr, const uint8_t* sg,
                                                                 const uint8_t* sb, uint8_t* dr, uint8_t* dg,
                                                                 uint8_t* db, int32_t op, int32_t cr, int32_t cg,
                                                                 int32_t cb) {
  auto lane = [&](int32_t k, int32_t mv) __attribute__((always_inline)) {
    const int32_t c0 = cov[k];
    const CoverageLane l = Lane(mv, mv, c0, w[k], op);
    cov[k] = static_cast<uint8_t>(Pick(l.raised, l.covNew, c0));
    const int32_t a = l.a;
    const int32_t vr = ((256 - a) * sr[k] + a * cr) >> 8;
    const int32_t vg = ((256 - a) * sg[k] + a * cg) >> 8;
    const int32_t vb = ((256 - a) * sb[k] + a * cb) >> 8;
    dr[k] = static_cast<uint8_t>(Pick(l.paints, vr, dr[k]));
    dg[k] = static_cast<uint8_t>(Pick(l.paints, vg, dg[k]));
    db[k] = static_cast<uint8_t>(Pick(l.paints, vb, db[k]));
  };
  if (m) {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) lane(k, m[k]);
  } else {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) lane(k, 255);
  }
}

__attribute__((target_clones("avx2", "default"))) void CurveSpan(int32_t n, const uint8_t* m, uint8_t* cov,
                                                                 const uint8_t* w, const uint8_t* sr, const uint8_t* sg,
                                                                 const uint8_t* sb, uint8_t* dr, uint8_t* dg,
                                                                 uint8_t* db, int32_t op, const int32_t* T) {
  auto lane = [&](int32_t k, int32_t mv) __attribute__((always_inline)) {
    const int32_t c0 = cov[k];
    const CoverageLane l = Lane(mv, mv, c0, w[k], op);
    cov[k] = static_cast<uint8_t>(Pick(l.raised, l.covNew, c0));
    const int32_t a = l.a;
    const int32_t r = sr[k], g = sg[k], b = sb[k];
    const int32_t vr = ((256 - a) * r + a * T[r]) >> 8;
    const int32_t vg = ((256 - a) * g + a * T[g]) >> 8;
    const int32_t vb = ((256 - a) * b + a * T[b]) >> 8;
    dr[k] = static_cast<uint8_t>(Pick(l.paints, vr, dr[k]));
    dg[k] = static_cast<uint8_t>(Pick(l.paints, vg, dg[k]));
    db[k] = static_cast<uint8_t>(Pick(l.paints, vb, db[k]));
  };
  if (m) {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) lane(k, m[k]);
  } else {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) lane(k, 255);
  }
}

// Clone: d* read Source at the destination, s* at the source pixel; gate:
// the selection mask blocks (m = 0) only with UseSelection.
__attribute__((target_clones("avx2", "default"))) void CloneSpan(
    int32_t n, const uint8_t* m, bool gate, uint8_t* cov, const uint8_t* w, const uint8_t* dR, const uint8_t* dG,
    const uint8_t* dB, const uint8_t* dA, const uint8_t* sR, const uint8_t* sG, const uint8_t* sB, const uint8_t* sA,
    uint8_t* outR, uint8_t* outG, uint8_t* outB, uint8_t* outA, int32_t op) {
  // Without the gate a mask of 0 still scales the alpha (to 0) but never blocks.
  const int32_t open = gate ? 0 : 1;
  auto lane = [&](int32_t k, int32_t mv, bool alpha) __attribute__((always_inline)) {
    const int32_t c0 = cov[k];
    const CoverageLane l = Lane(mv | open, mv, c0, w[k], op);
    cov[k] = static_cast<uint8_t>(Pick(l.raised, l.covNew, c0));
    const int32_t a = l.a;
    const int32_t vr = ((256 - a) * dR[k] + a * sR[k]) >> 8;
    const int32_t vg = ((256 - a) * dG[k] + a * sG[k]) >> 8;
    const int32_t vb = ((256 - a) * dB[k] + a * sB[k]) >> 8;
    if (alpha) {
      const int32_t va = ((256 - a) * dA[k] + a * sA[k]) >> 8;
      outA[k] = static_cast<uint8_t>(Pick(l.paints, va, outA[k]));
    }
    outR[k] = static_cast<uint8_t>(Pick(l.paints, vr, outR[k]));
    outG[k] = static_cast<uint8_t>(Pick(l.paints, vg, outG[k]));
    outB[k] = static_cast<uint8_t>(Pick(l.paints, vb, outB[k]));
  };
  if (m && outA) {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) lane(k, m[k], true);
  } else if (m) {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) lane(k, m[k], false);
  } else if (outA) {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) lane(k, 255, true);
  } else {
#pragma omp simd
    for (int32_t k = 0; k < n; ++k) lane(k, 255, false);
  }
}

// out[j] := the sum of at[q][j] over the n columns given (1 to 5).
__attribute__((target_clones("avx2", "default"))) void BandSums(const uint8_t* const* at, int32_t ncols, int32_t n,
                                                                int32_t* out) {
  if (ncols == 5) {
    const uint8_t *a = at[0], *b = at[1], *c = at[2], *d = at[3], *e = at[4];
    for (int32_t j = 0; j < n; ++j) out[j] = int32_t(a[j]) + b[j] + c[j] + d[j] + e[j];
    return;
  }
  for (int32_t j = 0; j < n; ++j) out[j] = 0;
  for (int32_t q = 0; q < ncols; ++q)
    for (int32_t j = 0; j < n; ++j) out[j] += at[q][j];
}

inline uint8_t RoundByte(double v) {
  if (!(v >= 0.0)) return 0;
  if (v > 255.0) return 255;
#ifdef VZ_X86_SIMD
  // The conversion rounds in the current mode (to nearest, ties to even),
  // as RoundHalfEven does, in one step: the smoothing step's chain of
  // dependent pixels runs through it.
  return static_cast<uint8_t>(_mm_cvtsd_si32(_mm_set_sd(v)));
#else
  return static_cast<uint8_t>(RoundHalfEven(v));
#endif
}

inline double Luma(int32_t r, int32_t g, int32_t b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// The views every step of one layer needs, taken once per step.
struct LayerOut {
  OutPlane r, g, b;
};
struct LayerIn {
  InPlane r, g, b, a;
  bool hasAlpha = false;
};
LayerIn InputsOf(const TKelLayer& l) {
  LayerIn v{ViewOf(l.R), ViewOf(l.G), ViewOf(l.B), InPlane{}, l.HasAlpha()};
  if (l.HasAlpha()) v.a = ViewOf(*l.Alpha());
  return v;
}

// The sponge: S scaled by 1 -/+ a x 0.0015686 in HSL.
inline void Sponge(uint8_t& r, uint8_t& g, uint8_t& b, int32_t a, bool saturate) {
  double h, s, l;
  RgbToHsl(r / 255.0, g / 255.0, b / 255.0, h, s, l);
  if (saturate) {
    s = s * (1 + a * 0.0015686);
    if (s > 1) s = 1;
    if (s < 0) s = 0;
  } else {
    s = s * (1 - a * 0.0015686);
    if (s < 0) s = 0;
  }
  double rr, gg, bb;
  HslToRgb(h, s, l, rr, gg, bb);
  r = RoundByte(rr * 255);
  g = RoundByte(gg * 255);
  b = RoundByte(bb * 255);
}

}  // namespace

const std::array<uint8_t, 256>& TKelLayer::BurnCurve(int32_t zone) {
  return zone == 1 ? kBurn1 : zone == 2 ? kBurn2 : kBurn3;
}
const std::array<uint8_t, 256>& TKelLayer::DodgeCurve(int32_t zone) {
  return zone == 1 ? kDodge1 : zone == 2 ? kDodge2 : kDodge3;
}
const std::array<uint8_t, 256>& TKelLayer::MultiplyWeightCurve() { return kMultiplyWeight; }

namespace {

// Shared frame of the steps that gate by disk and selection and then either
// raise coverage and blend from Source, or (direct mode) change the layer's
// own value. Pixel(x, i, ya, yb) of the derived routine does the rest.
struct Gate {
  const TKelSelect* sel = nullptr;  // active selection or null
  InPlane mask;
  explicit Gate(const TKelSelect* s) {
    if (s && s->HasSelection) {
      sel = s;
      mask = ViewOf(s->Mask);
    }
  }
};

// The brush square of a step clipped to the inclusive bounds given.
Window ClipSquare(const Step& s, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return MakeWindow(std::max<int64_t>(left, s.cx - s.r), std::min<int64_t>(right, s.cx + s.r),
                    std::max<int64_t>(top, s.cy - s.r), std::min<int64_t>(bottom, s.cy + s.r));
}

// One column of a step that changes the layer's own values: soft mask, the
// selection mask and the colour planes, unchecked in rows [lo, hi).
struct DirectColumn {
  const double* sm = nullptr;
  int64_t j0 = 0;
  bool sel = false;
  ColIn m;
  ColOut or_, og, ob;
  int32_t lo = INT32_MIN, hi = INT32_MAX;
};
// One column of a coverage step: brush weights, the selection mask, the
// coverage, the layer's colour planes and Source's, unchecked in rows [lo, hi).
struct CoverageColumn {
  const uint8_t* wt = nullptr;
  int64_t j0 = 0;
  bool sel = false;
  ColIn m;
  ColOut cc;
  ColOut or_, og, ob;
  ColIn sr, sg, sb;
  int32_t lo = INT32_MIN, hi = INT32_MAX;
};

LayerOut OutputsOf(TKelLayer& l) { return LayerOut{MutableViewOf(l.R), MutableViewOf(l.G), MutableViewOf(l.B)}; }

inline DirectColumn MakeDirectColumn(const Step& s, const Gate& gate, const LayerOut& dst, int32_t cx, std::size_t i) {
  DirectColumn c;
  c.sm = s.t->SoftMask[i];
  c.j0 = s.Top();
  c.sel = gate.sel != nullptr;
  if (c.sel) c.m = gate.mask.Column(cx);
  c.or_ = dst.r.Column(cx), c.og = dst.g.Column(cx), c.ob = dst.b.Column(cx);
  if (c.sel) Narrow(c.lo, c.hi, c.m);
  Narrow(c.lo, c.hi, c.or_);
  Narrow(c.lo, c.hi, c.og);
  Narrow(c.lo, c.hi, c.ob);
  return c;
}

inline CoverageColumn MakeCoverageColumn(const Step& s, const Gate& gate, const OutPlane& cov, const LayerOut& dst,
                                         const LayerIn& src, int32_t cx, std::size_t i) {
  CoverageColumn c;
  c.wt = s.t->Weights[i];
  c.j0 = s.Top();
  c.sel = gate.sel != nullptr;
  if (c.sel) c.m = gate.mask.Column(cx);
  c.cc = cov.Column(cx);
  c.or_ = dst.r.Column(cx), c.og = dst.g.Column(cx), c.ob = dst.b.Column(cx);
  c.sr = src.r.Column(cx), c.sg = src.g.Column(cx), c.sb = src.b.Column(cx);
  if (c.sel) Narrow(c.lo, c.hi, c.m);
  Narrow(c.lo, c.hi, c.cc);
  Narrow(c.lo, c.hi, c.or_);
  Narrow(c.lo, c.hi, c.og);
  Narrow(c.lo, c.hi, c.ob);
  Narrow(c.lo, c.hi, c.sr);
  Narrow(c.lo, c.hi, c.sg);
  Narrow(c.lo, c.hi, c.sb);
  return c;
}

// f(column, ya, yb) for every disk column of the window.
template <typename F>
inline void ForDirectColumns(const Step& s, const Window& w, bool threaded, const Gate& gate, const LayerOut& dst,
                             F&& f) {
  ForWindow(s, w, threaded, [&](int32_t cx, std::size_t i, int32_t ya, int32_t yb) {
    const DirectColumn c = MakeDirectColumn(s, gate, dst, cx, i);
    f(c, ya, yb);
  });
}
template <typename F>
inline void ForCoverageColumns(const Step& s, const Window& w, bool threaded, const Gate& gate, const OutPlane& cov,
                               const LayerOut& dst, const LayerIn& src, F&& f) {
  ForWindow(s, w, threaded, [&](int32_t cx, std::size_t i, int32_t ya, int32_t yb) {
    const CoverageColumn c = MakeCoverageColumn(s, gate, cov, dst, src, cx, i);
    f(c, ya, yb);
  });
}

// The selection gate of one pixel: mv is the mask value (255 without a
// selection); false when a mask of 0 blocks the pixel.
template <bool C, typename Col>
inline bool Admit(const Col& c, int32_t py, int32_t& mv, bool blocks = true) {
  mv = 255;
  if (c.sel) {
    mv = Rd<C>(c.m, py);
    if (blocks && mv == 0) return false;
  }
  return true;
}
// Raises the pixel's coverage and stores it; false to skip the pixel.
template <bool C>
inline bool Raise(const CoverageColumn& c, int32_t py, int32_t& covNew) {
  if (!RaiseCoverage(Rd<C>(c.cc, py), c.wt[py - c.j0], covNew)) return false;
  Wr<C>(c.cc, py, static_cast<uint8_t>(covNew));
  return true;
}
// Alpha a scaled by the mask value; false when a paints nothing.
inline bool MaskedAlpha(int32_t& a, int32_t mv) {
  if (a <= 0) return false;
  if (mv != 255) a = (a * mv) >> 8;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

void TKelLayer::PaintBrushAt(int32_t x, int32_t y, const TKelLayer& source) {
  if (!strokeCoverage_) return;
  const TBrushTables& t = BrushTables();
  const int32_t r = t.Radius;
  const double u1 = Random().Uniform01();
  const double u2 = Random().Uniform01();
  const double spread = r / 8 + 1;
  Step s{&t, int64_t(x) + RoundToInt((u1 - 0.5) * spread), int64_t(y) + RoundToInt((u2 - 0.5) * spread), r};
  const Window w = ClipSquare(s, 0, 0, strokeCoverage_->Width() - 1, strokeCoverage_->Height() - 1);
  if (w.Empty()) return;
  const Gate gate(selection_);
  const int32_t op = opacity_;
  const int32_t cr = ColorR(brushColor_), cg = ColorG(brushColor_), cb = ColorB(brushColor_);
  const OutPlane cov = MutableViewOf(*strokeCoverage_);
  const LayerOut dst = OutputsOf(*this);
  const LayerIn src = InputsOf(source);
  ForCoverageColumns(s, w, false, gate, cov, dst, src, [&](const CoverageColumn& c, int32_t ya, int32_t yb) {
    auto pixel = [&]<bool C>(int32_t py) {
      int32_t mv, covNew;
      if (!Admit<C>(c, py, mv) || !Raise<C>(c, py, covNew)) return;
      int32_t a = CoverageAlpha(covNew, op);
      if (!MaskedAlpha(a, mv)) return;
      Wr<C>(c.or_, py, static_cast<uint8_t>(((256 - a) * Rd<C>(c.sr, py) + a * cr) >> 8));
      Wr<C>(c.og, py, static_cast<uint8_t>(((256 - a) * Rd<C>(c.sg, py) + a * cg) >> 8));
      Wr<C>(c.ob, py, static_cast<uint8_t>(((256 - a) * Rd<C>(c.sb, py) + a * cb) >> 8));
    };
    RunRowsSpan(ya, yb, c.lo, c.hi, pixel, [&](int32_t a, int32_t b) {
      PaintSpan(b - a, c.sel ? RowPtr(c.m, a) : nullptr, RowPtr(c.cc, a), c.wt + (a - c.j0), RowPtr(c.sr, a),
                RowPtr(c.sg, a), RowPtr(c.sb, a), RowPtr(c.or_, a), RowPtr(c.og, a), RowPtr(c.ob, a), op, cr, cg, cb);
    });
  });
}

void TKelLayer::HistoryBrushAt(int32_t x, int32_t y, const TKelLayer& source, const TKelLayer& history) {
  if (!strokeCoverage_) return;
  const TBrushTables& t = BrushTables();
  const int32_t r = t.Radius;
  const Step s{&t, x, y, r};
  const TRect area = Area();
  const Window w = ClipSquare(s, area.Left, area.Top, int64_t(area.Right) - 1, int64_t(area.Bottom) - 1);
  if (w.Empty()) return;
  const Gate gate(selection_);
  const int32_t op = opacity_;
  const OutPlane cov = MutableViewOf(*strokeCoverage_);
  const LayerOut dst = OutputsOf(*this);
  const bool withAlpha = HasAlpha();
  const OutPlane da = withAlpha ? MutableViewOf(*Alpha()) : OutPlane{};
  const LayerIn src = InputsOf(source);
  const LayerIn his = InputsOf(history);
  ForWindow(s, w, true, [&](int32_t cx, std::size_t i, int32_t ya, int32_t yb) {
    const CoverageColumn c = MakeCoverageColumn(s, gate, cov, dst, src, cx, i);
    const ColOut oa = withAlpha ? da.Column(cx) : ColOut{};
    const ColIn hr = his.r.Column(cx), hg = his.g.Column(cx), hb = his.b.Column(cx);
    const ColIn sa = src.hasAlpha ? src.a.Column(cx) : ColIn{};
    const ColIn ha = his.hasAlpha ? his.a.Column(cx) : ColIn{};
    int32_t lo = c.lo, hi = c.hi;
    Narrow(lo, hi, hr);
    Narrow(lo, hi, hg);
    Narrow(lo, hi, hb);
    if (withAlpha) {
      Narrow(lo, hi, oa);
      if (src.hasAlpha) Narrow(lo, hi, sa);
      if (his.hasAlpha) Narrow(lo, hi, ha);
    }
    RunRows(ya, yb, lo, hi, [&]<bool C>(int32_t py) {
      int32_t mv, covNew;
      if (!Admit<C>(c, py, mv) || !Raise<C>(c, py, covNew)) return;
      int32_t a = CoverageAlpha(covNew, op);
      if (!MaskedAlpha(a, mv)) return;
      Wr<C>(c.or_, py, static_cast<uint8_t>(((256 - a) * Rd<C>(c.sr, py) + a * Rd<C>(hr, py)) >> 8));
      Wr<C>(c.og, py, static_cast<uint8_t>(((256 - a) * Rd<C>(c.sg, py) + a * Rd<C>(hg, py)) >> 8));
      Wr<C>(c.ob, py, static_cast<uint8_t>(((256 - a) * Rd<C>(c.sb, py) + a * Rd<C>(hb, py)) >> 8));
      if (withAlpha) {
        const int32_t sav = src.hasAlpha ? Rd<C>(sa, py) : 255;
        const int32_t hav = his.hasAlpha ? Rd<C>(ha, py) : 255;
        Wr<C>(oa, py, static_cast<uint8_t>((a * hav + (256 - a) * sav) >> 8));
      }
    });
  });
}

void TKelLayer::LineBrushAt(int32_t x, int32_t y) {
  const TBrushTables& t = BrushTables();
  const int32_t r = t.Radius;
  const Step s{&t, x, y, r};
  Window w;
  if (strokeCoverage_) {
    w = ClipSquare(s, 0, 0, strokeCoverage_->Width() - 1, strokeCoverage_->Height() - 1);
  } else {
    const TRect area = Area();
    w = ClipSquare(s, area.Left, area.Top, int64_t(area.Right) - 1, int64_t(area.Bottom) - 1);
  }
  if (w.Empty()) return;
  const Gate gate(selection_);
  const double op = opacity_;
  const int32_t cr = ColorR(brushColor_), cg = ColorG(brushColor_), cb = ColorB(brushColor_);
  const LayerOut dst = OutputsOf(*this);
  RandomSource& rnd = Random();
  ForDirectColumns(s, w, false, gate, dst, [&](const DirectColumn& c, int32_t ya, int32_t yb) {
    RunRows(ya, yb, c.lo, c.hi, [&]<bool C>(int32_t py) {
      int32_t mv;
      if (!Admit<C>(c, py, mv)) return;
      const double n = rnd.Uniform01() - 0.5;
      int32_t a = RoundToInt(op * c.sm[py - c.j0]);
      if (mv != 255) a = (a * mv) >> 8;
      auto one = [&](const ColOut& o, int32_t v0) {
        const int32_t v = ((256 - a) * Rd<C>(o, py) + a * v0) >> 8;
        Wr<C>(o, py, RoundByte(v + n));
      };
      one(c.or_, cr);
      one(c.og, cg);
      one(c.ob, cb);
    });
  });
}

void TKelLayer::MultiplyColorBrushAt(const TKelLayer& source, int32_t x, int32_t y) {
  const TBrushTables& t = BrushTables();
  const int32_t r = t.Radius;
  const Step s{&t, x, y, r};
  const Window w = ClipSquare(s, 0, 0, int64_t(x_) + width_ - 1, int64_t(y_) + height_ - 1);
  if (w.Empty()) return;
  const Gate gate(selection_);
  const int32_t op = opacity_;
  const int32_t cr = ColorR(brushColor_), cg = ColorG(brushColor_), cb = ColorB(brushColor_);
  const LayerOut dst = OutputsOf(*this);
  if (!strokeCoverage_) {
    ForDirectColumns(s, w, true, gate, dst, [&](const DirectColumn& c, int32_t ya, int32_t yb) {
      RunRows(ya, yb, c.lo, c.hi, [&]<bool C>(int32_t py) {
        int32_t mv;
        if (!Admit<C>(c, py, mv)) return;
        const int32_t e = RoundToInt(op * c.sm[py - c.j0]);
        Wr<C>(c.or_, py, static_cast<uint8_t>(std::max(0, Rd<C>(c.or_, py) - ((cr * e) >> 8))));
        Wr<C>(c.og, py, static_cast<uint8_t>(std::max(0, Rd<C>(c.og, py) - ((cg * e) >> 8))));
        Wr<C>(c.ob, py, static_cast<uint8_t>(std::max(0, Rd<C>(c.ob, py) - ((cb * e) >> 8))));
      });
    });
    return;
  }
  const OutPlane cov = MutableViewOf(*strokeCoverage_);
  const LayerIn src = InputsOf(source);
  ForCoverageColumns(s, w, true, gate, cov, dst, src, [&](const CoverageColumn& c, int32_t ya, int32_t yb) {
    RunRows(ya, yb, c.lo, c.hi, [&]<bool C>(int32_t py) {
      int32_t mv, covNew;
      if (!Admit<C>(c, py, mv) || !Raise<C>(c, py, covNew)) return;
      const int32_t vr = Rd<C>(c.sr, py), vg = Rd<C>(c.sg, py), vb = Rd<C>(c.sb, py);
      const int32_t a = (CoverageAlpha(covNew, op) * kMultiplyWeight[(vr + 2 * vg + vb) >> 2]) >> 8;
      if (a <= 0) return;
      Wr<C>(c.or_, py, static_cast<uint8_t>((((cr * vr) / 256) * a + vr * (256 - a)) >> 8));
      Wr<C>(c.og, py, static_cast<uint8_t>((((cg * vg) / 256) * a + vg * (256 - a)) >> 8));
      Wr<C>(c.ob, py, static_cast<uint8_t>((((cb * vb) / 256) * a + vb * (256 - a)) >> 8));
    });
  });
}

void TKelLayer::ColorBrushAt(const TKelLayer& source, int32_t x, int32_t y) {
  if (!strokeCoverage_) return;
  const TBrushTables& t = BrushTables();
  const int32_t r = t.Radius;
  const Step s{&t, x, y, r};
  const TRect sa = source.Area();
  const Window w = ClipSquare(s, sa.Left, sa.Top, int64_t(sa.Right) - 1, int64_t(sa.Bottom) - 1);
  if (w.Empty()) return;
  const Gate gate(selection_);
  const int32_t op1 = opacity_ + 1;
  const int32_t cr = ColorR(brushColor_), cg = ColorG(brushColor_), cb = ColorB(brushColor_);
  const OutPlane cov = MutableViewOf(*strokeCoverage_);
  const LayerOut dst = OutputsOf(*this);
  const LayerIn src = InputsOf(source);
  RandomSource& rnd = Random();
  ForCoverageColumns(s, w, false, gate, cov, dst, src, [&](const CoverageColumn& c, int32_t ya, int32_t yb) {
    RunRows(ya, yb, c.lo, c.hi, [&]<bool C>(int32_t py) {
      int32_t mv, covNew;
      if (!Admit<C>(c, py, mv) || !Raise<C>(c, py, covNew)) return;
      int32_t a = covNew == 255 ? op1 : (op1 * covNew) >> 8;
      if (!MaskedAlpha(a, mv)) return;
      const int32_t vr = Rd<C>(c.sr, py), vg = Rd<C>(c.sg, py), vb = Rd<C>(c.sb, py);
      const double n = rnd.Uniform01() - 0.5;
      uint8_t nr = RoundByte(std::clamp(((vr * (256 - a) + cr * a) >> 8) + n, 0.0, 255.0));
      uint8_t ng = RoundByte(std::clamp(((vg * (256 - a) + cg * a) >> 8) + n, 0.0, 255.0));
      uint8_t nb = RoundByte(std::clamp(((vb * (256 - a) + cb * a) >> 8) + n, 0.0, 255.0));
      SetLuminance(nr, ng, nb, Luma(vr, vg, vb));
      Wr<C>(c.or_, py, nr);
      Wr<C>(c.og, py, ng);
      Wr<C>(c.ob, py, nb);
    });
  });
}

void TKelLayer::BuildAutoColorTables(double low, double high, int32_t hueShift, int32_t hueOffset, int32_t satOffset) {
  const double mid = Trunc(low + (high - low) / 2);
  const double l = (high - low) / 6;
  const double top = Trunc(high - l);
  const double bottom = Trunc(low + l);
  for (int32_t i = 0; i < 256; ++i) {
    double tv, uv;
    if (i < mid)
      tv = 160;
    else if (i < top)
      tv = 160 + (i - mid) * 40 / (top - mid);
    else
      tv = 200;
    if (i < bottom)
      uv = 18;
    else if (i < top)
      uv = 18 + 7 * (bottom - i) / (top - bottom);
    else
      uv = 11;
    const double L = tv / 240;
    const double S = hueShift < 0 ? satOffset / 240.0 + 0.5 : satOffset / 240.0 + 0.5 + 0.2 * i / 255;
    const double H = (hueShift + uv) / 240 + hueOffset / 360.0;
    double rr, gg, bb;
    HslToRgb(H, S, L, rr, gg, bb);
    AutoColorTabR[static_cast<std::size_t>(i)] = RoundByte(rr * 255);
    AutoColorTabG[static_cast<std::size_t>(i)] = RoundByte(gg * 255);
    AutoColorTabB[static_cast<std::size_t>(i)] = RoundByte(bb * 255);
  }
}

void TKelLayer::AutoColorBrushAt(const TKelLayer& source, int32_t x, int32_t y, int32_t hueShift, int32_t hueOffset,
                                 int32_t satOffset) {
  if (!strokeCoverage_) return;
  if (!(ToneLevelLow >= 80 && ToneLevelLow <= 230)) ToneLevelLow = 100;
  if (!(ToneLevelHigh >= 80 && ToneLevelHigh <= 230)) ToneLevelHigh = 200;
  BuildAutoColorTables(ToneLevelLow, ToneLevelHigh, hueShift, hueOffset, satOffset);
  const TBrushTables& t = BrushTables();
  const int32_t r = t.Radius;
  const Step s{&t, x, y, r};
  const Window w = ClipSquare(s, 0, 0, int64_t(width_) - 1, int64_t(height_) - 1);
  if (w.Empty()) return;
  const Gate gate(selection_);
  const OutPlane cov = MutableViewOf(*strokeCoverage_);
  const LayerOut dst = OutputsOf(*this);
  const LayerIn src = InputsOf(source);
  RandomSource& rnd = Random();
  ForCoverageColumns(s, w, false, gate, cov, dst, src, [&](const CoverageColumn& c, int32_t ya, int32_t yb) {
    RunRows(ya, yb, c.lo, c.hi, [&]<bool C>(int32_t py) {
      int32_t mv;
      if (!Admit<C>(c, py, mv)) return;
      const int32_t vr = Rd<C>(c.sr, py), vg = Rd<C>(c.sg, py), vb = Rd<C>(c.sb, py);
      const double lum = Luma(vr, vg, vb);
      const std::size_t k = RoundByte(lum);
      int32_t pr = AutoColorTabR[k], pg = AutoColorTabG[k], pb = AutoColorTabB[k];
      if (rnd.UniformInt(10) < 3) {
        pr = (pr * 240 + 3792) >> 8;
        pg = (pg * 240 + 448) >> 8;
        pb = (pb * 240 + 576) >> 8;
      }
      int32_t covNew;
      if (!Raise<C>(c, py, covNew)) return;
      int32_t a = covNew;
      if (!MaskedAlpha(a, mv)) return;
      const double n = rnd.Uniform01() - 0.5;
      uint8_t nr = RoundByte(std::clamp(((vr * (256 - a) + pr * a) >> 8) + n, 0.0, 255.0));
      uint8_t ng = RoundByte(std::clamp(((vg * (256 - a) + pg * a) >> 8) + n, 0.0, 255.0));
      uint8_t nb = RoundByte(std::clamp(((vb * (256 - a) + pb * a) >> 8) + n, 0.0, 255.0));
      SetLuminance(nr, ng, nb, lum);
      Wr<C>(c.or_, py, nr);
      Wr<C>(c.og, py, ng);
      Wr<C>(c.ob, py, nb);
    });
  });
}

namespace {

// Burn, dodge and the sponge share one frame: own-size window, coverage from
// Source or the direct mode from the layer's own values.
template <typename Coverage, typename Direct>
void ToneStep(TKelLayer& layer, const TKelLayer& source, int32_t x, int32_t y, TChannel* coverage,
              const TKelSelect* selection, const TBrushTables& t, Coverage&& withCoverage, Direct&& direct,
              const int32_t* curve) {
  const int32_t r = t.Radius;
  const Step s{&t, x, y, r};
  const Window w = ClipSquare(s, 0, 0, int64_t(layer.Width()) - 1, int64_t(layer.Height()) - 1);
  if (w.Empty()) return;
  const Gate gate(selection);
  const int32_t op = layer.GetOpacity();
  const LayerOut dst = OutputsOf(layer);
  if (!coverage) {
    ForDirectColumns(s, w, true, gate, dst, [&](const DirectColumn& c, int32_t ya, int32_t yb) {
      RunRows(ya, yb, c.lo, c.hi, [&]<bool C>(int32_t py) {
        int32_t mv;
        if (!Admit<C>(c, py, mv)) return;
        const int32_t a = RoundToInt(op * c.sm[py - c.j0]);
        uint8_t vr = Rd<C>(c.or_, py), vg = Rd<C>(c.og, py), vb = Rd<C>(c.ob, py);
        if (!direct(a, vr, vg, vb)) return;
        Wr<C>(c.or_, py, vr);
        Wr<C>(c.og, py, vg);
        Wr<C>(c.ob, py, vb);
      });
    });
    return;
  }
  const OutPlane cov = MutableViewOf(*coverage);
  const LayerIn src = InputsOf(source);
  ForCoverageColumns(s, w, true, gate, cov, dst, src, [&](const CoverageColumn& c, int32_t ya, int32_t yb) {
    auto pixel = [&]<bool C>(int32_t py) {
      int32_t mv, covNew;
      if (!Admit<C>(c, py, mv) || !Raise<C>(c, py, covNew)) return;
      int32_t a = CoverageAlpha(covNew, op);
      if (!MaskedAlpha(a, mv)) return;
      uint8_t vr = Rd<C>(c.sr, py), vg = Rd<C>(c.sg, py), vb = Rd<C>(c.sb, py);
      withCoverage(a, vr, vg, vb);
      Wr<C>(c.or_, py, vr);
      Wr<C>(c.og, py, vg);
      Wr<C>(c.ob, py, vb);
    };
    if (!curve) {
      RunRows(ya, yb, c.lo, c.hi, pixel);
      return;
    }
    RunRowsSpan(ya, yb, c.lo, c.hi, pixel, [&](int32_t a, int32_t b) {
      CurveSpan(b - a, c.sel ? RowPtr(c.m, a) : nullptr, RowPtr(c.cc, a), c.wt + (a - c.j0), RowPtr(c.sr, a),
                RowPtr(c.sg, a), RowPtr(c.sb, a), RowPtr(c.or_, a), RowPtr(c.og, a), RowPtr(c.ob, a), op, curve);
    });
  });
}

void CurveStep(TKelLayer& layer, const TKelLayer& source, int32_t x, int32_t y, TChannel* coverage,
               const TKelSelect* selection, const TBrushTables& t, const std::array<uint8_t, 256>& curve) {
  const uint8_t* T = curve.data();
  int32_t wide[256];
  for (int c = 0; c < 256; ++c) wide[c] = T[c];
  auto blend = [T](int32_t a, uint8_t& r, uint8_t& g, uint8_t& b) {
    r = static_cast<uint8_t>(((256 - a) * r + a * T[r]) >> 8);
    g = static_cast<uint8_t>(((256 - a) * g + a * T[g]) >> 8);
    b = static_cast<uint8_t>(((256 - a) * b + a * T[b]) >> 8);
  };
  ToneStep(
      layer, source, x, y, coverage, selection, t, blend,
      [&](int32_t a, uint8_t& r, uint8_t& g, uint8_t& b) {
        if (a == 0) return false;
        blend(a, r, g, b);
        return true;
      },
      wide);
}

void SpongeStep(TKelLayer& layer, const TKelLayer& source, int32_t x, int32_t y, TChannel* coverage,
                const TKelSelect* selection, const TBrushTables& t, bool saturate) {
  ToneStep(
      layer, source, x, y, coverage, selection, t,
      [saturate](int32_t a, uint8_t& r, uint8_t& g, uint8_t& b) { Sponge(r, g, b, a, saturate); },
      [saturate](int32_t a, uint8_t& r, uint8_t& g, uint8_t& b) {
        if (a < 1) return false;
        Sponge(r, g, b, a, saturate);
        return true;
      },
      nullptr);
}

}  // namespace

void TKelLayer::BurnBrushAt(const TKelLayer& source, int32_t x, int32_t y, int32_t zone) {
  if (zone < 1 || zone > 3) return;
  const TBrushTables& t = BrushTables();
  CurveStep(*this, source, x, y, strokeCoverage_, selection_, t, BurnCurve(zone));
}

void TKelLayer::DodgeBrushAt(const TKelLayer& source, int32_t x, int32_t y, int32_t zone) {
  if (zone < 1 || zone > 3) return;
  const TBrushTables& t = BrushTables();
  CurveStep(*this, source, x, y, strokeCoverage_, selection_, t, DodgeCurve(zone));
}

void TKelLayer::DesaturateBrushAt(const TKelLayer& source, int32_t x, int32_t y) {
  const TBrushTables& t = BrushTables();
  SpongeStep(*this, source, x, y, strokeCoverage_, selection_, t, false);
}

void TKelLayer::SaturateBrushAt(const TKelLayer& source, int32_t x, int32_t y) {
  const TBrushTables& t = BrushTables();
  SpongeStep(*this, source, x, y, strokeCoverage_, selection_, t, true);
}

void TKelLayer::SmoothBrushAt(int32_t x, int32_t y) {
  const TBrushTables& t = BrushTables();
  const int32_t r = t.Radius;
  const Step s{&t, x, y, r};
  // The neighbourhood must lie in every plane: clip to the layer area and to
  // the planes, then keep two pixels away from the edges.
  TRect area = Area();
  area = Intersect(area, R.Bounds());
  area = Intersect(area, G.Bounds());
  area = Intersect(area, B.Bounds());
  if (area.IsEmpty()) return;
  const Window w =
      MakeWindow(std::max<int64_t>(area.Left, s.cx - r) + 2, std::min<int64_t>(int64_t(area.Right) - 1, s.cx + r) - 2,
                 std::max<int64_t>(area.Top, s.cy - r) + 2, std::min<int64_t>(int64_t(area.Bottom) - 1, s.cy + r) - 2);
  if (w.Empty()) return;
  // One draw per disk pixel of the window, in visiting order.
  std::size_t count = 0;
  ForDiskColumns(s, w, w.x0, int64_t(w.x1) + 1,
                 [&](int32_t, std::size_t, int32_t ya, int32_t yb) { count += static_cast<std::size_t>(yb - ya + 1); });
  if (count == 0) return;
  thread_local std::vector<double> noise;
  noise.resize(count);
  Random().FillUniform01(noise.data(), count);
  const double op = opacity_;
  static const std::vector<double> means = [] {
    std::vector<double> v(25 * 255 + 1);
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = double(k) / 25.0;
    return v;
  }();
  OutPlane planes[3] = {MutableViewOf(R), MutableViewOf(G), MutableViewOf(B)};
  const int32_t left = area.Left, top = area.Top;
  const int32_t right = area.Right - 1, bottom = area.Bottom - 1;
  std::size_t k = 0;
  // Per colour, the band sums of one column's rows (2 r + 5 at most).
  const int32_t bandRows = 2 * r + 5;
  thread_local std::vector<int32_t> bandStore;
  bandStore.resize(3 * static_cast<std::size_t>(bandRows));
  // Plain pointers: no thread-local or static guard lookups inside the loop.
  const double* const drawn = noise.data();
  int32_t* const bands = bandStore.data();
  const double* const meanOf = means.data();
  ForDiskColumns(s, w, w.x0, int64_t(w.x1) + 1, [&](int32_t cx, std::size_t i, int32_t ya, int32_t yb) {
    const double* sm = t.SoftMask[i];
    const int64_t j0 = s.Top();
    const int32_t xl = std::max(cx - 2, left), xh = std::min(cx + 2, right);
    const int32_t ncols = xh - xl + 1;
    const uint8_t* cols[3][5];
    uint8_t* own[3];
    int32_t ptop[3];
    for (int c = 0; c < 3; ++c) {
      const OutPlane& p = planes[c];
      for (int32_t q = xl; q <= xh; ++q)
        cols[c][q - xl] = p.base + static_cast<std::size_t>(q - p.left) * static_cast<std::size_t>(p.height);
      own[c] = p.base + static_cast<std::size_t>(cx - p.left) * static_cast<std::size_t>(p.height);
      ptop[c] = p.top;
    }
    // Row sums of the band of up to five columns for every row the column's
    // windows reach, taken before any of them changes (the columns to the
    // left are finished, this one changes only at rows already passed); the
    // column's own writes are added as they happen.
    const int32_t b0 = std::max(ya - 2, top), b1 = std::min(yb + 2, bottom);
    const int32_t nb = b1 - b0 + 1;
    int32_t* band[3];
    for (int c = 0; c < 3; ++c) {
      band[c] = bands + static_cast<std::size_t>(c) * static_cast<std::size_t>(bandRows);  // row b0 first
      const uint8_t* at[5];
      for (int32_t q = 0; q < ncols; ++q) at[q] = cols[c][q] + (b0 - ptop[c]);
      BandSums(at, ncols, nb, band[c]);
    }
    int64_t sum[3] = {0, 0, 0};
    int32_t rlo = std::max(ya - 2, top), rhi = std::min(ya + 2, bottom);
    for (int c = 0; c < 3; ++c)
      for (int32_t row = rlo; row <= rhi; ++row) sum[c] += band[c][row - b0];
    for (int32_t py = ya; py <= yb; ++py) {
      const double u = sm[py - j0] * op / 256;
      const double v = 1 - u;
      const double n = drawn[k++] - 0.5;
      const int64_t cnt = int64_t(ncols) * (rhi - rlo + 1);
      for (int c = 0; c < 3; ++c) {
        const int32_t old = own[c][py - ptop[c]];
        // The full 5 x 5 window (always, in practice) reads its mean from a
        // table of the same quotients, off the pixel-to-pixel dependency chain.
        const double mean = cnt == 25 ? meanOf[sum[c]] : double(sum[c]) / double(cnt);
        // RoundByte clamps to 0..255 first, as the formula asks.
        const uint8_t nv = RoundByte(v * old + u * mean + n);
        own[c][py - ptop[c]] = nv;
        band[c][py - b0] += int32_t(nv) - old;
        sum[c] += int32_t(nv) - old;
      }
      if (py == yb) break;
      // Slide the window one row down.
      if (py - 2 >= top) {
        for (int c = 0; c < 3; ++c) sum[c] -= band[c][py - 2 - b0];
        rlo = py - 1;
      }
      if (py + 3 <= bottom) {
        for (int c = 0; c < 3; ++c) sum[c] += band[c][py + 3 - b0];
        rhi = py + 3;
      }
    }
  });
}

void TKelLayer::CloneStampAt(int32_t x, int32_t y, int32_t dx, int32_t dy, const TKelLayer& source, bool useSelection) {
  if (dx == 0 && dy == 0) return;
  if (!strokeCoverage_) return;
  const TBrushTables& t = BrushTables();
  const int32_t r = t.Radius;
  const Step s{&t, x, y, r};
  const TRect area = Area();
  // Destination window, then the part whose source pixel lies in the area.
  const int64_t x0 = std::max<int64_t>({area.Left, s.cx - r, int64_t(area.Left) + dx});
  const int64_t x1 = std::min<int64_t>({int64_t(area.Right) - 1, s.cx + r, int64_t(area.Right) - 1 + dx});
  const int64_t y0 = std::max<int64_t>({area.Top, s.cy - r, int64_t(area.Top) + dy});
  const int64_t y1 = std::min<int64_t>({int64_t(area.Bottom) - 1, s.cy + r, int64_t(area.Bottom) - 1 + dy});
  const Window w = MakeWindow(x0, x1, y0, y1);
  if (w.Empty()) return;
  const Gate gate(selection_);
  const bool gateSel = useSelection && gate.sel;
  const int32_t op = opacity_;
  const OutPlane cov = MutableViewOf(*strokeCoverage_);
  const LayerOut dst = OutputsOf(*this);
  const bool withAlpha = HasAlpha() && source.HasAlpha();
  const OutPlane da = withAlpha ? MutableViewOf(*Alpha()) : OutPlane{};
  // Taken after this layer's planes were made writable: Source may be this layer.
  const LayerIn src = InputsOf(source);
  const bool self = &source == this;
  auto column = [&](int32_t cx, std::size_t i, int32_t ya, int32_t yb) {
    // The column's Source planes (sr, sg, sb) are read at the destination.
    const CoverageColumn c = MakeCoverageColumn(s, gate, cov, dst, src, cx, i);
    const ColOut oa = withAlpha ? da.Column(cx) : ColOut{};
    const ColIn sR = src.r.Column(cx - dx), sG = src.g.Column(cx - dx), sB = src.b.Column(cx - dx);
    const ColIn dA = withAlpha ? src.a.Column(cx) : ColIn{};
    const ColIn sA = withAlpha ? src.a.Column(cx - dx) : ColIn{};
    int32_t lo = c.lo, hi = c.hi;
    Narrow(lo, hi, sR, dy);
    Narrow(lo, hi, sG, dy);
    Narrow(lo, hi, sB, dy);
    if (withAlpha) {
      Narrow(lo, hi, oa);
      Narrow(lo, hi, dA);
      Narrow(lo, hi, sA, dy);
    }
    auto pixel = [&]<bool C>(int32_t py) {
      int32_t mv, covNew;
      if (!Admit<C>(c, py, mv, gateSel) || !Raise<C>(c, py, covNew)) return;
      int32_t a = CoverageAlpha(covNew, op);
      if (!MaskedAlpha(a, mv)) return;
      const int32_t sy = py - dy;
      const int32_t nr = ((256 - a) * Rd<C>(c.sr, py) + a * Rd<C>(sR, sy)) >> 8;
      const int32_t ng = ((256 - a) * Rd<C>(c.sg, py) + a * Rd<C>(sG, sy)) >> 8;
      const int32_t nb = ((256 - a) * Rd<C>(c.sb, py) + a * Rd<C>(sB, sy)) >> 8;
      if (withAlpha) Wr<C>(oa, py, static_cast<uint8_t>(((256 - a) * Rd<C>(dA, py) + a * Rd<C>(sA, sy)) >> 8));
      Wr<C>(c.or_, py, static_cast<uint8_t>(nr));
      Wr<C>(c.og, py, static_cast<uint8_t>(ng));
      Wr<C>(c.ob, py, static_cast<uint8_t>(nb));
    };
    if (self && dx == 0) {  // reads and writes one column: keep the walking direction
      if (dy > 0)
        RunRowsDown(ya, yb, lo, hi, pixel);
      else
        RunRows(ya, yb, lo, hi, pixel);
      return;
    }
    RunRowsSpan(ya, yb, lo, hi, pixel, [&](int32_t a, int32_t b) {
      CloneSpan(b - a, c.sel ? RowPtr(c.m, a) : nullptr, gateSel, RowPtr(c.cc, a), c.wt + (a - c.j0), RowPtr(c.sr, a),
                RowPtr(c.sg, a), RowPtr(c.sb, a), withAlpha ? RowPtr(dA, a) : nullptr, RowPtr(sR, a - dy),
                RowPtr(sG, a - dy), RowPtr(sB, a - dy), withAlpha ? RowPtr(sA, a - dy) : nullptr, RowPtr(c.or_, a),
                RowPtr(c.og, a), RowPtr(c.ob, a), withAlpha ? RowPtr(oa, a) : nullptr, op);
    });
  };
  if (!self) {
    ForWindow(s, w, true, column);
    return;
  }
  // From itself: the walking directions read every source pixel before it is
  // written.
  if (dx > 0) {
    for (int64_t cx = w.x1; cx >= w.x0; --cx) ForDiskColumns(s, w, cx, cx + 1, column);
  } else {
    ForDiskColumns(s, w, w.x0, int64_t(w.x1) + 1, column);
  }
}

}  // namespace vz
