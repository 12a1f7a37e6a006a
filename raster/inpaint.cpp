// Inpainting by fast marching.
//
// The work is done on a crop around the selected region, reduced so that the
// region's short side is about 20 pixels. Arrival times are propagated from
// the region's edge inward wave by wave (each wave is the whole current front,
// ordered by time, then x, then y, so equal times never make the result depend
// on a sort's stability), smoothed, and then every pixel still to be filled is
// estimated, in the same wave order, from the known pixels within Radius of
// it: each contributes its value moved along its own gradient, weighted by
// distance, by the direction of the time gradient and by its level of arrival.
// The region is then smoothed, resized back, given texture from a high-pass
// copy of the clone-source area (only for crops whose short side exceeds 40)
// and blended into the target through the unresized mask, which keeps 1/256
// of the source even at full selection.
//
// The method breaks down on regions much longer than wide (the short side sets
// the reduction) and where the surroundings carry structure the gradients do
// not extend (lines are continued only by their local slope).

#include "raster/inpaint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/numbers.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz {

namespace {

// First and last non-zero rows of column x of the plane within y0..y1 (image
// coordinates, inclusive); false when there is none.
bool ColumnExtent(const TChannel& m, int32_t x, int32_t y0, int32_t y1, int32_t& first, int32_t& last) {
  const int64_t px = int64_t(x) - m.Left();
  if (px < 0 || px >= m.Width()) return false;
  const int64_t a = std::max<int64_t>(int64_t(y0) - m.Top(), 0);
  const int64_t b = std::min<int64_t>(int64_t(y1) - m.Top(), int64_t(m.Height()) - 1);
  if (a > b) return false;
  const uint8_t* col = m.Column(static_cast<int32_t>(px));
  int64_t i = a;
  // Zero runs are skipped eight bytes at a time.
  while (i + 8 <= b + 1) {
    uint64_t w;
    std::memcpy(&w, col + i, 8);
    if (w != 0) break;
    i += 8;
  }
  while (i <= b && col[i] == 0) ++i;
  if (i > b) return false;
  int64_t j = b;
  while (j - 7 >= i) {
    uint64_t w;
    std::memcpy(&w, col + j - 7, 8);
    if (w != 0) break;
    j -= 8;
  }
  while (col[j] == 0) --j;
  first = static_cast<int32_t>(i + m.Top());
  last = static_cast<int32_t>(j + m.Top());
  return true;
}

// Any non-zero pixel in row y over columns x0..x1.
bool RowAny(const TChannel& m, int32_t y, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x <= x1; ++x)
    if (m.GetPixel(x, y) != 0) return true;
  return false;
}

struct TBox {
  int64_t Left = INT32_MAX, Top = INT32_MAX, Right = INT32_MIN, Bottom = INT32_MIN;
  bool Empty() const { return Left > Right; }
};

TBox ScanBox(const TChannel& m, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  TBox box;
  const int32_t xa = static_cast<int32_t>(std::max<int64_t>(x0, m.Left()));
  const int32_t xb = static_cast<int32_t>(std::min<int64_t>(x1, int64_t(m.Left()) + m.Width() - 1));
  for (int32_t x = xa; x <= xb; ++x) {
    int32_t f, l;
    if (!ColumnExtent(m, x, y0, y1, f, l)) continue;
    box.Left = std::min<int64_t>(box.Left, x);
    box.Right = std::max<int64_t>(box.Right, x);
    box.Top = std::min<int64_t>(box.Top, f);
    box.Bottom = std::max<int64_t>(box.Bottom, l);
  }
  return box;
}

// Copies Plane's values over Rect (inclusive, image coordinates) into a
// W x H work plane at (0, 0).
void CopyArea(const TChannel& src, TChannel& dst, const TInclusiveRect& r) {
  uint8_t* d = dst.MutableData();
  const int32_t w = dst.Width(), h = dst.Height();
  for (int32_t i = 0; i < w; ++i)
    for (int32_t j = 0; j < h; ++j) d[static_cast<std::size_t>(i) * h + j] = src.GetPixel(r.Left + i, r.Top + j);
}

}  // namespace

TInpaint::TInpaint(int32_t imageWidth, int32_t imageHeight)
    : ImageWidth(imageWidth), ImageHeight(imageHeight), WorkWidth(imageWidth), WorkHeight(imageHeight) {
  Crop = TInclusiveRect{imageWidth, imageHeight, 0, 0};
}

bool TInpaint::ComputeCrop(const TKelLayer& source, const TKelSelect& selection, int32_t dx, int32_t dy,
                           int32_t margin) {
  const TChannel& m = selection.Mask;
  const int64_t xMax = std::min<int64_t>(int64_t(ImageWidth) - 1, int64_t(source.X()) + source.Width() - 1);
  const int64_t yMax = std::min<int64_t>(int64_t(ImageHeight) - 1, int64_t(source.Y()) + source.Height() - 1);
  const TBox all = ScanBox(m, 0, ImageWidth - 1, 0, ImageHeight - 1);
  if (all.Empty()) return false;
  TBox box = ScanBox(m, 1, static_cast<int32_t>(xMax - 1), 1, static_cast<int32_t>(yMax - 1));
  // Only edge pixels selected: the whole-picture box stands in.
  if (box.Empty()) box = all;
  int32_t f = 0, l = 0;
  if (ColumnExtent(m, 0, 0, ImageHeight - 1, f, l)) box.Left = 0;
  if (ColumnExtent(m, ImageWidth - 1, 0, ImageHeight - 1, f, l)) box.Right = int64_t(ImageWidth) - 1;
  if (RowAny(m, 0, 0, ImageWidth - 1)) box.Top = 0;
  if (RowAny(m, ImageHeight - 1, 0, ImageWidth - 1)) box.Bottom = int64_t(ImageHeight) - 1;

  const int64_t bw = box.Right - box.Left;
  const int64_t bh = box.Bottom - box.Top;
  const int64_t shortSide = std::min(bw, bh);
  Scale = shortSide <= 0 ? 1.0 : std::min(20.0 / double(shortSide), 1.0);
  const int64_t grow = int64_t(Round(double(Radius) / Scale)) + int64_t(margin);
  int64_t left = std::max<int64_t>(box.Left - grow, 1);
  int64_t top = std::max<int64_t>(box.Top - grow, 1);
  int64_t right = std::min<int64_t>(box.Right + grow, xMax);
  int64_t bottom = std::min<int64_t>(box.Bottom + grow, yMax);

  int64_t sl = left - dx, st = top - dy, sr = right - dx, sb = bottom - dy;
  if (sl < 1) {
    sl = 1;
    left = sl + dx;
  }
  if (st < 1) {
    st = 1;
    top = st + dy;
  }
  if (sr > xMax) {
    sr = xMax;
    right = sr + dx;
  }
  if (sb > yMax) {
    sb = yMax;
    bottom = sb + dy;
  }
  auto c32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  Crop = TInclusiveRect{c32(left), c32(top), c32(right), c32(bottom)};
  SourceRect = TInclusiveRect{c32(sl), c32(st), c32(sr), c32(sb)};
  return true;
}

void TInpaint::InitFlags(const TKelSelect& workSelection) {
  const TChannel& m = workSelection.Mask;
  WorkWidth = m.Width();
  WorkHeight = m.Height();
  const int32_t W = WorkWidth, H = WorkHeight;
  Flags = Array2D<int32_t>(W, H, kKnown);
  Times = T2DDouble(W, H, 0.0);
  auto sel = [&](int32_t x, int32_t y) { return m.Column(x)[y] != 0; };
  for (int32_t x = 0; x < W; ++x)
    for (int32_t y = 0; y < H; ++y) {
      if (!sel(x, y)) continue;
      const bool border = x == 0 || y == 0 || x == W - 1 || y == H - 1;
      bool edge = border;
      if (!border)
        for (const TOffset& o : NeighbourOffsets4)
          if (!sel(x + o.dx, y + o.dy)) edge = true;
      Flags[x][y] = edge ? kBand : kInside;
      Times[x][y] = edge ? 0.0 : kInfinity;
    }
  InitialFlags = Flags;
  RebuildBand();
}

void TInpaint::RebuildBand() {
  Band.clear();
  for (int32_t x = 0; x < WorkWidth; ++x) {
    const int32_t* f = Flags[x];
    for (int32_t y = 0; y < WorkHeight; ++y)
      if (f[y] == kBand) Band.push_back(TBandRecord{x, y, Times[x][y]});
  }
  std::sort(Band.begin(), Band.end(), [](const TBandRecord& a, const TBandRecord& b) {
    if (a.Time != b.Time) return a.Time < b.Time;
    if (a.X != b.X) return a.X < b.X;
    return a.Y < b.Y;
  });
}

double TInpaint::SolveEikonal(int32_t ax, int32_t ay, int32_t bx, int32_t by) const {
  const bool aKnown = Flags[ax][ay] == kKnown;
  const bool bKnown = Flags[bx][by] == kKnown;
  if (!aKnown && !bKnown) return kInfinity;
  const double ta = Times[ax][ay];
  const double tb = Times[bx][by];
  if (!aKnown) return tb + 1.0;
  if (!bKnown) return ta + 1.0;
  const double d = ta - tb;
  const double r = d * d <= 2.0 ? std::sqrt(2.0 - d * d) : 0.0;
  double t = (ta + tb - r) / 2.0;
  if (t >= ta && t >= tb) return t;
  t += r;
  if (t >= ta && t >= tb) return t;
  return kInfinity;
}

void TInpaint::SmoothTimes() {
  for (int32_t x = 1; x <= WorkWidth - 2; ++x)
    for (int32_t y = 1; y <= WorkHeight - 2; ++y)
      Times[x][y] = 0.5 * Times[x][y] +
                    0.125 * (Times[x - 1][y - 1] + Times[x + 1][y - 1] + Times[x - 1][y + 1] + Times[x + 1][y + 1]);
}

void TInpaint::MarchTimes() {
  while (!Band.empty()) {
    for (const TBandRecord& rec : Band) {
      Flags[rec.X][rec.Y] = kKnown;
      for (const TOffset& o : NeighbourOffsets4) {
        const int32_t nx = rec.X + o.dx, ny = rec.Y + o.dy;
        if (nx < 1 || nx > WorkWidth - 3 || ny < 1 || ny > WorkHeight - 3) continue;
        int32_t& f = Flags[nx][ny];
        if (f == kKnown) continue;
        if (f == kInside) f = kBand;
        double t = kInfinity;
        t = std::min(t, SolveEikonal(nx - 1, ny, nx, ny - 1));
        t = std::min(t, SolveEikonal(nx + 1, ny, nx, ny - 1));
        t = std::min(t, SolveEikonal(nx - 1, ny, nx, ny + 1));
        t = std::min(t, SolveEikonal(nx + 1, ny, nx, ny + 1));
        Times[nx][ny] = t;
      }
    }
    RebuildBand();
  }
}

void TInpaint::MarchFill(TKelLayer& work) {
  while (!Band.empty()) {
    for (const TBandRecord& rec : Band) {
      Flags[rec.X][rec.Y] = kKnown;
      for (const TOffset& o : NeighbourOffsets4) {
        const int32_t nx = rec.X + o.dx, ny = rec.Y + o.dy;
        if (nx < 1 || nx > WorkWidth - 3 || ny < 1 || ny > WorkHeight - 3) continue;
        int32_t& f = Flags[nx][ny];
        if (f != kInside) continue;
        f = kBand;
        InpaintPixel(work, nx, ny);
      }
    }
    RebuildBand();
  }
}

void TInpaint::InpaintPixel(TKelLayer& work, int32_t x, int32_t y) {
  const int32_t W = WorkWidth, H = WorkHeight;
  Neighbours.clear();
  const int64_t r2 = int64_t(Radius) * Radius;
  for (int32_t qx = std::max(x - Radius, 0); qx <= std::min(x + Radius, W - 1); ++qx) {
    if (qx == x) continue;
    for (int32_t qy = std::max(y - Radius, 0); qy <= std::min(y + Radius, H - 1); ++qy) {
      if (qy == y) continue;
      const int64_t d2 = int64_t(qx - x) * (qx - x) + int64_t(qy - y) * (qy - y);
      if (d2 <= r2 && Flags[qx][qy] == kKnown) Neighbours.push_back(TPoint{qx, qy});
    }
  }
  if (Neighbours.empty()) return;
  const std::size_t h = static_cast<std::size_t>(work.Height());
  uint8_t* planes[3] = {work.R.MutableData(), work.G.MutableData(), work.B.MutableData()};
  auto at = [&](const uint8_t* p, int32_t px, int32_t py) -> double {
    return p[static_cast<std::size_t>(px) * h + static_cast<std::size_t>(py)];
  };
  const double tp = Times[x][y];
  const double gtx = (Times[x + 1][y] - Times[x - 1][y]) / 4.0;
  const double gty = (Times[x][y + 1] - Times[x][y - 1]) / 4.0;
  double sw = 0.0;
  double sc[3] = {0.0, 0.0, 0.0};
  for (const TPoint& q : Neighbours) {
    if (q.X == 0 || q.Y == 0 || q.X == W - 1 || q.Y == H - 1) continue;
    bool nearInside = false;
    for (const TOffset& o : NeighbourOffsets4)
      if (Flags[q.X + o.dx][q.Y + o.dy] == kInside) nearInside = true;
    if (nearInside) continue;
    const double rx = double(x) - q.X;
    const double ry = double(y) - q.Y;
    const double dist = std::sqrt(rx * rx + ry * ry);
    const double g = InitialFlags[q.X][q.Y] == kKnown ? 1.0 / (std::fabs(dist + tp) + 1.0)
                                                      : 1.0 / (std::fabs(Times[q.X][q.Y] - tp) + 1.0);
    const double dir = std::fabs((gtx * rx + gty * ry) / dist);
    const double w = dir != 0.0 ? g * dir / (dist * dist) : g / (dist * dist);
    for (int c = 0; c < 3; ++c) {
      const uint8_t* p = planes[c];
      const double gx = (at(p, q.X + 1, q.Y) - at(p, q.X - 1, q.Y)) / 4.0;
      const double gy = (at(p, q.X, q.Y + 1) - at(p, q.X, q.Y - 1)) / 4.0;
      const double est = at(p, q.X, q.Y) + (gx * rx + gy * ry);
      sc[c] += est * w;
    }
    sw += w;
  }
  if (sw == 0.0) return;
  for (int c = 0; c < 3; ++c) {
    const double v = std::clamp(Round(sc[c] / sw), 0.0, 255.0);
    planes[c][static_cast<std::size_t>(x) * h + static_cast<std::size_t>(y)] = static_cast<uint8_t>(v);
  }
}

bool TInpaint::Fill(const TKelLayer& source, TKelLayer& target, const TKelSelect& selection, int32_t dx, int32_t dy,
                    int32_t margin, double textureDivisor) {
  if (source.X() != 0 || source.Y() != 0) return false;
  if (!(textureDivisor > 0.0) || !std::isfinite(textureDivisor)) textureDivisor = 1.0;
  if (!ComputeCrop(source, selection, dx, dy, margin)) return false;
  Step(1);
  const int64_t w64 = int64_t(Crop.Right) - Crop.Left + 1;
  const int64_t h64 = int64_t(Crop.Bottom) - Crop.Top + 1;
  if (w64 <= 0 || h64 <= 0) return false;
  const int32_t W = static_cast<int32_t>(w64), H = static_cast<int32_t>(h64);

  TKelSelect workSelection(W, H, false);
  CopyArea(selection.Mask, workSelection.Mask, Crop);
  workSelection.HasSelection = true;
  const TPixelArray writeBack = workSelection.Mask.Pixels();  // shared until the selection is written
  Step(2);

  TKelLayer work(W, H);
  CopyArea(source.R, work.R, Crop);
  CopyArea(source.G, work.G, Crop);
  CopyArea(source.B, work.B, Crop);
  work.SetSelection(&workSelection);
  const int32_t s = std::min(W, H);
  TKelLayer texture;
  if (s > 40) {
    // The texture reaches the target only for crops whose short side exceeds 40.
    texture = TKelLayer(W, H);
    CopyArea(source.R, texture.R, SourceRect);
    CopyArea(source.G, texture.G, SourceRect);
    CopyArea(source.B, texture.B, SourceRect);
    texture.SetSelection(&workSelection);
    const double sigma0 = s < 40 ? 4.0 : s < 70 ? 6.0 : s < 100 ? 7.0 : s >= 500 ? 10.0 : 8.0;
    texture.HighPass(texture, sigma0 / textureDivisor);
  }
  Step(4);

  const int32_t ww = std::max(RoundToInt(W * Scale), 1);
  const int32_t wh = std::max(RoundToInt(H * Scale), 1);
  if (Scale != 1.0) {
    work.Resize(ww, wh);
    workSelection.Resize(ww, wh);
  }
  Step(5);
  InitFlags(workSelection);
  const std::vector<TBandRecord> initialBand = Band;
  Step(6);
  MarchTimes();
  Step(7);
  SmoothTimes();
  Flags = InitialFlags;
  Band = initialBand;
  MarchFill(work);
  Step(10);
  work.GaussianBlurRect(work, work.Area(), 3.0);
  Step(11);
  if (Scale != 1.0) {
    work.Resize(W, H);
    workSelection.Resize(W, H);
  }
  Step(12);
  if (s > 40) {
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    const uint8_t* m = workSelection.Mask.Data();
    TChannel* planes[3] = {&work.R, &work.G, &work.B};
    const TChannel* tex[3] = {&texture.R, &texture.G, &texture.B};
    for (int c = 0; c < 3; ++c) {
      uint8_t* v = planes[c]->MutableData();
      const uint8_t* t = tex[c]->Data();
      for (std::size_t i = 0; i < n; ++i)
        if (m[i] != 0) v[i] = static_cast<uint8_t>(std::clamp(int32_t(v[i]) + 2 * int32_t(t[i]) - 256, 0, 255));
    }
  }
  Step(13);

  const uint8_t* m = writeBack.Data();
  const TChannel* src[3] = {&source.R, &source.G, &source.B};
  TChannel* dst[3] = {&target.R, &target.G, &target.B};
  const TChannel* res[3] = {&work.R, &work.G, &work.B};
  for (int c = 0; c < 3; ++c) {
    const uint8_t* wv = res[c]->Data();
    for (int32_t i = 0; i < W; ++i)
      for (int32_t j = 0; j < H; ++j) {
        const std::size_t k = static_cast<std::size_t>(i) * H + j;
        const int32_t mv = m[k];
        if (mv == 0) continue;
        const int32_t x = Crop.Left + i, y = Crop.Top + j;
        dst[c]->SetPixel(x, y, static_cast<uint8_t>((src[c]->GetPixel(x, y) * (256 - mv) + mv * wv[k]) >> 8));
      }
  }
  return true;
}

}  // namespace vz
