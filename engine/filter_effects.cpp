// Effect operations of the document: the effect backup, the adjustments and
// effects of the panels on the view buffer (live previews) and on the
// displayed layer (applied), and the sharpen and shadow/highlight caches that
// let a preview recompute only what a slider changed.
//
// Every bounds these operations take only to find a rectangle is taken
// without touching the selection's has-selection flag (TKelSelect::GetBounds
// sets it from its result), so that an active selection with an empty mask
// stays active and keeps gating the next call.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/effect_errors.h"
#include "engine/layer_codes.h"
#include "engine/my_filter.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "raster/parallel.h"

namespace vz {
namespace {

// A new layer of Source's size at (X, Y) holding Source's pixels; the arrays
// are shared until the first write.
std::unique_ptr<TKelLayer> BackupOf(const TKelLayer& source, int32_t x, int32_t y) {
  // Starts at 0 x 0 because AssignPlanes hands over the planes together with the width and height;
  // a source without alpha passes a null pointer there.
  auto backup = std::make_unique<TKelLayer>(0, 0, x, y);
  backup->AssignPlanes(source.R.Pixels(), source.G.Pixels(), source.B.Pixels(),
                       source.HasAlpha() ? &source.Alpha()->Pixels() : nullptr, source.Width(), source.Height());
  return backup;
}

// The bounds of the selection's non-zero mask, the flag left as it was; an
// empty mask gives the empty rectangle.
TRect BoundsKeepingFlag(TKelSelect& sel) {
  const bool flag = sel.HasSelection;
  TRect r = sel.GetBounds();
  sel.HasSelection = flag;
  if (r.IsEmpty()) ResetRect(r);
  return r;
}

// Leaves the progress bar full when the scope ends, also on an exception.
class ProgressToTotal {
 public:
  // A negative total counts as 0. The destructor sets the total again before stepping to it, so
  // the bar ends full whatever total the work in between has left there.
  explicit ProgressToTotal(int64_t total) : total_(std::max<int64_t>(total, 0)) { Progress().SetTotal(total_); }
  ~ProgressToTotal() {
    Progress().SetTotal(total_);
    Progress().Step(total_);
  }
  ProgressToTotal(const ProgressToTotal&) = delete;
  ProgressToTotal& operator=(const ProgressToTotal&) = delete;

 private:
  int64_t total_;
};

// Column pointer of a plane at image column x, row top (the caller keeps both
// inside the plane).
inline const uint8_t* ColumnAt(const TChannel& c, int64_t x, int64_t top) {
  // Planes are stored column after column, so a step in x is a whole plane height. In a plane at
  // (10, 20) of height 100, column 12 from row 25 starts at byte 2 x 100 + 5 = 205.
  return c.Data() + static_cast<std::size_t>(x - c.Left()) * static_cast<std::size_t>(c.Height()) +
         static_cast<std::size_t>(top - c.Top());
}
// Same arithmetic as ColumnAt, on a base pointer the caller has already fetched with MutableData,
// so that the call is not repeated for every column.
inline uint8_t* MutableColumnAt(uint8_t* base, const TChannel& c, int64_t x, int64_t top) {
  return base + static_cast<std::size_t>(x - c.Left()) * static_cast<std::size_t>(c.Height()) +
         static_cast<std::size_t>(top - c.Top());
}

// The rectangle is cut to all three layers because the column pointers are computed without range
// checks; a rectangle reaching outside one layer would address bytes beyond its planes.
TRect Common(const TRect& rect, const TKelLayer& a, const TKelLayer& b, const TKelLayer& c) {
  return Intersect(Intersect(Intersect(rect, a.Area()), b.Area()), c.Area());
}

// Dst's R, G, B := (X (256 - q) + Y q) >> 8 over the rect, q = Round(s x 256).
void MixInto(TKelLayer& dst, const TKelLayer& x, const TKelLayer& y, double s, const TRect& rect) {
  const TRect r = Common(rect, dst, x, y);
  if (r.IsEmpty()) return;
  const double qq = std::nearbyint(s * 256);
  // NaN becomes 0 and the clamp comes before the cast, since converting an out-of-range double to
  // an integer is undefined. The ends are exact: q = 0 gives X back unchanged and q = 256 gives Y.
  // With s = 0.5, q is 128, and 100 mixed with 200 gives (12800 + 25600) >> 8 = 150.
  const int32_t q = std::isnan(qq) ? 0 : static_cast<int32_t>(std::clamp(qq, 0.0, 256.0));
  const int32_t n = static_cast<int32_t>(r.Height());
  TChannel* dp[3] = {&dst.R, &dst.G, &dst.B};
  const TChannel* xp[3] = {&x.R, &x.G, &x.B};
  const TChannel* yp[3] = {&y.R, &y.G, &y.B};
  for (int i = 0; i < 3; ++i) {
    // Fetched once on the calling thread, before the bands start: the first write to a shared
    // array may have to give the channel its own copy, which must not happen inside several
    // workers. The workers then write through this pointer to separate columns.
    uint8_t* base = dp[i]->MutableData();
    const TChannel& d = *dp[i];
    const TChannel& xc = *xp[i];
    const TChannel& yc = *yp[i];
    ParallelForBands(r.Left, r.Right, int64_t(n) * r.Width(), [&](int64_t c0, int64_t c1) {
      for (int64_t c = c0; c < c1; ++c) {
        const uint8_t* a = ColumnAt(xc, c, r.Top);
        const uint8_t* b = ColumnAt(yc, c, r.Top);
        uint8_t* o = MutableColumnAt(base, d, c, r.Top);
        // The two weights add up to 256, so the sum is at most 255 x 256 and the shifted result
        // fits a byte without clamping.
        for (int32_t k = 0; k < n; ++k) o[k] = static_cast<uint8_t>((a[k] * (256 - q) + b[k] * q) >> 8);
      }
    });
  }
}

// Dst's R, G, B := Source's over the rect (alpha untouched).
void CopyRgb(TKelLayer& dst, const TKelLayer& src, const TRect& rect) {
  // Source is passed twice only because Common takes three layers.
  const TRect r = Common(rect, dst, src, src);
  if (r.IsEmpty()) return;
  const std::size_t n = static_cast<std::size_t>(r.Height());
  TChannel* dp[3] = {&dst.R, &dst.G, &dst.B};
  const TChannel* sp[3] = {&src.R, &src.G, &src.B};
  for (int i = 0; i < 3; ++i) {
    uint8_t* base = dp[i]->MutableData();
    for (int64_t c = r.Left; c < r.Right; ++c)
      std::copy_n(ColumnAt(*sp[i], c, r.Top), n, MutableColumnAt(base, *dp[i], c, r.Top));
  }
}

TKelLayer::TToneZone Scaled(const TKelLayer::TToneZone& zone, double scale) {
  TKelLayer::TToneZone z = zone;
  z.Scale = scale;
  return z;
}

// Steps 3 and 4 of the soften filter: brightness through the colour balance,
// contrast through the levels.
void ApplyBrightnessContrast(TKelLayer& layer, int32_t brightness, int32_t contrast, bool levelsUseSelection) {
  // All tone arrays and channel deltas are zero, so brightness is the only adjustment asked of the
  // colour balance. Its selection argument is true whatever levelsUseSelection says; that flag
  // reaches the levels alone.
  if (brightness != 0) {
    const std::array<int32_t, 4> none{0, 0, 0, 0};
    layer.ColorBalance(none, none, none, 0, 0, 0, 128, brightness, false, true);
  }
  // A positive contrast narrows the input range and a negative one narrows the output range: 40
  // maps 40..215 onto 0..255, while -40 maps 0..255 onto 40..215. Zero skips the levels
  // altogether.
  const int32_t c = std::clamp(contrast, -255, 255);
  if (c > 0)
    layer.ApplyLevels(layer, ClampByte(c), ClampByte(255 - c), 0, 255, 1.0, levelsUseSelection);
  else if (c < 0)
    layer.ApplyLevels(layer, 0, 255, ClampByte(-c), ClampByte(255 + c), 1.0, levelsUseSelection);
}

}  // namespace

// Drops the previous backup and both marks first, so nothing from an earlier effect survives a
// change of target. An unknown target leaves no backup and sets EffectTarget to -1.
void TMyFilter::BeginEffect(int32_t target) {
  effectBackup_.reset();
  stampPreviewMark_.reset();
  viewBackupMark_.reset();
  switch (target) {
    case layer_code::kOutput:
    case layer_code::kOriginal:
    case layer_code::kDetail:
    case layer_code::kBase: {
      const TKelLayer& layer = *LayerByCode(target);
      // Document layers keep their offset in the backup, whereas the view buffer's backup is
      // placed at (0, 0).
      effectBackup_ = BackupOf(layer, layer.X(), layer.Y());
      EffectTarget = target;
      break;
    }
    case layer_code::kViewBuffer:
      if (viewBuffer_) {
        effectBackup_ = BackupOf(*viewBuffer_, 0, 0);
        // Taken from the buffer as built: its marks tell later whether the
        // backup still holds those bytes (FreeViewBuffer).
        const std::array<TPlaneMark, 4> own = ColourMarksOf(*viewBuffer_);
        if (viewMark_ && viewBuffer_->HasAlpha() && std::equal(own.begin(), own.end(), viewMark_->own.begin()))
          viewBackupMark_ = TViewBackupMark{viewMark_->own, ColourMarksOf(*effectBackup_)};
      }
      // Set even when there is no view buffer and therefore no backup, so a user of the backup has
      // to test effectBackup_ as well as EffectTarget, as ApplyDustRemoval does.
      EffectTarget = target;
      break;
    default:
      EffectTarget = -1;
      break;
  }
}

// An active selection decides the rectangle even when its mask is empty: the result is then empty
// and not the whole view, so the effect does not spill over an image in which nothing is selected.
// A missing view buffer also gives an empty rectangle.
TRect TMyFilter::PreviewRect() {
  if (!viewBuffer_) return TRect{};
  if (viewSelection_ && viewSelection_->HasSelection) return BoundsKeepingFlag(*viewSelection_);
  return TRect{0, 0, viewBuffer_->Width(), viewBuffer_->Height()};
}

// The counterpart of PreviewRect for the displayed layer. It asks the layer's own selection, which
// may be absent, and falls back to the layer's area, offset included.
TRect TMyFilter::EffectRect() {
  TKelLayer& d = *displayed_;
  if (TKelSelect* sel = d.Selection(); sel && sel->HasSelection) return BoundsKeepingFlag(*sel);
  return d.Area();
}

// Follows the main selection, not the displayed layer's own. An active selection with an empty
// mask marks nothing; without an active selection the whole document is marked.
void TMyFilter::AddDirtyBySelection() {
  if (mainSelection_->HasSelection) {
    const TRect r = BoundsKeepingFlag(*mainSelection_);
    if (!r.IsEmpty()) AddDirtyRect(r);
  } else {
    AddDirtyRect(0, 0, width_, height_);
  }
}

void TMyFilter::AddDirtyIfAny(const TRect& rect) {
  if (!rect.IsEmpty()) AddDirtyRect(rect);
}

void TMyFilter::ApplyAdjustColor(const std::array<int32_t, 4>& red, const std::array<int32_t, 4>& green,
                                 const std::array<int32_t, 4>& blue, int32_t redDelta, int32_t greenDelta,
                                 int32_t blueDelta, int32_t tone, int32_t brightness, bool preserveLuminosity,
                                 int32_t target) {
  // The selection limits the colour balance only while step_ is 1; in the other steps the
  // adjustment is asked for without it, for the preview and the applied layer alike.
  const bool useSelection = step_ == 1;
  if (target == layer_code::kViewBuffer) {
    if (viewBuffer_)
      viewBuffer_->ColorBalance(red, green, blue, redDelta, greenDelta, blueDelta, tone, brightness, preserveLuminosity,
                                useSelection);
    return;
  }
  displayed_->ColorBalance(red, green, blue, redDelta, greenDelta, blueDelta, tone, brightness, preserveLuminosity,
                           useSelection);
  // The order matters: the area is marked before the recomposite runs, and the pending rectangle
  // is emptied only after it.
  AddDirtyBySelection();
  // Only an input of the recomposite (OR, LM or HP) is recomposited; the
  // output itself would be overwritten by it.
  if (step_ != 1 && DisplayedFeedsRecomposite()) RefreshOutput(true);
  vz::ResetRect(pendingRect_);
}

void TMyFilter::ApplyLevels(uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh,
                            const TKelLayer::TLevelsSetting& red, const TKelLayer::TLevelsSetting& green,
                            const TKelLayer::TLevelsSetting& blue, double gamma, int32_t target) {
  if (target == layer_code::kViewBuffer) {
    if (!viewBuffer_) return;
    TKelLayer& v = *viewBuffer_;
    const bool use = viewSelection_ && viewSelection_->HasSelection;
    // The channels are adjusted first with a neutral gamma of 1.0, then the common levels and the
    // real gamma work on that result. Both calls read and write the same layer, so swapping them
    // would change the outcome.
    v.ApplyChannelLevels(v, red, green, blue, 1.0, use);
    v.ApplyLevels(v, inLow, inHigh, outLow, outHigh, gamma, use);
    vz::ResetRect(pendingRect_);
    return;
  }
  TKelLayer& d = *displayed_;
  const bool use = mainSelection_->HasSelection;
  d.ApplyChannelLevels(d, red, green, blue, 1.0, use);
  d.ApplyLevels(d, inLow, inHigh, outLow, outHigh, gamma, use);
  AddDirtyBySelection();
  vz::ResetRect(pendingRect_);
}

void TMyFilter::Desaturate(int32_t target) {
  if (target == layer_code::kViewBuffer) {
    if (!viewBuffer_) return;
    viewBuffer_->Desaturate(false);
    AddDirtyRect(0, 0, viewBuffer_->Width(), viewBuffer_->Height());
    vz::ResetRect(pendingRect_);
    return;
  }
  // Thrown before anything is written or marked, so a refused target leaves the document as it
  // was.
  if (target != layer_code::kOutput) throw std::runtime_error(kErrDesaturateUnsupported);
  displayed_->Desaturate(false);
  AddDirtyBySelection();
  vz::ResetRect(pendingRect_);
}

void TMyFilter::ApplyRedEye(int32_t darken, double minValue, int32_t target) {
  if (target == layer_code::kViewBuffer) {
    if (viewBuffer_) viewBuffer_->ApplyRedEye(darken, minValue, PreviewRect());
    return;
  }
  const TRect r = EffectRect();
  // The rectangle is computed once and used both for marking and for the effect, so the two cannot
  // disagree. This method does not empty pendingRect_.
  AddDirtyIfAny(r);
  displayed_->ApplyRedEye(darken, minValue, r);
}

void TMyFilter::ApplySepia(int32_t hue, int32_t saturation, int32_t lightness, int32_t target) {
  if (target == layer_code::kViewBuffer) {
    if (viewBuffer_) viewBuffer_->SepiaTone(hue, saturation, lightness, PreviewRect());
    return;
  }
  const TRect r = EffectRect();
  AddDirtyIfAny(r);
  displayed_->SepiaTone(hue, saturation, lightness, r);
}

void TMyFilter::ApplyDustRemoval(int32_t radius, int32_t threshold, int32_t target) {
  if (target == layer_code::kViewBuffer) {
    // The backup must be the view buffer's own.
    if (!viewBuffer_ || !effectBackup_ || EffectTarget != layer_code::kViewBuffer) return;
    // Filters from the backup and not from the buffer's current pixels, so moving a slider again
    // starts from the same source and does not filter the previous preview's result.
    viewBuffer_->RemoveDust(*effectBackup_, radius, threshold);
    AddDirtyRect(0, 0, viewBuffer_->Width(), viewBuffer_->Height());
    vz::ResetRect(pendingRect_);
    return;
  }
  if (target != layer_code::kOutput && target != layer_code::kOriginal) return;
  TKelLayer& layer = target == layer_code::kOutput ? *displayed_ : *original_;
  // The history's before-copy is the dust filter's source: it exists only
  // inside a prepared history event of this layer.
  const bool prepared = history_.Busy && history_.PendingCode == target;
  assert(prepared && "ApplyDustRemoval runs inside a prepared history event of its layer");
  // The assert disappears when NDEBUG is defined; this return then still keeps the filter from
  // reading a before-copy that belongs to no event or to another layer.
  if (!prepared) return;
  ProgressToTotal progress(height_);
  layer.RemoveDust(PreparedBefore(), radius, threshold);
  if (target == layer_code::kOutput) {
    AddDirtyBySelection();
  } else {
    // A change to the original affects the output built from it, so the whole document is marked
    // and recomposited. For the output itself, marking the selected area is enough.
    AddDirtyRect(0, 0, width_, height_);
    RefreshOutput(true);
  }
  vz::ResetRect(pendingRect_);
}

// Blurs a copy reduced to a tenth of the size, then enlarges it and mixes it with the full-size
// layer by opacity. This keeps large radii cheap, as both the pixel count and the blur radius
// shrink.
void TMyFilter::ApplySoftBlur(int32_t softness, int32_t brightness, double radius, double opacity, int32_t contrast) {
  TKelLayer& d = *displayed_;
  const int32_t w = d.Width(), h = d.Height(), left = d.X(), top = d.Y();
  ProgressToTotal progress(10 * int64_t(w) + 4 * int64_t(h));
  const double s = 0.1;
  // The working layer takes the displayed layer's size and offset, while its selection takes the
  // document's size, like the main selection copied into it below.
  TKelLayer work(w, h, left, top);
  TKelSelect workSel(width_, height_, false);
  work.SetSelection(&workSel);

  // Written straight into the displayed layer before it is copied, so the blurred copy and the
  // sharp layer it is later mixed with carry the same brightness and contrast.
  ApplyBrightnessContrast(d, brightness, contrast, mainSelection_->HasSelection);
  work.CopyFrom(d);
  workSel.CopyFrom(*mainSelection_);
  workSel.HasSelection = mainSelection_->HasSelection;

  // The layer and its selection are shrunk by the same factor to stay aligned: 1234 pixels become
  // 123 in either formula. The blur rectangle is taken only afterwards, so it is in reduced
  // coordinates.
  work.Resize(TruncToInt(w * s + 0.5), TruncToInt(h * s + 0.5));
  workSel.Resize(RoundToInt(width_ * s), RoundToInt(height_ * s));
  const TRect blurRect = workSel.HasSelection ? BoundsKeepingFlag(workSel) : work.Area();
  // The radius shrinks with the image: 30 becomes 3 on the reduced copy, which covers about 30
  // pixels again after enlarging.
  const double sigma = radius * s;
  if (EffectProbes.SoftBlur) EffectProbes.SoftBlur(work, blurRect, sigma);
  work.SoftBlurRect(work, softness, sigma, blurRect);
  // The displayed layer must still hold its sharp pixels here, since it is the other side of the
  // mix. It is overwritten only by the CopyFrom further down.
  work.ResizeMix(w, h, d, d.Selection(), opacity);

  TKelSelect* shownSel = d.Selection();
  if (shownSel && shownSel->HasSelection)
    AddDirtyIfAny(BoundsKeepingFlag(*shownSel));
  else
    AddDirtyRect(left, top, static_cast<int32_t>(int64_t(left) + w), static_cast<int32_t>(int64_t(top) + h));
  d.CopyFrom(work);
  // workSel is declared after work and is destroyed before it, so the pointer is taken out while
  // the selection still exists.
  work.SetSelection(nullptr);
}

void TMyFilter::PreviewSoftBlur(int32_t softness, int32_t brightness, double radius, double opacity, int32_t contrast,
                                double viewScale) {
  // Both the view buffer and the preview layer are changed in place. A second call on the same
  // contents would add the brightness, contrast and blur once more, so the caller has to supply
  // fresh pixels for each preview.
  if (!viewBuffer_ || !previewLayer_ || !previewSelection_) return;
  TKelLayer& p = *previewLayer_;
  ProgressToTotal progress(10 * int64_t(previewSelection_->Width()));
  // The radius follows the preview's reduction only when there is one. With PreviewScale 0.25 and
  // viewScale 0.8, a radius of 30 becomes 6.
  if (PreviewScale < 1) radius = radius * PreviewScale * viewScale;
  const TRect blurRect =
      previewSelection_->HasSelection ? BoundsKeepingFlag(*previewSelection_) : TRect{0, 0, p.Width(), p.Height()};
  ApplyBrightnessContrast(*viewBuffer_, brightness, contrast, viewSelection_ && viewSelection_->HasSelection);
  ApplyBrightnessContrast(p, brightness, contrast, false);
  p.SoftBlurRect(p, softness, radius, blurRect);
  // The enlargement works on a copy, so the preview layer keeps its reduced size. The copy's
  // selection is cleared; the one handed to ResizeMix is the view buffer's.
  TKelLayer copy = p;
  copy.SetSelection(nullptr);
  copy.ResizeMix(viewBuffer_->Width(), viewBuffer_->Height(), *viewBuffer_, viewBuffer_->Selection(), opacity);
  viewBuffer_->CopyFrom(copy);
}

// ---- Sharpen cache ----

bool TMyFilter::BeginUnsharp() {
  // Any earlier cache is released even when there turns out to be no view buffer. The new one is
  // sized and placed by the preview rectangle of this moment, so a later change of view or
  // selection bounds calls for a new BeginUnsharp.
  EndUnsharp();
  if (!viewBuffer_) return false;
  const TRect r = PreviewRect();
  const int32_t w = static_cast<int32_t>(std::max<int64_t>(r.Width(), 0));
  const int32_t h = static_cast<int32_t>(std::max<int64_t>(r.Height(), 0));
  unsharpSelection_ = std::make_unique<TKelSelect>(w, h, r.Left, r.Top, false);
  unsharpWork_ = std::make_unique<TKelLayer>(w, h, r.Left, r.Top);
  unsharpWork_->SetSelection(unsharpSelection_.get());
  unsharpValid_ = false;
  return true;
}

void TMyFilter::EndUnsharp() {
  // The working layer goes first because it holds a plain pointer to the selection, which
  // unsharpSelection_ owns.
  unsharpWork_.reset();
  unsharpSelection_.reset();
  unsharpValid_ = false;
}

void TMyFilter::ApplyUnsharp(int32_t threshold, int32_t target, double radius, double amount, double scale) {
  if (target == layer_code::kViewBuffer) {
    if (!viewBuffer_) return;
    const TRect r = PreviewRect();
    ProgressToTotal progress(8 * r.Width());
    viewBuffer_->UnsharpMask(threshold, r, TKelLayer::TUnsharpSettings{radius, amount, scale});
    return;
  }
  const TRect r = EffectRect();
  ProgressToTotal progress(20 * r.Width());
  AddDirtyIfAny(r);
  // The scale is fixed at 1.0 because the displayed layer is at full size; the scale argument
  // matters only for the view buffer.
  displayed_->UnsharpMask(threshold, r, TKelLayer::TUnsharpSettings{radius, amount, 1.0});
}

void TMyFilter::PreviewUnsharp(int32_t threshold, bool rebuild, double radius, double amount, double scale) {
  if (!viewBuffer_ || !unsharpWork_) return;
  const TRect r = PreviewRect();
  // The cheap branch passes on only threshold and amount and takes the rest from unsharpWork_. A
  // change of radius or scale therefore has no effect unless the caller asks for a rebuild.
  if (rebuild || !unsharpValid_) {
    ProgressToTotal progress(10 * r.Width());
    viewBuffer_->UnsharpMaskBuffered(threshold, r, TKelLayer::TUnsharpSettings{radius, amount, scale}, *unsharpWork_);
    // A pass over an empty rectangle fills nothing, so the cache stays invalid and the next call
    // builds it again.
    unsharpValid_ = !r.IsEmpty();
    ++EffectProbes.UnsharpRebuilds;
  } else {
    ProgressToTotal progress(r.Width());
    viewBuffer_->ReapplyUnsharpMask(*unsharpWork_, threshold, amount, r);
  }
}

// ---- Shadow/highlight cache ----

namespace {

// Every byte of Planes := 0, the planes shared out among the threads.
void ZeroPlanes(const std::vector<TChannel*>& planes) {
  std::vector<uint8_t*> data;
  // The write pointers are collected before the threads start, for the same reason as in MixInto.
  // Empty planes get a null entry, which keeps the indices of data and planes equal and is skipped
  // below.
  for (TChannel* c : planes) data.push_back(c->Width() > 0 && c->Height() > 0 ? c->MutableData() : nullptr);
  int64_t total = 0;
  for (const TChannel* c : planes) total += int64_t(c->Width()) * c->Height();
  ParallelForBands(0, static_cast<int64_t>(planes.size()), total, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i)
      if (data[static_cast<size_t>(i)])
        std::memset(data[static_cast<size_t>(i)], 0, planes[static_cast<size_t>(i)]->Pixels().Size());
  });
}

}  // namespace

bool TMyFilter::BeginShadowHighlight() {
  EndShadowHighlight();
  if (!viewBuffer_) return false;
  const TRect r = PreviewRect();
  const int32_t w = static_cast<int32_t>(std::max<int64_t>(r.Width(), 0));
  const int32_t h = static_cast<int32_t>(std::max<int64_t>(r.Height(), 0));
  shSelection_ = std::make_unique<TKelSelect>(w, h, r.Left, r.Top, false);
  // Seventeen view-sized zero planes: allocated unfilled and cleared in
  // bands, so that the first touch of their pages is spread over the threads.
  std::vector<TChannel*> planes;
  for (auto* l : {&shZone1_, &shMixed_, &shZone2_, &shKeep1_, &shKeep2_}) {
    *l = std::make_unique<TKelLayer>(TKelLayer::CreateUnfilled(w, h));
    (*l)->SetOffset(r.Left, r.Top);
    (*l)->SetSelection(shSelection_.get());
    // These addresses stay good because each layer lives on the heap behind its own pointer.
    planes.insert(planes.end(), {&(*l)->R, &(*l)->G, &(*l)->B});
  }
  for (auto* k : {&shKey1_, &shKey2_}) {
    *k = std::make_unique<TChannel>(TChannel::CreateUnfilled(w, h));
    (*k)->SetOffset(r.Left, r.Top);
    planes.push_back(k->get());
  }
  // Needed before any use of the cache, since the planes were created without defined contents.
  ZeroPlanes(planes);
  shZone1Valid_ = shMixedValid_ = shZone2Valid_ = false;
  return true;
}

void TMyFilter::EndShadowHighlight() {
  // The layers are released before shSelection_, to which each of them holds a plain pointer.
  for (auto* l : {&shZone1_, &shMixed_, &shZone2_, &shKeep1_, &shKeep2_}) l->reset();
  shKey1_.reset();
  shKey2_.reset();
  shSelection_.reset();
  shZone1Valid_ = shMixedValid_ = shZone2Valid_ = false;
}

void TMyFilter::ApplyShadowHighlight(const TShadowHighlightSettings& settings, double scale, int32_t target) {
  if (target == layer_code::kViewBuffer) {
    if (viewBuffer_)
      viewBuffer_->ShadowHighlight(settings.Saturation, settings.Radius, PreviewRect(), Scaled(settings.Shadow, scale),
                                   Scaled(settings.Highlight, scale));
    return;
  }
  // A zone with opacity 0 contributes nothing. With both at 0 the method returns before marking
  // any area as changed.
  const bool first = settings.Shadow.Opacity != 0, second = settings.Highlight.Opacity != 0;
  if (!first && !second) return;
  const TRect r = EffectRect();
  ProgressToTotal progress((first && second ? 25 : 15) * r.Width());
  AddDirtyIfAny(r);
  displayed_->ShadowHighlight(settings.Saturation, settings.Radius, r, Scaled(settings.Shadow, 1.0),
                              Scaled(settings.Highlight, 1.0));
}

// Data runs from the view through zone 1 into shMixed_, and from there through zone 2 back into
// the view. The flags pick the latest stage from which work must restart. The view is both first
// input and final output, so the caller must put the unadjusted pixels back before a call that
// works on zone 1 again.
void TMyFilter::PreviewShadowHighlight(const TShadowHighlightSettings& settings, double scale, bool zone1Changed,
                                       bool zone1Full, bool zone1Reblend, bool zone2Full, bool zone2Reblend) {
  // shZone1_ stands for the whole cache, because BeginShadowHighlight creates all its parts
  // together and EndShadowHighlight drops them together.
  if (!viewBuffer_ || !shZone1_) return;
  TKelLayer& view = *viewBuffer_;
  const TRect r = PreviewRect();
  const TKelLayer::TToneZone z1 = Scaled(settings.Shadow, scale), z2 = Scaled(settings.Highlight, scale);
  const double w = z1.Opacity, t = z2.Opacity;
  // An invalid cache asks for the passes that fill it.
  if (!shZone1Valid_ && w != 0) zone1Changed = zone1Full = true;
  // shMixed_ is needed even when the first zone has opacity 0. If no full pass is asked for, the
  // mix then runs with q = 0 and simply copies the view into it.
  if (!shMixedValid_) zone1Changed = true;
  if (!shZone2Valid_ && t != 0) zone2Full = true;

  auto fullPass1 = [&] {
    shZone1_->ToneZonePassCached(view, *shKey1_, z1, settings.Saturation, r, settings.Radius, *shKeep1_);
    shZone1Valid_ = true;
    ++EffectProbes.Zone1Full;
  };
  // Reuses the kept pass and key and takes in only the new Points. Saturation, radius or scale do
  // not reach this call, so changing them needs the full pass.
  auto reblend1 = [&] {
    if (view.Selection()) shSelection_->CopyFrom(*view.Selection());
    shZone1_->ReblendToneZone(view, *shKeep1_, *shKey1_, z1.Points, r);
    ++EffectProbes.Zone1Reblend;
  };
  auto fullPass2 = [&] {
    if (view.Selection()) shSelection_->CopyFrom(*view.Selection());
    shZone2_->ToneZonePassCached(*shMixed_, *shKey2_, z2, settings.Saturation, r, settings.Radius, *shKeep2_);
    shZone2Valid_ = true;
    ++EffectProbes.Zone2Full;
  };
  auto reblend2 = [&] {
    if (view.Selection()) shSelection_->CopyFrom(*view.Selection());
    shZone2_->ReblendToneZone(*shMixed_, *shKeep2_, *shKey2_, z2.Points, r);
    ++EffectProbes.Zone2Reblend;
  };
  // Depends on the opacity alone, so a change of opacity needs neither a full pass nor a reblend,
  // just this mix.
  auto mixed = [&] {
    MixInto(*shMixed_, view, *shZone1_, w, r);
    shMixedValid_ = true;
  };
  auto finalMix = [&] { MixInto(view, *shMixed_, *shZone2_, t, r); };

  if (zone1Changed) {
    if (zone1Full) {
      if (w == 0) {
        CopyRgb(*shMixed_, view, r);
        shMixedValid_ = true;
        // With both opacities at 0 the result is the source itself, which the view already holds.
        if (t == 0) return;
        fullPass2();
        finalMix();
        return;
      }
      fullPass1();
      mixed();
    } else if (zone1Reblend) {
      reblend1();
      mixed();
    } else {
      mixed();
    }
    // Zone 2 reads shMixed_, which has just changed, so its kept pass is out of date and a reblend
    // would not do: the full pass runs whatever the zone 2 flags say.
    if (t != 0) {
      fullPass2();
      finalMix();
      return;
    }
  } else if (!zone2Full) {
    // Zone 1 is untouched here, so shMixed_ is reused as it stands. Without a reblend only the
    // opacity is applied anew, and an opacity of 0 makes the final mix a plain copy of shMixed_.
    if (zone2Reblend) reblend2();
    finalMix();
    return;
  } else if (t != 0) {
    fullPass2();
    finalMix();
    return;
  }
  // Reached only when zone 2 has opacity 0: shMixed_ is then already the finished picture.
  CopyRgb(view, *shMixed_, r);
}

}  // namespace vz
