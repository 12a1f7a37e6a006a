// Automatic corrections of the displayed layer and the histograms they read.
//
// AutoLevel stretches each colour channel between cut points of its own
// histogram. AutoColor looks for a neutral white point and a neutral black
// point on a proxy whose longer side is 500 pixels: two ranked candidate
// lists (the brightest and the darkest pixels of the central area, kept
// apart by a minimum spacing, ties broken by the smaller colour spread), then
// the least saturated candidate nearest to blue in hue; each channel is then
// levelled between the two points. AutoBalance picks a brightness gamma from
// the mean tone of 4 x 4 block means and lifts the saturation a little when
// the picture is brightened.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/layer_codes.h"
#include "engine/my_filter.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/colour_models.h"

namespace vz {
namespace {

// Two decimals with "." whatever the locale.
std::string Fixed2(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

std::string Int(int64_t v) { return std::to_string(v); }

// The low and high cut walks shared by AutoLevel and AutoBalance: the walk
// stops at a bin of at least `bin` or once `sum` has passed; i moves before
// h[i] is added.
template <typename Hist, typename Limit>
void CutWalks(const Hist& h, Limit bin, Limit sum, int32_t& low, int32_t& high) {
  // Bin 1 is tested but never added to a. With bin 5, sum 20 and h[1..3] = 0, 3, 9 the walk stops
  // at i = 3, because 9 is not below 5, and low becomes 2. A zero bin limit stops both walks at
  // once, giving 0 and 255.
  int32_t i = 1;
  Limit a = 0;
  while (i < 254 && h[static_cast<std::size_t>(i)] < bin && a < sum) {
    ++i;
    a += h[static_cast<std::size_t>(i)];
  }
  low = i - 1;
  i = 254;
  a = 0;
  while (i > 1 && h[static_cast<std::size_t>(i)] < bin && a < sum) {
    --i;
    a += h[static_cast<std::size_t>(i)];
  }
  high = i + 1;
}

struct Candidate {
  int32_t x = -1, y = -1;
  uint8_t r = 0, g = 0, b = 0;
  double h = 0, s = 0, l = 0;
};

// An empty record has x = -1 and the worst lightness for its list, 0 for bright and 255 for dark,
// so a real pixel displaces it.
Candidate Initial(bool bright) {
  Candidate c;
  if (!bright) {
    c.r = c.g = c.b = 255;
    c.l = 255;
  }
  return c;
}

// Ten entries in rank order, best first, with unused places at the end. AutoColor relies on this
// order to stop at the first entry too far from the best.
struct CandidateList {
  explicit CandidateList(bool brightList) : bright(brightList) { e.fill(Initial(bright)); }
  bool bright;
  std::array<Candidate, 10> e;

  bool Better(double l, double ref) const { return bright ? l > ref : l < ref; }
  static bool Near(const Candidate& c, int32_t x, int32_t y, int32_t t) {
    return c.x > 0 && c.y > 0 && std::abs(int64_t(x) - c.x) < t && std::abs(int64_t(y) - c.y) < t;
  }

  // Walks from the best entry down. A pixel whose colour is already met, or that lies within t of
  // an entry it does not beat, is dropped; equal lightness goes to the smaller spread.
  void Offer(const Candidate& n, int32_t t) {
    if (!Better(n.l, e[9].l)) return;
    for (std::size_t k = 0; k < 10; ++k) {
      const Candidate& c = e[k];
      if (c.r == n.r && c.g == n.g && c.b == n.b) return;
      if (Better(n.l, c.l) || (n.l == c.l && n.s < c.s)) {
        Insert(k, n, t);
        return;
      }
      if (Near(c, n.x, n.y, t)) return;
    }
  }

  void Insert(std::size_t k, const Candidate& n, int32_t t) {
    // Weaker entries within t of the new one go first; the entry that moves
    // into a freed place is not tested again.
    for (std::size_t j = k; j < 10; ++j) {
      if (!Near(e[j], n.x, n.y, t)) continue;
      for (std::size_t m = j; m < 9; ++m) e[m] = e[m + 1];
      e[9] = Initial(bright);
    }
    for (std::size_t m = 9; m > k; --m) e[m] = e[m - 1];
    e[k] = n;
  }
};

}  // namespace

// Without a matching layer r, g and b stay as the caller left them, so the caller must clear them
// first.
void TMyFilter::ComputeHistograms(TKelLayer::THistogram& r, TKelLayer::THistogram& g, TKelLayer::THistogram& b,
                                  int32_t code) {
  const TKelLayer* layer = nullptr;
  switch (code) {
    case layer_code::kOutput:
      layer = displayed_;
      break;
    case layer_code::kOriginal:
    case layer_code::kBackground:
    case layer_code::kBase:
      layer = LayerByCode(code);
      break;
    default:
      break;  // 7, the jacket, is never created; other codes have no histograms
  }
  if (layer) layer->GetHistograms(r, g, b, true);
}

// Cuts each channel by its own histogram, but with limits from the three channels' common total.
// Bins 0 and 255 are left out so clipped areas do not raise the limits.
void TMyFilter::AutoLevel() {
  TKelLayer::THistogram h[3] = {};
  ComputeHistograms(h[0], h[1], h[2], displayCode_);
  int64_t total = 0;
  for (const auto& c : h)
    for (int32_t v = 1; v <= 254; ++v) total += c[static_cast<std::size_t>(v)];
  // A total of 3,000,000 gives s = 500, so a bin of 500 or a running sum of 2000 stops a walk.
  // Below 6000 s is 0 and the cuts become 0 and 255.
  const auto s = static_cast<int64_t>(std::trunc(static_cast<double>(total) * 0.0005 / 3));
  TKelLayer::TLevelsSetting set[3];
  for (int i = 0; i < 3; ++i) {
    std::array<int64_t, 257> wide{};
    for (std::size_t v = 0; v < 257; ++v) wide[v] = h[i][v];
    int32_t low, high;
    CutWalks(wide, s, 4 * s, low, high);
    set[i] = TKelLayer::TLevelsSetting{static_cast<uint8_t>(low), static_cast<uint8_t>(high), 0, 255};
  }
  displayed_->ApplyChannelLevels(*displayed_, set[0], set[1], set[2], 1.0, false);
  AddDirtyRect(0, 0, width_, height_);
  vz::ResetRect(pendingRect_);
}

// Gives the spread band over which AutoColor fades out a tinted black point. Hue 45 gives lo = 16
// - 15 * 8 / 30 = 12 and hi = 24; the pieces meet at 30, 60, 120 and 150 without a jump.
void TMyFilter::AutoColorBlackBand(double hue, double& lo, double& hi) {
  if (30 < hue && hue < 60) {
    lo = 16 - (hue - 30) * 8 / 30;
  } else if (60 <= hue && hue < 120) {
    lo = 8;
  } else if (120 <= hue && hue < 150) {
    lo = (hue - 120) * 8 / 30 + 8;
  } else {
    lo = 16;
  }
  hi = 2 * lo;
}

// Runs in order: shrink to a proxy, find the lightness limits g and f, collect candidates, choose
// the two points, optionally soften them, log, then level the displayed layer.
void TMyFilter::AutoColor(bool quantityClip, bool limited, double blackClip, double whiteClip) {
  const TKelLayer& d = *displayed_;
  const int32_t w = d.Width(), h = d.Height();
  int32_t pw, ph;
  if (h < w) {
    pw = 500;
    ph = RoundToInt(500.0 * h / w);
  } else {
    pw = RoundToInt(500.0 * w / h);
    ph = 500;
  }
  pw = std::max(pw, 1);
  ph = std::max(ph, 1);
  TKelLayer proxy(pw, ph);
  proxy.ResampleFromRect(d, TRect{0, 0, width_, height_});
  // For a 500 x 333 proxy the spacing t is 17 and the scan covers x 50 to 449 and y 33 to 298.
  const int32_t t = std::min(pw, ph) / 20 + 1;
  const int32_t x0 = pw / 10, x1 = 9 * pw / 10, y0 = ph / 10, y1 = 9 * ph / 10;

  std::array<int64_t, 256> lum{}, hr{}, hg{}, hb{};
  int64_t n = 0;
  for (int32_t x = x0; x < x1; ++x)
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t R = proxy.R.GetPixel(x, y), G = proxy.G.GetPixel(x, y), B = proxy.B.GetPixel(x, y);
      const int32_t l = RoundToInt((R + G + B) / 3.0);
      // Near-black and near-white pixels stay out of lum and n, so they do not shift the
      // percentage cuts; the channel histograms still count them.
      if (3 < l && l < 252) {
        ++n;
        ++lum[static_cast<std::size_t>(l)];
      }
      ++hr[R], ++hg[G], ++hb[B];
    }

  double g, f;
  if (quantityClip) {
    g = 0, f = 255;
    bool gFound = false, fFound = false;
    int64_t below = 0;
    for (int32_t v = 0; v < 256; ++v) {
      // g is tested before bin v is added and f after. With n = 1000 and blackClip = 1, g is the
      // value just above the bin where the count passes 10, while f is the very bin that passes
      // its share.
      if (!gFound && static_cast<double>(below) > blackClip * static_cast<double>(n) / 100) g = v, gFound = true;
      below += lum[static_cast<std::size_t>(v)];
      if (!fFound && static_cast<double>(below) > (100 - whiteClip) * static_cast<double>(n) / 100)
        f = v, fFound = true;
    }
  } else {
    g = blackClip * 2.55;
    f = (100 - whiteClip) * 2.55;
  }

  Candidate white = Initial(true), black = Initial(false);
  double lowest = 255, highest = 0;
  CandidateList brightList(true), darkList(false);
  for (int32_t x = x0; x < x1; ++x)
    for (int32_t y = y0; y < y1; ++y) {
      Candidate c;
      c.x = x, c.y = y;
      c.r = proxy.R.GetPixel(x, y), c.g = proxy.G.GetPixel(x, y), c.b = proxy.B.GetPixel(x, y);
      c.l = (c.r + c.g + c.b) / 3.0;
      if (g < c.l && c.l < lowest) lowest = c.l, black = c;
      if (highest < c.l && c.l < f) highest = c.l, white = c;
      if (!(g < c.l && c.l < f)) continue;
      c.s = std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
      brightList.Offer(c, t);
      darkList.Offer(c, t);
    }
  // Fallback points carry proxy coordinates; the chosen ones too.
  auto choose = [](const CandidateList& list, bool bright, double stop, Candidate& point, double& bestHue) {
    double bestS = 1.0, bestD = 180;
    bestHue = 60;
    for (const Candidate& e : list.e) {
      // The list is in rank order, so the first entry more than 2 percent off the extreme ends the
      // search: highest 200 puts the bright limit at 196, lowest 10 puts the dark limit at 14.9.
      if (bright ? 0.98 * stop > e.l : 0.98 * (255 - stop) > 255 - e.l) break;
      double H, S, V;
      RgbBytesToHsv(e.r, e.g, e.b, H, S, V);
      // Hue is a circle, so a distance over 180 is taken the other way round: H = 10 gives 230,
      // then 130.
      double dist = std::abs(240 - H);
      if (dist > 180) dist = 360 - dist;
      if (S < bestS || (S == bestS && dist < bestD)) {
        bestS = S, bestD = dist, bestHue = H;
        point = e;
        point.h = H, point.s = S;
      }
    }
  };
  double whiteHue, blackHue;
  choose(brightList, true, highest, white, whiteHue);
  choose(darkList, false, lowest, black, blackHue);

  uint8_t wp[3] = {white.r, white.g, white.b}, bp[3] = {black.r, black.g, black.b};
  if (limited) {
    const int32_t qw = std::max({wp[0], wp[1], wp[2]}) - std::min({wp[0], wp[1], wp[2]});
    // A spread up to 30 keeps the white point; 40 or more replaces it by pure white, which weakens
    // the correction. A spread of 35 gives kw = 0.5 and turns a channel of 235 into 245.
    const double kw = qw <= 29 ? 1.0 : (qw < 40 ? 1 - (qw - 30) / 10.0 : 0.0);
    for (uint8_t& c : wp) c = ClampByte(RoundToInt(255 - (255 - c) * kw));
    double lo, hi;
    AutoColorBlackBand(blackHue, lo, hi);
    const int32_t qb = std::max({bp[0], bp[1], bp[2]}) - std::min({bp[0], bp[1], bp[2]});
    // The black point fades towards 0 likewise: with lo = 16 and hi = 32 a spread of 24 gives 0.5,
    // and 20 becomes 10.
    const double kb = qb < lo ? 1.0 : (qb < hi ? 1 - (qb - lo) / (hi - lo) : 0.0);
    for (uint8_t& c : bp) c = ClampByte(RoundToInt(c * kb));
  }

  const std::array<int64_t, 256>* hists[3] = {&hr, &hg, &hb};
  std::array<double, 3> bShares{}, wShares{};
  for (int i = 0; i < 3; ++i) {
    const auto& hc = *hists[i];
    int64_t all = 0, dark = 0, light = 0;
    for (int32_t v = 1; v <= 254; ++v) {
      const int64_t k = hc[static_cast<std::size_t>(v)];
      all += k;
      if (v <= bp[i]) dark += k;
      if (v >= wp[i]) light += k;
    }
    bShares[static_cast<std::size_t>(i)] = all ? 100.0 * static_cast<double>(dark) / static_cast<double>(all) : 0.0;
    wShares[static_cast<std::size_t>(i)] = all ? 100.0 * static_cast<double>(light) / static_cast<double>(all) : 0.0;
  }
  Log().AddLine(AutoColorLogLine("BP", 2 * int64_t(black.x), 2 * int64_t(black.y), {bp[0], bp[1], bp[2]}, bShares));
  Log().AddLine(AutoColorLogLine("WP", 2 * int64_t(white.x), 2 * int64_t(white.y), {wp[0], wp[1], wp[2]}, wShares));

  // Without a real candidate the lists' initial records would invert the
  // picture: it is left as it is.
  if (brightList.e[0].x == -1 || darkList.e[0].x == -1) return;
  TKelLayer::TLevelsSetting set[3];
  // Points that meet or cross give no usable input range, so that channel takes the default
  // setting instead.
  for (int i = 0; i < 3; ++i)
    set[i] = bp[i] < wp[i] ? TKelLayer::TLevelsSetting{bp[i], wp[i], 0, 255} : TKelLayer::TLevelsSetting{};
  displayed_->ApplyChannelLevels(*displayed_, set[0], set[1], set[2], 1.0, false);
  AddDirtyRect(0, 0, width_, height_);
  vz::ResetRect(pendingRect_);
}

std::string TMyFilter::AutoColorLogLine(const std::string& prefix, int64_t x, int64_t y,
                                        const std::array<int32_t, 3>& colour, const std::array<double, 3>& shares) {
  return prefix + "@(" + Int(x) + "," + Int(y) + ")-(" + Int(colour[0]) + "," + Int(colour[1]) + "," + Int(colour[2]) +
         ")[" + Fixed2(shares[0]) + "," + Fixed2(shares[1]) + "," + Fixed2(shares[2]) + "]";
}

std::string TMyFilter::AutoBalanceLogLine(int32_t r, int32_t cLow, int32_t cHigh, double gamma) {
  return "Balance m=" + Int(r) + " level- (" + Int(cLow) + ", " + Int(cHigh) + ", " + Fixed2(gamma) + ")";
}

// The gamma falls from 1 to about 0.78 over r 32 to 95, climbs back to 1 at 128 and reaches about
// 1.22 at 255. For example r = 64 gives 1 - 32 * 0.225 / 64 = 0.8875.
double TMyFilter::AutoBalanceGamma(int32_t r, int32_t cHigh) {
  double G;
  if (r <= 31)
    G = 1.0;
  else if (r <= 95)
    G = 1 - (r - 32) * 0.225 / 64;
  else if (r <= 111)
    G = 0.075 * (r - 96) / 16 + 0.775;
  else if (r <= 127)
    G = 0.15 * (r - 112) / 16 + 0.85;
  else
    G = 0.22 * (r - 128) / 128 + 1.0;
  // A picture without light tones gets a weaker change: G = 0.8 with cHigh = 80 becomes 0.9.
  if (cHigh < 160) G = (G - 1) * cHigh / 160 + 1;
  return G;
}

// Falls evenly from 10 to 0 between the two bounds; G = 0.875 gives 5.
int32_t TMyFilter::AutoBalanceLift(double G) {
  if (G < 0.8) return 10;
  if (G < 0.95) return RoundToInt(10 - (G - 0.8) / 0.015);
  return 0;
}

void TMyFilter::AutoBalance(int32_t mode, double blackClip, double whiteClip) {
  const bool preview = mode == layer_code::kViewBuffer;
  if (preview && (!viewBuffer_ || !effectBackup_ || EffectTarget != layer_code::kViewBuffer)) return;
  TKelLayer& layer = preview ? *viewBuffer_ : *displayed_;
  // The preview measures and levels the backup, so that it never depends on
  // what an earlier preview left in the view buffer.
  const TKelLayer& source = preview ? *effectBackup_ : layer;
  // Up to 3 columns and rows at the far edges are not measured. A side under 4 leaves no blocks,
  // so T is 0 and nothing happens.
  const int32_t gw = source.Width() / 4, gh = source.Height() / 4;
  std::array<int64_t, 256> hc{}, hl{};
  const std::size_t lh = static_cast<std::size_t>(source.Height());
  const uint8_t* planes[3] = {source.R.Data(), source.G.Data(), source.B.Data()};
  for (int32_t i = 0; i < gw; ++i)
    for (int32_t j = 0; j < gh; ++j) {
      int32_t m[3];
      for (int c = 0; c < 3; ++c) {
        int32_t sum = 0;
        for (int32_t dx = 0; dx < 4; ++dx) {
          // Planes are stored by column, so the four bytes from col run down one column of the
          // block.
          const uint8_t* col = planes[c] + static_cast<std::size_t>(4 * i + dx) * lh + static_cast<std::size_t>(4 * j);
          sum += col[0] + col[1] + col[2] + col[3];
        }
        m[c] = sum >> 4;
        ++hc[static_cast<std::size_t>(m[c])];
      }
      // hl takes only central blocks, i 21 to 79 for gw = 100, and drives the gamma; hc takes them
      // all and sets the level cuts.
      if (gw / 5 < i && i < 4 * gw / 5 && gh / 5 < j && j < 4 * gh / 5)
        ++hl[static_cast<std::size_t>(RoundToInt(0.299 * m[0] + 0.587 * m[1] + 0.114 * m[2]))];
    }
  int64_t T = 0, Tl = 0;
  for (std::size_t v = 1; v <= 254; ++v) T += hc[v], Tl += hl[v];
  if (T == 0) return;
  int32_t cLow, cHigh, lLow, lHigh;
  const double dT = static_cast<double>(T);
  {
    std::array<double, 256> h{};
    for (std::size_t v = 0; v < 256; ++v) h[v] = static_cast<double>(hc[v]);
    // Double limits suit small pictures: T = 3000 gives 0.6 and 3, where an integer 0 in place of
    // 0.6 would stop the walks at once.
    CutWalks(h, 0.0002 * dT, 0.001 * dT, cLow, cHigh);
  }
  if (Tl < 1) return;
  const double dTl = static_cast<double>(Tl);
  {
    std::array<double, 256> h{};
    for (std::size_t v = 0; v < 256; ++v) h[v] = static_cast<double>(hl[v]);
    CutWalks(h, 0.0002 * dTl, 0.001 * dTl, lLow, lHigh);
  }
  // Trims the span by the clip percentages before averaging: lLow = 20, lHigh = 220, blackClip =
  // 10 and whiteClip = 25 give 40 and 170, with hi itself excluded.
  const int64_t lo = static_cast<int64_t>(std::trunc((lHigh - lLow + 1) * blackClip / 100 + lLow));
  int64_t hi = static_cast<int64_t>(std::trunc((1 - whiteClip / 100) * (lHigh - lLow) + lLow));
  if (hi < lo) hi = lo + 1;
  int64_t n = 0, weighted = 0;
  for (int64_t v = std::max<int64_t>(lo, 0); v < std::min<int64_t>(hi, 256); ++v) {
    n += hl[static_cast<std::size_t>(v)];
    weighted += hl[static_cast<std::size_t>(v)] * v;
  }
  if (n < 1) return;
  const int32_t m = RoundToInt(static_cast<double>(weighted) / static_cast<double>(n));
  // lHigh > lLow always holds after the walks; a zero span would divide by zero.
  if (lHigh <= lLow) return;
  // Places the mean on a 0 to 255 scale between the central cuts: m = 60 within 20 to 220 gives r
  // = 51.
  const int32_t r = RoundToInt((m - lLow) * 255.0 / (lHigh - lLow));
  if (r == 0) return;
  const double G = AutoBalanceGamma(r, cHigh);
  Log().AddLine(AutoBalanceLogLine(r, cLow, cHigh, G));
  const int32_t u = AutoBalanceLift(G);
  if (mode == layer_code::kOutput || preview) {
    layer.ApplyLevels(source, static_cast<uint8_t>(cLow), static_cast<uint8_t>(cHigh), 0, 255, G, false);
    if (u > 0) layer.ShiftHsl(0, u, 0, true);
    if (preview)
      AddDirtyRect(0, 0, layer.Width(), layer.Height());
    else
      AddDirtyRect(0, 0, width_, height_);
  }
  vz::ResetRect(pendingRect_);
}

}  // namespace vz
