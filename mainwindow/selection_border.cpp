/*
 * Turns a selection mask into an animated outline on a 32-bit bitmap. Build collects border pixels
 * as edges, Scale turns each edge into a zoomed box at the same index, and Draw and Erase walk
 * those boxes, clipped to the client area. A new Build therefore shows up in the drawing after the
 * next Scale. At 100 % and below Draw uses a separate list with one entry per screen pixel, while
 * Erase still goes through the boxes. Step shifts one shared phase offset, which animates the
 * outline without touching the lists.
 */
#include "mainwindow/selection_border.h"

#include <algorithm>
#include <cmath>

#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz {

namespace {

// The two limits differ at exactly 128: such a pixel counts as selected when it is the neighbour
// of an inner pixel, but gets no line of its own on the picture's frame.
constexpr uint8_t SelectedInner = 128;  // inner neighbours: m >= 128
constexpr uint8_t SelectedFrame = 128;  // frame pixels: m > 128

// Columns of the selection's mask in image coordinates, 0 outside the plane.
class MaskColumns {
 public:
  // The mask is kept by reference, so it must outlive this object. Three scratch slots exist
  // because the inner scan needs a left, a centre and a right column at once.
  MaskColumns(const TChannel& mask, int32_t height) : mask_(mask), height_(height) {
    for (auto& s : scratch_) s.assign(static_cast<std::size_t>(std::max(height, 0)), 0);
  }
  // m(x, 0..height-1); valid until the same slot is used again.
  const uint8_t* Column(int32_t x, int slot) {
    // The subtraction is done in 64 bits, so a mask placed far from the origin cannot overflow it.
    const int64_t px = int64_t(x) - mask_.Left();
    if (px < 0 || px >= mask_.Width()) {
      std::fill(scratch_[slot].begin(), scratch_[slot].end(), uint8_t{0});
      return scratch_[slot].data();
    }
    const int64_t top = mask_.Top();
    const uint8_t* column = mask_.Column(static_cast<int32_t>(px));
    // When the mask covers every picture row, no copy is made: the plane's own column is returned,
    // shifted so that index 0 is image row 0. With top = -3 the pointer moves three bytes on, to
    // plane row 3.
    if (top <= 0 && top + mask_.Height() >= height_) return column - top;
    uint8_t* out = scratch_[slot].data();
    for (int32_t y = 0; y < height_; ++y) {
      const int64_t py = int64_t(y) - top;
      out[y] = (py >= 0 && py < mask_.Height()) ? column[py] : 0;
    }
    return out;
  }

 private:
  const TChannel& mask_;
  int32_t height_;
  std::vector<uint8_t> scratch_[3];
};

// Cuts towards zero, so neighbouring edges can land on the same zoomed pixel: at 50 % both 2 and 3
// become 1.
int32_t TruncScaled(double s, int64_t v) { return static_cast<int32_t>(std::trunc(s * static_cast<double>(v))); }

}  // namespace

TSelectionBorder::TSelectionBorder(int32_t width, int32_t height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  const std::size_t length = 2 * (static_cast<std::size_t>(width_) + static_cast<std::size_t>(height_));
  edges_.resize(length);
  runs_.resize(length);
}

// The list doubles as soon as fewer than ten entries are free, ahead of need: with 16 entries the
// seventh edge already grows it to 32. The test at the top handles a list that starts empty, as
// for a 0 x 0 picture, where doubling would stay at zero.
void TSelectionBorder::Append(int32_t x, int32_t y, uint8_t sides) {
  if (static_cast<std::size_t>(edgeCount_) >= edges_.size())
    edges_.resize(std::max<std::size_t>(16, edges_.size() * 2));
  edges_[static_cast<std::size_t>(edgeCount_)] = TEdge{x, y, sides};
  ++edgeCount_;
  if (int64_t(edgeCount_) > static_cast<int64_t>(edges_.size()) - 10) edges_.resize(edges_.size() * 2);
}

// Resets just the edge counters; the scaled records and their own counts stay as they were. An
// inactive selection therefore leaves zero edges, and the old outline goes away with the next
// Scale.
void TSelectionBorder::Build(const TKelSelect& selection) {
  edgeCount_ = 0;
  innerCount_ = 0;
  if (!selection.HasSelection) return;
  const int32_t W = width_;
  const int32_t H = height_;
  MaskColumns columns(selection.Mask, H);

  // Inner pixels need a neighbour on all four sides, so a picture narrower or lower than three
  // pixels has none and goes straight to the frame pass.
  if (W >= 3 && H >= 3) {
    const uint8_t* left = columns.Column(0, 0);
    const uint8_t* centre = columns.Column(1, 1);
    for (int32_t x = 1; x <= W - 2; ++x) {
      // Column x + 1 goes into slot (x + 1) % 3, so it never overwrites the slots of the two
      // columns still in use: at x = 1 left holds slot 0, centre slot 1 and right slot 2.
      const uint8_t* right = columns.Column(x + 1, (x + 1) % 3);
      for (int32_t y = 1; y <= H - 2; ++y) {
        // The line lies on the unselected side of the border, so selected inner pixels are
        // skipped.
        if (centre[y] >= SelectedInner) continue;
        const uint8_t sides = static_cast<uint8_t>(
            (right[y] >= SelectedInner ? SideRight : 0) | (centre[y - 1] >= SelectedInner ? SideTop : 0) |
            (left[y] >= SelectedInner ? SideLeft : 0) | (centre[y + 1] >= SelectedInner ? SideBottom : 0));
        if (sides != 0) Append(x, y, sides);
      }
      left = centre;
      centre = right;
    }
  }
  // Everything up to here was added with x rising, which the binary search in ForVisibleRuns
  // depends on. Frame edges must stay behind this mark, as they follow no such order.
  innerCount_ = edgeCount_;

  if (W > 0 && H > 0) {
    // Slots 0 and 1 must stay valid through the whole row loop. A selected corner pixel gets two
    // edges of one side each, for example (0, 0) first with SideLeft and later with SideTop.
    const uint8_t* first = columns.Column(0, 0);
    const uint8_t* last = columns.Column(W - 1, 1);
    for (int32_t y = 0; y < H; ++y) {
      if (first[y] > SelectedFrame) Append(0, y, SideLeft);
      if (last[y] > SelectedFrame) Append(W - 1, y, SideRight);
    }
    for (int32_t x = 0; x < W; ++x) {
      const uint8_t* column = columns.Column(x, 2);
      if (column[0] > SelectedFrame) Append(x, 0, SideTop);
      if (column[H - 1] > SelectedFrame) Append(x, H - 1, SideBottom);
    }
  }
}

void TSelectionBorder::Scale(int32_t zoom) {
  zoom_ = zoom;
  phaseOffset_ = 0;
  screenCount_ = 0;
  const double s = zoom / 100.0;
  // The last zoomed column limits all boxes, since rounding the size and cutting the coordinates
  // can disagree. A width of 5 at 50 % rounds from 2.5 to 2 under the default half-to-even mode,
  // so wMax is 1, while the edge at x = 4 maps to 2 and is pulled back to 1.
  const int32_t wMax = static_cast<int32_t>(std::nearbyint(width_ * s)) - 1;
  const int32_t hMax = static_cast<int32_t>(std::nearbyint(height_ * s)) - 1;
  if (runs_.size() < static_cast<std::size_t>(edgeCount_)) runs_.resize(static_cast<std::size_t>(edgeCount_));
  for (int32_t i = 0; i < edgeCount_; ++i) {
    const TEdge& e = edges_[static_cast<std::size_t>(i)];
    TRun r;
    r.x0 = std::min(TruncScaled(s, e.x), wMax);
    r.y0 = std::min(TruncScaled(s, e.y), hMax);
    // The box ends just before the next pixel's start: at 300 % x = 2 covers 6..8. At 50 % the
    // same x gives start 1 and end 0, so the end is raised to the start and the box keeps one
    // pixel.
    r.x1 = std::max(std::min(TruncScaled(s, int64_t(e.x) + 1) - 1, wMax), r.x0);
    r.y1 = std::max(std::min(TruncScaled(s, int64_t(e.y) + 1) - 1, hMax), r.y0);
    r.sides = e.sides;
    // Wrapping to a byte does no harm, because the colour pattern repeats every 8 and 256 is a
    // multiple of 8.
    r.phase0 = static_cast<uint8_t>(e.x + e.y);
    // Sides are counted whole, so a shared corner counts twice: a 3 x 3 box with top and left
    // gives 6 points on 5 pixels. ScreenPoints emits the same number and reserves by it.
    const int64_t across = int64_t(r.x1) - r.x0 + 1;
    const int64_t down = int64_t(r.y1) - r.y0 + 1;
    if (r.sides & SideTop) screenCount_ += across;
    if (r.sides & SideRight) screenCount_ += down;
    if (r.sides & SideLeft) screenCount_ += down;
    if (r.sides & SideBottom) screenCount_ += across;
    runs_[static_cast<std::size_t>(i)] = r;
  }
  runCount_ = edgeCount_;
  runInnerCount_ = innerCount_;
  useDots_ = zoom <= 100;
  dotCount_ = 0;
  if (useDots_) ListDots(hMax + 1);
}

// Each run is one pixel here. A stable counting sort by row keeps the runs of
// a row in run order; within the row a stable sort by x keeps it, so the last
// writer of each pixel comes last.
void TSelectionBorder::ListDots(int32_t rows) {
  // Rows run from -1 (a zero-height zoomed picture clamps to -1) to rows - 1.
  const int32_t bins = std::max(rows, 0) + 1;
  std::vector<int32_t> start(static_cast<std::size_t>(bins) + 1, 0);
  // Each row is counted one place further on, so the running sum turns counts into start
  // positions. Two runs in row -1 and three in row 0 give 0, 2, 5.
  for (int32_t i = 0; i < runCount_; ++i) ++start[static_cast<std::size_t>(runs_[i].y0 + 1) + 1];
  for (int32_t b = 0; b < bins; ++b) start[b + 1] += start[b];
  if (order_.size() < static_cast<std::size_t>(runCount_)) order_.resize(static_cast<std::size_t>(runCount_));
  {
    // A copy of the starts is advanced while filling, because the originals are needed below as
    // the bounds of each row.
    std::vector<int32_t> next(start.begin(), start.end() - 1);
    for (int32_t i = 0; i < runCount_; ++i) order_[next[static_cast<std::size_t>(runs_[i].y0 + 1)]++] = i;
  }
  if (dots_.size() < static_cast<std::size_t>(runCount_)) dots_.resize(static_cast<std::size_t>(runCount_));
  int32_t out = 0;
  for (int32_t b = 0; b < bins; ++b) {
    int32_t* first = order_.data() + start[b];
    int32_t* last = order_.data() + start[b + 1];
    // Inner runs of a row already come in x order; frame runs may not.
    auto byX = [this](int32_t a, int32_t c) { return runs_[a].x0 < runs_[c].x0; };
    if (!std::is_sorted(first, last, byX)) std::stable_sort(first, last, byX);
    for (int32_t* k = first; k != last; ++k) {
      if (k + 1 != last && runs_[k[1]].x0 == runs_[*k].x0) continue;  // a later run covers this pixel
      const TRun& r = runs_[*k];
      dots_[static_cast<std::size_t>(out++)] = TDot{r.x0, r.y0, *k, r.phase0};
    }
  }
  dotCount_ = out;
}

template <typename Writer>
TRect TSelectionBorder::ForVisibleDots(int32_t clientWidth, int32_t clientHeight, TPoint origin, Writer&& write) const {
  if (clientWidth <= 0 || clientHeight <= 0 || dotCount_ == 0) return TRect{};
  // Turns the client area into limits in zoomed coordinates: origin.X = -20 and a width of 100
  // leave 20..119 visible. The 64-bit type keeps the negation and the sums from overflowing.
  const int64_t xlo = -int64_t(origin.X), xhi = int64_t(clientWidth) - 1 - origin.X;
  const int64_t ylo = -int64_t(origin.Y), yhi = int64_t(clientHeight) - 1 - origin.Y;
  const TDot* begin = dots_.data();
  const TDot* end = begin + dotCount_;
  // Both searches rely on the dots being sorted by row, as ListDots leaves them. Columns are not
  // searched but tested one by one.
  const TDot* first = std::partition_point(begin, end, [&](const TDot& d) { return d.y < ylo; });
  const TDot* last = std::partition_point(first, end, [&](const TDot& d) { return d.y <= yhi; });
  int32_t left = INT32_MAX, right = INT32_MIN;
  int32_t top = INT32_MAX, bottom = INT32_MIN;
  for (const TDot* d = first; d != last; ++d) {
    if (d->x < xlo || d->x > xhi) continue;
    const int32_t px = d->x + origin.X, py = d->y + origin.Y;
    write(*d, px, py);
    left = std::min(left, px);
    right = std::max(right, px);
    top = std::min(top, py);
    bottom = std::max(bottom, py);
  }
  if (left > right) return TRect{};
  return TRect{left, top, right + 1, bottom + 1};
}

// The two counters differ in Scale, which sets the phase offset back to zero but lets the step
// count run on.
void TSelectionBorder::Step() {
  ++steps_;
  ++phaseOffset_;
}

std::vector<TSelectionBorder::TScreenPoint> TSelectionBorder::ScreenPoints() const {
  std::vector<TScreenPoint> points;
  points.reserve(static_cast<std::size_t>(screenCount_));
  for (int32_t i = 0; i < runCount_; ++i) {
    const TRun& r = runs_[static_cast<std::size_t>(i)];
    const uint8_t phase = static_cast<uint8_t>(r.phase0 + phaseOffset_);
    if (r.sides & SideTop)
      for (int32_t x = r.x0; x <= r.x1; ++x) points.push_back({x, r.y0, i, phase});
    if (r.sides & SideRight)
      for (int32_t y = r.y0; y <= r.y1; ++y) points.push_back({r.x1, y, i, phase});
    if (r.sides & SideLeft)
      for (int32_t y = r.y0; y <= r.y1; ++y) points.push_back({r.x0, y, i, phase});
    if (r.sides & SideBottom)
      for (int32_t x = r.x0; x <= r.x1; ++x) points.push_back({x, r.y1, i, phase});
  }
  return points;
}

std::size_t TSelectionBorder::MemoryBytes() const {
  return edges_.capacity() * sizeof(TEdge) + runs_.capacity() * sizeof(TRun) + dots_.capacity() * sizeof(TDot) +
         order_.capacity() * sizeof(int32_t);
}

// Calls paint(run index, clipped side spans...) for every run that can touch
// the client area, in run order. Inner runs are sorted by the edge's x, so
// their zoomed columns never decrease and the visible ones form one index
// range; frame runs are scanned whole.
template <typename PaintRun>
TRect TSelectionBorder::ForVisibleRuns(int32_t clientWidth, int32_t clientHeight, TPoint origin,
                                       PaintRun&& paint) const {
  // The rectangle starts inside out, so the first painted run sets all four bounds; if it is still
  // inverted at the end, nothing was painted.
  TRect bounds{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  if (clientWidth <= 0 || clientHeight <= 0 || runCount_ == 0) return TRect{};
  // Visible zoomed coordinates: lo <= v <= hi.
  const int64_t xlo = -int64_t(origin.X), xhi = int64_t(clientWidth) - 1 - origin.X;
  const int64_t ylo = -int64_t(origin.Y), yhi = int64_t(clientHeight) - 1 - origin.Y;

  auto visit = [&](int32_t i) {
    const TRun& r = runs_[static_cast<std::size_t>(i)];
    if (r.x1 < xlo || r.x0 > xhi || r.y1 < ylo || r.y0 > yhi) return;
    const int32_t cx0 = static_cast<int32_t>(std::max<int64_t>(r.x0, xlo));
    const int32_t cx1 = static_cast<int32_t>(std::min<int64_t>(r.x1, xhi));
    const int32_t cy0 = static_cast<int32_t>(std::max<int64_t>(r.y0, ylo));
    const int32_t cy1 = static_cast<int32_t>(std::min<int64_t>(r.y1, yhi));
    bool any = false;
    auto row = [&](int32_t y) {
      if (y < ylo || y > yhi) return;
      paint.Row(i, y + origin.Y, cx0 + origin.X, cx1 + origin.X);
      any = true;
    };
    auto column = [&](int32_t x) {
      if (x < xlo || x > xhi) return;
      paint.Column(i, x + origin.X, cy0 + origin.Y, cy1 + origin.Y);
      any = true;
    };
    // The sides are painted in the order ScreenPoints lists them. Each line is tested on its own,
    // since a box larger than the client area may overlap it while none of its sides is visible.
    if (r.sides & SideTop) row(r.y0);
    if (r.sides & SideRight) column(r.x1);
    if (r.sides & SideLeft) column(r.x0);
    if (r.sides & SideBottom) row(r.y1);
    if (any) {
      // The box's clipped part bounds every span written.
      bounds.Left = std::min(bounds.Left, cx0 + origin.X);
      bounds.Top = std::min(bounds.Top, cy0 + origin.Y);
      bounds.Right = std::max(bounds.Right, cx1 + origin.X + 1);
      bounds.Bottom = std::max(bounds.Bottom, cy1 + origin.Y + 1);
    }
  };

  const TRun* inner = runs_.data();
  const TRun* innerEnd = inner + runInnerCount_;
  const TRun* first = std::partition_point(inner, innerEnd, [&](const TRun& r) { return r.x1 < xlo; });
  const TRun* last = std::partition_point(first, innerEnd, [&](const TRun& r) { return r.x0 <= xhi; });
  for (const TRun* r = first; r != last; ++r) visit(static_cast<int32_t>(r - inner));
  // Frame runs come after the inner ones, so where both cover a pixel the frame run's colour
  // stays.
  for (int32_t i = runInnerCount_; i < runCount_; ++i) visit(i);
  if (bounds.Left >= bounds.Right) return TRect{};
  return bounds;
}

namespace {

// Writes spans of 32-bit pixels through the bitmap's rows; pixel(run, old)
// gives the new value.
template <typename Pixel>
struct SpanWriter {
  uchar* bits;
  qsizetype stride;
  Pixel pixel;
  // Both ends of a span are included and nothing is checked here; the caller must have clipped the
  // span to the bitmap.
  void Row(int32_t run, int32_t y, int32_t x0, int32_t x1) {
    uint32_t* line = reinterpret_cast<uint32_t*>(bits + y * stride);
    for (int32_t x = x0; x <= x1; ++x) line[x] = pixel(run, line[x]);
  }
  void Column(int32_t run, int32_t x, int32_t y0, int32_t y1) {
    uchar* p = bits + y0 * stride + static_cast<qsizetype>(x) * 4;
    for (int32_t y = y0; y <= y1; ++y, p += stride) {
      uint32_t* q = reinterpret_cast<uint32_t*>(p);
      *q = pixel(run, *q);
    }
  }
};

template <typename Pixel>
SpanWriter<Pixel> MakeWriter(QImage& bitmap, Pixel pixel) {
  // QImage::bits() detaches a shared image first, so the pointer belongs to this bitmap alone. The
  // writer is good just as long as the bitmap's storage is not replaced.
  return SpanWriter<Pixel>{bitmap.bits(), bitmap.bytesPerLine(), pixel};
}

}  // namespace

TRect TSelectionBorder::Draw(QImage& bitmap, int32_t clientWidth, int32_t clientHeight, TPoint origin) const {
  if (bitmap.depth() != 32) return TRect{};
  const uint8_t offset = phaseOffset_;
  const TRun* runs = runs_.data();
  const uint32_t c1 = colour1_, c2 = colour2_;
  const int32_t cw = std::min(clientWidth, bitmap.width()), ch = std::min(clientHeight, bitmap.height());
  if (useDots_) {
    uchar* bits = bitmap.bits();
    const qsizetype stride = bitmap.bytesPerLine();
    return ForVisibleDots(cw, ch, origin, [&](const TDot& d, int32_t px, int32_t py) {
      // Bit 2 of the phase picks the colour: phases 0..3 give the second colour, 4..7 the first,
      // and 8 starts over.
      reinterpret_cast<uint32_t*>(bits + py * stride)[px] =
          (static_cast<uint8_t>(d.phase0 + offset) & 4) != 0 ? c1 : c2;
    });
  }
  auto writer = MakeWriter(bitmap, [runs, offset, c1, c2](int32_t run, uint32_t) {
    return (static_cast<uint8_t>(runs[run].phase0 + offset) & 4) != 0 ? c1 : c2;
  });
  return ForVisibleRuns(cw, ch, origin, writer);
}

TRect TSelectionBorder::Erase(QImage& bitmap, int32_t clientWidth, int32_t clientHeight, TPoint origin,
                              const TKelLayer& layer) const {
  if (bitmap.depth() != 32) return TRect{};
  const TEdge* edges = edges_.data();
  const TChannel& R = layer.R;
  const TChannel& G = layer.G;
  const TChannel& B = layer.B;
  auto inside = [](const TChannel& c, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < c.Width() && y < c.Height();
  };
  auto pixel = [&](int32_t run, uint32_t old) {
    const TEdge& e = edges[run];
    // Each plane is tested separately, so a pixel missing from even one of them keeps its old
    // value whole.
    if (!inside(R, e.x, e.y) || !inside(G, e.x, e.y) || !inside(B, e.x, e.y)) return old;
    // The top byte stays as it was in the bitmap and the three planes fill the rest: red 0x10,
    // green 0x20 and blue 0x30 over 0xFF000000 give 0xFF102030.
    return (old & 0xFF000000u) | (uint32_t(R.Column(e.x)[e.y]) << 16) | (uint32_t(G.Column(e.x)[e.y]) << 8) |
           uint32_t(B.Column(e.x)[e.y]);
  };
  // Always point by point: a point left alone (its edge pixel outside the
  // arrays) lets an earlier point's value stand, so the pixel list of the
  // draw does not apply.
  const int32_t cw = std::min(clientWidth, bitmap.width()), ch = std::min(clientHeight, bitmap.height());
  return ForVisibleRuns(cw, ch, origin, MakeWriter(bitmap, pixel));
}

}  // namespace vz
