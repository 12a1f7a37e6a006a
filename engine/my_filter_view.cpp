// View painting of the document engine: one source (a layer, a selection
// mask, an alpha plane or the step-4 composition) drawn at a zoom and scroll
// origin into a 32-bit bitmap, the free-transform preview, and the view
// buffer (the visible part at screen scale) with its scaled preview.
//
// Sampling is nearest-neighbour with optional 4- or 8-sample box means below
// 100 %, all in integer arithmetic with truncating shifts; source positions
// come from running sums of the scale, so they are bit-exact against a plain
// per-pixel loop of the same formulas. Rows are painted in bands on the
// thread pool (a small region, such as a scroll strip, on the calling
// thread); a band computes its first row, copies rows that map to the
// same source row, and runs the display colour transform on the rows it
// computed. Reads outside a plane give 0; the checkerboard parity is defined
// for every non-negative index.

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/layer_codes.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/parallel.h"

namespace vz {

namespace {

// Regions of at most this many screen pixels are painted on the calling
// thread.
constexpr int64_t kSerialViewPixels = int64_t(1) << 16;

// A read-only view of a column-major plane in image coordinates.
struct Plane {
  // Borrowed from the channel, column after column, h bytes each; a Plane owns nothing, so the
  // channel must outlive it.
  const uint8_t* data = nullptr;
  int64_t left = 0, top = 0;
  uint32_t w = 0, h = 0;
  uint8_t constant = 0;  // value everywhere when data is null and useConstant is set
  bool useConstant = false;

  // Coordinates are those of the image. The cast to unsigned turns a position left of or above the
  // plane into a huge number, so one compare per axis catches both sides. With w or h at 0 every
  // read ends before data is touched. The index is 64-bit because px is.
  uint8_t Get(int64_t x, int64_t y) const {
    if (useConstant) return constant;
    const uint64_t px = static_cast<uint64_t>(x - left);
    const uint64_t py = static_cast<uint64_t>(y - top);
    if (px >= w || py >= h) return 0;
    return data[px * h + py];
  }
};

// Whether the source rows Low..High (Low <= High) lie inside a column whose
// first row is Top and that holds H rows: a column that holds every row a
// paint samples is read straight, with no check per sample.
bool RowsInside(int64_t low, int64_t high, int64_t top, uint64_t h) {
  // Testing low first makes high - top non-negative before the cast. With top 10 and h 5, rows 10
  // to 14 pass, while high 15 gives 5 < 5 and fails; h 0 fails for every row.
  return low >= top && static_cast<uint64_t>(high - top) < h;
}

// Negative sizes become 0, and a channel without data gets a 0 x 0 plane, so Get and the column
// lookups reject every position instead of following the null pointer.
Plane PlaneOf(const TChannel& c) {
  Plane p;
  p.data = c.Data();
  p.left = c.Left();
  p.top = c.Top();
  p.w = static_cast<uint32_t>(std::max(c.Width(), 0));
  p.h = static_cast<uint32_t>(std::max(c.Height(), 0));
  if (p.data == nullptr) p.w = p.h = 0;
  return p;
}

// The size stays 0 and data stays null, so code that takes column pointers must test useConstant
// before it tests the bounds.
Plane ConstantPlane(uint8_t v) {
  Plane p;
  p.useConstant = true;
  p.constant = v;
  return p;
}

// The shift rounds down: 0 and 3 give 1. The sum is formed in 32 bits, so both positions together
// must fit.
int32_t Mid(int32_t a, int32_t b) { return (a + b) >> 1; }

// A colour with alpha a over the checkerboard value c: (v a + c (256 - a))
// shr 8, except that an opaque pixel (a = 255) shows its own colour: the
// weights sum to 256, so the formula would mix 1/256 of the checkerboard
// into it and draw a bright opaque pixel one level darker on the grey cells.
int32_t OverChecker(int32_t v, int32_t a, int32_t c) { return a >= 255 ? v : (v * a + c * (256 - a)) >> 8; }

// Crossed edges count as empty too, so the widths and heights taken after this test are positive.
bool Empty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// An inner edge that coincides with the outer one still counts as inside.
bool Contains(const TRect& outer, const TRect& inner) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

int32_t Clamp32(double v) { return TruncToInt(v); }

// Bytes go out as blue, green, red and an opaque fourth byte. Each value is cut to its low 8 bits,
// so callers pass 0 to 255.
void PutPixel(uint8_t* p, int32_t b, int32_t g, int32_t r) {
  p[0] = static_cast<uint8_t>(b);
  p[1] = static_cast<uint8_t>(g);
  p[2] = static_cast<uint8_t>(r);
  p[3] = 0xFF;
}

}  // namespace

// What PaintView and PaintTransformPreview read for one paint code.
struct TMyFilter::ViewSource {
  // Decides how a sample is fetched: Grey spreads one plane over the three channels, Colour reads
  // b, g and r, and Composition uses none of the planes and asks for each pixel.
  enum Kind { Grey, Colour, Composition } kind = Colour;
  Plane grey;
  Plane r, g, b, a;
  // Switches the blend over the checkerboard on; when it is false for a Colour source, a is the
  // constant 255.
  bool hasAlpha = false;
  int32_t width = 0, height = 0;          // the source size of the extent
  const TKelLayer* layer = nullptr;       // Colour: the layer; Grey: the layer of the displayed alpha
  const TKelSelect* selection = nullptr;  // Grey of the selection code
  // The code after kViewMode was replaced by the current mode; the tint tests compare this one,
  // not the caller's.
  int32_t code = layer_code::kOutput;
};

// Maps a paint code to its planes, its size and the layer or selection behind it. The planes point
// straight into the members' storage, so the result is meant for one paint and goes stale when a
// layer is replaced.
TMyFilter::ViewSource TMyFilter::SourceForCode(int32_t code) const {
  ViewSource s;
  // Resolved before the switch and stored, so a call with kViewMode gets the same source and the
  // same tint as a call with the mode's own code.
  if (code == layer_code::kViewMode) code = ViewMode;
  s.code = code;
  s.width = width_;
  s.height = height_;
  // Binds the planes of a layer; the layer pointer is kept too because the transform preview takes
  // its frame from it.
  auto colourLayer = [&](const TKelLayer* layer) {
    s.kind = ViewSource::Colour;
    s.layer = layer;
    s.r = PlaneOf(layer->R);
    s.g = PlaneOf(layer->G);
    s.b = PlaneOf(layer->B);
    s.hasAlpha = layer->HasAlpha();
    s.a = s.hasAlpha ? PlaneOf(*layer->Alpha()) : ConstantPlane(255);
  };
  switch (code) {
    case layer_code::kSelection: {
      s.kind = ViewSource::Grey;
      // MaskSource 1 shows the stroke mask; every other value shows the main selection.
      s.selection = MaskSource == 1 ? strokeMaskSelection_.get() : mainSelection_.get();
      s.grey = PlaneOf(s.selection->Mask);
      break;
    }
    case layer_code::kOutput:
    case layer_code::kOutputTinted:
      // In step 4 there is no single layer to bind: the planes stay empty, the size stays that of
      // the document, and the painters compose each pixel.
      if (step_ == 4) {
        s.kind = ViewSource::Composition;
      } else {
        colourLayer(output_.get());
      }
      break;
    case layer_code::kOriginal:
      colourLayer(original_.get());
      break;
    case layer_code::kDisplayedAlpha:
      s.kind = ViewSource::Grey;
      s.layer = displayed_;
      // A layer without alpha is shown as fully opaque, that is, all white.
      s.grey = displayed_->HasAlpha() ? PlaneOf(*displayed_->Alpha()) : ConstantPlane(255);
      break;
    case layer_code::kViewBuffer:
      // The buffer has its own size, already at screen scale, so the extent must follow it and not
      // the document. Without a buffer the output layer is shown at document size.
      if (viewBuffer_) {
        colourLayer(viewBuffer_.get());
        s.width = viewBuffer_->Width();
        s.height = viewBuffer_->Height();
      } else {
        colourLayer(output_.get());
      }
      break;
    case layer_code::kAsOpened:
      colourLayer(openedCopy_.get());
      break;
    default:  // the spare and unsharp work layers are never built here; any other code
      colourLayer(output_.get());
      break;
  }
  return s;
}

// Gives the screen rectangle a paint may touch. In a partial paint that is the pending paint
// rectangle scaled to the screen, otherwise the whole client area; both are cut to the bitmap.
TRect TMyFilter::PaintRegion(int32_t zoom, TPoint origin, const TRect& clientRect, bool partial, int32_t targetWidth,
                             int32_t targetHeight) const {
  if (zoom < 1) return {};
  TRect region = clientRect;
  if (partial) {
    const double z = zoom / 100.0;
    const TRect& p = paintRect_;
    // The margin of one pixel on each side covers what truncation cuts off. At zoom 50 with origin
    // 10, source columns 21 to 40 give 10 + 10 - 1 = 19 on the left and 20 + 10 + 1 = 31 on the
    // right.
    const TRect scaled{Clamp32(Trunc(p.Left * z) + origin.X - 1.0), Clamp32(Trunc(p.Top * z) + origin.Y - 1.0),
                       Clamp32(Trunc(p.Right * z) + origin.X + 1.0), Clamp32(Trunc(p.Bottom * z) + origin.Y + 1.0)};
    region = Intersect(scaled, clientRect);
  }
  // The painters write through raw row pointers with no check per pixel, so this cut is what keeps
  // them inside the bitmap.
  return Intersect(region, TRect{0, 0, targetWidth, targetHeight});
}

// Fills what the source does not cover with grey, then paints the source over the rest. When
// maskOut is given it receives the main selection's mask value for each source pixel painted;
// entries outside the source are left as they were. The pending paint rectangle is used up at the
// end.
void TMyFilter::PaintView(QImage& target, std::span<uint8_t> maskOut, int32_t zoom, TPoint origin,
                          const TRect& clientRect, bool partial, bool smooth, int32_t code, bool useCMS) {
  // These returns come before ResetPaintRect, so a refused paint leaves the pending rectangle in
  // place.
  if (zoom < 1 || target.isNull() || target.depth() != 32) return;
  // A mask buffer that does not hold exactly one byte per bitmap pixel is dropped, and the image
  // is painted without it.
  if (!maskOut.empty() && maskOut.size() != static_cast<size_t>(target.width()) * static_cast<size_t>(target.height()))
    maskOut = {};
  // Source pixels per screen pixel; z below is the inverse. Zoom 50 gives s = 2 and z = 0.5.
  const double s = 100.0 / zoom;
  const double z = zoom / 100.0;
  const ViewSource src = SourceForCode(code);
  const bool comp = src.kind == ViewSource::Composition;
  const int32_t ox = origin.X, oy = origin.Y;

  const TRect region = PaintRegion(zoom, origin, clientRect, partial, target.width(), target.height());
  // Where the whole source lies on the screen. A source 101 wide at zoom 50 with origin 10 ends at
  // Trunc(60.5) = 60.
  const TRect extent{ox, oy, Clamp32(Trunc(src.width * z + ox)), Clamp32(Trunc(src.height * z + oy))};

  uint8_t* bits = target.bits();  // detaches once, before any band runs
  const size_t stride = static_cast<size_t>(target.bytesPerLine());
  // The mask buffer has rows of exactly this many bytes, unlike the bitmap, whose rows advance by
  // stride.
  const size_t targetW = static_cast<size_t>(target.width());

  // The grey goes over the whole region and the source is painted on top, so the fill is skipped
  // when the source covers the region anyway.
  if (!Empty(region) && !Contains(extent, region)) {
    for (int32_t y = region.Top; y < region.Bottom; ++y) {
      uint8_t* row = bits + static_cast<size_t>(y) * stride;
      for (int32_t x = region.Left; x < region.Right; ++x) PutPixel(row + 4 * static_cast<size_t>(x), 127, 127, 127);
    }
  }
  // Cutting to the extent also means paint never starts before the origin, so the source positions
  // below start at 0 or more, as the checkerboard parity requires.
  const TRect paint = Intersect(region, extent);
  if (!Empty(paint)) {
    const int32_t rows = paint.Bottom - paint.Top;
    const int32_t cols = paint.Right - paint.Left;
    // Source rows and columns from running sums, tabulated serially.
    std::vector<int32_t> mRow(rows), qRow(rows), pCol(cols), rCol(cols);
    // At zoom 200 the step is 0.5 and the rows become 0, 0, 1, 1 and so on; such equal neighbours
    // are what the row copies further down look for.
    double sy = (paint.Top - oy) * s;
    for (int32_t i = 0; i < rows; ++i) {
      mRow[i] = TruncToInt(sy);
      // The far sample row comes from a product, not from the running sum. At zoom 25 the first
      // screen row has M = 0 and q = 4: planes sample up to row 3, the last one it covers, while
      // the composition uses 4.
      const int32_t q = TruncToInt((paint.Top + i - oy + 1) * s);
      qRow[i] = comp ? q : q - 1;
      sy += s;
    }
    double sx = (paint.Left - ox) * s;
    for (int32_t i = 0; i < cols; ++i) {
      pCol[i] = TruncToInt(sx);
      // Columns differ from the rows here: the far column is taken from the running sum plus one
      // step.
      const int32_t rr = TruncToInt(sx + s);
      rCol[i] = comp ? rr : rr - 1;
      sx += s;
    }
    // Samples per screen pixel: 8 below 50 %, 4 from 50 % up to 99 %, and 1 from 100 % or when
    // smoothing is off.
    const int mode = (smooth && zoom < 100) ? (zoom < 50 ? 8 : 4) : 1;
    const Plane mainMask = PlaneOf(mainSelection_->Mask);
    // Tint: 1 red by the main selection's hard mask, 2 blue by the stroke mask.
    int tint = 0;
    if (src.code == layer_code::kOutputTinted) {
      // The composition is tinted by the main selection whatever MaskSource says; a plain layer
      // follows MaskSource.
      if (comp || MaskSource == 0) {
        tint = mainSelection_->HasSelection && mainSelection_->HasHardMask() ? 1 : 0;
      } else if (MaskSource == 1) {
        tint = strokeMaskSelection_->HasSelection ? 2 : 0;
      }
    }
    const Plane strokeMask = PlaneOf(strokeMaskSelection_->Mask);
    const TKelSelect& sel = *mainSelection_;
    // Null means no colour transform; the composition is written without one even when useCMS is
    // set.
    const TmyCMS* cms = (useCMS && !comp) ? &GlobalCMS() : nullptr;
    uint8_t* maskBase = maskOut.empty() ? nullptr : maskOut.data();

    // Fills one screen row from the tabulated positions. It touches only its own row of the bitmap
    // and of the mask, so bands may run it at the same time.
    auto computeRow = [&](int32_t i) {
      const int32_t y = paint.Top + i;
      uint8_t* row = bits + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(paint.Left);
      uint8_t* mrow = maskBase ? maskBase + static_cast<size_t>(y) * targetW + paint.Left : nullptr;
      const int32_t M = mRow[i], Q = qRow[i], MQ = Mid(M, Q);
      for (int32_t j = 0; j < cols; ++j) {
        const int32_t P = pCol[j], R = rCol[j];
        // Above 100 % neighbouring screen columns often share a source column. Composing a pixel
        // is the costly part, so the finished pixel and its mask byte are copied instead; the row
        // is the same for both, so the result cannot differ.
        if (comp && j > 0 && P == pCol[j - 1]) {
          std::memcpy(row + 4 * j, row + 4 * (j - 1), 4);
          if (mrow) mrow[j] = mrow[j - 1];
          continue;
        }
        int32_t b, g, r;
        auto one = [&](int32_t x, int32_t yy, int32_t& cb, int32_t& cg, int32_t& cr) {
          if (src.kind == ViewSource::Composition) {
            uint8_t ub, ug, ur;
            CompositePixel(x, yy, ub, ug, ur);
            cb = ub, cg = ug, cr = ur;
          } else if (src.kind == ViewSource::Grey) {
            cb = cg = cr = src.grey.Get(x, yy);
          } else {
            cb = src.b.Get(x, yy), cg = src.g.Get(x, yy), cr = src.r.Get(x, yy);
          }
        };
        if (mode == 1) {
          one(P, M, b, g, r);
        } else {
          const int32_t PR = Mid(P, R);
          int32_t sb = 0, sg = 0, sr = 0, tb, tg, tr;
          if (mode == 8) {
            // The ring of a 3 x 3 grid over P, PR, R and M, MQ, Q, without its centre. Eight
            // samples let the mean be a shift by 3, and the largest sum, 8 * 255 = 2040, comes
            // back as 255.
            const int32_t pts[8][2] = {{P, M}, {P, MQ}, {P, Q}, {R, M}, {PR, M}, {R, MQ}, {PR, Q}, {R, Q}};
            for (const auto& pt : pts) {
              one(pt[0], pt[1], tb, tg, tr);
              sb += tb, sg += tg, sr += tr;
            }
            b = sb >> 3, g = sg >> 3, r = sr >> 3;
          } else {
            const int32_t pts[4][2] = {{P, M}, {P, Q}, {R, M}, {R, Q}};
            for (const auto& pt : pts) {
              one(pt[0], pt[1], tb, tg, tr);
              sb += tb, sg += tg, sr += tr;
            }
            b = sb >> 2, g = sg >> 2, r = sr >> 2;
          }
        }
        if (src.kind == ViewSource::Colour && src.hasAlpha) {
          const int32_t a = src.a.Get(P, M);
          const int32_t c = CheckerParity(P) == CheckerParity(M) ? 255 : 180;
          b = OverChecker(b, a, c);
          g = OverChecker(g, a, c);
          r = OverChecker(r, a, c);
        }
        // The hard mask is addressed from the selection's own corner, hence the subtraction.
        if (tint == 1 && sel.HardMaskAt(P - sel.X(), M - sel.Y())) {
          // Three parts colour and one part full red: a grey of 100 becomes red 138 (555 shr 2)
          // and green and blue 75. White keeps red 255, so the result stays in a byte.
          r = (3 * r + 255) >> 2, g = (3 * g) >> 2, b = (3 * b) >> 2;
        } else if (tint == 2 && strokeMask.Get(P, M) > 0) {
          b = (3 * b + 255) >> 2, r = (3 * r) >> 2, g = (3 * g) >> 2;
        }
        PutPixel(row + 4 * j, b, g, r);
        // The mask is taken at the first sample only, never averaged, even when the colour is a
        // box mean.
        if (mrow) mrow[j] = mainMask.Get(P, M);
      }
      if (cms) cms->TransformForDisplay(row, row, cols);
    };
    const size_t span = 4 * static_cast<size_t>(cols);
    // Repeats the screen row directly above, with its mask bytes. That row must be complete,
    // colour transform included, and must belong to the same band, or another thread could still
    // be writing it.
    auto copyRow = [&](int64_t i) {
      const int32_t y = paint.Top + static_cast<int32_t>(i);
      uint8_t* row = bits + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(paint.Left);
      std::memcpy(row, row - stride, span);
      if (maskBase) {
        uint8_t* mrow = maskBase + static_cast<size_t>(y) * targetW + paint.Left;
        std::memcpy(mrow, mrow - targetW, static_cast<size_t>(cols));
      }
    };
    // Starting a thread team costs more than painting a small region (a
    // scroll strip, a stroke's partial redraw), and far more on a busy
    // machine: such regions stay on the calling thread (bands never change
    // the pixels).
    const int64_t pixels = static_cast<int64_t>(rows) * cols;
    // Zero work keeps the paint on the calling thread. A region of 256 x 256 is exactly 65536
    // pixels and still counts as small; one more row does not. Box means are weighted four times
    // as heavy as single samples.
    const int64_t work = pixels <= kSerialViewPixels ? 0 : pixels * (mode == 1 ? 4 : 16);
    if (comp) {
      ParallelForBands(0, rows, work, [&](int64_t b0, int64_t b1) {
        for (int64_t i = b0; i < b1; ++i) {
          // Compared with b0, not 0: the first row of a band is computed even if it repeats the
          // row above, since that one belongs to another band.
          if (i > b0 && mRow[i] == mRow[i - 1]) {
            copyRow(i);
          } else {
            computeRow(static_cast<int32_t>(i));
          }
        }
      });
    } else {
      // Planes are column-major, so a screen row is a strided gather. Tiles
      // of screen rows are painted column by column instead: one screen
      // column reads a contiguous run of each source column it samples,
      // while the tile's target rows stay in cache.
      const bool grey = src.kind == ViewSource::Grey;
      // The order is fixed: the colour planes first, as b, g, r or the single grey, then whichever
      // of alpha, mask and stroke mask are in use. The ...At indices below hold their places, with
      // -1 for absent.
      std::vector<const Plane*> planes;
      if (grey) {
        planes = {&src.grey};
      } else {
        planes = {&src.b, &src.g, &src.r};
      }
      const int alphaAt = (!grey && src.hasAlpha) ? static_cast<int>(planes.size()) : -1;
      if (alphaAt >= 0) planes.push_back(&src.a);
      const int maskAt = maskBase ? static_cast<int>(planes.size()) : -1;
      if (maskAt >= 0) planes.push_back(&mainMask);
      const int strokeAt = tint == 2 ? static_cast<int>(planes.size()) : -1;
      if (strokeAt >= 0) planes.push_back(&strokeMask);
      const int nPlanes = static_cast<int>(planes.size());
      const int colourPlanes = grey ? 1 : 3;
      constexpr int64_t kTileRows = 256;
      // Colour without tint, with or without alpha and the mask output: the
      // common view, the view buffer and the retouch preview's source.
      const bool plainColour = !grey && tint == 0;

      // One source column of a plane, looked up once and then read for many rows, so the column
      // test and the multiplication are not repeated for each sample.
      struct Column {
        const uint8_t* data = nullptr;  // null: 0 or the constant
        uint8_t constant = 0;
        uint64_t h = 0;
        int64_t top = 0;
        // Null data stands for two cases: a constant plane, and a column outside its plane, where
        // the constant is still 0. Rows outside give 0 through the same unsigned compare as in
        // Plane.
        uint8_t Get(int32_t y) const {
          if (data == nullptr) return constant;
          const uint64_t py = static_cast<uint64_t>(y - top);
          return py < h ? data[py] : 0;
        }
      };
      auto columnOf = [](const Plane& pl, int32_t x) {
        Column c;
        // This test must come first: a constant plane has width 0 and would otherwise look like a
        // column outside.
        if (pl.useConstant) {
          c.constant = pl.constant;
          return c;
        }
        const uint64_t px = static_cast<uint64_t>(x - pl.left);
        if (px >= pl.w) return c;
        c.data = pl.data + px * pl.h;
        c.h = pl.h;
        c.top = pl.top;
        return c;
      };
      // What a tile needs for each row it computes, worked out once. The row and mrow pointers
      // already stand at the left edge of the paint, so they are indexed by the screen column j.
      struct RowInfo {
        int32_t i, M, Q, MQ;
        bool parity;
        uint8_t* row;
        uint8_t* mrow;
      };

      ParallelForBands(0, rows, work, [&](int64_t b0, int64_t b1) {
        // The list and the column tables are local to the band, so threads share only the
        // read-only tables and planes.
        std::vector<RowInfo> computed;
        computed.reserve(kTileRows);
        // Six is the largest plane count possible here: three colours, alpha, mask and stroke
        // mask. Another plane in the list needs these arrays enlarged.
        Column cP[6], cR[6], cPR[6];
        // One screen column of the tile's computed rows; the sample count is
        // a template argument so the inner loop carries no mode tests.
        int32_t tileLow = 0, tileHigh = -1;  // the source rows the tile's samples read
        // Paints screen column j for all rows in computed. The caller must have set the column
        // tables for j and the tile's row range first; both are captured by reference.
        auto paintColumn = [&]<int Mode>(int32_t j, int32_t P, bool colParity) {
          if (plainColour) {
            // Every sampled run lies inside its plane: no checks per sample.
            bool inside = true;
            for (int p = 0; p < 3 && inside; ++p) {
              for (const Column* c : {&cP[p], &cR[p], &cPR[p]}) {
                // With one sample per pixel the R and PR columns are never looked up, so their
                // contents must not decide anything.
                if (Mode == 1 && c != &cP[p]) continue;
                inside = inside && c->data != nullptr && RowsInside(tileLow, tileHigh, c->top, c->h);
              }
            }
            // Alpha and mask are read at the first sample only, so their P column is the only one
            // to test. A null column, which means outside the plane, sends the whole screen column
            // to the checked loop below.
            for (const int p : {alphaAt, maskAt}) {
              if (p < 0) continue;
              const Column& m = cP[p];
              inside = inside && m.data != nullptr && RowsInside(tileLow, tileHigh, m.top, m.h);
            }
            if (inside) {
              // No bounds test at all: valid only after inside has been established for every
              // column and row that is read.
              auto at = [](const Column& c, int32_t y) -> uint32_t { return c.data[y - c.top]; };
              if (alphaAt >= 0) {
                for (const RowInfo& ri : computed) {
                  int32_t v[3];
                  for (int p = 0; p < 3; ++p) {
                    if constexpr (Mode == 1) {
                      v[p] = static_cast<int32_t>(at(cP[p], ri.M));
                    } else if constexpr (Mode == 4) {
                      v[p] = static_cast<int32_t>(
                          (at(cP[p], ri.M) + at(cP[p], ri.Q) + at(cR[p], ri.M) + at(cR[p], ri.Q)) >> 2);
                    } else {
                      v[p] = static_cast<int32_t>((at(cP[p], ri.M) + at(cP[p], ri.MQ) + at(cP[p], ri.Q) +
                                                   at(cR[p], ri.M) + at(cPR[p], ri.M) + at(cR[p], ri.MQ) +
                                                   at(cPR[p], ri.Q) + at(cR[p], ri.Q)) >>
                                                  3);
                    }
                  }
                  const int32_t a = static_cast<int32_t>(at(cP[alphaAt], ri.M));
                  // OverChecker returns an opaque pixel unchanged, so skipping it here changes
                  // nothing but the time spent.
                  if (a < 255) {
                    const int32_t c = colParity == ri.parity ? 255 : 180;
                    // Black at alpha 128 on a grey cell gives (0 + 180 * 128) shr 8 = 90.
                    for (int32_t& x : v) x = OverChecker(x, a, c);
                  }
                  PutPixel(ri.row + 4 * j, v[0], v[1], v[2]);
                  if (ri.mrow) ri.mrow[j] = static_cast<uint8_t>(at(cP[maskAt], ri.M));
                }
                return;
              }
              for (const RowInfo& ri : computed) {
                uint32_t v[3];
                for (int p = 0; p < 3; ++p) {
                  if constexpr (Mode == 1) {
                    v[p] = at(cP[p], ri.M);
                  } else if constexpr (Mode == 4) {
                    v[p] = (at(cP[p], ri.M) + at(cP[p], ri.Q) + at(cR[p], ri.M) + at(cR[p], ri.Q)) >> 2;
                  } else {
                    v[p] = (at(cP[p], ri.M) + at(cP[p], ri.MQ) + at(cP[p], ri.Q) + at(cR[p], ri.M) + at(cPR[p], ri.M) +
                            at(cR[p], ri.MQ) + at(cPR[p], ri.Q) + at(cR[p], ri.Q)) >>
                           3;
                  }
                }
                // Packs the same four bytes PutPixel writes, in little-endian order, for a single
                // store. Each mean is at most 255, so the shifted channels cannot run into each
                // other.
                const uint32_t word = v[0] | (v[1] << 8) | (v[2] << 16) | 0xFF000000u;
                std::memcpy(ri.row + 4 * static_cast<size_t>(j), &word, 4);
                if (ri.mrow) ri.mrow[j] = static_cast<uint8_t>(at(cP[maskAt], ri.M));
              }
              return;
            }
          }
          // The general loop, for grey sources, tinted views and columns or rows that reach
          // outside a plane. It takes the same samples with the same rounding as the direct loops,
          // so the seam between the two cannot be seen.
          for (const RowInfo& ri : computed) {
            int32_t v[3];
            for (int p = 0; p < colourPlanes; ++p) {
              if constexpr (Mode == 1) {
                v[p] = cP[p].Get(ri.M);
              } else if constexpr (Mode == 4) {
                v[p] = (cP[p].Get(ri.M) + cP[p].Get(ri.Q) + cR[p].Get(ri.M) + cR[p].Get(ri.Q)) >> 2;
              } else {
                v[p] = (cP[p].Get(ri.M) + cP[p].Get(ri.MQ) + cP[p].Get(ri.Q) + cR[p].Get(ri.M) + cPR[p].Get(ri.M) +
                        cR[p].Get(ri.MQ) + cPR[p].Get(ri.Q) + cR[p].Get(ri.Q)) >>
                       3;
              }
            }
            int32_t b, g, r;
            if (grey) {
              b = g = r = v[0];
            } else {
              b = v[0], g = v[1], r = v[2];
            }
            if (alphaAt >= 0) {
              const int32_t a = cP[alphaAt].Get(ri.M);
              const int32_t c = colParity == ri.parity ? 255 : 180;
              b = OverChecker(b, a, c);
              g = OverChecker(g, a, c);
              r = OverChecker(r, a, c);
            }
            // The two tints exclude each other: the stroke plane is in the list only when tint is
            // 2.
            if (tint == 1 && sel.HardMaskAt(P - sel.X(), ri.M - sel.Y())) {
              r = (3 * r + 255) >> 2, g = (3 * g) >> 2, b = (3 * b) >> 2;
            } else if (strokeAt >= 0 && cP[strokeAt].Get(ri.M) > 0) {
              b = (3 * b + 255) >> 2, r = (3 * r) >> 2, g = (3 * g) >> 2;
            }
            PutPixel(ri.row + 4 * j, b, g, r);
            if (ri.mrow) ri.mrow[j] = cP[maskAt].Get(ri.M);
          }
        };
        for (int64_t t0 = b0; t0 < b1; t0 += kTileRows) {
          const int64_t t1 = std::min(b1, t0 + kTileRows);
          computed.clear();
          for (int64_t i = t0; i < t1; ++i) {
            // Rows that repeat are left out here and copied at the end of the tile. The test uses
            // b0, not t0: the first row of a later tile may copy the last row of the tile before,
            // which this thread has already finished.
            if (i > b0 && mRow[i] == mRow[i - 1]) continue;
            const int32_t y = paint.Top + static_cast<int32_t>(i);
            RowInfo ri;
            ri.i = static_cast<int32_t>(i);
            ri.M = mRow[i];
            ri.Q = qRow[i];
            ri.MQ = Mid(ri.M, ri.Q);
            ri.parity = CheckerParity(ri.M);
            ri.row = bits + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(paint.Left);
            ri.mrow = maskBase ? maskBase + static_cast<size_t>(y) * targetW + paint.Left : nullptr;
            computed.push_back(ri);
          }
          if (!computed.empty()) {
            tileLow = computed.front().M;
            tileHigh = computed.back().M;
            // MQ is not listed because it lies between M and Q. The range must hold every row
            // read, since the direct loops depend on it.
            for (const RowInfo& ri : computed) {
              tileLow = std::min({tileLow, ri.M, ri.Q});
              tileHigh = std::max({tileHigh, ri.M, ri.Q});
            }
          }
          for (int32_t j = 0; j < cols; ++j) {
            const int32_t P = pCol[j], R = rCol[j], PR = Mid(P, R);
            // Done for every screen column before it is painted; the entries of the previous
            // column are overwritten.
            for (int p = 0; p < nPlanes; ++p) {
              cP[p] = columnOf(*planes[p], P);
              if (mode != 1) cR[p] = columnOf(*planes[p], R), cPR[p] = columnOf(*planes[p], PR);
            }
            // The next column's runs lie a page further on: ask for them early.
            if (j + 2 < cols && !computed.empty()) {
              for (int p = 0; p < colourPlanes; ++p) {
                const Column ahead = columnOf(*planes[p], pCol[j + 2]);
                if (ahead.data != nullptr) {
                  const uint64_t py = static_cast<uint64_t>(computed.front().M - ahead.top);
                  // Only addresses inside the plane are asked for. The prefetch is a hint and
                  // never affects the pixels.
                  if (py < ahead.h) __builtin_prefetch(ahead.data + py);
                }
              }
            }
            const bool colParity = CheckerParity(P);
            if (mode == 1) {
              paintColumn.template operator()<1>(j, P, colParity);
            } else if (mode == 4) {
              paintColumn.template operator()<4>(j, P, colParity);
            } else {
              paintColumn.template operator()<8>(j, P, colParity);
            }
          }
          // The transform needs whole rows, so it waits until all columns of the tile are painted.
          // It also runs before the copies, so repeated rows take over converted colours and are
          // not converted twice.
          if (cms)
            for (const RowInfo& ri : computed) cms->TransformForDisplay(ri.row, ri.row, cols);
          // Ascending order matters: in a run of equal rows each copy is the source of the next.
          for (int64_t i = t0; i < t1; ++i)
            if (i > b0 && mRow[i] == mRow[i - 1]) copyRow(i);
        }
      });
    }
  }
  ResetPaintRect();
}

// Shows the displayed layer moved, scaled and turned without changing it. Each screen pixel is
// traced back to the layer pixel that would land there, so the result has no holes. The angle is
// in radians and the moves are in image pixels.
void TMyFilter::PaintTransformPreview(QImage& target, int32_t moveX, int32_t moveY, double angle, double scaleX,
                                      double scaleY, int32_t zoom, TPoint origin, const TRect& clientRect,
                                      uint8_t coarseness, int32_t code) {
  if (zoom < 1 || target.isNull() || target.depth() != 32) return;
  const double s = 100.0 / zoom;
  const double z = zoom / 100.0;
  const ViewSource src = SourceForCode(code);
  const bool comp = src.kind == ViewSource::Composition;
  const int32_t ox = origin.X, oy = origin.Y;
  const TRect region = Intersect(clientRect, TRect{0, 0, target.width(), target.height()});
  const TRect extent{ox, oy, Clamp32(Trunc(src.width * z + ox)), Clamp32(Trunc(src.height * z + oy))};
  uint8_t* bits = target.bits();
  const size_t stride = static_cast<size_t>(target.bytesPerLine());
  if (!Empty(region) && !Contains(extent, region)) {
    for (int32_t y = region.Top; y < region.Bottom; ++y) {
      uint8_t* row = bits + static_cast<size_t>(y) * stride;
      for (int32_t x = region.Left; x < region.Right; ++x) PutPixel(row + 4 * static_cast<size_t>(x), 127, 127, 127);
    }
  }
  // Current rotation from the displayed layer's top-left and top-right corners.
  const TChannel& red = displayed_->R;
  // The rotation the layer already has, read from the slope of its top edge; a level edge running
  // to the right gives 0.
  const double t0 = std::atan2(static_cast<double>(red.Corner3.Y - red.Corner1.Y),
                               static_cast<double>(red.Corner3.X - red.Corner1.X));
  const double t = t0 + angle;
  // Layer frame.
  int32_t w = width_, h = height_, L = 0, T = 0;
  // The size and corner of what is being transformed: the displayed layer in the composition,
  // otherwise the layer or the selection mask that is the source, and the whole document if there
  // is neither.
  if (comp) {
    w = displayed_->Width(), h = displayed_->Height(), L = displayed_->X(), T = displayed_->Y();
  } else if (src.layer != nullptr) {
    w = src.layer->Width(), h = src.layer->Height(), L = src.layer->X(), T = src.layer->Y();
  } else if (src.selection != nullptr) {
    w = src.selection->Mask.Width(), h = src.selection->Mask.Height();
    L = src.selection->Mask.Left(), T = src.selection->Mask.Top();
  }
  const int32_t cw = w / 2, ch = h / 2;
  // The centre of the scaled layer in image coordinates, before the move. With w = 200, scaleX =
  // 1.5 and L = 10 this is 150 + 10 = 160.
  const double ex = Round(scaleX * w / 2) + L;
  const double ey = Round(scaleY * h / 2) + T;
  QElapsedTimer timer;
  timer.start();
  // Limited to 30 because shifting a 32-bit value by 32 or more is undefined.
  const int shift = std::min<int>(coarseness, 30);
  const double ct = std::cos(t), st = std::sin(t), c0 = std::cos(-t0), s0 = std::sin(-t0);
  const TKelSelect& sel = *mainSelection_;
  const bool tint = src.code == layer_code::kOutputTinted && sel.HasSelection && sel.HasHardMask();

  const TRect paint = Intersect(region, extent);
  if (!Empty(paint)) {
    const int32_t rows = paint.Bottom - paint.Top;
    const int32_t cols = paint.Right - paint.Left;
    std::vector<int32_t> yRow(rows), xCol(cols);
    double sy = (paint.Top - oy) * s;
    // Coarseness drops the low bits of the source position: shift 2 turns positions 0 to 7 into 0,
    // 0, 0, 0, 4, 4, 4, 4. The preview gets blocky, and more rows can be copied.
    for (int32_t i = 0; i < rows; ++i, sy += s) yRow[i] = (TruncToInt(sy) >> shift) << shift;
    double sx = (paint.Left - ox) * s;
    for (int32_t j = 0; j < cols; ++j, sx += s) xCol[j] = (TruncToInt(sx) >> shift) << shift;
    // Takes an image position back to a pixel of the layer, counted from the layer's own corner.
    // The result may lie outside the layer; the caller tests that.
    auto inverse = [&](int32_t X, int32_t Y, int32_t& u2, int32_t& v2) {
      double u, v;
      if (angle == 0) {
        // Without a turn it is enough to undo the move and the scale: X = 110, moveX = 30, L = 20
        // and scaleX = 2 give 60 / 2 = 30.
        u = Round((X - moveX - L) / scaleX);
        v = Round((Y - moveY - T) / scaleY);
      } else {
        // The turn is undone about the moved centre, and the scale is divided out only afterwards,
        // so it acts along the layer's own axes.
        const double dx = X - moveX - ex, dy = Y - moveY - ey;
        u = Round((dx * ct + dy * st + ex - L) / scaleX);
        v = Round((dy * ct - dx * st + ey - T) / scaleY);
      }
      if (t0 != 0) {
        const double uu = Round((u - cw) * c0 + (v - ch) * s0 + cw);
        const double vv = Round((v - ch) * c0 - (u - cw) * s0 + ch);
        // Both new values need both old ones, so they are assigned together after the two
        // formulas.
        u = uu, v = vv;
      }
      u2 = Clamp32(u), v2 = Clamp32(v);
    };
    const size_t span = 4 * static_cast<size_t>(cols);
    for (int32_t i = 0; i < rows; ++i) {
      uint8_t* row = bits + static_cast<size_t>(paint.Top + i) * stride + 4 * static_cast<size_t>(paint.Left);
      // Rows with the same coarse source row are identical, tint included, because everything
      // below depends only on X and Y.
      if (i > 0 && yRow[i] == yRow[i - 1]) {
        std::memcpy(row, row - stride, span);
        continue;
      }
      const int32_t Y = yRow[i];
      for (int32_t j = 0; j < cols; ++j) {
        const int32_t X = xCol[j];
        if (comp && j > 0 && X == xCol[j - 1]) {
          std::memcpy(row + 4 * j, row + 4 * (j - 1), 4);
          continue;
        }
        // The parity comes from the image position and not from u and v, so the checkerboard
        // stands still while the layer moves over it.
        const int32_t c = CheckerParity(X) == CheckerParity(Y) ? 255 : 180;
        int32_t u, v;
        inverse(X, Y, u, v);
        int32_t b, g, r;
        if (comp) {
          uint8_t ub, ug, ur;
          // Added as doubles, so a far displaced position cannot overflow a 32-bit sum before it
          // is converted.
          CompositeDisplaced(X, Y, Clamp32(double(L) + u), Clamp32(double(T) + v), -1, ub, ug, ur);
          b = ub, g = ug, r = ur;
        } else if (u < 0 || v < 0 || u >= w || v >= h) {
          // Outside the layer's frame the bare checkerboard shows.
          b = g = r = c;
        } else {
          const int32_t px = L + u, py = T + v;
          if (src.kind == ViewSource::Grey) {
            b = g = r = src.grey.Get(px, py);
          } else {
            b = src.b.Get(px, py), g = src.g.Get(px, py), r = src.r.Get(px, py);
            if (src.hasAlpha) {
              const int32_t a = src.a.Get(px, py);
              b = OverChecker(b, a, c);
              g = OverChecker(g, a, c);
              r = OverChecker(r, a, c);
            }
          }
        }
        // The tint is looked up at the untransformed position, so the selection stays in place
        // while the layer is dragged.
        if (tint && sel.HardMaskAt(X - sel.X(), Y - sel.Y())) {
          r = (3 * r + 255) >> 2, g = (3 * g) >> 2, b = (3 * b) >> 2;
        }
        PutPixel(row + 4 * j, b, g, r);
      }
    }
  }
  char text[64];
  // The time covers the setup and the pixel loop, not the grey fill, because the timer starts
  // after it.
  std::snprintf(text, sizeof text, "Paint Time 2: %d ms", static_cast<int>(timer.elapsed()));
  DebugText().SetText(text);
  ResetPaintRect();
}

// The visible part of the document on the screen. A positive origin is treated as 0, so the image
// then starts at the corner. At zoom 50, a width of 1000 and an origin of -100 end at 400 before
// the cut to the client area. The build, its key and the rotated build share this function so that
// their sizes agree.
TRect TMyFilter::ViewBufferRegion(int32_t zoom, TPoint origin, const TRect& clientRect) const {
  const double z = zoom / 100.0;
  const int32_t ox = std::min(origin.X, 0), oy = std::min(origin.Y, 0);
  return Intersect(clientRect, TRect{ox, oy, Clamp32(Trunc(z * width_ + ox)), Clamp32(Trunc(z * height_ + oy))});
}

// Stands for the contents of a plane without reading them: its array, write stamp, place and size.
// Two equal marks are taken to mean unchanged pixels.
TMyFilter::TPlaneMark TMyFilter::MarkOf(const TChannel& c) {
  return {c.Data(), c.Pixels().WriteStamp(), c.Left(), c.Top(), c.Width(), c.Height()};
}

// Everything the non-composited build reads: the displayed layer's planes
// and the main selection's mask, each by its array and write stamp.
std::optional<TMyFilter::TViewBufferKey> TMyFilter::ViewBufferKey(int32_t zoom, TPoint origin,
                                                                  const TRect& clientRect) const {
  // A composition in step 4 depends on more than the inputs listed here, so it gets no key and its
  // buffer is never reused.
  if (step_ == 4 || !displayed_) return std::nullopt;
  // The same floor as in BuildViewBuffer; without it a zoom of 0 would give a key for another
  // region than the one built.
  zoom = std::max(zoom, 1);
  TViewBufferKey key;
  const TKelLayer& d = *displayed_;
  key.layer = &d;
  key.zoom = zoom;
  key.ox = std::min(origin.X, 0);
  key.oy = std::min(origin.Y, 0);
  key.region = ViewBufferRegion(zoom, origin, clientRect);
  // A layer without alpha contributes an empty mark, so adding or removing the alpha changes the
  // key.
  key.inputs = {MarkOf(d.R), MarkOf(d.G), MarkOf(d.B), d.HasAlpha() ? MarkOf(*d.Alpha()) : TPlaneMark{},
                MarkOf(mainSelection_->Mask)};
  key.selection = mainSelection_->HasSelection;
  return key;
}

// The order R, G, B, alpha must match the first four entries of TBuiltView::own, because
// FreeViewBuffer compares and overwrites those by position.
std::array<TMyFilter::TPlaneMark, 4> TMyFilter::ColourMarksOf(const TKelLayer& layer) {
  return {MarkOf(layer.R), MarkOf(layer.G), MarkOf(layer.B), layer.HasAlpha() ? MarkOf(*layer.Alpha()) : TPlaneMark{}};
}

// Records what a freshly built buffer looks like, and is taken again later to see whether it still
// does. It returns nothing when the pair no longer has the form a build gives it: alpha present,
// both at 0, 0 and no hard mask.
std::optional<TMyFilter::TBuiltView> TMyFilter::BuiltViewMark(const TViewBufferKey& key, const TKelLayer* buffer,
                                                              const TKelSelect* selection) {
  if (!buffer || !selection || !buffer->HasAlpha() || buffer->X() != 0 || buffer->Y() != 0 ||
      selection->HasHardMask() || selection->X() != 0 || selection->Y() != 0)
    return std::nullopt;
  TBuiltView v;
  v.key = key;
  v.own = {MarkOf(buffer->R), MarkOf(buffer->G), MarkOf(buffer->B), MarkOf(*buffer->Alpha()), MarkOf(selection->Mask)};
  v.selection = selection->HasSelection;
  return v;
}

// The kept buffer becomes the view buffer again when it was built for Key
// and is still exactly as built.
bool TMyFilter::TakeKeptViewBuffer(const TViewBufferKey& key) {
  bool usable = false;
  // The key covers the inputs and the view; the marks compared next cover the buffer's own planes,
  // which a preview may have written since.
  if (keptViewMark_ && keptViewMark_->key == key) {
    const std::optional<TBuiltView> now = BuiltViewMark(key, keptView_.get(), keptViewSelection_.get());
    usable = now && now->own == keptViewMark_->own && now->selection == keptViewMark_->selection;
  }
  // A kept buffer that does not fit is freed at once, so at most one is held.
  if (!usable) {
    keptView_.reset();
    keptViewSelection_.reset();
    keptViewMark_.reset();
    return false;
  }
  viewBuffer_ = std::move(keptView_);
  viewSelection_ = std::move(keptViewSelection_);
  viewMark_ = std::move(keptViewMark_);
  // Moving out of an optional leaves it engaged, so it has to be emptied explicitly.
  keptViewMark_.reset();
  // FreeViewBuffer cut the link to the selection when it set the buffer aside; it is joined again
  // here.
  viewBuffer_->SetSelection(viewSelection_.get());
  return true;
}

// Makes the view buffer for this zoom, origin and client area: either the kept one, if nothing it
// depends on has changed, or a new one sampled from the composition or the displayed layer. Its
// selection mask is sampled along with it.
void TMyFilter::BuildViewBuffer(int32_t zoom, TPoint origin, const TRect& clientRect) {
  SetCheckerboard(100);
  // Must come before the key is tried: it sets the current buffer aside as the kept one, so
  // rebuilding an unchanged view finds it there.
  FreeViewBuffer();
  const std::optional<TViewBufferKey> key = ViewBufferKey(zoom, origin, clientRect);
  if (key && TakeKeptViewBuffer(*key)) return;
  // Reached without a key as well, when TakeKeptViewBuffer was not called, so the kept buffer is
  // dropped here before the new one is allocated.
  keptView_.reset();
  keptViewSelection_.reset();
  keptViewMark_.reset();
  // Counts only real samplings; a reused buffer has returned above.
  ++EffectProbes.ViewBufferSamplings;
  if (zoom < 1) zoom = 1;
  const int32_t ox = std::min(origin.X, 0), oy = std::min(origin.Y, 0);
  const double z = zoom / 100.0;
  const double f = 1 / z;
  const TRect region = ViewBufferRegion(zoom, origin, clientRect);
  const int32_t vw = region.Right - region.Left, vh = region.Bottom - region.Top;
  viewBuffer_ = std::make_unique<TKelLayer>(vw, vh);
  viewBuffer_->AddAlpha();
  viewSelection_ = std::make_unique<TKelSelect>(vw, vh, false);
  viewSelection_->Clear();
  if (vw > 0 && vh > 0) {
    std::vector<int32_t> x0(vw), x1(vw), y0(vh), y1(vh);
    for (int32_t k = 0; k < vw; ++k) {
      // Positions are products here, not running sums. At zoom 50 with the region at 0 and ox =
      // -10, the first column starts at source column 20 and the next at 22.
      const double sx = (region.Left - ox) * f + k * f;
      x0[k] = TruncToInt(sx);
      x1[k] = TruncToInt(sx + f);
    }
    for (int32_t r = 0; r < vh; ++r) {
      y0[r] = TruncToInt(f * (region.Top + r - oy));
      y1[r] = TruncToInt(f * (region.Top + r - oy + 1));
    }
    uint8_t* R = viewBuffer_->R.MutableData();
    uint8_t* G = viewBuffer_->G.MutableData();
    uint8_t* B = viewBuffer_->B.MutableData();
    uint8_t* A = viewBuffer_->Alpha()->MutableData();
    // The five output arrays are column-major, with screen row r of column k at k * vh + r.
    uint8_t* S = viewSelection_->Mask.MutableData();
    const TKelSelect& sel = *mainSelection_;
    const Plane mainMask = PlaneOf(sel.Mask);
    const bool selActive = sel.HasSelection;
    // The same zoom limits as in PaintView, but box means are always used below 100 %.
    const int mode = zoom >= 100 ? 1 : (zoom < 50 ? 8 : 4);
    if (step_ == 4) {
      // The mask carries the visible weight of the displayed layer even when nothing is selected,
      // so it must be in force.
      viewSelection_->HasSelection = true;
      const TKelLayer* out = compOutputPresent_ ? compOutput_ : nullptr;
      const Plane outAlpha = out && out->HasAlpha() ? PlaneOf(*out->Alpha()) : ConstantPlane(255);
      // Bands run over columns, and each writes only its own columns of the outputs.
      ParallelForBands(0, vw, int64_t(vw) * vh * mode * 4, [&](int64_t kb, int64_t ke) {
        for (int64_t k = kb; k < ke; ++k) {
          for (int32_t r = 0; r < vh; ++r) {
            const int32_t P = x0[k], M = y0[r];
            int32_t sb = 0, sg = 0, sr = 0;
            auto add = [&](int32_t x, int32_t y) {
              uint8_t ub, ug, ur;
              CompositePixel(x, y, ub, ug, ur);
              sb += ub, sg += ug, sr += ur;
            };
            if (mode == 1) {
              add(P, M);
            } else if (mode == 8) {
              const int32_t R1 = x1[k] - 1, Q1 = y1[r] - 1, PR = Mid(P, R1), MQ = Mid(M, Q1);
              add(P, M), add(P, MQ), add(P, Q1), add(R1, M), add(PR, M), add(R1, MQ), add(PR, Q1), add(R1, Q1);
              sb >>= 3, sg >>= 3, sr >>= 3;
            } else {
              add(P, M), add(P, y1[r]), add(x1[k], M), add(x1[k], y1[r]);
              sb >>= 2, sg >>= 2, sr >>= 2;
            }
            const size_t at = static_cast<size_t>(k) * vh + r;
            R[at] = static_cast<uint8_t>(sr), G[at] = static_cast<uint8_t>(sg), B[at] = static_cast<uint8_t>(sb);
            // Visible weight of the displayed layer (no jacket: its alpha is 0).
            int32_t oa = 0;
            if (out) {
              if (out->HasAlpha()) {
                oa = outAlpha.Get(P, M);
              } else {
                // A layer without alpha counts as opaque inside its rectangle and absent outside.
                // The edges are summed in 64 bits so that X plus Width cannot overflow.
                oa = (int64_t(P) >= out->X() && int64_t(P) < int64_t(out->X()) + out->Width() &&
                      int64_t(M) >= out->Y() && int64_t(M) < int64_t(out->Y()) + out->Height())
                         ? 255
                         : 0;
              }
            }
            // An opaque pixel gives (255 * 255) shr 8 = 254, not 255. Any display code other than
            // kOutput takes the complement, so the same pixel gives 1 and a transparent one 255.
            int32_t m = displayCode_ == layer_code::kOutput ? (255 * oa) >> 8 : 255 - ((255 * oa) >> 8);
            // The selection limits the weight by the smaller of the two values; they are not
            // multiplied.
            if (selActive) m = std::min<int32_t>(m, mainMask.Get(P, M));
            S[at] = static_cast<uint8_t>(m);
          }
        }
      });
    } else {
      viewSelection_->HasSelection = sel.HasSelection;
      const TKelLayer& d = *displayed_;
      const Plane pr = PlaneOf(d.R), pg = PlaneOf(d.G), pb = PlaneOf(d.B);
      const bool alpha = d.HasAlpha();
      const Plane pa = alpha ? PlaneOf(*d.Alpha()) : ConstantPlane(255);
      // The rows each output row samples, and whether every plane holds all
      // of them: then a column whose sampled source columns lie inside every
      // plane reads them straight, with no check per sample.
      std::vector<int32_t> rowM(vh), rowMQ(vh), rowQ(vh);
      int32_t lowY = INT32_MAX, highY = INT32_MIN;
      for (int32_t r = 0; r < vh; ++r) {
        rowM[r] = y0[r];
        // With a single sample the far row is the near one, so the range check covers just the
        // rows really read.
        rowQ[r] = mode == 1 ? y0[r] : y1[r] - 1;
        rowMQ[r] = Mid(rowM[r], rowQ[r]);
        lowY = std::min({lowY, rowM[r], rowQ[r], rowMQ[r]});
        highY = std::max({highY, rowM[r], rowQ[r], rowMQ[r]});
      }
      const Plane* planes[5] = {&pr, &pg, &pb, &pa, &mainMask};
      const int nPlanes = 5;
      bool rowsInside = vh > 0;
      // A constant plane has no bounds to meet, so it does not take part; the alpha is the only
      // one that can be constant here.
      for (const Plane* pl : planes)
        if (!pl->useConstant) rowsInside = rowsInside && RowsInside(lowY, highY, pl->top, pl->h);
      // The column of Plane at X, or null outside.
      auto columnAt = [](const Plane& pl, int32_t x) -> const uint8_t* {
        const uint64_t px = static_cast<uint64_t>(x - pl.left);
        if (px >= pl.w) return nullptr;
        return pl.data + px * pl.h;
      };
      ParallelForBands(0, vw, int64_t(vw) * vh * mode * 5, [&](int64_t kb, int64_t ke) {
        for (int64_t k = kb; k < ke; ++k) {
          const int32_t P = x0[k];
          // In the single-sample case all three columns coincide, so the lookups below demand
          // nothing extra.
          const int32_t R1 = mode == 1 ? P : x1[k] - 1;
          const int32_t PR = Mid(P, R1);
          const uint8_t* cP[5] = {};
          const uint8_t* cR[5] = {};
          const uint8_t* cPR[5] = {};
          bool direct = rowsInside;
          for (int p = 0; p < nPlanes && direct; ++p) {
            if (planes[p]->useConstant) continue;
            cP[p] = columnAt(*planes[p], P);
            cR[p] = columnAt(*planes[p], R1);
            cPR[p] = columnAt(*planes[p], PR);
            // One sampled column outside any plane sends the whole output column to the checked
            // loop, which yields 0 for the missing samples.
            direct = cP[p] && cR[p] && cPR[p];
          }
          const size_t base = static_cast<size_t>(k) * vh;
          if (direct) {
            for (int p = 0; p < nPlanes; ++p) {
              // Without alpha in the layer the buffer's alpha keeps what AddAlpha put there; the
              // checked loop leaves it alone in the same case.
              if (p == 3 && !alpha) continue;
              uint8_t* out = p == 0 ? R : p == 1 ? G : p == 2 ? B : p == 3 ? A : S;
              // Rows counted from the plane's own top (inside, as checked).
              const int32_t t = static_cast<int32_t>(planes[p]->top);
              const uint8_t* a = cP[p];
              const uint8_t* b = cR[p];
              const uint8_t* c = cPR[p];
              if (mode == 1) {
                for (int32_t r = 0; r < vh; ++r) out[base + r] = a[rowM[r] - t];
              } else if (mode == 8) {
                for (int32_t r = 0; r < vh; ++r) {
                  const int32_t M = rowM[r] - t, MQ = rowMQ[r] - t, Q1 = rowQ[r] - t;
                  out[base + r] =
                      static_cast<uint8_t>((a[M] + a[MQ] + a[Q1] + b[M] + c[M] + b[MQ] + c[Q1] + b[Q1]) >> 3);
                }
              } else {
                for (int32_t r = 0; r < vh; ++r) {
                  const int32_t M = rowM[r] - t, Q1 = rowQ[r] - t;
                  out[base + r] = static_cast<uint8_t>((a[M] + a[Q1] + b[M] + b[Q1]) >> 2);
                }
              }
            }
            continue;
          }
          // Takes the same samples as the direct loops, through Get, and averages the mask like
          // the colours.
          for (int32_t r = 0; r < vh; ++r) {
            const int32_t M = y0[r];
            int32_t v[5] = {0, 0, 0, 0, 0};
            auto add = [&](int32_t x, int32_t y) {
              v[0] += pr.Get(x, y), v[1] += pg.Get(x, y), v[2] += pb.Get(x, y);
              if (alpha) v[3] += pa.Get(x, y);
              v[4] += mainMask.Get(x, y);
            };
            int sh = 0;
            if (mode == 1) {
              add(P, M);
            } else {
              const int32_t Q1 = y1[r] - 1;
              if (mode == 8) {
                const int32_t MQ = Mid(M, Q1);
                add(P, M), add(P, MQ), add(P, Q1), add(R1, M), add(PR, M), add(R1, MQ), add(PR, Q1), add(R1, Q1);
                sh = 3;
              } else {
                add(P, M), add(P, Q1), add(R1, M), add(R1, Q1);
                sh = 2;
              }
            }
            const size_t at = base + r;
            R[at] = static_cast<uint8_t>(v[0] >> sh), G[at] = static_cast<uint8_t>(v[1] >> sh);
            B[at] = static_cast<uint8_t>(v[2] >> sh);
            if (alpha) A[at] = static_cast<uint8_t>(v[3] >> sh);
            S[at] = static_cast<uint8_t>(v[4] >> sh);
          }
        }
      });
    }
  }
  viewBuffer_->SetSelection(viewSelection_.get());
  // Marked last, after all planes are written, so that the write stamps are final. In step 4 there
  // is no key, hence no mark, and the buffer will be freed instead of kept.
  if (key) viewMark_ = BuiltViewMark(*key, viewBuffer_.get(), viewSelection_.get());
}

// Resamples the colours of an existing view buffer as if the displayed layer were turned by angle,
// here in degrees. The buffer's alpha and mask bytes are left as they are.
void TMyFilter::BuildRotatedViewBuffer(int32_t zoom, TPoint origin, const TRect& clientRect, double angle) {
  if (!viewBuffer_ || !viewSelection_ || zoom < 1) return;
  const int32_t ox = std::min(origin.X, 0), oy = std::min(origin.Y, 0);
  const double f = 1 / (zoom / 100.0);
  const TRect region = ViewBufferRegion(zoom, origin, clientRect);
  const int32_t vw = region.Right - region.Left, vh = region.Bottom - region.Top;
  // The buffer must have been built for the same view: its arrays are written with this region's
  // size, so any mismatch ends the call.
  if (vw != viewBuffer_->Width() || vh != viewBuffer_->Height() || vw <= 0 || vh <= 0) return;
  const TKelLayer& d = *displayed_;
  // The centre keeps its half pixel for odd sizes, unlike the integer halves in the transform
  // preview.
  const double cx = d.X() + d.Width() / 2.0, cy = d.Y() + d.Height() / 2.0;
  const double t = angle * M_PI / 180.0;
  const double ct = std::cos(t), st = std::sin(t);
  uint8_t* R = viewBuffer_->R.MutableData();
  uint8_t* G = viewBuffer_->G.MutableData();
  uint8_t* B = viewBuffer_->B.MutableData();
  const Plane pr = PlaneOf(d.R), pg = PlaneOf(d.G), pb = PlaneOf(d.B);
  viewSelection_->HasSelection = step_ == 4 ? true : mainSelection_->HasSelection;
  ParallelForBands(0, vw, int64_t(vw) * vh * 8, [&](int64_t kb, int64_t ke) {
    for (int64_t k = kb; k < ke; ++k) {
      // M is the source column and K, below, the source row.
      const int32_t M = TruncToInt((region.Left - ox) * f + k * f);
      for (int32_t r = 0; r < vh; ++r) {
        const int32_t K = TruncToInt(f * (region.Top + r - oy));
        // Turns back about the centre to find the pixel that lands here. With the centre at 50, 50
        // and an angle of 90, the position 60, 50 reads from 50, 40.
        const int32_t xr = RoundToInt(cx + ct * (M - cx) + st * (K - cy));
        const int32_t yr = RoundToInt(cy + ct * (K - cy) - st * (M - cx));
        const size_t at = static_cast<size_t>(k) * vh + r;
        if (step_ == 4) {
          uint8_t ub, ug, ur;
          CompositeDisplaced(M, K, xr, yr, 110, ub, ug, ur);
          R[at] = ur, G[at] = ug, B[at] = ub;
        } else {
          // Nearest pixel without box means; a position outside the layer gives 0.
          R[at] = pr.Get(xr, yr), G[at] = pg.Get(xr, yr), B[at] = pb.Get(xr, yr);
        }
      }
    }
  });
}

// Sets a marked buffer aside for reuse and frees an unmarked one. Afterwards there is no current
// view buffer either way.
void TMyFilter::FreeViewBuffer() {
  if (viewMark_ && viewBuffer_ && viewSelection_) {
    // A preview wrote the buffer, and the effect backup still holds its
    // bytes as built: those go back (shared, no copy), so that the buffer
    // is kept as built.
    const std::array<TPlaneMark, 4> own = ColourMarksOf(*viewBuffer_);
    // Compares the four colour and alpha marks; the fifth entry of own, the selection mask, is
    // left out.
    const bool written = !std::equal(own.begin(), own.end(), viewMark_->own.begin());
    // The backup may be used only if it was taken from this very buffer as built and has not been
    // written itself. Otherwise the old marks stay, and TakeKeptViewBuffer later refuses the
    // buffer because they no longer match.
    if (written && effectBackup_ && EffectTarget == layer_code::kViewBuffer && viewBackupMark_ &&
        viewBackupMark_->built == viewMark_->own && ColourMarksOf(*effectBackup_) == viewBackupMark_->backup) {
      const TKelLayer& b = *effectBackup_;
      viewBuffer_->AssignPlanes(b.R.Pixels(), b.G.Pixels(), b.B.Pixels(), &b.Alpha()->Pixels(), b.Width(), b.Height());
      // The planes now have other arrays than at the build, so the record takes their new marks;
      // with the old ones the buffer would be refused.
      const std::array<TPlaneMark, 4> back = ColourMarksOf(*viewBuffer_);
      std::copy(back.begin(), back.end(), viewMark_->own.begin());
    }
    keptView_ = std::move(viewBuffer_);
    keptViewSelection_ = std::move(viewSelection_);
    keptViewMark_ = std::move(viewMark_);
    // The layer holds a plain pointer to the selection; it is cleared while the pair lies unused.
    keptView_->SetSelection(nullptr);
  }
  viewBuffer_.reset();
  viewSelection_.reset();
  // Also needed after the move above, which leaves the optional engaged.
  viewMark_.reset();
}

// Copies the view buffer and its selection into a preview of about 100000 pixels at most, so that
// an effect can be tried on fewer pixels.
void TMyFilter::BuildScaledPreview() {
  if (!viewBuffer_ || !viewSelection_) return;
  const int32_t vw = viewBuffer_->Width(), vh = viewBuffer_->Height();
  if (vw <= 0 || vh <= 0) return;
  FreePreview();
  previewLayer_ = std::make_unique<TKelLayer>(vw, vh);
  previewLayer_->CopyFrom(*viewBuffer_);
  previewSelection_ = std::make_unique<TKelSelect>(vw, vh, false);
  previewSelection_->Clear();
  previewSelection_->CopyFrom(*viewSelection_);
  previewSelection_->HasSelection = viewSelection_->HasSelection;
  previewLayer_->SetSelection(previewSelection_.get());
  // The scale for each side is the square root of the ratio of areas: 1000 x 400 gives sqrt(0.25)
  // = 0.5 and a preview of 500 x 200. The product is formed in double, so it cannot overflow.
  PreviewScale = std::sqrt(100000.0 / (double(vw) * vh));
  // A small view is never enlarged, but PreviewScale keeps its value above 1: for 200 x 125 it is
  // 2 while the preview stays at full size.
  if (PreviewScale < 1) {
    // Adding 0.5 before truncation rounds to the nearest size. Layer and selection get the same
    // numbers, so their pixels stay matched.
    const int32_t pw = TruncToInt(PreviewScale * vw + 0.5);
    const int32_t ph = TruncToInt(vh * PreviewScale + 0.5);
    previewLayer_->Resize(pw, ph);
    previewSelection_->Resize(pw, ph);
  }
}

// Copies the preview at its present size and place, replacing any earlier backup; without a
// preview an earlier backup stays.
void TMyFilter::MakePreviewBackup() {
  if (!previewLayer_) return;
  const TKelLayer& p = *previewLayer_;
  previewBackup_ = std::make_unique<TKelLayer>(p.Width(), p.Height(), p.X(), p.Y());
  previewBackup_->CopyFrom(p);
}

// Copies back and keeps the backup, so an effect can be tried repeatedly from the same start.
void TMyFilter::RestorePreviewBackup() {
  if (previewLayer_ && previewBackup_) previewLayer_->CopyFrom(*previewBackup_);
}

void TMyFilter::FreePreviewBackup() { previewBackup_.reset(); }

void TMyFilter::FreePreview() {
  // The link is cut before the selection is destroyed, so the layer never holds a dangling
  // pointer.
  if (previewLayer_) previewLayer_->SetSelection(nullptr);
  previewLayer_.reset();
  previewSelection_.reset();
}

}  // namespace vz
