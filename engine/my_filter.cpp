/*
 * Sets up the document of one photograph, picks which layer is shown, and keeps layers, selections
 * and dirty rectangles consistent while edits run. The output and the as-opened copy start as
 * copies that share the original's pixel arrays, and the copy helpers here keep sharing whenever
 * the geometry allows it. An effect's target is put back from its backup either whole or just
 * inside the rectangles a stamp preview marked: StartStampPreview takes that mark, EndStampPreview
 * sets it again, and RestoreEffectTarget relies on it. The functions at the end convert between
 * QImage, planes, layers and B, G, R rows.
 */
#include "engine/my_filter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/layer_bitmap.h"
#include "engine/layer_codes.h"
#include "engine/memorystatus.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "platform/core/texts.h"
#include "raster/parallel.h"

namespace vz {
namespace {

// Compares offset and size only. Corner points and alpha play no part, so callers handle those
// themselves.
bool SameGeometry(const TKelLayer& a, const TKelLayer& b) {
  return a.X() == b.X() && a.Y() == b.Y() && a.Width() == b.Width() && a.Height() == b.Height();
}

// Destination's pixels := source's over their overlap, with the alpha rules
// of TKelLayer::CopyFrom. Layers of the same geometry share the source's
// arrays instead of copying them (the first write detaches).
void CopyLayerPixels(TKelLayer& dst, const TKelLayer& src) {
  if (&dst == &src) return;
  if (!SameGeometry(dst, src)) {
    dst.CopyFrom(src);
    return;
  }
  // Read before AssignPlanes replaces the planes, because the last step needs to know what the
  // target had until now.
  const bool dstHadAlpha = dst.HasAlpha();
  dst.AssignPlanes(src.R.Pixels(), src.G.Pixels(), src.B.Pixels(), src.HasAlpha() ? &src.Alpha()->Pixels() : nullptr,
                   src.Width(), src.Height());
  // The source has no alpha to hand over, so a target that had one gets it filled anew; a target
  // without alpha stays without.
  if (!src.HasAlpha() && dstHadAlpha) dst.FillAlpha();
}

// A new layer equal to Source: size, offset, corner points and pixels
// (alpha included); nothing attached.
TKelLayer ExactCopy(const TKelLayer& src) {
  TKelLayer out;
  out.AssignPlanes(src.R.Pixels(), src.G.Pixels(), src.B.Pixels(), src.HasAlpha() ? &src.Alpha()->Pixels() : nullptr,
                   src.Width(), src.Height());
  out.SetOffset(src.X(), src.Y());
  // AssignPlanes receives just pixels and a size, so offset and corners are carried over
  // separately. The R plane's corners stand for the layer, as they do in GetDisplayCorners.
  out.SetCorners(src.R.Corner1, src.R.Corner2, src.R.Corner3, src.R.Corner4);
  return out;
}

}  // namespace

// The vz:: qualifier is needed: the plain name would find this member again and recurse without
// end.
std::string TMyFilter::ReadLanguageText(const LangKey& key) { return vz::ReadLanguageText(key); }

namespace {

// The original of a document built from three row-major planes.
std::unique_ptr<TKelLayer> LayerFromPlanes(const uint8_t* r, const uint8_t* g, const uint8_t* b, int32_t width,
                                           int32_t height) {
  if (width < 1 || height < 1) throw std::invalid_argument("TMyFilter: the picture must be at least 1 x 1");
  auto layer = std::make_unique<TKelLayer>(TKelLayer::CreateUnfilled(width, height));
  // Both factors are widened before the product: 50000 x 50000 is 2,500,000,000, more than an
  // int32_t can hold.
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  layer->LoadFromPlanes(r, g, b, n, width, height);
  return layer;
}

}  // namespace

// Delegates to the layer constructor, so a bad size already throws in LayerFromPlanes, before any
// member is set up.
TMyFilter::TMyFilter(const uint8_t* r, const uint8_t* g, const uint8_t* b, int32_t width, int32_t height,
                     const ImageIOParams* ioParams)
    : TMyFilter(LayerFromPlanes(r, g, b, width, height), ioParams) {}

// A null original gives a size of 0 x 0 here, which the first check in the body turns into an
// exception before the pointer is dereferenced.
TMyFilter::TMyFilter(std::unique_ptr<TKelLayer> original, const ImageIOParams* ioParams)
    : width_(original ? original->Width() : 0),
      height_(original ? original->Height() : 0),
      history_(width_, height_),
      heapFigure_(&ProcessHeapBytes) {
  if (width_ < 1 || height_ < 1) throw std::invalid_argument("TMyFilter: the picture must be at least 1 x 1");
  if (original->X() != 0 || original->Y() != 0 || original->HasAlpha())
    throw std::invalid_argument("TMyFilter: the original must lie at (0, 0) without alpha");
  IProgress& progress = Progress();
  // Taken over only after the checks, so a rejected layer never becomes the document's original.
  original_ = std::move(original);
  progress.Step(1);
  // Fresh selections are already clear: zero masks, nothing selected.
  mainSelection_ = std::make_unique<TKelSelect>(width_, height_, true);
  progress.Step(1);
  strokeMaskSelection_ = std::make_unique<TKelSelect>(width_, height_, false);
  progress.Step(1);
  // Detail and base start as 1 x 1 placeholders; HasRetouchLayers stays false until real ones
  // exist.
  base_ = std::make_unique<TKelLayer>(1, 1);
  progress.Step(1);
  detail_ = std::make_unique<TKelLayer>(1, 1);
  progress.Step(1);

  output_ = std::make_unique<TKelLayer>(ExactCopy(*original_));
  progress.Step(1);
  FixedFaceWidth = 0;
  openedCopy_ = std::make_unique<TKelLayer>(ExactCopy(*original_));
  progress.Step(1);

  // The layers keep a plain pointer to the main selection, so that object must already exist and
  // must not be replaced later. The as-opened copy is left out and has no selection attached.
  for (TKelLayer* l : {output_.get(), original_.get(), detail_.get(), base_.get()}) AttachMainSelection(*l);
  strokeCoverage_ = std::make_unique<TChannel>(width_, height_);
  output_->SetStrokeMask(strokeCoverage_.get());

  // Set directly instead of through SetDisplayedLayer, so a displayed layer exists before SetStep
  // runs below.
  displayed_ = output_.get();
  displayCode_ = layer_code::kOutput;
  vz::ResetRect(historyRect_);
  vz::ResetRect(paintRect_);
  vz::ResetRect(pendingRect_);
  SetCheckerboard(100);

  dpi = 72;
  isSelected = false;
  SetStep(1);
  RetouchParamsReloaded = false;
  StateReloaded = false;
  AssignIOParams(ioParams);
}

TMyFilter::~TMyFilter() {
  // Events go first: they remove their snapshot folders before the private
  // temporary folder is removed with the history.
  for (auto& e : history_.Events) e.reset();
}

// Keeps its own copy. A null pointer forgets the earlier parameters instead of leaving them in
// place.
void TMyFilter::AssignIOParams(const ImageIOParams* params) {
  if (params)
    ioParams_ = *params;
  else
    ioParams_.reset();
}

int32_t TMyFilter::GetBrushRadius(uint8_t kind) const {
  return kind == 1 ? displayed_->GetRadius() : mainSelection_->GetRadius();
}

// For kOutput this returns the displayed layer, which can be the detail, base, background or
// another layer, not necessarily output_. A missing view buffer falls back to the output, so the
// reference is valid in each case.
TKelLayer& TMyFilter::GetActiveLayer() {
  switch (ViewMode) {
    case layer_code::kOutput:
      return *displayed_;
    case layer_code::kOriginal:
      return *original_;
    case layer_code::kViewBuffer:
      return viewBuffer_ ? *viewBuffer_ : *output_;
    default:
      return *output_;
  }
}

// The half size is rounded down: a layer at X = 10 with width 5 has its centre at 10 + 2 = 12. The
// sum is formed in 64 bits before it is narrowed.
TPoint TMyFilter::GetDisplayCentre() const {
  return TPoint{static_cast<int32_t>(int64_t(displayed_->X()) + displayed_->Width() / 2),
                static_cast<int32_t>(int64_t(displayed_->Y()) + displayed_->Height() / 2)};
}

void TMyFilter::GetDisplayCorners(TPoint& c0, TPoint& c1, TPoint& c2, TPoint& c3) const {
  const TKelLayer& l = *displayed_;
  // Corner points are stored relative to the layer, so its offset is added to get image
  // coordinates.
  auto at = [&](const TPoint& p) { return TPoint{p.X + l.X(), p.Y + l.Y()}; };
  c0 = at(l.R.Corner1);
  c1 = at(l.R.Corner2);
  c2 = at(l.R.Corner3);
  c3 = at(l.R.Corner4);
}

namespace {

// Index of the first non-zero byte of P[0, N), or N; eight bytes at a time.
std::size_t FirstNonZero(const uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    // memcpy reads eight bytes from an address that need not be aligned. The word is only compared
    // with zero, so byte order does not matter; the byte loop below then finds the exact position
    // and also covers a tail shorter than eight.
    std::memcpy(&word, p + i, 8);
    if (word != 0) break;
  }
  while (i < n && p[i] == 0) ++i;
  return i;
}

// Index of the last non-zero byte of P[0, N); P holds one.
std::size_t LastNonZero(const uint8_t* p, std::size_t n) {
  // Works down from the end. The final byte loop has no lower bound, so a range of zeros alone
  // would run past its start; the caller must know that a non-zero byte exists.
  std::size_t i = n;
  for (; i >= 8; i -= 8) {
    uint64_t word;
    std::memcpy(&word, p + i - 8, 8);
    if (word != 0) break;
  }
  while (p[i - 1] == 0) --i;
  return i - 1;
}

}  // namespace

// Bounds of the hard mask's set pixels in image coordinates, Right and Bottom exclusive, clipped
// to the picture. Without a selection, a hard mask or a set pixel inside the picture, the result
// is the inverted rectangle (width, height, 0, 0).
TRect TMyFilter::GetSelectionBounds() const {
  const TKelSelect& sel = *mainSelection_;
  const TRect none{width_, height_, 0, 0};
  const TBoolArray* hard = sel.HardMask();
  if (!sel.HasSelection || !hard) return none;
  // The limits are in mask coordinates, where column px lies at image x = px + X. With a picture
  // 100 wide and a mask 120 wide at X = -10, w is min(120, 110) = 110 and x0 is 10, so columns 10
  // to 109 are scanned, which are image columns 0 to 99.
  const int32_t w = std::min(hard->Width(), static_cast<int32_t>(int64_t(width_) - sel.X()));
  const int32_t h = std::min(hard->Height(), static_cast<int32_t>(int64_t(height_) - sel.Y()));
  const int32_t x0 = std::max(0, -sel.X()), y0 = std::max(0, -sel.Y());
  if (x0 >= w || y0 >= h) return none;
  // Column bands scan on their own and merge once each: the bounds are a
  // minimum and a maximum, the same in any order.
  TRect bounds{width_, height_, 0, 0};
  std::mutex merge;
  ParallelForBands(x0, w, int64_t(w - x0) * (h - y0) / 8, [&](int64_t b, int64_t e) {
    int32_t left = width_, top = height_, right = 0, bottom = 0;
    for (int64_t px = b; px < e; ++px) {
      // The mask is stored column by column, so each scan down a column reads consecutive bytes.
      const uint8_t* col = (*hard)[static_cast<std::size_t>(px)];
      const std::size_t first = y0 + FirstNonZero(col + y0, static_cast<std::size_t>(h - y0));
      // FirstNonZero returns its length for an empty column, which makes first equal to h.
      if (first >= static_cast<std::size_t>(h)) continue;
      // The check above proved that this column has a set byte before h, which LastNonZero
      // requires.
      const std::size_t last = LastNonZero(col, static_cast<std::size_t>(h));
      const int32_t x = static_cast<int32_t>(px) + sel.X();
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, static_cast<int32_t>(first) + sel.Y());
      bottom = std::max(bottom, static_cast<int32_t>(last) + sel.Y() + 1);
    }
    const std::lock_guard<std::mutex> lock(merge);
    bounds.Left = std::min(bounds.Left, left);
    bounds.Top = std::min(bounds.Top, top);
    bounds.Right = std::max(bounds.Right, right);
    bounds.Bottom = std::max(bounds.Bottom, bottom);
  });
  // A scan that found nothing leaves the inverted start values, Left = width_ and Right = 0.
  if (bounds.Left >= bounds.Right) return none;
  return bounds;
}

// Unlike SetDisplayedLayer, this ignores the current step. The view buffer and the background give
// null until they are created, so callers must check the result.
TKelLayer* TMyFilter::LayerByCode(int32_t code) {
  switch (code) {
    case layer_code::kOutput:
      return output_.get();
    case layer_code::kOriginal:
      return original_.get();
    case layer_code::kViewBuffer:
      return viewBuffer_.get();
    case layer_code::kBackground:
      return background_.get();
    case layer_code::kDetail:
      return detail_.get();
    case layer_code::kBase:
      return base_.get();
    case layer_code::kAsOpened:
      return openedCopy_.get();
    default:
      return nullptr;  // the jacket and the spare layer are never created
  }
}

// Grows the pending and the history rectangle by the same area but clips only the pending one. In
// a picture 100 wide, adding (90, 0, 120, 10) to empty rectangles leaves Right = 100 in the
// pending rectangle and 120 in the history rectangle.
void TMyFilter::AddDirtyRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const TRect arg{left, top, right, bottom};
  if (pendingRect_.IsEmpty()) {
    pendingRect_ = arg;
  } else {
    pendingRect_.Left = std::min(pendingRect_.Left, left);
    pendingRect_.Top = std::min(pendingRect_.Top, top);
    pendingRect_.Right = std::max(pendingRect_.Right, right);
    pendingRect_.Bottom = std::max(pendingRect_.Bottom, bottom);
  }
  if (pendingRect_.Left < 0) pendingRect_.Left = 0;
  if (pendingRect_.Top < 0) pendingRect_.Top = 0;
  if (pendingRect_.Right >= width_) pendingRect_.Right = width_;
  if (pendingRect_.Bottom >= height_) pendingRect_.Bottom = height_;
  // The paint rectangle is replaced, not joined, so an area set earlier through SetPaintRect is
  // lost unless the pending rectangle covers it.
  paintRect_ = pendingRect_;
  if (historyRect_.IsEmpty()) {
    historyRect_ = arg;
  } else {
    historyRect_.Left = std::min(historyRect_.Left, left);
    historyRect_.Top = std::min(historyRect_.Top, top);
    historyRect_.Right = std::max(historyRect_.Right, right);
    historyRect_.Bottom = std::max(historyRect_.Bottom, bottom);
  }
}

// The step decides which codes can be shown: the background in step 4, detail and base in step 2,
// the original and the as-opened copy in the other steps. A code that does not fit, such as
// kDetail in step 1, shows the output.
void TMyFilter::SetDisplayedLayer(int32_t code) {
  using namespace layer_code;
  TKelLayer* layer = nullptr;
  int32_t shown = kOutput;
  if (step_ == 4) {
    if (code == kBackground) layer = background_.get(), shown = kBackground;
    // The jacket is never created.
  } else if (step_ == 2) {
    if (code == kDetail) layer = detail_.get(), shown = kDetail;
    if (code == kBase) layer = base_.get(), shown = kBase;
  } else {
    if (code == kOriginal) layer = original_.get(), shown = kOriginal;
    if (code == kAsOpened) layer = openedCopy_.get(), shown = kAsOpened;
    // The spare layer is never created.
  }
  // Also reached when the code fits but its layer is absent. The stored code then becomes kOutput,
  // so displayCode_ tells what is really shown rather than what was asked for.
  if (!layer) {
    layer = output_.get();
    shown = kOutput;
  }
  displayed_ = layer;
  displayCode_ = shown;
}

void TMyFilter::RecreateOutputFromOriginal() {
  *output_ = ExactCopy(*original_);
  // ExactCopy returns a layer with nothing attached, so the stroke mask and the selection must be
  // attached again after each such assignment.
  output_->SetStrokeMask(strokeCoverage_.get());
  AttachMainSelection(*output_);
  SetDisplayedLayer(displayCode_);
}

void TMyFilter::RecreateOriginalFromOutput() {
  *original_ = ExactCopy(*output_);
  original_->SetStrokeMask(strokeCoverage_.get());
  AttachMainSelection(*original_);
  SetDisplayedLayer(displayCode_);
}

// The copy replaces the contents of an existing view buffer, and a new object is made only when
// there is none, so pointers to the buffer stay valid.
void TMyFilter::RecreateViewBufferFromOriginal() {
  TKelLayer copy = ExactCopy(*original_);
  if (viewBuffer_)
    *viewBuffer_ = std::move(copy);
  else
    viewBuffer_ = std::make_unique<TKelLayer>(std::move(copy));
  viewBuffer_->SetStrokeMask(strokeCoverage_.get());
  AttachMainSelection(*viewBuffer_);
  SetDisplayedLayer(displayCode_);
}

// Nothing is attached afterwards: the as-opened copy carries neither selection nor stroke mask,
// just as the constructor leaves it.
void TMyFilter::RecreateOpenedCopy() {
  *openedCopy_ = ExactCopy(*output_);
  SetDisplayedLayer(displayCode_);
}

// The original keeps its own size and offset and takes pixels where the two layers overlap,
// whereas RecreateOriginalFromOutput also takes over the output's geometry.
void TMyFilter::CommitOutputToOriginal() {
  CopyLayerPixels(*original_, *output_);
  mainSelection_->Clear();
}

void TMyFilter::ResetStrokeCoverage() {
  // The history rectangle limits the clearing, so this must run before that rectangle is reset. It
  // is left as it is here; only the pending one is emptied.
  displayed_->ClearStrokeMaskRect(historyRect_);
  vz::ResetRect(pendingRect_);
}

// Narrower than LayerByCode: the background and the as-opened copy are no effect targets and give
// null, as does the idle value -1.
TKelLayer* TMyFilter::EffectTargetLayer() {
  switch (EffectTarget) {
    case layer_code::kOutput:
      return output_.get();
    case layer_code::kOriginal:
      return original_.get();
    case layer_code::kViewBuffer:
      return viewBuffer_.get();
    case layer_code::kDetail:
      return detail_.get();
    case layer_code::kBase:
      return base_.get();
    default:
      return nullptr;
  }
}

// Tries the cheap way first, copying back just the rectangles the stamp previews changed, and
// falls back to the whole backup when the mark does not hold.
void TMyFilter::RestoreEffectTarget() {
  if (!effectBackup_) return;
  TKelLayer* target = EffectTargetLayer();
  if (target && RestoreStampPreviewRects(*target)) {
    MarkStampPreview(*target, {});  // equal to the backup again, in its own arrays
    return;
  }
  // Dropped because the whole copy replaces the planes it describes. If target and backup have the
  // same geometry they share arrays afterwards, which StartStampPreview recognises without a mark.
  stampPreviewMark_.reset();
  if (target) CopyLayerPixels(*target, *effectBackup_);
}

namespace {

TChannel* ColourPlane(TKelLayer& l, int i) { return i == 0 ? &l.R : i == 1 ? &l.G : &l.B; }
const TChannel* ColourPlane(const TKelLayer& l, int i) { return i == 0 ? &l.R : i == 1 ? &l.G : &l.B; }

// Each colour plane of Target still holds the data and write stamp recorded.
bool MarkHolds(const std::array<const uint8_t*, 3>& data, const std::array<uint64_t, 3>& stamps,
               const TKelLayer& target) {
  for (std::size_t i = 0; i < 3; ++i) {
    const TPixelArray& a = ColourPlane(target, static_cast<int>(i))->Pixels();
    // Both must match: the address changes when a plane gets another array, the stamp when the
    // same array is written in place.
    if (a.Data() != data[i] || a.WriteStamp() != stamps[i]) return false;
  }
  return true;
}

}  // namespace

// Every test that can return false comes before the first write, so the caller can still do the
// whole restore on an untouched target. The backup is dereferenced unchecked; RestoreEffectTarget
// has already made sure that it exists.
bool TMyFilter::RestoreStampPreviewRects(TKelLayer& target) {
  if (!stampPreviewMark_ || stampPreviewMark_->layer != &target) return false;
  const TStampPreviewMark& m = *stampPreviewMark_;
  const TKelLayer& backup = *effectBackup_;
  if (!SameGeometry(target, backup) || !MarkHolds(m.data, m.stamps, target)) return false;
  // One byte offset serves each plane of target and backup below, so all of them must have the
  // geometry of the target's R plane.
  for (int i = 0; i < 3; ++i)
    if (!ColourPlane(target, i)->SameGeometry(*ColourPlane(backup, i)) ||
        !ColourPlane(target, i)->SameGeometry(target.R))
      return false;
  // Alpha as the whole restore leaves it: the backup's, shared, or none.
  if (backup.HasAlpha() ? !(target.HasAlpha() && target.Alpha()->Pixels().SharesWith(backup.Alpha()->Pixels()))
                        : target.HasAlpha())
    return false;
  // The planes still to copy, and the columns any rectangle covers. One
  // thread team copies every plane's rows of every rectangle, column by
  // column; rows that several rectangles cover are copied once.
  uint8_t* dst[3] = {nullptr, nullptr, nullptr};
  const uint8_t* src[3] = {nullptr, nullptr, nullptr};
  TRect span;
  // Overlapping rectangles are counted more than once here; the sum serves only as the work figure
  // for ParallelForBands.
  int64_t bytes = 0;
  for (const TRect& r : m.rects) {
    const TRect c = Intersect(r, target.R.Bounds());
    if (c.IsEmpty()) continue;
    span = span.IsEmpty() ? c
                          : TRect{std::min(span.Left, c.Left), std::min(span.Top, c.Top), std::max(span.Right, c.Right),
                                  std::max(span.Bottom, c.Bottom)};
    bytes += int64_t(c.Right - c.Left) * (c.Bottom - c.Top);
  }
  // No marked rectangle touches the layer, so it already equals the backup and counts as restored.
  if (span.IsEmpty()) return true;
  int planes = 0;
  for (int i = 0; i < 3; ++i) {
    TChannel& d = *ColourPlane(target, i);
    const TChannel& b = *ColourPlane(backup, i);
    // A plane that still shares the backup's array is equal already, and asking for its mutable
    // data would detach it for nothing.
    if (d.Pixels().SharesWith(b.Pixels())) continue;
    // Fetched once, before the bands start, because the first write access may swap the array. It
    // also counts as a write, which is why the caller records a new mark afterwards.
    dst[planes] = d.MutableData();
    src[planes] = b.Data();
    ++planes;
  }
  const std::size_t h = static_cast<std::size_t>(target.R.Height());
  const int32_t left = target.R.Left(), top = target.R.Top();
  ParallelForBands(span.Left, span.Right, bytes * planes, [&](int64_t b, int64_t e) {
    // Each band has its own list, and bands cover separate columns, so the copies need no lock.
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (int64_t x = b; x < e; ++x) {
      rows.clear();
      for (const TRect& r : m.rects) {
        const TRect c = Intersect(r, target.R.Bounds());
        if (!c.IsEmpty() && x >= c.Left && x < c.Right) rows.emplace_back(c.Top, c.Bottom);
      }
      std::sort(rows.begin(), rows.end());
      // Planes are stored by columns: with left = 0, top = 0 and h = 100, row 5 of column 3 is
      // byte 3 * 100 + 5 = 305.
      const std::size_t column = static_cast<std::size_t>(x - left) * h;
      for (std::size_t k = 0; k < rows.size();) {
        int32_t from = rows[k].first, to = rows[k].second;
        // Joins sorted ranges that overlap or touch: (0, 10), (5, 20) and (30, 40) become two
        // copies, rows 0 to 19 and rows 30 to 39. Without the sort, a later range could start
        // before the current one and be copied twice.
        for (++k; k < rows.size() && rows[k].first <= to; ++k) to = std::max(to, rows[k].second);
        const std::size_t o = column + static_cast<std::size_t>(from - top);
        for (int p = 0; p < planes; ++p) std::memcpy(dst[p] + o, src[p] + o, static_cast<std::size_t>(to - from));
      }
    }
  });
  return true;
}

// An empty list means that the target's colour planes equal the backup everywhere, a filled list
// that they equal it outside those rectangles, and nullopt that nothing is known.
std::optional<std::vector<TRect>> TMyFilter::StartStampPreview() {
  std::optional<TStampPreviewMark> m = std::move(stampPreviewMark_);
  // A moved-from optional still holds a value, so it is reset explicitly. With the mark gone from
  // the start, a preview that stops halfway cannot leave an outdated one behind.
  stampPreviewMark_.reset();
  TKelLayer* target = EffectTargetLayer();
  // EndStampPreview marks the displayed layer, so a target that is not the one displayed cannot be
  // tracked.
  if (!effectBackup_ || target == nullptr || target != displayed_ || !SameGeometry(*target, *effectBackup_))
    return std::nullopt;
  bool shared = true;
  for (int i = 0; i < 3; ++i)
    shared = shared && ColourPlane(*target, i)
                           ->Pixels()
                           .SharesWith(ColourPlane(static_cast<const TKelLayer&>(*effectBackup_), i)->Pixels());
  if (shared) return std::vector<TRect>{};
  if (m && m->layer == target && MarkHolds(m->data, m->stamps, *target)) return std::move(m->rects);
  return std::nullopt;
}

// Without a list the changed area is unknown, so no mark is kept and the next RestoreEffectTarget
// takes the whole backup.
void TMyFilter::EndStampPreview(std::optional<std::vector<TRect>> rects) {
  if (rects)
    MarkStampPreview(*displayed_, std::move(*rects));
  else
    stampPreviewMark_.reset();
}

// Must run after the last write to the layer: a later write changes a stamp or an array, and
// MarkHolds then rejects the mark.
void TMyFilter::MarkStampPreview(const TKelLayer& layer, std::vector<TRect> rects) {
  TStampPreviewMark m;
  m.layer = &layer;
  m.rects = std::move(rects);
  for (std::size_t i = 0; i < 3; ++i) {
    const TPixelArray& a = ColourPlane(layer, static_cast<int>(i))->Pixels();
    m.data[i] = a.Data();
    m.stamps[i] = a.WriteStamp();
  }
  stampPreviewMark_ = std::move(m);
}

void TMyFilter::SetBackgroundImage(const QImage& picture) {
  QImage img = picture;
  auto layer = std::make_unique<TKelLayer>(img.width(), img.height());
  LoadFromBitmap(*layer, img);
  AttachMainSelection(*layer);
  layer->SetStrokeMask(strokeCoverage_.get());
  // Assigning into the existing object keeps displayed_ valid when the background is the layer
  // being shown.
  if (background_)
    *background_ = std::move(*layer);
  else
    background_ = std::move(layer);
  compBackground_ = background_.get();
  compBackgroundPresent_ = true;
  compOutput_ = output_.get();
  compOutputPresent_ = true;
  // Must come before SetDisplayedLayer, which accepts the background code only in step 4.
  step_ = 4;
  SetDisplayedLayer(displayCode_);
  RefreshOutput(false);
}

// OP := OR (shared arrays when the two have the same geometry).
void TMyFilter::CopyOriginalToOutput() { CopyLayerPixels(*output_, *original_); }

// The cell size shrinks as the zoom grows: zoom 150 gives 5.33 + 0.5 = 5.83, rounded to 6, and
// zoom 300 gives 3.17, rounded to 3. The added half keeps the cell at 1 or more for any positive
// zoom. A zoom of 0 or less gives cell 0, for which CheckerParity is false everywhere and the
// board turns into one flat grey level.
void TMyFilter::SetCheckerboard(int32_t zoom) { checkerCell_ = zoom <= 0 ? 0 : RoundToInt(800.0 / zoom + 0.5); }

// Commit and Cancel set done_ before they call the filter, so an exception from either of them is
// not followed by an abort here.
HistoryTransaction::~HistoryTransaction() {
  if (done_) return;
  try {
    filter_.AbortHistoryEvent(code_);
  } catch (...) {
    // Destructors must not throw; the history is idle either way.
  }
}

void SplitBitmapToPlanes(const QImage& bitmap, std::vector<uint8_t>& r, std::vector<uint8_t>& g,
                         std::vector<uint8_t>& b) {
  // Gives every input format the same four bytes per pixel, which the fixed indices in the loop
  // depend on.
  const QImage img = bitmap.convertToFormat(QImage::Format_RGB32);
  const int32_t w = img.width();
  const int32_t h = img.height();
  const std::size_t n = static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0));
  r.resize(n);
  g.resize(n);
  b.resize(n);
  ParallelForBands(0, h, static_cast<int64_t>(n), [&](int64_t y0, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y) {
      // constScanLine accounts for the row stride and never detaches the image, so the bands can
      // read it at the same time. Each band writes its own rows of the three planes.
      const uint8_t* s = img.constScanLine(static_cast<int>(y));
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      uint8_t* pr = r.data() + row;
      uint8_t* pg = g.data() + row;
      uint8_t* pb = b.data() + row;
      for (int32_t x = 0; x < w; ++x, s += 4) {
        pb[x] = s[0];
        pg[x] = s[1];
        pr[x] = s[2];
      }
    }
  });
}

int32_t OrientationQuarterTurns(int32_t exifOrientation) {
  switch (exifOrientation) {
    case 2:
    case 6:
      return 1;
    case 3:
    case 7:
      return 2;
    case 4:
    case 8:
      return 3;
    default:
      return 0;
  }
}

std::unique_ptr<TKelLayer> LayerFromBitmap(const QImage& bitmap, int32_t quarterTurns) {
  const QImage img = bitmap.convertToFormat(QImage::Format_RGB32);
  const int32_t w = img.width();
  const int32_t h = img.height();
  // One or three quarter turns swap the sides: a 4000 x 3000 picture needs a layer of 3000 x 4000.
  const bool across = quarterTurns == 1 || quarterTurns == 3;
  auto layer = std::make_unique<TKelLayer>(TKelLayer::CreateUnfilled(across ? h : w, across ? w : h));
  // Width and height are those of the unturned source. The row range 0 to h covers the whole
  // picture, which matters because the layer was created unfilled.
  layer->LoadDecodedRows(img.constBits(), static_cast<std::size_t>(img.bytesPerLine()), TRowLayout::Bgrx, w, h, 0, h,
                         quarterTurns);
  return layer;
}

TRect LayerRectToBGR(const TKelLayer& layer, std::vector<uint8_t>& buffer, const TRect& rect) {
  const TRect clip = ClampToArea(rect, layer.X(), layer.Y(), layer.Width(), layer.Height());
  // Cleared before the early return, so an empty clip never leaves the rows of an earlier call in
  // the buffer.
  buffer.clear();
  if (clip.IsEmpty()) return clip;
  const int32_t w = static_cast<int32_t>(clip.Width());
  const int32_t h = static_cast<int32_t>(clip.Height());
  // Three bytes per pixel without padding between rows: a clip of 10 x 4 takes 120 bytes.
  buffer.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  layer.StoreBGR(clip, buffer.data());
  return clip;
}

}  // namespace vz
