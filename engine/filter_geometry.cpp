// Document operations that repair regions or change the geometry: the heal
// spots and their finishing inpaint (repair brush and blemish tool), the warp
// working copy and its full-size rendering, the engine's own warp brush, the
// quarter turn of the whole document and the free rotation and transform of
// the displayed layer.
//
// The quarter turn is all or nothing: every element is turned into new
// arrays first, then all are moved into the document's own objects (which
// keep their identity, so every layer that points at the coverage plane or a
// selection stays valid); nothing after the first move can throw.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/my_filter.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/inpaint.h"

namespace vz {
namespace {

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Union of two exclusive rectangles; an empty one counts as nothing.
TRect Union(const TRect& a, const TRect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

// Quarter turns of planes, each distinct array once: planes that shared
// their bytes before the turn (the output and the as-opened copy right after
// opening, history snapshots) share the turned bytes after it.
class PlaneTurns {
 public:
  explicit PlaneTurns(bool counterClockwise) : ccw_(counterClockwise) {}

  // The layer's planes turned as TKelLayer::Rotate90 turns them.
  void TurnLayer(TKelLayer& l) {
    TChannel* alpha = l.Alpha();
    const int32_t w = l.R.Width(), h = l.R.Height();
    const auto fits = [&](const TChannel& c) { return c.Width() == w && c.Height() == h; };
    if (w <= 0 || h <= 0 || !fits(l.G) || !fits(l.B) || (alpha && !fits(*alpha))) {
      l.Rotate90(ccw_);
      return;
    }
    const TPixelArray r = Turned(l.R), g = Turned(l.G), b = Turned(l.B);
    std::optional<TPixelArray> a;
    if (alpha) a = Turned(*alpha);
    l.AssignPlanes(r, g, b, a ? &*a : nullptr, h, w);
    // The corners a plane's own turn gives it.
    for (TChannel* c : {&l.R, &l.G, &l.B, l.Alpha()}) {
      if (!c) continue;
      c->Corner1 = {0, 0};
      c->Corner2 = {0, w};
      c->Corner3 = {h, 0};
      c->Corner4 = {h, w};
    }
  }

 private:
  TPixelArray Turned(const TChannel& c) {
    for (const auto& [source, turned] : done_)
      if (c.Pixels().SharesWith(source) && c.Width() == source.Width() && c.Height() == source.Height()) return turned;
    TChannel t = c;
    if (ccw_)
      t.Rotate90CCW();
    else
      t.Rotate90CW();
    done_.emplace_back(c.Pixels(), t.Pixels());
    return t.Pixels();
  }
  bool ccw_;
  std::vector<std::pair<TPixelArray, TPixelArray>> done_;
};

// A hard mask of W x H turned a quarter.
TBoolArray TurnMask(const TBoolArray& m, bool counterClockwise) {
  const int32_t w = m.Width(), h = m.Height();
  TBoolArray out(h, w);
  for (int32_t i = 0; i < w; ++i) {
    const uint8_t* col = m[static_cast<std::size_t>(i)];
    for (int32_t j = 0; j < h; ++j) {
      // Clockwise (i, j) -> (h - 1 - j, i); counter-clockwise (i, j) -> (j, w - 1 - i).
      if (counterClockwise)
        out[static_cast<std::size_t>(j)][w - 1 - i] = col[j];
      else
        out[static_cast<std::size_t>(h - 1 - j)][i] = col[j];
    }
  }
  return out;
}

}  // namespace

// ---- Healing ---------------------------------------------------------------

void TMyFilter::InpaintAt(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t opacity, double texture, bool inpaint,
                          THealKind kind) {
  const int32_t r = displayed_->GetRadius();
  if (!inpaint) {
    const TRect square{Saturate(int64_t(x) - r), Saturate(int64_t(y) - r), Saturate(int64_t(x) + r + 1),
                       Saturate(int64_t(y) + r + 1)};
    AddDirtyRect(square);
    healSpotUnion_ = Union(healSpotUnion_, ClampToArea(square, 0, 0, width_, height_));
    displayed_->HealBrushAt(x, y, dx, dy, PreparedBefore(), *strokeMaskSelection_);
    ResetPendingRect();
    return;
  }

  const int64_t r64 = r;
  const double margin = static_cast<double>(r64 - (int64_t(opacity) * r64) / 255) / 4 + 1;
  const bool driveBar = texture < 0;
  if (driveBar) Progress().SetTotal(r64 * r64);
  // The coverage the spots raised is cleared whatever the fill does, so a
  // second stroke over the same place marks and paints at full strength.
  struct CoverageReset {
    TMyFilter& f;
    ~CoverageReset() {
      if (!f.healSpotUnion_.IsEmpty()) f.displayed_->ClearStrokeMaskRect(f.healSpotUnion_);
      ResetRect(f.healSpotUnion_);
    }
  } coverageReset{*this};
  // Blemish marks: the blemish tool's spots copy nothing, so the fill alone
  // repairs. The fill never estimates the
  // outer ring of its region, and a small soft brush weighs its spot far
  // below full: with the bare marks a small brush would leave most of a
  // blemish. The marks therefore grow by one pixel at the painted
  // selection's strength: every painted pixel (and a blemish edge just
  // outside a small mark) is estimated and written back in full.
  if (kind == THealKind::Blemish && !healSpotUnion_.IsEmpty()) {
    const TKelSelect* painted = displayed_->Selection();
    const TRect around{healSpotUnion_.Left - 1, healSpotUnion_.Top - 1, healSpotUnion_.Right + 1,
                       healSpotUnion_.Bottom + 1};
    strokeMaskSelection_->GrowMarks(ClampToArea(around, 0, 0, width_, height_),
                                    painted && painted->HasSelection ? &painted->Mask : nullptr);
  }
  bool filled = false;
  {
    TInpaint inpainter(width_, height_);
    if (InpaintStepHook) inpainter.StepHook = InpaintStepHook;
    filled = inpainter.Fill(PreparedBefore(), *displayed_, *strokeMaskSelection_, dx, dy, RoundToInt(margin),
                            texture >= 0 ? texture : 1.0);
    // An exception leaves here with the inpainter freed and the marks kept.
    if (filled) AddDirtyRect(inpainter.Crop.ToExclusive());
  }
  if (driveBar) Progress().Step(r64 * r64);
  strokeMaskSelection_->Clear();
}

void TMyFilter::InpaintStroke(std::span<const TPoint> points, int32_t count, int32_t opacity, double texture,
                              bool inpaint) {
  const std::size_t n = std::min<std::size_t>(points.size(), static_cast<std::size_t>(std::max(count, 0)));
  const int64_t r = displayed_->GetRadius();
  Progress().SetTotal(r * r * static_cast<int64_t>(n));
  if (inpaint) {
    InpaintAt(0, 0, 0, 0, opacity, texture, true, THealKind::Blemish);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Only repeats next to each other are skipped: the caller sorts the points.
    if (i > 0 && points[i] == points[i - 1]) continue;
    InpaintAt(points[i].X, points[i].Y, 0, 0, opacity, texture, false, THealKind::Blemish);
  }
}

// ---- Warping ---------------------------------------------------------------

TMyFilter::TWarpWorkingCopy TMyFilter::BeginImageWarping(int32_t percent) {
  TWarpWorkingCopy out;
  const TKelLayer& src = *displayed_;
  const int64_t left = std::max<int64_t>(src.X(), 0);
  const int64_t top = std::max<int64_t>(src.Y(), 0);
  const int64_t right = std::min<int64_t>(int64_t(src.X()) + src.Width(), width_);
  const int64_t bottom = std::min<int64_t>(int64_t(src.Y()) + src.Height(), height_);
  const int64_t w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return out;
  IProgress& progress = Progress();
  const int64_t tenth = static_cast<int64_t>(Trunc(0.1 * static_cast<double>(w)));
  progress.SetTotal(w + 3 * tenth);
  const int32_t pw = static_cast<int32_t>(std::max<int64_t>(1, int64_t(percent) * w / 100));
  const int32_t ph = static_cast<int32_t>(std::max<int64_t>(1, int64_t(percent) * h / 100));
  auto layer = std::make_unique<TKelLayer>(static_cast<int32_t>(w), static_cast<int32_t>(h));
  auto selection = std::make_unique<TKelSelect>(pw, ph, true);
  selection->SelectAll();
  progress.Step(tenth);
  const int64_t firstColumn = left - src.X();
  const int64_t firstRow = top - src.Y();
  std::pair<const TChannel*, TChannel*> planes[3] = {{&src.R, &layer->R}, {&src.G, &layer->G}, {&src.B, &layer->B}};
  for (auto& [from, to] : planes) to->MutableData();
  for (int64_t i = 0; i < w; ++i) {
    for (auto& [from, to] : planes) {
      const uint8_t* s = from->Column(static_cast<int32_t>(firstColumn + i)) + firstRow;
      std::copy(s, s + h, to->MutableColumn(static_cast<int32_t>(i)));
    }
    progress.Step(1);
  }
  layer->SetSelection(selection.get());
  layer->Resize(pw, ph);
  progress.Step(w + 3 * tenth);
  out.Area = TRect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                   static_cast<int32_t>(bottom)};
  out.Selection = std::move(selection);
  out.Layer = std::move(layer);
  return out;
}

void TMyFilter::ApplyWarp(const TKelWVector& field, const TRect& rect, int32_t offsetX, int32_t offsetY, double scale,
                          bool cubic) {
  if (!std::isfinite(scale) || scale <= 0) return;
  const int64_t left = std::max<int64_t>(0, int64_t(TruncToInt(rect.Left / scale)) + offsetX);
  const int64_t top = std::max<int64_t>(0, int64_t(TruncToInt(rect.Top / scale)) + offsetY);
  const int64_t right = std::min<int64_t>(int64_t(TruncToInt(rect.Right / scale)) + 1 + offsetX, width_);
  const int64_t bottom = std::min<int64_t>(int64_t(TruncToInt(rect.Bottom / scale)) + 1 + offsetY, height_);
  if (right <= left || bottom <= top) return;
  AddDirtyRect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
               static_cast<int32_t>(bottom));
  const TRect area = pendingRect_;
  Progress().SetTotal(static_cast<int64_t>(Trunc((int64_t(area.Bottom) - area.Top) * 1.03)));
  char line[96];
  std::snprintf(line, sizeof line, " - blend warp vector (%d,%d,%d,%d)", area.Left, area.Top, area.Right, area.Bottom);
  Log().AddLine(line);
  displayed_->RenderWarp(field, PreparedBefore(), area, offsetX, offsetY, scale, cubic ? 2 : 1);
  Log().AddLine(" * blend warp vector - pass");
  displayed_->BlurMouthEdge(field, offsetX, offsetY, scale);
  Log().AddLine(" - blur mouth edge - pass");
  ResetPendingRect();
}

void TMyFilter::MoveWarpVector(int32_t prevX, int32_t prevY, int32_t x, int32_t y) {
  if (!effectBackup_) return;
  const int32_t r = displayed_->GetRadius();
  if (!warpField_) warpField_ = std::make_unique<TKelWVector>(width_, height_);
  // The field paints with the displayed layer's brush.
  if (warpField_->GetRadius() != r) warpField_->SetRadius(r);
  if (warpField_->GetHardness() != displayed_->GetHardness()) warpField_->SetHardness(displayed_->GetHardness());
  if (warpField_->GetOpacity() != displayed_->GetOpacity()) warpField_->SetOpacity(displayed_->GetOpacity());
  AddDirtyRect(Saturate(int64_t(x) - r), Saturate(int64_t(y) - r), Saturate(int64_t(x) + r), Saturate(int64_t(y) + r));
  warpField_->BrushAt(prevX, prevY, x, y, 0);
  displayed_->RenderWarp(*warpField_, *effectBackup_, pendingRect_, 0, 0, 1.0, 1);
  RefreshOutput(true);
  ResetPendingRect();
}

// ---- Quarter turn ----------------------------------------------------------

void TMyFilter::Rotate90(bool counterClockwise) {
  if (history_.Busy) throw std::runtime_error(kErrClearBusy);
  IProgress& progress = Progress();
  progress.SetTotal(5);
  const int32_t W = width_, H = height_;
  int32_t element = 0;
  auto next = [&] {
    if (RotateStepHook) RotateStepHook(element);
    ++element;
  };
  // Every layer keeps its brush, its attachments and its object; only its
  // contents are turned into new arrays here.
  PlaneTurns turns(counterClockwise);
  auto turnLayer = [&](const TKelLayer& l) {
    TKelLayer t = l;
    turns.TurnLayer(t);
    next();
    return t;
  };
  auto turnSelection = [&](const TKelSelect& s) {
    TKelSelect t = s;
    t.Rotate90(counterClockwise);
    next();
    return t;
  };
  // A layer at (left, top) of w x h in the W x H picture, turned, lands at:
  auto turnedOffset = [&](TKelLayer& t, int32_t left, int32_t top, int32_t w, int32_t h) {
    if (counterClockwise)
      t.SetOffset(top, Saturate(int64_t(W) - (int64_t(left) + w)));
    else
      t.SetOffset(Saturate(int64_t(H) - (int64_t(top) + h)), left);
  };

  TKelLayer original = turnLayer(*original_);
  progress.Step(1);
  TKelLayer output = turnLayer(*output_);
  progress.Step(1);
  TKelLayer opened = turnLayer(*openedCopy_);
  progress.Step(1);
  TKelSelect selection = turnSelection(*mainSelection_);
  progress.Step(1);
  std::optional<TKelSelect> stored;
  if (storedSelection_) stored = turnSelection(*storedSelection_);
  // The stored selection's step is taken whether or not there is one.
  progress.Step(1);
  std::optional<TKelLayer> detail, base;
  if (detail_->Width() > 1 || detail_->Height() > 1) {
    detail = turnLayer(*detail_);
    turnedOffset(*detail, detail_->X(), detail_->Y(), detail_->Width(), detail_->Height());
  }
  if (base_->Width() > 1 || base_->Height() > 1) {
    base = turnLayer(*base_);
    turnedOffset(*base, base_->X(), base_->Y(), base_->Width(), base_->Height());
  }
  TBoolArray savedMask = TurnMask(savedMask_, counterClockwise);
  const TRect& s = savedMaskRect_;
  TRect savedRect;  // an empty rectangle stays empty
  if (!s.IsEmpty())
    savedRect = counterClockwise ? TRect{s.Top, W - s.Right, s.Bottom, W - s.Left}
                                 : TRect{H - s.Bottom, s.Left, H - s.Top, s.Right};
  next();
  TChannel coverage(H, W);
  TKelSelect strokeMask = *strokeMaskSelection_;
  strokeMask.Rotate90(counterClockwise);
  strokeMask.Clear();
  next();

  // From here on nothing throws.
  *original_ = std::move(original);
  *output_ = std::move(output);
  *openedCopy_ = std::move(opened);
  *mainSelection_ = std::move(selection);
  if (stored) *storedSelection_ = std::move(*stored);
  if (detail) *detail_ = std::move(*detail);
  if (base) *base_ = std::move(*base);
  savedMask_ = std::move(savedMask);
  savedMaskRect_ = savedRect;
  fpos = counterClockwise ? TPoint{fpos.Y, W - 1 - fpos.X} : TPoint{H - 1 - fpos.Y, fpos.X};
  std::swap(width_, height_);
  history_.ResetForRotation();
  progress.Step(1);
  *strokeCoverage_ = std::move(coverage);
  *strokeMaskSelection_ = std::move(strokeMask);
  ResetRect(healSpotUnion_);
  effectBackup_.reset();
  warpField_.reset();
  progress.Step(1);
}

// ---- Free rotation and transform -------------------------------------------

void TMyFilter::RotateDisplayedLayer(double angle) {
  TKelLayer& l = *displayed_;
  AddDirtyRect(l.Area());
  Progress().SetTotal(int64_t(width_) * 6);
  l.Rotate(angle);
  AddDirtyRect(l.Area());
  ResetPendingRect();
  Progress().Step(int64_t(width_) * 6);
}

void TMyFilter::ApplyFreeTransform(int32_t x, int32_t y, double angle, double scaleX, double scaleY) {
  TKelLayer& l = *displayed_;
  if (!std::isfinite(angle) || !std::isfinite(scaleX) || !std::isfinite(scaleY) || scaleX <= 0 || scaleY <= 0) return;
  const bool resize = scaleX < 0.9998 || scaleX > 1.0002 || scaleY < 0.9998 || scaleY > 1.0002;
  const double newWidth = Round(l.Width() * scaleX), newHeight = Round(l.Height() * scaleY);
  if (resize && (newWidth < 1 || newHeight < 1 || newWidth > std::numeric_limits<int32_t>::max() ||
                 newHeight > std::numeric_limits<int32_t>::max()))
    return;
  IProgress& progress = Progress();
  AddDirtyRect(l.Area());
  progress.SetTotal(int64_t(std::max(l.Width(), l.Height())) * 12);
  if (angle != 0 || scaleX != 1 || scaleY != 1) {
    // The layer's current turn, from its red plane's top-left and top-right corners.
    const TPoint topLeft = l.R.Corner1, topRight = l.R.Corner3;
    const double current = std::atan2(double(topRight.Y) - topLeft.Y, double(topRight.X) - topLeft.X) * 180 / M_PI;
    if (current != 0) l.Rotate(-current);
    const int64_t parts = static_cast<int64_t>(Round(l.Height() * scaleY)) * 12;
    progress.SetTotal(parts);
    progress.Step(parts / 3);
    if (resize) l.Resize(static_cast<int32_t>(newWidth), static_cast<int32_t>(newHeight));
    const int64_t parts2 = int64_t(std::max(l.Width(), l.Height())) * 15;
    progress.SetTotal(parts2);
    progress.Step(parts2 * 2 / 3);
    l.Rotate(angle * 180 / M_PI + current);
  }
  l.SetOffset(x, y);
  AddDirtyRect(l.Area());
  ResetPendingRect();
}

}  // namespace vz
