// Brush steps, the line, the picker, the brush settings and the selection
// commands of the engine: thin members that pick the raster element, mark the
// square they are about to change as dirty, call one brush or selection
// routine and, for the tonal brushes, recomposite the changed square.
//
// The square of a step is (X - h, Y - h, X + h + 1, Y + h + 1), with h the
// element's brush radius read at the start of the step (r + r div 16 + 1 for
// the paint brush, whose routine jitters the centre). Every step ends with an
// empty pending rectangle, except the line, whose caller resets the stroke.

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>

#include "engine/layer_codes.h"
#include "engine/my_filter.h"
#include "platform/core/numbers.h"

namespace vz {

namespace {

int32_t ClampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Restores a selection's brush radius on every exit.
class RadiusRestore {
 public:
  RadiusRestore(TKelSelect& sel, int32_t radius) : sel_(sel), radius_(radius) {}
  ~RadiusRestore() { sel_.SetRadius(radius_); }
  RadiusRestore(const RadiusRestore&) = delete;
  RadiusRestore& operator=(const RadiusRestore&) = delete;

 private:
  TKelSelect& sel_;
  int32_t radius_;
};

}  // namespace

// The stroke's before-copy: the copy of the displayed layer that the prepared
// layer event took. A step outside such an event is a programming error.
const TKelLayer& TMyFilter::BrushSource() {
  assert(history_.Busy && history_.PendingCode != layer_code::kSelection &&
         history_.PendingCode != layer_code::kWholeState && "brush step outside a prepared layer event");
  return PreparedBefore();
}

bool TMyFilter::DisplayedFeedsRecomposite() const {
  return displayed_ == original_.get() || displayed_ == base_.get() || displayed_ == detail_.get();
}

// After a tonal step: the recomposite reads OR, LM and HP, so it runs only
// when the stroke painted one of them (a stroke on OP would be replaced by
// its own recomposite).
void TMyFilter::EndTonalStep() {
  if (DisplayedFeedsRecomposite()) RefreshOutput(true);
  vz::ResetRect(pendingRect_);
}

void TMyFilter::PaintBrushAt(int32_t x, int32_t y) {
  const int32_t r = displayed_->GetRadius();
  const int64_t h = int64_t(r) + r / 16 + 1;
  AddDirtyRect(ClampToInt32(int64_t(x) - h), ClampToInt32(int64_t(y) - h), ClampToInt32(int64_t(x) + h + 1),
               ClampToInt32(int64_t(y) + h + 1));
  displayed_->PaintBrushAt(x, y, BrushSource());
  vz::ResetRect(pendingRect_);
}

void TMyFilter::MarkBrushSquare(int32_t x, int32_t y, int32_t r) {
  AddDirtyRect(ClampToInt32(int64_t(x) - r), ClampToInt32(int64_t(y) - r), ClampToInt32(int64_t(x) + r + 1),
               ClampToInt32(int64_t(y) + r + 1));
}

void TMyFilter::MultiplyColorBrushAt(int32_t x, int32_t y) {
  MarkBrushSquare(x, y, displayed_->GetRadius());
  displayed_->MultiplyColorBrushAt(BrushSource(), x, y);
  EndTonalStep();
}

void TMyFilter::ColorBrushAt(int32_t x, int32_t y) {
  MarkBrushSquare(x, y, displayed_->GetRadius());
  displayed_->ColorBrushAt(BrushSource(), x, y);
  EndTonalStep();
}

void TMyFilter::AutoColorBrushAt(int32_t x, int32_t y) {
  MarkBrushSquare(x, y, displayed_->GetRadius());
  displayed_->AutoColorBrushAt(BrushSource(), x, y, 0, 0, 0);
  EndTonalStep();
}

void TMyFilter::BurnBrushAt(int32_t x, int32_t y, int32_t zone) {
  MarkBrushSquare(x, y, displayed_->GetRadius());
  displayed_->BurnBrushAt(BrushSource(), x, y, zone);
  EndTonalStep();
}

void TMyFilter::DodgeBrushAt(int32_t x, int32_t y, int32_t zone) {
  MarkBrushSquare(x, y, displayed_->GetRadius());
  displayed_->DodgeBrushAt(BrushSource(), x, y, zone);
  EndTonalStep();
}

void TMyFilter::SaturateBrushAt(int32_t x, int32_t y) {
  MarkBrushSquare(x, y, displayed_->GetRadius());
  displayed_->SaturateBrushAt(BrushSource(), x, y);
  EndTonalStep();
}

void TMyFilter::DesaturateBrushAt(int32_t x, int32_t y) {
  MarkBrushSquare(x, y, displayed_->GetRadius());
  displayed_->DesaturateBrushAt(BrushSource(), x, y);
  EndTonalStep();
}

void TMyFilter::HistoryBrushAt(int32_t x, int32_t y) {
  MarkBrushSquare(x, y, displayed_->GetRadius());
  displayed_->HistoryBrushAt(x, y, BrushSource(), *original_);
  EndTonalStep();
}

void TMyFilter::CloneStampAt(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  MarkBrushSquare(x, y, displayed_->GetRadius());
  displayed_->CloneStampAt(x, y, dx, dy, BrushSource(), true);
  vz::ResetRect(pendingRect_);
}

// The colour growth changes the recomposite's mask, so the recomposite runs
// whatever layer is displayed. Only the brush square is marked.
void TMyFilter::SelectSimilarColorAt(int32_t x, int32_t y, int32_t tolerance) {
  MarkBrushSquare(x, y, displayed_->GetRadius());
  displayed_->GrowSelectionByColor(x, y, tolerance);
  RefreshOutput(true);
  vz::ResetRect(pendingRect_);
}

void TMyFilter::EraseSelectionAt(int32_t x, int32_t y) {
  TKelSelect& sel = *mainSelection_;
  MarkBrushSquare(x, y, sel.GetRadius());
  sel.SetOpacity(0);
  sel.BrushAt(x, y);
  vz::ResetRect(pendingRect_);
}

void TMyFilter::SelectBrushAt(int32_t x, int32_t y, bool shrink) {
  TKelSelect& sel = *mainSelection_;
  const int32_t r = sel.GetRadius();
  int32_t h = r;
  std::optional<RadiusRestore> restore;
  if (shrink) {
    h = TruncToInt(0.6 * r);
    restore.emplace(sel, r);
    sel.SetRadius(h);
  }
  MarkBrushSquare(x, y, h);
  if (!sel.HasSelection) sel.Clear();
  sel.SetOpacity(255);
  sel.BrushAt(x, y);
  vz::ResetRect(pendingRect_);
}

void TMyFilter::ReprocessBrushAt(int32_t x, int32_t y) {
  if (!isSelected) return;
  TKelSelect& stroke = *strokeMaskSelection_;
  MarkBrushSquare(x, y, stroke.GetRadius());
  stroke.SetOpacity(255);
  stroke.BrushAtWithin(x, y, *mainSelection_);
  vz::ResetRect(pendingRect_);
}

// Spots are stamped along the line whenever the truncated position lies more
// than r / 2 from the last spot; x and y advance by repeated addition.
void TMyFilter::LineStroke(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x0 == x1 && y0 == y1) {
    PaintBrushAt(x0, y0);
    return;
  }
  TKelLayer& layer = *displayed_;
  const int32_t r = layer.GetRadius();
  layer.SetHardness(0);
  const double limit = double(r) * 0.1 * 5.0;
  const double s2 = limit * limit;
  const double dxTotal = double(x1) - double(x0);
  const double dyTotal = double(y1) - double(y0);
  const double n = std::max(std::fabs(dxTotal), std::fabs(dyTotal));
  const double sx = dxTotal / n;
  const double sy = dyTotal / n;
  const double ax = std::fabs(dxTotal), ay = std::fabs(dyTotal);
  int64_t lastX = -1, lastY = -1;
  double x = x0, y = y0;
  while (std::fabs(double(x0) - x) <= ax && std::fabs(double(y0) - y) <= ay) {
    const int64_t px = TruncToInt(x), py = TruncToInt(y);
    const double ddx = double(px - lastX), ddy = double(py - lastY);
    if (ddx * ddx + ddy * ddy > s2) {
      lastX = px;
      lastY = py;
      MarkBrushSquare(static_cast<int32_t>(px), static_cast<int32_t>(py), r);
      layer.LineBrushAt(static_cast<int32_t>(px), static_cast<int32_t>(py));
    }
    x += sx;
    y += sy;
  }
  if (DisplayedFeedsRecomposite()) RefreshOutput(true);
}

TColor TMyFilter::PickColorAt(int32_t x, int32_t y) const {
  if (step_ != 4) return displayed_->PickColorAt(x, y, 1);
  int32_t sr = 0, sg = 0, sb = 0;
  for (int64_t i = int64_t(x) - 1; i <= int64_t(x) + 1; ++i)
    for (int64_t j = int64_t(y) - 1; j <= int64_t(y) + 1; ++j) {
      uint8_t b = 0, g = 0, r = 0;
      CompositePixel(ClampToInt32(i), ClampToInt32(j), b, g, r);
      sr += r;
      sg += g;
      sb += b;
    }
  return MakeColor(static_cast<uint8_t>(sr / 9), static_cast<uint8_t>(sg / 9), static_cast<uint8_t>(sb / 9));
}

TRect TMyFilter::GetSelectionBrushRect(int32_t x, int32_t y, int32_t percent, TRect& rect) const {
  const int64_t h = RoundToInt(double(percent) * double(mainSelection_->GetRadius()) / 100.0);
  rect = TRect{ClampToInt32(x - h), ClampToInt32(y - h), ClampToInt32(x + h), ClampToInt32(y + h)};
  return rect;
}

void TMyFilter::SetBrushParams(int32_t radius, int32_t hardness, int32_t opacity, TColor colour, uint8_t kind) {
  switch (kind) {
    case 0:
      mainSelection_->SetRadius(radius);
      mainSelection_->SetHardness(255);
      mainSelection_->SetOpacity(0);
      break;
    case 1:
      displayed_->SetBrushColor(colour);
      displayed_->SetHardness(hardness);
      displayed_->SetRadius(radius);
      displayed_->SetOpacity(opacity);
      break;
    case 3:
      if (step_ != 2) break;
      strokeMaskSelection_->SetRadius(radius);
      strokeMaskSelection_->SetHardness(255);
      strokeMaskSelection_->SetOpacity(0);
      break;
    case 4:
      strokeMaskSelection_->SetRadius(radius);
      strokeMaskSelection_->SetHardness(hardness);
      strokeMaskSelection_->SetOpacity(0);
      break;
    default:
      break;
  }
}

// ---- Selection commands ----

void TMyFilter::FillSelectionAt(int32_t x, int32_t y) {
  const TRect filled = mainSelection_->FloodFill(x, y);
  if (filled.Left < INT32_MAX) AddDirtyRect(filled);
  vz::ResetRect(pendingRect_);
}

void TMyFilter::SelectAll() {
  mainSelection_->SelectAll();
  AddDirtyRect(0, 0, width_, height_);
  vz::ResetRect(pendingRect_);
}

// Marks the bounding rectangle of the mask's non-zero pixels (not of the
// hard mask): everything the clearing changes.
void TMyFilter::ClearSelection() {
  TKelSelect& sel = *mainSelection_;
  const TChannel& mask = sel.Mask;
  int32_t left = width_, top = height_, right = 0, bottom = 0;
  const TRect scan = Intersect(TRect{0, 0, width_, height_}, mask.Bounds());
  for (int32_t x = scan.Left; x < scan.Right; ++x) {
    const uint8_t* col = mask.Column(x - mask.Left()) + (scan.Top - mask.Top());
    const int32_t n = static_cast<int32_t>(scan.Height());
    int32_t first = 0;
    while (first < n && col[first] == 0) ++first;
    if (first == n) continue;
    int32_t last = n - 1;
    while (col[last] == 0) --last;
    left = std::min(left, x);
    right = std::max(right, x + 1);
    top = std::min(top, scan.Top + first);
    bottom = std::max(bottom, scan.Top + last + 1);
  }
  sel.Clear();
  if (left < right) AddDirtyRect(left, top, right, bottom);
  vz::ResetRect(pendingRect_);
}

void TMyFilter::ToggleSelection() {
  mainSelection_->HasSelection = !mainSelection_->HasSelection;
  AddDirtyRect(0, 0, width_, height_);
  vz::ResetRect(pendingRect_);
}

void TMyFilter::FeatherSelection(double amount) { mainSelection_->Feather(amount); }

// Grows SEL Count times inside Rect. The growth reads only the mask, so the
// working layer holds no pixels.
int32_t TMyFilter::GrowSelectionInRect(const TRect& rect, int32_t count) {
  TKelLayer work;
  AttachMainSelection(work);
  int32_t result = 0;
  for (int32_t i = 0; i < count; ++i) result = work.GrowSelectionOnce(rect);
  TKelSelect& sel = *mainSelection_;
  sel.HasSelection = true;
  sel.HardMaskFromChannel(sel.Mask, 127);
  return result;
}

int32_t TMyFilter::SelectRedEyeAt(int32_t x, int32_t y, double minValue, double minSaturation) {
  return displayed_->SelectRedEyeAt(x, y, minValue, minSaturation);
}

void TMyFilter::StoreSelection() {
  const TKelSelect& sel = *mainSelection_;
  auto stored = std::make_unique<TKelSelect>(sel.Width(), sel.Height(), false);
  stored->CopyFrom(sel);
  stored->HasSelection = sel.HasSelection;
  storedSelection_ = std::move(stored);
}

// SEL keeps its identity: the layers holding it see the restored contents.
void TMyFilter::RestoreSelection() {
  if (!storedSelection_) return;
  TKelSelect& sel = *mainSelection_;
  sel.CopyFrom(*storedSelection_);
  sel.HasSelection = storedSelection_->HasSelection;
}

}  // namespace vz
