// Plane blurs: separable integer Gaussians over a rectangle, with masked taps,
// the soft (value-weighted) and tone-range variants, the high-pass and the
// textured high-pass built on them, and the in-place edge blur for masks.
//
// Method: a direct separable convolution with integer weights (tails 1),
// exact integer sums and one rounded division per pixel and pass. The passes
// are fused per output column: the horizontal pass of column x needs only the
// Source columns x - h .. x + h, the vertical pass only that column. Taps that
// fall outside the rectangle are cut and the sum renormalised by the weights
// actually used; a masked-out tap counts as the centre value and keeps its
// weight. Recursive or box approximations would give other bytes, so none is
// used; large sigmas therefore cost O(sigma) per pixel.
//
// Planes of other geometry and calls in place read through rectangle-sized
// copies of Source and Mask taken first (GetPixel's rule: 0 outside a plane).
//
// Three forms give the same bytes: 32-bit vector code for the plain blur
// (blur_fast.cpp) and for the soft and tone-range blurs (blur_weighted.cpp),
// used while their sums provably fit; 64-bit column kernels otherwise (tiny
// sigmas just above 1/6, whose centre weight reaches 6.6e7, and very large
// ones), which are slow at large sizes.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/blur_kernels.h"
#include "raster/channel.h"
#include "raster/channel_internal.h"
#include "raster/parallel.h"

namespace vz {

void TChannel::GaussianKernel(double sigma, dIntArray& kernel, int32_t& size) {
  if (!std::isfinite(sigma)) {
    size = 1;
    return;
  }
  // Far beyond any plane; keeps n and the weight table representable.
  constexpr double kMaxHalf = 1 << 22;
  const double half = std::clamp(std::nearbyint(3.0 * sigma), -kMaxHalf, kMaxHalf);
  const int32_t n = 2 * static_cast<int32_t>(half) + 1;
  size = n;
  const int32_t h = n / 2;
  if (h <= 0) return;
  std::vector<double> e(static_cast<std::size_t>(n));
  e[static_cast<std::size_t>(h)] = 1.0;
  for (int32_t k = 1; k <= h; ++k) {
    const double kd = k;
    const double v = std::exp(-(kd * kd) / (2.0 * sigma * sigma));
    e[static_cast<std::size_t>(h + k)] = v;
    e[static_cast<std::size_t>(h - k)] = v;
  }
  double c = 1.0 / e[static_cast<std::size_t>(h + h)];
  if (!(c <= 2147483647.0)) c = 2147483647.0;
  kernel.assign(static_cast<std::size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i) kernel[static_cast<std::size_t>(i)] = RoundToInt(c * e[static_cast<std::size_t>(i)]);
}

namespace {

using blur::Kernel;
using blur::View;

using detail::PlaneRect;

bool BuildKernel(double sigma, Kernel& k) {
  int32_t n = 0;
  TChannel::GaussianKernel(sigma, k.k, n);
  k.n = n;
  if (n <= 1) return false;
  k.Prepare();
  return true;
}

// A view of `plane` over the rectangle `r` of `dst`: direct when the planes
// share geometry and `plane` is not written by this call, else a copy taken
// through GetPixel into `scratch`.
View MakeView(const TChannel* plane, const TChannel& dst, const PlaneRect& r, std::vector<uint8_t>& scratch) {
  View v;
  if (plane == nullptr || r.Empty()) return v;
  if (plane != &dst && plane->SameGeometry(dst)) {
    v.p = plane->Data() + static_cast<std::size_t>(r.x0) * dst.Height() + r.y0;
    v.stride = static_cast<std::size_t>(dst.Height());
    return v;
  }
  const std::size_t w = static_cast<std::size_t>(r.Width());
  const std::size_t h = static_cast<std::size_t>(r.Height());
  scratch.resize(w * h);
  if (plane == &dst) {
    for (std::size_t x = 0; x < w; ++x)
      std::memcpy(scratch.data() + x * h, plane->Column(r.x0 + static_cast<int32_t>(x)) + r.y0, h);
  } else {
    for (std::size_t x = 0; x < w; ++x) {
      const int32_t ix = dst.Left() + r.x0 + static_cast<int32_t>(x);
      for (std::size_t y = 0; y < h; ++y)
        scratch[x * h + y] = plane->GetPixel(ix, dst.Top() + r.y0 + static_cast<int32_t>(y));
    }
  }
  v.p = scratch.data();
  v.stride = h;
  return v;
}

// Outside the rectangle the plane becomes Source where Source covers it.
void CopyOutsideRect(TChannel& dst, uint8_t* data, const TChannel& source, const PlaneRect& r) {
  if (&source == &dst) return;
  const int32_t w = dst.Width();
  const int32_t h = dst.Height();
  if (r.x0 == 0 && r.y0 == 0 && r.x1 == w && r.y1 == h) return;
  const auto copyRows = [&](int32_t px, int32_t y0, int32_t y1) {
    if (y1 <= y0) return;
    uint8_t* col = data + static_cast<std::size_t>(px) * h;
    if (source.SameGeometry(dst)) {
      std::memcpy(col + y0, source.Column(px) + y0, static_cast<std::size_t>(y1 - y0));
      return;
    }
    const int32_t ix = dst.Left() + px;
    const int64_t sx = int64_t(ix) - source.Left();
    if (sx < 0 || sx >= source.Width()) return;
    const int64_t first = std::max<int64_t>(y0, int64_t(source.Top()) - dst.Top());
    const int64_t last = std::min<int64_t>(y1, int64_t(source.Top()) + source.Height() - dst.Top());
    for (int64_t py = first; py < last; ++py) col[py] = source.GetPixel(ix, static_cast<int32_t>(dst.Top() + py));
  };
  for (int32_t px = 0; px < w; ++px) {
    if (px < r.x0 || px >= r.x1 || r.Empty()) {
      copyRows(px, 0, h);
    } else {
      copyRows(px, 0, r.y0);
      copyRows(px, r.y1, h);
    }
  }
}

// Runs fn(x0, x1) over the columns [0, w) in a few chunks; Progress()
// advances between chunks, from the calling thread, until `ticks` parts have
// been given. Within a chunk the threads take pieces of columns from a shared
// counter, so that a thread the system delays holds up no band of its own;
// every column is computed alone, so the result is the same for any thread
// count. Pieces are at least minPiece columns wide where every thread still
// gets three of a chunk.
template <typename Fn>
void RunColumns(int32_t w, int64_t workPerColumn, int64_t ticks, Fn&& fn, int32_t minPiece = 4) {
  if (w <= 0) {
    if (ticks > 0) Progress().Step(ticks);
    return;
  }
  const int64_t work = workPerColumn * w;
  const int32_t threads = work >= kMinParallelWork ? omp_get_max_threads() : 1;
  // Each parallel region costs a wake-up and a barrier of the whole team,
  // which a loaded machine stretches to a scheduling quantum: threads get few
  // large chunks, a single thread many small ones.
  const int64_t maxChunks = threads > 1 ? std::clamp<int64_t>(work >> 28, 1, 8) : 32;
  const int32_t chunks = static_cast<int32_t>(std::clamp<int64_t>(w / 64, 1, maxChunks));
  int64_t given = 0;
  for (int32_t c = 0; c < chunks; ++c) {
    const int32_t x0 = static_cast<int32_t>(int64_t(w) * c / chunks);
    const int32_t x1 = static_cast<int32_t>(int64_t(w) * (c + 1) / chunks);
    if (threads <= 1) {
      fn(x0, x1);
    } else {
      const int32_t piece = std::max({4, (x1 - x0) / (threads * 8), std::min(minPiece, (x1 - x0) / (threads * 3))});
      std::atomic<int32_t> next{x0};
      ParallelForBands(0, threads, workPerColumn * (x1 - x0), [&](int64_t, int64_t) {
        for (;;) {
          const int32_t a = next.fetch_add(piece, std::memory_order_relaxed);
          if (a >= x1) break;
          fn(a, std::min(x1, a + piece));
        }
      });
    }
    const int64_t target = ticks * x1 / w;
    if (target > given) {
      Progress().Step(target - given);
      given = target;
    }
  }
}

// The blurred value B of the plain masked Gaussian, column by column; `finish`
// writes output column x from B (rectangle coordinates).
template <typename Finish>
void PlainBlur(const Kernel& k, const View& s, const View& m, int32_t w, int32_t h, bool truncateVertical,
               Finish&& finish) {
  const int64_t perColumn = int64_t(h) * k.n * 2 + h;
  if (blur::FastBlur::Fits(k)) {
    const blur::FastBlur fast(k, w, h);
    // Mask columns that are 255 throughout need no substitution, and output
    // columns whose mask is 0 throughout take Source whatever the blur gives.
    std::vector<uint8_t> kind;   // 0 mixed, 1 no zero, 2 all zero
    std::vector<int32_t> mixed;  // mixed[x] = columns before x that hold a zero
    if (m.p != nullptr) {
      kind.resize(static_cast<std::size_t>(w));
      ParallelForBands(0, w, int64_t(w) * h / 16, [&](int64_t x0, int64_t x1) {
        for (int64_t x = x0; x < x1; ++x) {
          const uint8_t* col = m.Col(static_cast<int32_t>(x));
          const bool noZero = std::memchr(col, 0, static_cast<std::size_t>(h)) == nullptr;
          const bool allZero = !noZero && std::all_of(col, col + h, [](uint8_t v) { return v == 0; });
          kind[static_cast<std::size_t>(x)] = noZero ? 1 : (allZero ? 2 : 0);
        }
      });
      mixed.assign(static_cast<std::size_t>(w) + 1, 0);
      for (int32_t x = 0; x < w; ++x)
        mixed[static_cast<std::size_t>(x) + 1] =
            mixed[static_cast<std::size_t>(x)] + (kind[static_cast<std::size_t>(x)] != 1);
    }
    RunColumns(w, perColumn / 8, int64_t(w) + h, [&](int32_t x0, int32_t x1) {
      blur::FastBlur::Scratch scratch(fast);
      std::vector<uint8_t> b(static_cast<std::size_t>(h));
      const View none;
      for (int32_t x = x0; x < x1; ++x) {
        if (m.p == nullptr) {
          fast.Column(scratch, s, none, none, x, truncateVertical, b.data());
        } else if (kind[static_cast<std::size_t>(x)] == 2) {
          finish(x, s.Col(x));  // every pixel falls back to Source
          continue;
        } else {
          const std::size_t lo = static_cast<std::size_t>(std::max(0, x - k.h));
          const std::size_t hi = static_cast<std::size_t>(std::min(w, x + k.h + 1));
          const bool maskH = mixed[hi] > mixed[lo];
          const bool maskV = kind[static_cast<std::size_t>(x)] != 1;
          fast.Column(scratch, s, maskH ? m : none, maskV ? m : none, x, truncateVertical, b.data());
        }
        finish(x, b.data());
      }
    });
    return;
  }
  RunColumns(w, perColumn, int64_t(w) + h, [&](int32_t x0, int32_t x1) {
    blur::ColumnScratch scratch(h);
    for (int32_t x = x0; x < x1; ++x) {
      blur::HorizontalColumn(k, s, m, w, h, x, scratch.H());
      blur::VerticalColumn(k, m, h, x, scratch.H(), truncateVertical, scratch.B());
      finish(x, scratch.B());
    }
  });
}

// Per-tap weighted blur (soft and tone-range): weights K x table[value], where
// the table is chosen by the pixel's own Source value.
template <typename Finish>
void WeightedBlur(const Kernel& k, const View& s, const View& m, int32_t w, int32_t h, const blur::TapTables& tables,
                  Finish&& finish) {
  const int64_t perColumn = int64_t(h) * k.n * 4 + h;
  if (blur::WeightedFast::Fits(k)) {
    const blur::WeightedFast fast(k, tables, w, h);
    // A piece makes the horizontal lines of k.h columns on either side too:
    // pieces of four kernel widths keep that to a quarter.
    RunColumns(
        w, perColumn / 4, int64_t(w) + h, [&](int32_t x0, int32_t x1) { fast.Piece(s, m, x0, x1, finish); },
        std::max(4, 4 * k.n));
    return;
  }
  RunColumns(w, perColumn, int64_t(w) + h, [&](int32_t x0, int32_t x1) {
    blur::ColumnScratch scratch(h);
    for (int32_t x = x0; x < x1; ++x) {
      blur::WeightedHorizontalColumn(k, s, m, w, h, x, tables, scratch.H());
      blur::WeightedVerticalColumn(k, s, m, h, x, scratch.H(), tables, scratch.B());
      finish(x, scratch.B());
    }
  });
}

// Common entry of the masked family: checks, kernel, rectangle, views and the
// copy outside the rectangle. Returns false when nothing more is to be done.
struct Setup {
  Kernel k;
  PlaneRect r;
  std::vector<uint8_t> sScratch, mScratch;
  View s, m;
  uint8_t* data = nullptr;
  std::size_t stride = 0;  // of the plane's columns
  uint8_t* out = nullptr;  // the rectangle's first pixel
  uint8_t* Col(int32_t x) const { return out + static_cast<std::size_t>(x) * stride; }
};

bool Prepare(TChannel& dst, const TChannel& source, const TChannel* mask, const TRect& rect, double sigma, Setup& st) {
  if (!BuildKernel(sigma, st.k)) return false;
  st.r = detail::ClampToPlane(dst, rect);
  st.s = MakeView(&source, dst, st.r, st.sScratch);
  st.m = MakeView(mask, dst, st.r, st.mScratch);
  if (dst.Width() == 0 || dst.Height() == 0) return false;
  st.data = dst.MutableData();
  st.stride = static_cast<std::size_t>(dst.Height());
  st.out = st.data + static_cast<std::size_t>(st.r.x0) * st.stride + st.r.y0;
  CopyOutsideRect(dst, st.data, source, st.r);
  return !st.r.Empty();
}

// The finish of the blurs proper: the blurred column where the mask selects
// it (everywhere without a mask), Source elsewhere.
inline auto MaskedStore(const Setup& st) {
  return [&st](int32_t x, const uint8_t* b) {
    uint8_t* col = st.Col(x);
    const int32_t h = st.r.Height();
    if (st.m.p == nullptr) {
      std::memcpy(col, b, static_cast<std::size_t>(h));
      return;
    }
    blur::SelectByMask(st.m.Col(x), b, st.s.Col(x), col, h);
  };
}

}  // namespace

void TChannel::GaussianBlurRect(const TChannel& source, const TChannel* mask, const TRect& rect, double sigma) {
  if (sigma == 0) {
    CopyThroughMask(source, mask);
    return;
  }
  Setup st;
  if (!Prepare(*this, source, mask, rect, sigma, st)) return;
  PlainBlur(st.k, st.s, st.m, st.r.Width(), st.r.Height(), false, MaskedStore(st));
}

void TChannel::SoftBlurRect(const TChannel& source, const TChannel* mask, const TRect& rect, double sigma,
                            int32_t amount) {
  if (sigma == 0) {
    CopyThroughMask(source, mask);
    return;
  }
  if (sigma < 0.5) sigma = 0.5;  // NaN stays NaN and writes nothing
  amount = std::clamp(amount, 0, 100);
  // b = (100 - Amount) / 100 and R = Round(255 - 255 b) = Round(255 Amount / 100),
  // both exact in integers: T[v] = Trunc(v b + R) = (v (100 - Amount) + 100 R) div 100.
  const int32_t rr = static_cast<int32_t>(DivRoundHalfEven(int64_t(255) * amount, 100));
  int32_t table[256];
  for (int32_t v = 0; v < 256; ++v) table[v] = (v * (100 - amount) + 100 * rr) / 100;
  Setup st;
  if (!Prepare(*this, source, mask, rect, sigma, st)) return;
  WeightedBlur(st.k, st.s, st.m, st.r.Width(), st.r.Height(),
               blur::TapTables{table, table, 0, 255, 100 - amount, 100 * rr}, MaskedStore(st));
}

void TChannel::ToneRangeBlurRect(const TChannel& source, const TChannel* mask, const TRect& rect, uint8_t lo,
                                 uint8_t hi, double sigma) {
  if (sigma == 0) {
    CopyThroughMask(source, mask);
    return;
  }
  if (sigma < 0.5) sigma = 0.5;
  int32_t window[256];
  int32_t ones[256];
  for (int32_t v = 0; v < 256; ++v) {
    ones[v] = 1;
    if (v < lo)
      window[v] = static_cast<int32_t>(DivRoundHalfEven(int64_t(v) * 256, lo));
    else if (v > hi)
      window[v] = static_cast<int32_t>(DivRoundHalfEven(int64_t(255 - v) * 256, 255 - hi));
    else
      window[v] = 256;
  }
  Setup st;
  if (!Prepare(*this, source, mask, rect, sigma, st)) return;
  WeightedBlur(st.k, st.s, st.m, st.r.Width(), st.r.Height(), blur::TapTables{window, ones, lo, hi}, MaskedStore(st));
}

bool TChannel::HighPassRect(const TChannel& source, const TChannel* mask, const TRect& rect, double sigma) {
  if (sigma == 0) {
    CopyThroughMask(source, mask);
    return true;
  }
  Setup st;
  if (!Prepare(*this, source, mask, rect, sigma, st)) return st.k.n > 1;
  const PlaneRect r = st.r;
  const View s = st.s, m = st.m;
  const int32_t h = r.Height();
  PlainBlur(st.k, s, m, r.Width(), h, true, [&](int32_t x, const uint8_t* b) {
    uint8_t* col = st.Col(x);
    const uint8_t* sc = s.Col(x);
    const uint8_t* mc = m.p ? m.Col(x) : nullptr;
    for (int32_t y = 0; y < h; ++y) {
      // 128 + floor((c - B) / 2): an arithmetic shift floors.
      const int32_t hp = 128 + ((int32_t(sc[y]) - int32_t(b[y])) >> 1);
      col[y] = (mc == nullptr || mc[y] != 0) ? static_cast<uint8_t>(hp) : sc[y];
    }
  });
  return true;
}

void TChannel::TextureHighPassRect(const TChannel& source, const TChannel* mask, const TRect& rect, double sigma) {
  assert(&source != this && "TextureHighPassRect reads Source two pixels away and cannot run in place");
  if (&source == this) {
    const TChannel original = source;  // shares the bytes; this plane detaches on its first write
    TextureHighPassRect(original, mask == this ? &original : mask, rect, sigma);
    return;
  }
  if (sigma == 0) {
    CopyThroughMask(source, mask);
    return;
  }
  Setup st;
  if (!Prepare(*this, source, mask, rect, sigma, st)) return;
  const PlaneRect r = st.r;
  const View s = st.s, m = st.m;
  const int32_t h = r.Height();
  const int32_t pw = Width();
  const int32_t ph = Height();
  const bool direct = source.SameGeometry(*this);
  PlainBlur(st.k, s, m, r.Width(), h, false, [&](int32_t x, const uint8_t* b) {
    uint8_t* col = st.Col(x);
    const uint8_t* sc = s.Col(x);
    const uint8_t* mc = m.p ? m.Col(x) : nullptr;
    const int32_t px = r.x0 + x;
    const bool innerColumn = px >= 3 && px <= pw - 4;
    const uint8_t* right = (direct && innerColumn) ? source.Column(px + 2) : nullptr;
    const uint8_t* left = (direct && innerColumn) ? source.Column(px - 2) : nullptr;
    for (int32_t y = 0; y < h; ++y) {
      if (mc != nullptr && mc[y] == 0) {
        col[y] = sc[y];
        continue;
      }
      const int32_t c = sc[y];
      const int32_t diff = c - int32_t(b[y]);
      const int32_t py = r.y0 + y;
      if (innerColumn && py >= 3 && py <= ph - 4) {
        int32_t a, z;
        if (direct) {
          a = right[py + 2];
          z = left[py - 2];
        } else {
          const int32_t ix = Left() + px, iy = Top() + py;
          a = source.GetPixel(ix + 2, iy + 2);
          z = source.GetPixel(ix - 2, iy - 2);
        }
        const int32_t d = diff >> 1;
        col[y] = static_cast<uint8_t>((80 * (d + 128) + 127 * ((c >> 1) + 128 - (a >> 2) - (z >> 2)) + 6144) >> 8);
      } else {
        col[y] = static_cast<uint8_t>(128 + (diff >> 2));
      }
    }
  });
}

void TChannel::EdgeBlurRect(const TRect& rect, double sigma) {
  if (sigma == 0) return;
  Kernel k;
  if (!BuildKernel(sigma, k)) return;
  const int32_t pw = Width(), ph = Height();
  const int32_t l = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Left) - Left(), 1, std::max(pw, 1)));
  const int32_t t = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Top) - Top(), 1, std::max(ph, 1)));
  const int32_t r = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Right) - Left(), 0, pw));
  const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect.Bottom) - Top(), 0, ph));
  if (r <= l || b <= t) return;
  blur::EdgeBlur(k, MutableData(), ph, l, t, r, b);
}

}  // namespace vz
