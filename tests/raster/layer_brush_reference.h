/*
 * Recomputes one brush dab at a time with nested loops over x and then y, changing the layer's
 * channels in place. A pixel passes the disk test and usually the selection; in stroke mode the
 * dab then raises its coverage, and the alpha derived from the new total blends the Source pixel
 * with the new colour. Coverage lives with the caller for a whole stroke, so overlapping dabs do
 * not blend on top of their own earlier output. Visiting order and the moment of each random draw
 * belong to the result, so moving a test inside a loop can change bytes.
 */
#pragma once
// Plain per-pixel loops of the layer brush steps, written from their
// definitions with GetPixel/SetPixel and the brush tables, for the bit-exact
// comparisons of layer_brushes_test.cpp. They draw from the process random
// source in the documented order.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/core/random.h"
#include "raster/colour_models.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz::ref {

// Greatest squared distance from the centre that still belongs to the disk, so InDisk needs no
// square root. Radius 10 gives 100 below hardness 255; at 255 it gives round(6.667 x 6.667) = 44,
// a reach of 6 pixels along an axis.
inline int64_t Limit(const TKelLayer& l) {
  const int64_t r = l.GetRadius();
  if (l.GetHardness() < 255) return r * r;
  return static_cast<int64_t>(std::nearbyint((0.6667 * r) * (0.6667 * r)));
}

// Selection gate: false when the pixel is blocked; m = the mask (255 when inactive).
inline bool Gate(const TKelLayer& l, int32_t x, int32_t y, int32_t& m) {
  const TKelSelect* s = l.Selection();
  m = 255;
  if (!s || !s->HasSelection) return true;
  m = s->Mask.GetPixel(x, y);
  return m != 0;
}
inline bool Active(const TKelLayer& l) { return l.Selection() && l.Selection()->HasSelection; }

inline int32_t W(const TBrushTables& t, int64_t i, int64_t j) {
  return static_cast<int32_t>(std::nearbyint(t.SoftMask[static_cast<std::size_t>(i)][j] * 255));
}
inline bool InDisk(const TKelLayer& l, const TBrushTables& t, int64_t i, int64_t j) {
  return t.DistanceTable[static_cast<std::size_t>(i)][j] <= Limit(l);
}

// Coverage steps 1-4: false to skip; a := the coverage alpha with `op`.
inline bool Coverage(TChannel& cov, int32_t x, int32_t y, int32_t w, int32_t op, int32_t& a, int32_t& c1) {
  // Whenever the result is false, a has not been set, so callers must read it only after a true
  // result.
  const int32_t c0 = cov.GetPixel(x, y);
  if (c0 == 255) return false;
  // The step adds (w x (255 - c0)) >> 8, so coverage can rise but not fall. From 0 a weight of 255
  // gives 65025 >> 8 = 254; a second pass gives (65025 + 254) >> 8 = 254 again, and the next test
  // skips the pixel.
  c1 = (w * 255 + c0 * (256 - w)) >> 8;
  if (c1 == c0) return false;
  cov.SetPixel(x, y, static_cast<uint8_t>(c1));
  // The new total sets the alpha, not the amount just added, because callers blend from Source
  // again each time. Coverage 254 at opacity 255 gives 64770 >> 8 = 253.
  a = c1 >= 255 ? op : (c1 * op) >> 8;
  return true;
}

inline uint8_t Rnd(double v) { return static_cast<uint8_t>(std::nearbyint(std::clamp(v, 0.0, 255.0))); }
inline int32_t RA(const TKelLayer& l, int32_t x, int32_t y) { return l.HasAlpha() ? l.Alpha()->GetPixel(x, y) : 255; }

inline void Paint(TKelLayer& L, int32_t X, int32_t Y, const TKelLayer& S) {
  TChannel* cov = L.StrokeCoverage();
  if (!cov) return;
  const TBrushTables& t = L.BrushTables();
  const int32_t r = t.Radius;
  const double u1 = Random().Uniform01(), u2 = Random().Uniform01();
  // The draw for X comes before the one for Y. Integer division makes the spread r / 8 + 1, so
  // radius 10 moves the centre by at most 1 pixel.
  X += static_cast<int32_t>(std::nearbyint((u1 - 0.5) * (r / 8 + 1)));
  Y += static_cast<int32_t>(std::nearbyint((u2 - 0.5) * (r / 8 + 1)));
  const TColor bc = L.GetBrushColor();
  for (int32_t x = std::max(0, X - r); x <= std::min(cov->Width() - 1, X + r); ++x)
    for (int32_t y = std::max(0, Y - r); y <= std::min(cov->Height() - 1, Y + r); ++y) {
      // Indices count from the corner of the unclipped window, so a dab cut by an edge keeps its
      // shape: centre 2 with radius 6 starts at x = 0 with i = 4.
      const int32_t i = x - (X - r), j = y - (Y - r);
      int32_t m, a, c1;
      if (!InDisk(L, t, i, j) || !Gate(L, x, y, m)) continue;
      if (!Coverage(*cov, x, y, W(t, i, j), L.GetOpacity(), a, c1) || a <= 0) continue;
      // A mask of 255 has to bypass the scaling, which would cost a step: (253 x 255) >> 8 = 252.
      // A mask of 128 turns 253 into 126.
      if (Active(L) && m != 255) a = (a * m) >> 8;
      // The weights add up to 256, so the result stays within a byte while a lies in 0..256.
      L.R.SetPixel(x, y, static_cast<uint8_t>(((256 - a) * S.R.GetPixel(x, y) + a * ColorR(bc)) >> 8));
      L.G.SetPixel(x, y, static_cast<uint8_t>(((256 - a) * S.G.GetPixel(x, y) + a * ColorG(bc)) >> 8));
      L.B.SetPixel(x, y, static_cast<uint8_t>(((256 - a) * S.B.GetPixel(x, y) + a * ColorB(bc)) >> 8));
    }
}

inline void History(TKelLayer& L, int32_t X, int32_t Y, const TKelLayer& S, const TKelLayer& H) {
  TChannel* cov = L.StrokeCoverage();
  if (!cov) return;
  const TBrushTables& t = L.BrushTables();
  const int32_t r = t.Radius;
  for (int32_t x = X - r; x <= X + r; ++x)
    for (int32_t y = Y - r; y <= Y + r; ++y) {
      if (x < L.X() || x >= L.X() + L.Width() || y < L.Y() || y >= L.Y() + L.Height()) continue;
      const int32_t i = x - (X - r), j = y - (Y - r);
      int32_t m, a, c1;
      if (!InDisk(L, t, i, j) || !Gate(L, x, y, m)) continue;
      if (!Coverage(*cov, x, y, W(t, i, j), L.GetOpacity(), a, c1) || a <= 0) continue;
      if (Active(L) && m != 255) a = (a * m) >> 8;
      L.R.SetPixel(x, y, static_cast<uint8_t>(((256 - a) * S.R.GetPixel(x, y) + a * H.R.GetPixel(x, y)) >> 8));
      L.G.SetPixel(x, y, static_cast<uint8_t>(((256 - a) * S.G.GetPixel(x, y) + a * H.G.GetPixel(x, y)) >> 8));
      L.B.SetPixel(x, y, static_cast<uint8_t>(((256 - a) * S.B.GetPixel(x, y) + a * H.B.GetPixel(x, y)) >> 8));
      if (L.HasAlpha()) {
        // Missing alpha in History counts as 255. With a = 253 over a fully transparent Source
        // pixel the result is 64515 >> 8 = 252.
        const int32_t v =
            H.HasAlpha() ? (a * RA(H, x, y) + (256 - a) * RA(S, x, y)) >> 8 : ((256 - a) * RA(S, x, y) + a * 255) >> 8;
        L.Alpha()->SetPixel(x, y, static_cast<uint8_t>(v));
      }
    }
}

inline void Line(TKelLayer& L, int32_t X, int32_t Y) {
  const TBrushTables& t = L.BrushTables();
  const int32_t r = t.Radius;
  TChannel* cov = L.StrokeCoverage();
  // Coverage is not raised in this routine; when attached, it only replaces the layer's rectangle
  // as the loop bounds. That also changes how many random numbers a dab takes, since pixels beyond
  // the layer draw too.
  const int32_t xl = cov ? 0 : L.X(), yt = cov ? 0 : L.Y();
  const int32_t xr = cov ? cov->Width() - 1 : L.X() + L.Width() - 1;
  const int32_t yb = cov ? cov->Height() - 1 : L.Y() + L.Height() - 1;
  const TColor bc = L.GetBrushColor();
  for (int32_t x = std::max(xl, X - r); x <= std::min(xr, X + r); ++x)
    for (int32_t y = std::max(yt, Y - r); y <= std::min(yb, Y + r); ++y) {
      const int32_t i = x - (X - r), j = y - (Y - r);
      int32_t m;
      if (!InDisk(L, t, i, j) || !Gate(L, x, y, m)) continue;
      // The draw follows the disk and selection tests but precedes the alpha, so a pixel whose
      // alpha is 0 takes one too. The three channels share it.
      const double n = Random().Uniform01() - 0.5;
      int32_t a = static_cast<int32_t>(std::nearbyint(L.GetOpacity() * t.SoftMask[i][j]));
      if (Active(L) && m != 255) a = (a * m) >> 8;
      auto one = [&](TChannel& c, int32_t b) {
        c.SetPixel(x, y, Rnd((((256 - a) * c.GetPixel(x, y) + a * b) >> 8) + n));
      };
      one(L.R, ColorR(bc));
      one(L.G, ColorG(bc));
      one(L.B, ColorB(bc));
    }
}

// With coverage this blends Source towards its product with the brush colour; without it, each dab
// subtracts from the layer directly. In both modes a partial mask lets the pixel through but does
// not scale the strength.
inline void Multiply(TKelLayer& L, const TKelLayer& S, int32_t X, int32_t Y) {
  const TBrushTables& t = L.BrushTables();
  const int32_t r = t.Radius;
  TChannel* cov = L.StrokeCoverage();
  const TColor bc = L.GetBrushColor();
  const int32_t col[3] = {ColorR(bc), ColorG(bc), ColorB(bc)};
  TChannel* D[3] = {&L.R, &L.G, &L.B};
  const TChannel* Sp[3] = {&S.R, &S.G, &S.B};
  const auto& curve = TKelLayer::MultiplyWeightCurve();
  for (int32_t x = std::max(0, X - r); x <= std::min(L.X() + L.Width() - 1, X + r); ++x)
    for (int32_t y = std::max(0, Y - r); y <= std::min(L.Y() + L.Height() - 1, Y + r); ++y) {
      const int32_t i = x - (X - r), j = y - (Y - r);
      int32_t m;
      if (!InDisk(L, t, i, j) || !Gate(L, x, y, m)) continue;
      if (!cov) {
        const int32_t e = static_cast<int32_t>(std::nearbyint(L.GetOpacity() * t.SoftMask[i][j]));
        for (int c = 0; c < 3; ++c)
          D[c]->SetPixel(x, y, static_cast<uint8_t>(std::max(0, D[c]->GetPixel(x, y) - ((col[c] * e) >> 8))));
        continue;
      }
      int32_t a0, c1;
      if (!Coverage(*cov, x, y, W(t, i, j), L.GetOpacity(), a0, c1)) continue;
      const int32_t sr = S.R.GetPixel(x, y), sg = S.G.GetPixel(x, y), sb = S.B.GetPixel(x, y);
      // The index is a quick brightness with green counted twice; the sum of at most 1020 shifts
      // down to 255. Coverage has already been raised here, even if this product becomes 0.
      const int32_t a = (a0 * curve[(sr + 2 * sg + sb) >> 2]) >> 8;
      if (a <= 0) continue;
      for (int c = 0; c < 3; ++c) {
        const int32_t s = Sp[c]->GetPixel(x, y);
        D[c]->SetPixel(x, y, static_cast<uint8_t>((((col[c] * s) / 256) * a + s * (256 - a)) >> 8));
      }
    }
}

// Colour (auto = false) and auto colour brushes.
inline void Colour(TKelLayer& L, const TKelLayer& S, int32_t X, int32_t Y, bool autoColour) {
  TChannel* cov = L.StrokeCoverage();
  if (!cov) return;
  if (autoColour) {
    // Levels outside 80..230 are replaced on the layer itself, so the change outlasts the dab.
    // This must precede the table build that takes them.
    if (L.ToneLevelLow < 80 || L.ToneLevelLow > 230) L.ToneLevelLow = 100;
    if (L.ToneLevelHigh < 80 || L.ToneLevelHigh > 230) L.ToneLevelHigh = 200;
    L.BuildAutoColorTables(L.ToneLevelLow, L.ToneLevelHigh, 0, 0, 0);
  }
  const TBrushTables& t = L.BrushTables();
  const int32_t r = t.Radius;
  int32_t x0 = S.X(), x1 = S.X() + S.Width() - 1, y0 = S.Y(), y1 = S.Y() + S.Height() - 1;
  if (autoColour) {
    x0 = 0;
    y0 = 0;
    x1 = L.Width() - 1;
    y1 = L.Height() - 1;
  }
  const TColor bc = L.GetBrushColor();
  for (int32_t x = std::max(x0, X - r); x <= std::min(x1, X + r); ++x)
    for (int32_t y = std::max(y0, Y - r); y <= std::min(y1, Y + r); ++y) {
      const int32_t i = x - (X - r), j = y - (Y - r);
      int32_t m;
      if (!InDisk(L, t, i, j) || !Gate(L, x, y, m)) continue;
      const int32_t sr = S.R.GetPixel(x, y), sg = S.G.GetPixel(x, y), sb = S.B.GetPixel(x, y);
      const double lum = 0.299 * sr + 0.587 * sg + 0.114 * sb;
      int32_t col[3] = {ColorR(bc), ColorG(bc), ColorB(bc)};
      if (autoColour) {
        const int k = static_cast<int>(std::nearbyint(lum));
        col[0] = L.AutoColorTabR[k];
        col[1] = L.AutoColorTabG[k];
        col[2] = L.AutoColorTabB[k];
        // Three of the ten values trigger the pull towards red: a grey of 100 becomes (108, 95,
        // 96). This draw comes before the coverage test, so pixels skipped below still use one up.
        if (Random().UniformInt(10) < 3) {
          col[0] = (col[0] * 240 + 3792) >> 8;
          col[1] = (col[1] * 240 + 448) >> 8;
          col[2] = (col[2] * 240 + 576) >> 8;
        }
      }
      const int32_t c0 = cov->GetPixel(x, y);
      if (c0 == 255) continue;
      const int32_t w = W(t, i, j);
      const int32_t c1 = (w * 255 + c0 * (256 - w)) >> 8;
      if (c1 == c0) continue;
      cov->SetPixel(x, y, static_cast<uint8_t>(c1));
      // Auto colour takes the coverage itself as alpha and ignores opacity. The plain brush scales
      // by opacity + 1, so 255 with coverage 254 gives 254, where Coverage would give 253.
      int32_t a = autoColour ? c1 : (c1 == 255 ? L.GetOpacity() + 1 : ((L.GetOpacity() + 1) * c1) >> 8);
      if (a <= 0) continue;
      if (Active(L) && m != 255) a = (a * m) >> 8;
      const double n = Random().Uniform01() - 0.5;
      const int32_t s[3] = {sr, sg, sb};
      uint8_t out[3];
      for (int c = 0; c < 3; ++c) out[c] = Rnd(((s[c] * (256 - a) + col[c] * a) >> 8) + n);
      // Blending shifts the brightness, so the luma of the Source pixel is put back before the
      // write.
      SetLuminance(out[0], out[1], out[2], lum);
      L.R.SetPixel(x, y, out[0]);
      L.G.SetPixel(x, y, out[1]);
      L.B.SetPixel(x, y, out[2]);
    }
}

// Dodge is derived from burn: zones 1 and 3 flip tables 3 and 1 along both axes, and zone 2
// reflects table 2 about the line where output equals input. An unknown zone would fall through to
// the last formula, so Tone checks it first.
inline uint8_t Curve(int kind, int zone, int c) {  // kind 0 burn, 1 dodge
  const auto& b1 = TKelLayer::BurnCurve(1);
  const auto& b2 = TKelLayer::BurnCurve(2);
  const auto& b3 = TKelLayer::BurnCurve(3);
  if (kind == 0) return zone == 1 ? b1[c] : zone == 2 ? b2[c] : b3[c];
  if (zone == 1) return static_cast<uint8_t>(255 - b3[255 - c]);
  if (zone == 2) return static_cast<uint8_t>(2 * c - b2[c]);
  return static_cast<uint8_t>(255 - b1[255 - c]);
}

inline void SpongeRef(uint8_t& r, uint8_t& g, uint8_t& b, int32_t a, bool saturate) {
  double h, s, l;
  RgbToHsl(r / 255.0, g / 255.0, b / 255.0, h, s, l);
  s = saturate ? std::clamp(s * (1 + a * 0.0015686), 0.0, 1.0) : std::max(0.0, s * (1 - a * 0.0015686));
  double rr, gg, bb;
  HslToRgb(h, s, l, rr, gg, bb);
  r = Rnd(rr * 255);
  g = Rnd(gg * 255);
  b = Rnd(bb * 255);
}

// kind: 0 burn, 1 dodge, 2 desaturate, 3 saturate.
inline void Tone(TKelLayer& L, const TKelLayer& S, int32_t X, int32_t Y, int kind, int zone) {
  // Only burn and dodge use the zone. A bad one ends the dab before coverage is touched, while the
  // sponge kinds accept any value.
  if (kind < 2 && (zone < 1 || zone > 3)) return;
  const TBrushTables& t = L.BrushTables();
  const int32_t r = t.Radius;
  TChannel* cov = L.StrokeCoverage();
  for (int32_t x = std::max(0, X - r); x <= std::min(L.Width() - 1, X + r); ++x)
    for (int32_t y = std::max(0, Y - r); y <= std::min(L.Height() - 1, Y + r); ++y) {
      const int32_t i = x - (X - r), j = y - (Y - r);
      int32_t m;
      if (!InDisk(L, t, i, j) || !Gate(L, x, y, m)) continue;
      int32_t a;
      uint8_t v[3];
      // Stroke mode starts from Source and scales by a partial mask. Direct mode starts from the
      // layer itself, so dabs accumulate, and treats the mask purely as a gate.
      if (cov) {
        int32_t c1;
        if (!Coverage(*cov, x, y, W(t, i, j), L.GetOpacity(), a, c1) || a <= 0) continue;
        if (Active(L) && m != 255) a = (a * m) >> 8;
        v[0] = S.R.GetPixel(x, y);
        v[1] = S.G.GetPixel(x, y);
        v[2] = S.B.GetPixel(x, y);
      } else {
        a = static_cast<int32_t>(std::nearbyint(L.GetOpacity() * t.SoftMask[i][j]));
        if (kind < 2 && a == 0) continue;
        if (kind >= 2 && a < 1) continue;
        v[0] = L.R.GetPixel(x, y);
        v[1] = L.G.GetPixel(x, y);
        v[2] = L.B.GetPixel(x, y);
      }
      if (kind < 2) {
        for (auto& c : v) c = static_cast<uint8_t>(((256 - a) * c + a * Curve(kind, zone, c)) >> 8);
      } else {
        SpongeRef(v[0], v[1], v[2], a, kind == 3);
      }
      L.R.SetPixel(x, y, v[0]);
      L.G.SetPixel(x, y, v[1]);
      L.B.SetPixel(x, y, v[2]);
    }
}

inline void Smooth(TKelLayer& L, int32_t X, int32_t Y) {
  const TBrushTables& t = L.BrushTables();
  const int32_t r = t.Radius;
  // The window is clipped first and then drawn in by 2 on each side, which leaves room for the 5 x
  // 5 box. Radius 1 gives an empty range, radius 2 the centre alone.
  const int32_t ax0 = std::max(L.X(), X - r) + 2, ax1 = std::min(L.X() + L.Width() - 1, X + r) - 2;
  const int32_t ay0 = std::max(L.Y(), Y - r) + 2, ay1 = std::min(L.Y() + L.Height() - 1, Y + r) - 2;
  TChannel* P[3] = {&L.R, &L.G, &L.B};
  for (int32_t x = ax0; x <= ax1; ++x)
    for (int32_t y = ay0; y <= ay1; ++y) {
      const int32_t i = x - (X - r), j = y - (Y - r);
      if (!InDisk(L, t, i, j)) continue;
      const double u = t.SoftMask[i][j] * L.GetOpacity() / 256, v = 1 - u;
      const double n = Random().Uniform01() - 0.5;
      for (TChannel* p : P) {
        int64_t sum = 0, cnt = 0;
        for (int32_t q = x - 2; q <= x + 2; ++q)
          for (int32_t k = y - 2; k <= y + 2; ++k)
            if (q >= L.X() && q < L.X() + L.Width() && k >= L.Y() && k < L.Y() + L.Height()) {
              sum += p->GetPixel(q, k);
              ++cnt;
            }
        // Writing in place is part of the result: later boxes include pixels already smoothed in
        // the columns to the left and higher up in this column.
        p->SetPixel(x, y, Rnd(v * p->GetPixel(x, y) + u * (double(sum) / double(cnt)) + n));
      }
    }
}

inline void Clone(TKelLayer& L, int32_t X, int32_t Y, int32_t DX, int32_t DY, const TKelLayer& S, bool useSel) {
  if (DX == 0 && DY == 0) return;
  TChannel* cov = L.StrokeCoverage();
  if (!cov) return;
  const TBrushTables& t = L.BrushTables();
  const int32_t r = t.Radius;
  const int32_t lx0 = L.X(), lx1 = L.X() + L.Width() - 1, ly0 = L.Y(), ly1 = L.Y() + L.Height() - 1;
  const int32_t dx0 = std::max(lx0, X - r), dx1 = std::min(lx1, X + r);
  const int32_t dy0 = std::max(ly0, Y - r), dy1 = std::min(ly1, Y + r);
  // The destination window moves back by the offset and is clipped again, so both ends of the copy
  // lie inside the layer.
  const int32_t sx0 = std::max(lx0, dx0 - DX), sx1 = std::min(lx1, dx1 - DX);
  const int32_t sy0 = std::max(ly0, dy0 - DY), sy1 = std::min(ly1, dy1 - DY);
  if (sx0 > sx1 || sy0 > sy1) return;
  const bool both = L.HasAlpha() && S.HasAlpha();
  for (int32_t k = 0; k <= sx1 - sx0; ++k) {
    // Walks against the offset, as an overlapping memory move does, because S may be the layer
    // itself. An origin is thus read before it is overwritten.
    const int32_t sx = DX > 0 ? sx1 - k : sx0 + k;
    for (int32_t l = 0; l <= sy1 - sy0; ++l) {
      const int32_t sy = DY > 0 ? sy1 - l : sy0 + l;
      const int32_t x = sx + DX, y = sy + DY;
      const int32_t i = sx - (X - DX - r), j = sy - (Y - DY - r);
      if (!InDisk(L, t, i, j)) continue;
      int32_t m = 255;
      if (Active(L)) m = L.Selection()->Mask.GetPixel(x, y);
      // With useSel off a zero mask does not stop the pixel: its coverage rises, the scaled alpha
      // falls to 0 and the Source value is written back.
      if (useSel && Active(L) && m == 0) continue;
      int32_t a, c1;
      if (!Coverage(*cov, x, y, W(t, i, j), L.GetOpacity(), a, c1) || a <= 0) continue;
      if (Active(L) && m != 255) a = (a * m) >> 8;
      const int32_t nr = ((256 - a) * S.R.GetPixel(x, y) + a * S.R.GetPixel(sx, sy)) >> 8;
      const int32_t ng = ((256 - a) * S.G.GetPixel(x, y) + a * S.G.GetPixel(sx, sy)) >> 8;
      const int32_t nb = ((256 - a) * S.B.GetPixel(x, y) + a * S.B.GetPixel(sx, sy)) >> 8;
      if (both)
        L.Alpha()->SetPixel(
            x, y, static_cast<uint8_t>(((256 - a) * S.Alpha()->GetPixel(x, y) + a * S.Alpha()->GetPixel(sx, sy)) >> 8));
      L.R.SetPixel(x, y, static_cast<uint8_t>(nr));
      L.G.SetPixel(x, y, static_cast<uint8_t>(ng));
      L.B.SetPixel(x, y, static_cast<uint8_t>(nb));
    }
  }
}

}  // namespace vz::ref
