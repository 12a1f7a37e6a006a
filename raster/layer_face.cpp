// Region finding of the raster layer for portraits, writing into the
// attached selection: skin by normalised chroma against a probability table
// and an estimated chroma centre, the eyes as dark blobs of a contrast-
// stretched band nearest to two targets, the mouth as the peak of a chroma
// profile along the eyes' bisector, red pupils and colour-similar regions by
// breadth-first fills, a one-pixel growth and one spot of the healing brush.
//
// The fills keep their visiting order (it is part of the result, because the
// colour fill's reference drifts with every tested candidate), so they run
// on one thread with a growable FIFO. Labels of the eye search are capped at
// 255; a capped blob is filled once and its pixels are skipped afterwards,
// since a second evaluation could never pass the strict distance test again.

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/colour_models.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz {

namespace {

// Per Cr row 135..187: the Cb run whose probability is at least 26 / 256.
struct SkinRun {
  // cr is the table row and cb0..cb1 the run of columns in it, both ends included.
  int32_t cr, cb0, cb1;
};
constexpr SkinRun kSkinRuns[] = {
    {135, 102, 105}, {136, 99, 108}, {137, 98, 109}, {138, 96, 111}, {139, 94, 113}, {140, 93, 117}, {141, 91, 127},
    {142, 91, 129},  {143, 90, 130}, {144, 89, 131}, {145, 88, 131}, {146, 87, 131}, {147, 86, 131}, {148, 85, 132},
    {149, 84, 131},  {150, 84, 131}, {151, 83, 130}, {152, 82, 129}, {153, 81, 128}, {154, 81, 127}, {155, 80, 127},
    {156, 79, 126},  {157, 79, 126}, {158, 78, 126}, {159, 78, 125}, {160, 77, 124}, {161, 77, 124}, {162, 77, 123},
    {163, 76, 123},  {164, 76, 122}, {165, 76, 122}, {166, 76, 121}, {167, 75, 121}, {168, 75, 120}, {169, 75, 119},
    {170, 75, 119},  {171, 75, 118}, {172, 75, 117}, {173, 75, 116}, {174, 75, 115}, {175, 75, 114}, {176, 76, 114},
    {177, 76, 113},  {178, 76, 111}, {179, 77, 110}, {180, 77, 109}, {181, 78, 108}, {182, 79, 106}, {183, 79, 104},
    {184, 81, 103},  {185, 82, 100}, {186, 84, 98},  {187, 87, 94}};

// The table covers Cr 132..193 and Cb 69..136. The runs must stay inside that window, because the
// table is filled by plain index arithmetic without a range check.
constexpr int32_t kSkinCr0 = 132, kSkinCb0 = 69, kSkinRows = 62, kSkinCols = 68;

// Expands the runs into one flat array, one row of 68 cells per Cr value. Cells outside the runs
// stay 0, so rows 132..134 and those above 187 hold no skin at all.
constexpr std::array<uint8_t, kSkinRows * kSkinCols> MakeSkinTable() {
  std::array<uint8_t, kSkinRows * kSkinCols> t{};
  // The run {135, 102, 105} lands in row 3, columns 33..36, which are cells 3 * 68 + 33 = 237 up
  // to 240.
  for (const SkinRun& r : kSkinRuns)
    for (int32_t cb = r.cb0; cb <= r.cb1; ++cb)
      t[static_cast<std::size_t>((r.cr - kSkinCr0) * kSkinCols + (cb - kSkinCb0))] = 255;
  return t;
}
// Evaluated at compile time, so a run that left the table would stop the build instead of writing
// out of bounds.
constexpr std::array<uint8_t, kSkinRows* kSkinCols> kSkinTable = MakeSkinTable();

// Marks a pixel in the byte mask and, where one exists, in the hard mask. The byte mask takes
// image coordinates. The hard mask is indexed column first from the selection's own origin, so the
// position is shifted and range-checked before the write.
void SelectPixel(TKelSelect& s, int32_t x, int32_t y) {
  s.Mask.SetPixel(x, y, 255);
  if (TBoolArray* hm = s.HardMask()) {
    const int64_t px = int64_t(x) - s.X(), py = int64_t(y) - s.Y();
    if (px >= 0 && py >= 0 && px < hm->Width() && py < hm->Height())
      (*hm)[static_cast<std::size_t>(px)][static_cast<std::size_t>(py)] = 1;
  }
}

// A growable bounding box of added pixels (inclusive).
struct Box {
  // Starts inverted, so the first Add sets all four edges and an untouched box can be told by left
  // being above right.
  int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  void Add(int32_t x, int32_t y) {
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
};

struct Rgb {
  int32_t r, g, b;
};

// The tested colour of a fill candidate: strictly inside a 2-pixel border
// the mean of its eight neighbours (sum shr 3, the pixel itself excluded),
// else its own colour.
Rgb FillColour(const TKelLayer& l, int32_t x, int32_t y) {
  const int64_t L = l.X(), T = l.Y(), W = l.Width(), H = l.Height();
  // The bounds admit x from L + 2 to L + W - 3, so all eight neighbours lie in the layer. Layers
  // under 5 pixels wide or high never meet this test and use the pixel's own colour.
  if (L + 1 < x && x < L + W - 2 && T + 1 < y && y < T + H - 2) {
    int32_t r = 0, g = 0, b = 0;
    for (const TOffset& o : NeighbourOffsets8) {
      r += l.R.GetPixel(x + o.dx, y + o.dy);
      g += l.G.GetPixel(x + o.dx, y + o.dy);
      b += l.B.GetPixel(x + o.dx, y + o.dy);
    }
    return {r >> 3, g >> 3, b >> 3};
  }
  return {l.R.GetPixel(x, y), l.G.GetPixel(x, y), l.B.GetPixel(x, y)};
}

// Takes 64-bit coordinates so that a neighbour step past the int32 range is rejected before it is
// narrowed. Right and bottom edges are exclusive.
bool InsideSelection(const TKelSelect& s, int64_t x, int64_t y) {
  const TRect a = Intersect(s.Area(), s.Mask.Bounds());
  return x >= a.Left && x < a.Right && y >= a.Top && y < a.Bottom;
}

// The seed clamped 3 pixels inside the layer; false for a layer narrower or
// lower than 7 pixels (the clamp would be inverted).
bool ClampSeed(const TKelLayer& l, int32_t& x, int32_t& y) {
  // At a width of exactly 7 the clamp below leaves one column, X + 3. The margin of 3 is what lets
  // GrowSelectionByColor read a 7 x 7 block around the seed without checks.
  if (l.Width() < 7 || l.Height() < 7) return false;
  x = static_cast<int32_t>(std::clamp<int64_t>(x, int64_t(l.X()) + 3, int64_t(l.X()) + l.Width() - 4));
  y = static_cast<int32_t>(std::clamp<int64_t>(y, int64_t(l.Y()) + 3, int64_t(l.Y()) + l.Height() - 4));
  return true;
}

// Breadth-first fill from a selected seed over the four neighbours in the
// order (1, 0), (0, -1), (-1, 0), (0, 1); `accept` decides each candidate
// (mask 0, inside the selection) and may keep state. Returns the count added.
template <typename Accept>
int32_t SeedFill(TKelSelect& s, int32_t sx, int32_t sy, Box& box, Accept&& accept) {
  std::deque<TPointQueue::Point> queue;
  queue.push_back({sx, sy});
  int32_t count = 0;
  while (!queue.empty()) {
    const TPointQueue::Point p = queue.front();
    queue.pop_front();
    for (const TOffset& o : NeighbourOffsets4) {
      const int64_t nx = int64_t(p.x) + o.dx, ny = int64_t(p.y) + o.dy;
      if (!InsideSelection(s, nx, ny)) continue;
      const int32_t x = static_cast<int32_t>(nx), y = static_cast<int32_t>(ny);
      // Tested before accept, so pixels that are already selected do not disturb the state accept
      // may keep. An accepted pixel becomes nonzero at once and is therefore queued once, which
      // ends the fill. A rejected one stays 0 and can be tested again from another neighbour.
      if (s.Mask.GetPixel(x, y) != 0) continue;
      if (!accept(x, y)) continue;
      SelectPixel(s, x, y);
      ++count;
      queue.push_back({x, y});
      box.Add(x, y);
    }
  }
  return count;
}

void MajorityOverBox(TKelSelect& s, const Box& box) {
  // A fill that added nothing leaves the box inverted and skips the filter, as does a box one
  // column wide.
  if (box.left < box.right) s.MajorityFilterRect(1, TRect{box.left, box.top, box.right, box.bottom});
}

// Normalised skin chroma of a pixel.
void SkinChroma(uint8_t r, uint8_t g, uint8_t b, double& cb, double& cr) {
  double y;
  RgbBytesToYCbCr(r, g, b, y, cb, cr);
  SkinChromaNormalize(y, cb, cr);
}

bool SkinProbable(double cb, double cr) {
  // Written as a negated conjunction so that a NaN chroma is rejected before it reaches the
  // rounding.
  if (!(cb >= 69 && cb <= 137 && cr >= 132 && cr <= 194)) return false;
  const int32_t row = RoundToInt(cr) - kSkinCr0, col = RoundToInt(cb) - kSkinCb0;
  // The real-valued limits reach one step past the table: cr = 193.6 passes the first test but
  // rounds to 194, row 62, and is turned away here.
  if (row < 0 || row >= kSkinRows || col < 0 || col >= kSkinCols) return false;
  return kSkinTable[static_cast<std::size_t>(row * kSkinCols + col)] >= 26;
}

// Works in two passes over the rectangle clipped to the layer: a sparse sample estimates the
// chroma centre, then a full scan selects pixels close to the centre in use. The centre arguments
// are read and, when both are zero, filled with the estimate.
int32_t SkinSelect(TKelLayer& l, TKelSelect* sel, const TRect& rect, bool estimate, int32_t& cbCentre,
                   int32_t& crCentre, double band, bool wide) {
  if (!sel) return 0;
  const TRect r = Intersect(rect, l.Area());
  if (r.IsEmpty()) {
    // The selection counts as active even when the rectangle misses the layer and nothing was
    // selected.
    sel->HasSelection = true;
    return 0;
  }
  // Estimate of the chroma centre from a sparse sample.
  int64_t cbCount[8] = {}, cbSum[8] = {}, crCount[8] = {}, crSum[8] = {};
  // Adds a value to its own bin of width 10 and to the nearer neighbouring bin, so a cluster lying
  // across a bin edge is not split. With origin 70, 87 gives 1.7 and goes to bins 1 and 2, while
  // 83 gives 1.3 and goes to bins 1 and 0. Values in the lower half of bin 0 have no lower
  // neighbour and count once.
  auto bin = [](double v, double origin, int64_t* count, int64_t* sum) {
    const int32_t g = TruncToInt((v - origin) / 10);
    const int64_t rv = RoundToInt(v);
    count[g] += 1;
    sum[g] += rv;
    if (g < RoundToInt((v - origin) / 10)) {
      count[g + 1] += 1;
      sum[g + 1] += rv;
    } else if (g > 0) {
      count[g - 1] += 1;
      sum[g - 1] += rv;
    }
  };
  // Steps of 4 in both directions sample about one pixel in sixteen.
  for (int64_t x = r.Left; x < r.Right; x += 4)
    for (int64_t y = r.Top; y < r.Bottom; y += 4) {
      double cb, cr;
      const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
      SkinChroma(l.R.GetPixel(ix, iy), l.G.GetPixel(ix, iy), l.B.GetPixel(ix, iy), cb, cr);
      // The open ranges keep (v - origin) / 10 between 0 and 7, so the highest bin touched is 7,
      // the last of the eight.
      if (!(70 < cb && cb < 140 && 130 < cr && cr < 200)) continue;
      bin(cb, 70, cbCount, cbSum);
      bin(cr, 130, crCount, crSum);
    }
  int32_t cbBin = 0, crBin = 0;
  for (int32_t i = 1; i < 8; ++i) {
    // The strict comparison lets the lower bin win a tie. Cb and Cr are judged separately, so the
    // two winning bins may come from different pixels.
    if (cbCount[i] > cbCount[cbBin]) cbBin = i;
    if (crCount[i] > crCount[crBin]) crBin = i;
  }
  bool haveEstimate = false;
  int32_t cbEst = 0, crEst = 0;
  // Both counts are zero when no sample fell in range, and this guards the divisions. The mean
  // includes the values shared in from neighbouring bins.
  if (cbCount[cbBin] > 0 && crCount[crBin] > 0) {
    haveEstimate = true;
    cbEst = RoundToInt(static_cast<double>(cbSum[cbBin]) / static_cast<double>(cbCount[cbBin]));
    crEst = RoundToInt(static_cast<double>(crSum[crBin]) / static_cast<double>(crCount[crBin]));
    // A centre the caller already set is left as it is, even when the estimate is the one used for
    // the scan below.
    if (cbCentre == 0 && crCentre == 0) {
      cbCentre = cbEst;
      crCentre = crEst;
    }
  }
  // The estimate wins when it was asked for and found. Otherwise the caller's centre applies,
  // which may have just been filled from the same estimate.
  const double cbC = estimate && haveEstimate ? cbEst : cbCentre;
  const double crC = estimate && haveEstimate ? crEst : crCentre;

  TRect scan = r;
  const bool hard = sel->HasHardMask();
  // With a hard mask the scan is narrowed to the selection's area. Without one the whole clipped
  // rectangle is scanned.
  if (hard) scan = Intersect(scan, sel->Area());
  int32_t count = 0;
  for (int64_t x = scan.Left; x < scan.Right; ++x)
    for (int64_t y = scan.Top; y < scan.Bottom; ++y) {
      const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
      const uint8_t R = l.R.GetPixel(ix, iy), G = l.G.GetPixel(ix, iy), B = l.B.GetPixel(ix, iy);
      double cb, cr;
      SkinChroma(R, G, B, cb, cr);
      // The table test is dropped just when both the wide variant and a hard mask are in play; the
      // wide variant without a hard mask still needs a table hit.
      if (!(wide && hard) && !SkinProbable(cb, cr)) continue;
      // A weighted brightness floor: the four weights sum to 4, so a grey pixel must be above 40.
      // Chroma of darker pixels says little.
      if (!(R + 2 * G + B > 160)) continue;
      if (!(crC - band < cr && cr < crC + band && cbC - band < cb && cb < cbC + band)) continue;
      const double sum = (cb - cbC) + (cr - crC);
      // Cuts two corners off the square around the centre. With band 15 the offsets (10, -10) sum
      // to 0 and pass, while (10, 10) sum to 20 and fail though each is within the band.
      if (!(-band < sum && sum < band)) continue;
      SelectPixel(*sel, ix, iy);
      // Counts matching pixels, including those that were selected before the call.
      ++count;
    }
  sel->HasSelection = true;
  return count;
}

}  // namespace

const std::array<uint8_t, 62 * 68>& TKelLayer::SkinProbabilityTable() { return kSkinTable; }

// Pass both centres as 0 to get the estimate back for later calls with the same centre.
int32_t TKelLayer::SelectSkinTone(const TRect& rect, bool estimate, int32_t& cbCentre, int32_t& crCentre) {
  return SkinSelect(*this, selection_, rect, estimate, cbCentre, crCentre, 15, false);
}

// A wider band of 20 instead of 15, and no table test inside a hard mask.
int32_t TKelLayer::SelectSkinToneWide(const TRect& rect, bool estimate, int32_t& cbCentre, int32_t& crCentre) {
  return SkinSelect(*this, selection_, rect, estimate, cbCentre, crCentre, 20, true);
}

int32_t TKelLayer::SelectRect(const TRect& rect) {
  if (!selection_) return 0;
  const TRect r = Intersect(rect, Area());
  for (int64_t x = r.Left; x < r.Right; ++x)
    for (int64_t y = r.Top; y < r.Bottom; ++y)
      SelectPixel(*selection_, static_cast<int32_t>(x), static_cast<int32_t>(y));
  selection_->HasSelection = true;
  // This is the clipped area, not the number of newly selected pixels, and it saturates instead of
  // overflowing.
  return static_cast<int32_t>(std::min<int64_t>(r.Width() * r.Height(), INT32_MAX));
}

// ---- Eyes ----

namespace {

// The eyes are kept in image coordinates, the best values as squared distances in the clip's own
// coordinates. An eye at -1000 means no blob has been taken.
struct EyeSearch {
  TPoint eye1, eye2;
  double best1 = 99999999.0, best2 = 99999999.0;
};

// Steps 5 and 6 of the eye search over the temporary mask (w x h at 0, 0).
void ScanBlobs(TKelSelect& temp, int32_t w, int32_t h, const TRect& clip, EyeSearch& e) {
  e.eye1 = e.eye2 = TPoint{-1000, -1000};
  e.best1 = e.best2 = 99999999.0;
  // The targets sit at 22 and 78 percent of the width and half the height, in whole pixels: a 200
  // x 101 clip gives (44, 50) and (156, 50).
  const double t1x = static_cast<double>(int64_t(w) * 22 / 100), t2x = static_cast<double>(int64_t(w) * 78 / 100);
  const double ty = h / 2;
  int32_t label = 1;
  // Pixels of blobs already taken at the label cap.
  std::vector<uint8_t> capped;
  std::vector<TPointQueue::Point> stack;
  uint8_t* mask = temp.Mask.MutableData();
  const std::size_t mh = static_cast<std::size_t>(h);
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) {
      const std::size_t at = static_cast<std::size_t>(x) * mh + static_cast<std::size_t>(y);
      if (mask[at] != 255) continue;
      TRect box;
      if (label < 255) {
        // The fill replaces the blob's 255 by its label, so its remaining pixels fail the test
        // above and the blob is evaluated once.
        box = temp.LabelFill(x, y, static_cast<uint8_t>(label), 0, static_cast<uint8_t>(label - 1));
        // The fill writes to the mask, so the pointer is fetched again rather than assumed to be
        // still valid.
        mask = temp.Mask.MutableData();
        ++label;
      } else {
        // The fill with 255 over values outside 0..254 changes nothing: walk
        // the blob once, mark it and take its box.
        if (capped.empty()) capped.assign(static_cast<std::size_t>(w) * mh, 0);
        if (capped[at]) continue;
        int32_t l = x, t = y, r = x, b = y;
        capped[at] = 1;
        stack.assign(1, {x, y});
        while (!stack.empty()) {
          const TPointQueue::Point p = stack.back();
          stack.pop_back();
          l = std::min(l, p.x);
          r = std::max(r, p.x);
          t = std::min(t, p.y);
          b = std::max(b, p.y);
          for (const TOffset& o : NeighbourOffsets8) {
            const int32_t nx = p.x + o.dx, ny = p.y + o.dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const std::size_t n = static_cast<std::size_t>(nx) * mh + static_cast<std::size_t>(ny);
            if (capped[n] || mask[n] != 255) continue;
            // Marked when pushed, not when popped, so a pixel with several neighbours in the blob
            // enters the stack once.
            capped[n] = 1;
            stack.push_back({nx, ny});
          }
        }
        // The walk collects inclusive edges; the added 1 gives the exclusive right and bottom that
        // the tests below expect.
        box = TRect{l, t, r + 1, b + 1};
      }
      // A blob counts if it keeps clear of both side edges, or if it starts below the top 15
      // percent and is lower than a third of the height. In a 200 x 200 clip a dark band across
      // the full top fails both: it touches the sides and starts above row 30.
      const bool counts =
          (box.Left > 0.05 * w && box.Right < 0.95 * w) || (box.Top > 0.15 * h && box.Bottom - box.Top < h / 3.0);
      if (!counts) continue;
      const double cx = (double(box.Left) + box.Right) / 2, cy = (double(box.Top) + box.Bottom) / 2;
      const double d1 = (cx - t1x) * (cx - t1x) + (cy - ty) * (cy - ty);
      const double d2 = (cx - t2x) * (cx - t2x) + (cy - ty) * (cy - ty);
      // The centre is moved to image coordinates here, whereas the distances above stay relative
      // to the clip, as the targets are.
      const TPoint c{static_cast<int32_t>((int64_t(box.Left) + box.Right) / 2 + clip.Left),
                     static_cast<int32_t>((int64_t(box.Top) + box.Bottom) / 2 + clip.Top)};
      // Both targets are tested independently, so one blob can become both eyes. FindEyes resolves
      // that case at its end.
      if (d1 < e.best1) {
        e.eye1 = c;
        e.best1 = d1;
      }
      if (d2 < e.best2) {
        e.eye2 = c;
        e.best2 = d2;
      }
    }
}

}  // namespace

// Stretches the contrast from a histogram, marks dark pixels in a temporary mask and lets
// ScanBlobs choose among them, with a second, more tolerant attempt if the first pair is
// implausible.
void TKelLayer::FindEyes(const TRect& rect, TPoint& eye1, TPoint& eye2) {
  const TRect clip = Intersect(rect, Area());
  EyeSearch e;
  e.eye1 = e.eye2 = TPoint{-1000, -1000};
  if (!clip.IsEmpty()) {
    const int32_t w = static_cast<int32_t>(clip.Width()), h = static_cast<int32_t>(clip.Height());
    int64_t hist[256] = {};
    for (int64_t x = clip.Left; x < clip.Right; ++x)
      for (int64_t y = clip.Top; y < clip.Bottom; ++y) {
        const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
        // One histogram serves all three channels, which is why the sample total M is three times
        // the pixel count.
        ++hist[R.GetPixel(ix, iy)];
        ++hist[G.GetPixel(ix, iy)];
        ++hist[B.GetPixel(ix, iy)];
      }
    const int64_t M = 3 * int64_t(w) * h;
    const int64_t binLimit = M / 1000 + 1;  // Trunc(0.001 M + 1)
    const int64_t sumLimit = M / 100 + 1;   // Trunc(0.01 M + 1)
    // The stretch range shrinks from both ends past sparse bins, but stops at a well-filled bin or
    // once about 1 percent of the samples have been passed. For 100 x 100 pixels M is 30000, the
    // bin limit 31 and the sum limit 301.
    int32_t lo = 1;
    for (int64_t passed = 0; lo <= 254 && hist[lo] < binLimit && passed < sumLimit; ++lo) passed += hist[lo];
    int32_t hi = 255;
    for (int64_t passed = 0; hi >= 1 && hist[hi] < binLimit && passed < sumLimit; --hi) passed += hist[hi];
    int32_t contrast[256];
    for (int32_t v = 0; v < 256; ++v) contrast[v] = 0;
    // Values below lo stay 0. With lo = 20 and hi = 220 a value of 70 becomes 50 * 255 / 200,
    // rounded to 64. If lo reaches hi the body never runs where the divisor would be zero, and the
    // table turns into a step at hi.
    for (int32_t v = std::max(lo, 0); v < hi && v < 256; ++v)
      contrast[v] = static_cast<int32_t>(DivRoundHalfEven(int64_t(v - lo) * 255, hi - lo));
    for (int32_t v = std::max(hi, 0); v < 256; ++v) contrast[v] = 255;

    TKelSelect temp(w, h, false);
    // Adds the pixels below the limit to the mask, then dilates and erodes by the same amount.
    // This closes small gaps, so a dark blob broken by highlights gets one label.
    auto darkInto = [&](int32_t limit) {
      uint8_t* m = temp.Mask.MutableData();
      for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y) {
          const int32_t ix = clip.Left + x, iy = clip.Top + y;
          // The sum of three stretched channels runs from 0 to 765, so a limit of 30 means an
          // average below 10 per channel.
          const int32_t s = contrast[R.GetPixel(ix, iy)] + contrast[G.GetPixel(ix, iy)] + contrast[B.GetPixel(ix, iy)];
          if (s < limit)
            m[static_cast<std::size_t>(x) * static_cast<std::size_t>(h) + static_cast<std::size_t>(y)] = 255;
        }
      temp.Mask.Dilate(2, nullptr, 0);
      temp.Mask.Erode(2);
    };
    darkInto(30);
    ScanBlobs(temp, w, h, clip, e);
    const double dx = double(e.eye1.X) - e.eye2.X, dy = double(e.eye1.Y) - e.eye2.Y;
    const int64_t dist = static_cast<int64_t>(std::trunc(std::sqrt(dx * dx + dy * dy)));
    // Eye 1 to the left of eye 2 on a level line gives 0. A swapped pair gives an angle near pi
    // and so fails the limit too.
    const double angle = std::fabs(std::atan2(double(e.eye1.Y) - e.eye2.Y, double(e.eye2.X) - e.eye1.X));
    // The pair is refused when the eyes are closer than 30 percent of the width, when one is
    // missing, or when their line tilts by more than about 30 degrees. In a 200 pixel wide clip
    // the least distance is 60.
    if (dist < RoundToInt(0.3 * w) || e.eye1.X < 0 || e.eye2.X < 0 || angle > 0.524) {
      // The higher limit takes in all pixels the first one took, so those are set back to 255 over
      // their old labels. The outcome of this second scan is accepted without a further
      // plausibility test.
      darkInto(90);
      ScanBlobs(temp, w, h, clip, e);
    }
  }
  eye1 = e.eye1;
  eye2 = e.eye2;
  // When one blob served both targets, the other eye is mirrored about the clip's vertical centre
  // line at the same height. With a clip from 0 to 200 and a blob at 60, eye 2 moves to 140. Two
  // missing eyes are equal as well, so after a failed search one of them can get a mirrored X
  // while both Y stay at -1000.
  if (eye1 == eye2) {
    const int64_t sum = int64_t(clip.Left) + clip.Right;
    if (sum / 2 < eye1.X)
      eye1.X = static_cast<int32_t>(sum - eye2.X);
    else
      eye2.X = static_cast<int32_t>(sum - eye1.X);
  }
}

// ---- Mouth ----

void TKelLayer::FindMouth(const TRect& rect, const TPoint& eye1, const TPoint& eye2, TPoint& mouth) {
  if (!selection_) return;
  const TRect clip = Intersect(rect, Area());
  if (clip.IsEmpty()) return;
  double sumCr2 = 0, sumRatio = 0;
  int64_t count = 0;
  for (int64_t x = clip.Left; x < clip.Right; ++x)
    for (int64_t y = clip.Top; y < clip.Bottom; ++y) {
      const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
      // The reference statistics come from selected pixels, so the skin must be selected before
      // this is called.
      if (selection_->Mask.GetPixel(ix, iy) == 0) continue;
      double Y, Cb, Cr;
      RgbBytesToYCbCr(R.GetPixel(ix, iy), G.GetPixel(ix, iy), B.GetPixel(ix, iy), Y, Cb, Cr);
      const double cr = Cr / 255, cb = Cb / 255;
      sumCr2 += cr * cr;
      sumRatio += cr / cb;
      ++count;
    }
  if (count == 0) return;
  // The ratio of the two means, scaled by 0.95. The sample count would cancel out, so the plain
  // sums are enough.
  const double eta = 0.95 * sumCr2 / sumRatio;
  const int32_t mx = static_cast<int32_t>((int64_t(eye1.X) + eye2.X) / 2);
  const int32_t my = static_cast<int32_t>((int64_t(eye1.Y) + eye2.Y) / 2);
  // Level eyes, and eyes one above the other, use the middle column.
  const bool plain = eye1.Y == eye2.Y || eye1.X == eye2.X;
  // This is dx / dy of the eye line, so the perpendicular moves by -1 / slope columns per row.
  // Eyes at (40, 50) and (80, 60) give slope 4 and middle (60, 55); row 95 then maps to column 60
  // - 40 / 4 = 50.
  const double slope = plain ? 0.0 : (double(eye2.X) - eye1.X) / (double(eye2.Y) - eye1.Y);
  auto columnAt = [&](int64_t y) { return plain ? mx : RoundToInt(mx - (double(y) - my) / slope); };

  const int32_t top = clip.Top;
  const int32_t n = static_cast<int32_t>(clip.Height());
  std::vector<double> p(static_cast<std::size_t>(n), 0.0), s(static_cast<std::size_t>(n), 0.0);
  const TRect area = Area();
  for (int32_t k = 0; k < n; ++k) {
    const int64_t y = int64_t(top) + k;
    const int32_t x = columnAt(y);
    // A tilted line can leave the layer sideways. Those rows keep a score of 0 and cannot become
    // the peak.
    if (x < area.Left || x >= area.Right || y < area.Top || y >= area.Bottom) continue;
    double Y, Cb, Cr;
    RgbBytesToYCbCr(R.GetPixel(x, int32_t(y)), G.GetPixel(x, int32_t(y)), B.GetPixel(x, int32_t(y)), Y, Cb, Cr);
    const double cr = Cr / 255, cb = Cb / 255;
    const double t = cr * cr - eta * cr / cb;
    // The score grows with the squared red chroma and with the squared distance of cr * cr from
    // the scaled cr / cb ratio, so it is never negative.
    p[static_cast<std::size_t>(k)] = cr * cr * t * t;
  }
  int32_t m = 0;
  for (int32_t k = 1; k < n; ++k)
    if (p[static_cast<std::size_t>(k)] > p[static_cast<std::size_t>(m)]) m = k;
  const double P = p[static_cast<std::size_t>(m)];
  // With no score anywhere the smoothed profile stays at zero, and the division by the peak is
  // avoided.
  if (P != 0) {
    for (int32_t k = 0; k < n; ++k) {
      const auto i = static_cast<std::size_t>(k);
      if (k == 0 || k == n - 1)
        s[i] = p[i] / P;
      else
        s[i] = (p[i - 1] + p[i] + p[i + 1]) / (3 * P);
    }
  }
  // s[i - 1] - s[i], taken as 0 at i = 0.
  auto fall = [&](int32_t i) {
    return i > 0 ? s[static_cast<std::size_t>(i - 1)] - s[static_cast<std::size_t>(i)] : 0.0;
  };
  auto at = [&](int32_t i) { return s[static_cast<std::size_t>(i)]; };

  // The upward search covers at most a quarter of the height and stops at row 1, which keeps row 0
  // free to mean that nothing was found.
  const int32_t upperBound = std::max(m - n / 4, 1);
  int32_t l = m;
  bool found = false;
  while (l > upperBound && !found) {
    while (l > upperBound && fall(l) < 0.005) --l;
    // The loop before this descends from the peak into a valley, and v is the level there. The
    // next one climbs as long as the profile does not drop, and the climb counts as a second peak
    // if it gains more than 0.1. Smaller bumps are passed over and the search goes on.
    const double v = at(l);
    while (l > upperBound && fall(l) >= -0.005) --l;
    found = at(l) - v > 0.1;
  }
  // Stopping at the bound means no second peak above, even if the last climb was high enough.
  const int32_t U = l > upperBound ? l : 0;

  const int32_t lowerBound = std::min(m + n / 4, n - 1);
  int32_t i = m;
  found = false;
  while (i < lowerBound && !found) {
    while (i < lowerBound && fall(i) < 0.005) ++i;
    const double v = at(i);
    while (i < lowerBound && fall(i) >= -0.005) ++i;
    found = at(i) - v > 0.1;
  }
  // The result below the peak must lie within a sixth of the height, although the scan may run to
  // a quarter. For n = 120 and m = 60 the scan ends at row 90, but rows from 80 on are refused.
  const int32_t L = i < std::min(m + n / 6, n - 1) ? i : 0;

  // Two peaks close together are taken as the two lips, so the mouth lies halfway between them. If
  // both sides have one, the nearer is used and a tie goes to the lower: m = 60, U = 40 and L = 70
  // give row 65.
  int32_t k;
  if (U > 0 && L > 0)
    k = (L - m <= m - U) ? (m + L) / 2 : (m + U) / 2;
  else if (L > 0)
    k = (m + L) / 2;
  else if (U > 0)
    k = (m + U) / 2;
  else
    k = m;
  mouth = TPoint{columnAt(int64_t(top) + k), static_cast<int32_t>(int64_t(top) + k)};
}

// ---- Red eye ----

int32_t TKelLayer::SelectRedEyeAt(int32_t x, int32_t y, double minValue, double minSaturation) {
  if (!selection_ || !ClampSeed(*this, x, y)) return 0;
  TKelSelect& s = *selection_;
  if (s.Mask.GetPixel(x, y) != 0) return 0;
  SelectPixel(s, x, y);
  s.HasSelection = true;
  Box box;
  const int32_t count = SeedFill(s, x, y, box, [&](int32_t cx, int32_t cy) {
    const Rgb c = FillColour(*this, cx, cy);
    double H, S, V;
    RgbToHsv(c.r, c.g, c.b, H, S, V);
    // Hue is in degrees and red lies across the wrap at 360, hence the two-sided test. The strict
    // upper limit on V leaves out pixels with a channel at full brightness, such as highlights.
    return (H < 20 || H > 300) && minValue < V && V < 1 && S > minSaturation;
  });
  MajorityOverBox(s, box);
  return count;
}

// Replaces red by a darkened grey in proportion to the mask. Progress is advanced in one step at
// the end and by the unclipped height, so the total is reached even when there is nothing to do.
void TKelLayer::ApplyRedEye(int32_t darken, double minValue, const TRect& rect) {
  const int64_t total = std::max<int64_t>(rect.Height(), 0);
  Progress().SetTotal(total);
  const TRect r = Intersect(rect, Area());
  if (selection_ && !r.IsEmpty()) {
    const TChannel& mask = selection_->Mask;
    // Smaller cuts for weaker mask values on pixels that are not red. With darken = 60 they are
    // 30, 20, 15, 12 and 0, so a mask of 220 takes off 30 and one of 120 takes off 15.
    const int32_t lower[5] = {RoundToInt(darken / 2.0), RoundToInt(darken / 3.0), RoundToInt(darken / 4.0),
                              RoundToInt(darken / 5.0), 0};
    for (int64_t x = r.Left; x < r.Right; ++x)
      for (int64_t y = r.Top; y < r.Bottom; ++y) {
        const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
        const int32_t m = mask.GetPixel(ix, iy);
        const int32_t cr = R.GetPixel(ix, iy), cg = G.GetPixel(ix, iy), cb = B.GetPixel(ix, iy);
        // Integer luma weights that sum to 100, so the grey stays within 0..255.
        int32_t g = (30 * cr + 59 * cg + 11 * cb) / 100;
        if (m == 255) {
          // A fully selected pixel gets the full cut without a look at its hue.
          g = std::max(0, g - darken);
        } else {
          double H, S, V;
          RgbToHsv(cr, cg, cb, H, S, V);
          const bool notRed = (20 <= H && H <= 300) || V <= minValue || S <= 0.2;
          if (notRed) {
            const int32_t band = m > 200 && m < 254   ? 0
                                 : m > 150 && m < 201 ? 1
                                 : m > 100 && m < 151 ? 2
                                 : m > 0 && m < 101   ? 3
                                                      : 4;
            g = std::max(0, g - lower[band]);
          } else {
            g = std::max(0, g - darken);
          }
        }
        // The upper limit matters for a negative darken, which brightens the grey.
        g = std::min(g, 255);
        // The weights sum to 256, so a mask of 0 returns the old value exactly. A mask of 128 with
        // red 200 and grey 40 gives 120. At 255 a 256th of the old colour remains in the sum.
        R.SetPixel(ix, iy, static_cast<uint8_t>((cr * (256 - m) + m * g) >> 8));
        G.SetPixel(ix, iy, static_cast<uint8_t>((cg * (256 - m) + m * g) >> 8));
        B.SetPixel(ix, iy, static_cast<uint8_t>((cb * (256 - m) + m * g) >> 8));
      }
  }
  Progress().Step(total);
}

// ---- Growth ----

int32_t TKelLayer::GrowSelectionOnce(const TRect& rect) {
  if (!selection_) return 0;
  TChannel& mask = selection_->Mask;
  const TRect r = Intersect(rect, mask.Bounds());
  if (r.IsEmpty()) return 0;
  // Besides the four direct neighbours there is one diagonal, so the growth is lopsided: a single
  // pixel at (5, 5) spreads to (6, 5), (5, 4), (4, 5), (5, 6) and (6, 4).
  constexpr TOffset kGrowth[5] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}, {1, -1}};
  // The tests read this snapshot. Reading the live mask would let pixels added in this call spread
  // further in scan order.
  const TChannel before = mask;
  for (int64_t x = r.Left; x < r.Right; ++x)
    for (int64_t y = r.Top; y < r.Bottom; ++y) {
      const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
      if (before.GetPixel(ix, iy) != 0) continue;
      for (const TOffset& o : kGrowth)
        if (before.GetPixel(static_cast<int32_t>(x - o.dx), static_cast<int32_t>(y - o.dy)) == 255) {
          mask.SetPixel(ix, iy, 254);
          break;
        }
    }
  // New pixels carry 254 until this pass makes them full. Pixels in the rectangle that held 254
  // before the call are raised as well.
  for (int64_t x = r.Left; x < r.Right; ++x)
    for (int64_t y = r.Top; y < r.Bottom; ++y)
      if (mask.GetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y)) == 254)
        mask.SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), 255);
  return 0;
}

// Fills from the seed while colours stay near a running reference. The tolerances are derived from
// the mean colour around the seed, and are loosened or tightened where hue and saturation are less
// reliable.
void TKelLayer::GrowSelectionByColor(int32_t x, int32_t y, int32_t tolerance) {
  if (!selection_ || !ClampSeed(*this, x, y)) return;
  TKelSelect& s = *selection_;
  int32_t sr = 0, sg = 0, sb = 0;
  for (int32_t dx = -3; dx <= 3; ++dx)
    for (int32_t dy = -3; dy <= 3; ++dy) {
      sr += R.GetPixel(x + dx, y + dy);
      sg += G.GetPixel(x + dx, y + dy);
      sb += B.GetPixel(x + dx, y + dy);
    }
  const int32_t r0 = static_cast<int32_t>(DivRoundHalfEven(sr, 49)),
                g0 = static_cast<int32_t>(DivRoundHalfEven(sg, 49)),
                b0 = static_cast<int32_t>(DivRoundHalfEven(sb, 49));
  double h0, s0, vHsv;
  RgbToHsv(r0, g0, b0, h0, s0, vHsv);
  h0 /= 360;
  // Brightness here is (r + 2g + b) / 4 scaled to 0..1, not the V of the HSV conversion. The
  // candidates below are measured in the same way.
  const double v0 = ((r0 + 2 * g0 + b0) >> 2) / 255.0;
  // A confidence in hue: 1 for a saturated, bright seed, falling towards 0 as it gets grey or
  // dark. Saturation 0.1 at brightness 0.5 gives 0.5.
  double k;
  if (s0 > 0.2 && v0 > 0.33)
    k = 1;
  else if (s0 > 0.2)
    k = 3 * v0;
  else if (v0 > 0.33)
    k = 5 * s0;
  else
    k = 5 * s0 * 3 * v0;
  const double t = tolerance;
  // Low confidence widens the hue tolerance. With tolerance 20, k = 1 gives about 0.057 of the hue
  // circle and k = 0.5 about 0.109. The added 0.05 keeps the divisor above zero for a grey seed.
  const double hueTol = 0.3 * t / (100 * (k + 0.05));
  // For bright seeds low confidence narrows the saturation tolerance, so a grey seed does not run
  // into coloured areas. For dark seeds it widens it.
  const double satTol = v0 < 0.33 ? 0.4 * t / (100 * (k + 0.05)) : 0.4 * t * (k + 0.05) / 100;
  const double valTol = v0 < 0.33 ? (3 * v0 + 0.1) * 0.5 * t / 100 : 0.55 * t / 100;
  const double colourLimit = t + 70;
  // Distance on a circle of length 1: 0.95 and 0.05 are 0.1 apart, not 0.9.
  auto hd = [](double a, double b) {
    return std::min(std::fabs(a - b), std::fabs(std::min(a, b) + 1 - std::max(a, b)));
  };

  if (s.Mask.GetPixel(x, y) != 0) return;
  SelectPixel(s, x, y);
  s.HasSelection = true;
  double hr = h0, srf = s0, vr = v0;
  Box box;
  SeedFill(s, x, y, box, [&](int32_t cx, int32_t cy) {
    const Rgb c = FillColour(*this, cx, cy);
    double H, S, V;
    RgbToHsv(c.r, c.g, c.b, H, S, V);
    H /= 360;
    V = ((c.r + 2 * c.g + c.b) >> 2) / 255.0;
    // The first line measures the candidate against the running reference, the second how far that
    // reference has drifted from the seed. Both must be taken before the update below.
    const double dH = hd(hr, H), dV = std::fabs(vr - V), dS = std::fabs(srf - S);
    const double DH = hd(h0, hr), DV = std::fabs(v0 - vr), DS = std::fabs(s0 - srf);
    // The reference moves a tenth of the way to the candidate before it is judged, so rejected
    // pixels pull on it too. Moving this after the test would change the selected area.
    hr = 0.1 * H + 0.9 * hr;
    vr = 0.1 * V + 0.9 * vr;
    srf = 0.1 * S + 0.9 * srf;
    const int32_t dc = std::max({std::abs(c.r - r0), std::abs(c.g - g0), std::abs(c.b - b0)});
    // The drift may reach twice the step tolerance, which allows gradual shading yet stops a slow
    // walk to another colour. The last test also limits each channel's distance from the seed's
    // mean, to below 90 at tolerance 20.
    return dH < hueTol && dV < valTol && dS < satTol && DH < 2 * hueTol && DV < 2 * valTol && DS < 2 * satTol &&
           dc < colourLimit;
  });
  MajorityOverBox(s, box);
}

// ---- Healing brush ----

namespace {

// Reads of a plane by image coordinates; Column(x)[y] for any y the plane
// covers.
struct TPlaneAt {
  const uint8_t* base;
  int32_t left, top;
  std::size_t height;
  explicit TPlaneAt(const TChannel& c)
      : base(c.Data()), left(c.Left()), top(c.Top()), height(static_cast<std::size_t>(c.Height())) {}
  const uint8_t* Data() const { return base; }
  std::size_t Offset(int32_t x) const { return static_cast<std::size_t>(int64_t(x) - left) * height; }
  std::size_t Row(int32_t y) const { return static_cast<std::size_t>(int64_t(y) - top); }
  // Subtracting top lets callers index with the image row directly.
  const uint8_t* Column(int32_t x) const { return base + Offset(x) - top; }
};

// Writes to a plane, made writable at the first write.
struct TPlaneOut {
  TChannel& plane;
  uint8_t* data = nullptr;
  explicit TPlaneOut(TChannel& c) : plane(c) {}
  uint8_t* Data() const { return data; }
  std::size_t At(int32_t x, int32_t y) const {
    return static_cast<std::size_t>(int64_t(x) - plane.Left()) * static_cast<std::size_t>(plane.Height()) +
           static_cast<std::size_t>(int64_t(y) - plane.Top());
  }
  void Write(std::size_t at, uint8_t v) {
    if (!data) data = plane.MutableData();
    data[at] = v;
  }
};

bool Covers(const TChannel& c, const TRect& r) { return Intersect(c.Bounds(), r) == r; }

// The heal spot may use raw pointers: every plane it reads or writes covers
// the spot's rectangle (Source's also the rectangle shifted by (dx, dy)), and
// no plane it writes is read through another object. Planes that share
// bytes are fine: the first write gives the written plane its own copy and
// leaves the reader's bytes as they were, as SetPixel does.
bool HealDirect(const TKelLayer& layer, const TKelLayer& source, const TKelSelect& sel, const TChannel& coverage,
                const TKelSelect& mask, const TRect& r, int32_t dx, int32_t dy) {
  // The source of a target pixel lies at the target minus (dx, dy), so the rectangle is shifted
  // backwards.
  const TRect shifted{static_cast<int32_t>(int64_t(r.Left) - dx), static_cast<int32_t>(int64_t(r.Top) - dy),
                      static_cast<int32_t>(int64_t(r.Right) - dx), static_cast<int32_t>(int64_t(r.Bottom) - dy)};
  for (const TChannel* c : {&layer.R, &layer.G, &layer.B, &sel.Mask, &coverage, &mask.Mask})
    if (!Covers(*c, r)) return false;
  for (const TChannel* c : {&source.R, &source.G, &source.B})
    if (!Covers(*c, r) || !Covers(*c, shifted)) return false;
  // Coverage is read and written through the same pointers on purpose.
  const TChannel* written[] = {&layer.R, &layer.G, &layer.B, &mask.Mask, &coverage};
  const TChannel* read[] = {&source.R, &source.G, &source.B, &sel.Mask};
  for (std::size_t a = 0; a < std::size(written); ++a) {
    for (const TChannel* rd : read)
      if (written[a] == rd) return false;
    for (std::size_t b = a + 1; b < std::size(written); ++b)
      if (written[a] == written[b]) return false;
  }
  return true;
}

}  // namespace

// Paints one spot by blending each target pixel towards the source pixel at minus (dx, dy).
// Coverage from earlier calls is built up in strokeCoverage_, which together with the selection
// must be attached beforehand.
void TKelLayer::HealBrushAt(int32_t x, int32_t y, int32_t dx, int32_t dy, const TKelLayer& source, TKelSelect& mask) {
  if (!selection_ || !strokeCoverage_) return;
  const TBrushTables& tb = BrushTables();
  const int32_t r = tb.Radius;
  const TKelSelect& sel = *selection_;
  const bool active = sel.HasSelection;
  TChannel& coverage = *strokeCoverage_;
  const TRect area = Area();
  // Targets whose source position also lies in the layer.
  const int64_t x0 = std::max<int64_t>({int64_t(x) - r, area.Left, int64_t(area.Left) + dx});
  const int64_t x1 = std::min<int64_t>({int64_t(x) + r, int64_t(area.Right) - 1, int64_t(area.Right) - 1 + dx});
  const int64_t y0 = std::max<int64_t>({int64_t(y) - r, area.Top, int64_t(area.Top) + dy});
  const int64_t y1 = std::min<int64_t>({int64_t(y) + r, int64_t(area.Bottom) - 1, int64_t(area.Bottom) - 1 + dy});
  if (x0 > x1 || y0 > y1) return;
  const int64_t rr = int64_t(r) * r;
  if (HealDirect(*this, source, sel, coverage, mask,
                 TRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 + 1),
                       static_cast<int32_t>(y1 + 1)},
                 dx, dy)) {
    // The same visiting order through raw column pointers. A written plane
    // is made writable at its first write, as SetPixel does, so a spot that
    // changes nothing detaches nothing; coverage reads follow its writes.
    const TPlaneAt selM(sel.Mask), covIn(coverage), sR(source.R), sG(source.G), sB(source.B);
    TPlaneOut covOut(coverage), oR(R), oG(G), oB(B), oM(mask.Mask);
    for (int64_t cx = 0; cx <= x1 - x0; ++cx) {
      // For a positive offset the source lies to the left, so columns run from right to left and a
      // source column is read before it is painted. Rows follow the same rule. This matters in the
      // path below when the source is this layer, and is kept here so both paths agree.
      const int64_t px = dx > 0 ? x1 - cx : x0 + cx;
      // Table indices run from 0 to 2r with the brush centre at r, also when the spot is cut off
      // at an edge.
      const auto i = static_cast<std::size_t>(px - (int64_t(x) - r));
      const int32_t* dist = tb.DistanceTable[i];
      const uint8_t* wt = tb.Weights[i];
      const int32_t ix = static_cast<int32_t>(px), sx = static_cast<int32_t>(px - dx);
      const uint8_t* mcol = selM.Column(ix);
      const std::size_t covAt = covIn.Offset(ix);
      const uint8_t* srcR = sR.Column(ix);
      const uint8_t* srcG = sG.Column(ix);
      const uint8_t* srcB = sB.Column(ix);
      const uint8_t* fromR = sR.Column(sx);
      const uint8_t* fromG = sG.Column(sx);
      const uint8_t* fromB = sB.Column(sx);
      for (int64_t cy = 0; cy <= y1 - y0; ++cy) {
        const int64_t py = dy > 0 ? y1 - cy : y0 + cy;
        const auto j = static_cast<std::size_t>(py - (int64_t(y) - r));
        if (dist[j] > rr) continue;
        const int32_t iy = static_cast<int32_t>(py);
        const int32_t m = mcol[iy];
        // The selection limits the brush just when it is active; otherwise its mask is ignored.
        if (active && m == 0) continue;
        // The first write can move coverage to its own storage, so from then on it must be read
        // through the writing pointer.
        const uint8_t* cov = covOut.Data() ? covOut.Data() : covIn.Data();
        const std::size_t ci = covAt + covIn.Row(iy);
        const int32_t c = cov[ci];
        const int32_t w = wt[j];
        // Coverage approaches 255 with repeated spots: at weight 128 it goes from 0 to 127 and
        // then to 191.
        const int32_t c2 = (c * (256 - w) + 255 * w) >> 8;
        // A weight of 0, full coverage or a gain lost in the shift leaves nothing to add, so the
        // pixel is skipped before any plane is written.
        if (c2 == c) continue;
        covOut.Write(ci, static_cast<uint8_t>(c2));
        int32_t q = c2;
        // A partly selected pixel takes a share of the coverage: mask 128 with coverage 127 gives
        // 63. Coverage itself was stored unscaled above.
        if (active && m != 255) q = (m * q) >> 8;
        if (q <= 0) continue;
        const int32_t sy = static_cast<int32_t>(py - dy);
        const std::size_t o = oR.At(ix, iy);
        // Both terms come from the source, not from the painted layer. With a separate source,
        // overlapping spots therefore do not compound, and the colour depends on the accumulated
        // coverage alone.
        oR.Write(o, static_cast<uint8_t>((srcR[iy] * (256 - q) + fromR[sy] * q) >> 8));
        oG.Write(oG.At(ix, iy), static_cast<uint8_t>((srcG[iy] * (256 - q) + fromG[sy] * q) >> 8));
        oB.Write(oB.At(ix, iy), static_cast<uint8_t>((srcB[iy] * (256 - q) + fromB[sy] * q) >> 8));
        // Records the strength of the paint by overwriting, not adding. Full strength 255 is
        // stored as 254.
        oM.Write(oM.At(ix, iy), static_cast<uint8_t>((q * 255) >> 8));
      }
    }
    return;
  }
  // The same arithmetic through the checked pixel accessors. A change to either path must be made
  // in both, or results would depend on which one was taken.
  for (int64_t cx = 0; cx <= x1 - x0; ++cx) {
    const int64_t px = dx > 0 ? x1 - cx : x0 + cx;
    for (int64_t cy = 0; cy <= y1 - y0; ++cy) {
      const int64_t py = dy > 0 ? y1 - cy : y0 + cy;
      const auto i = static_cast<std::size_t>(px - (int64_t(x) - r)),
                 j = static_cast<std::size_t>(py - (int64_t(y) - r));
      if (tb.DistanceTable[i][j] > rr) continue;
      const int32_t ix = static_cast<int32_t>(px), iy = static_cast<int32_t>(py);
      const int32_t m = sel.Mask.GetPixel(ix, iy);
      if (active && m == 0) continue;
      const int32_t c = coverage.GetPixel(ix, iy);
      const int32_t w = tb.Weights[i][j];
      const int32_t c2 = (c * (256 - w) + 255 * w) >> 8;
      if (c2 == c) continue;
      coverage.SetPixel(ix, iy, static_cast<uint8_t>(c2));
      int32_t q = c2;
      if (active && m != 255) q = (m * q) >> 8;
      if (q <= 0) continue;
      const int32_t sx = static_cast<int32_t>(px - dx), sy = static_cast<int32_t>(py - dy);
      R.SetPixel(ix, iy,
                 static_cast<uint8_t>((source.R.GetPixel(ix, iy) * (256 - q) + source.R.GetPixel(sx, sy) * q) >> 8));
      G.SetPixel(ix, iy,
                 static_cast<uint8_t>((source.G.GetPixel(ix, iy) * (256 - q) + source.G.GetPixel(sx, sy) * q) >> 8));
      B.SetPixel(ix, iy,
                 static_cast<uint8_t>((source.B.GetPixel(ix, iy) * (256 - q) + source.B.GetPixel(sx, sy) * q) >> 8));
      mask.Mask.SetPixel(ix, iy, static_cast<uint8_t>((q * 255) >> 8));
    }
  }
}

}  // namespace vz
