// The portrait retouch: the step machine, the detail layer HP and the base
// layer LM, the recomposite of OP, the reprocess stroke and the preview builds.
//
// Inside the retouch area (SEL, feathered) the picture is split into HP, the
// high-pass of OR (128: no detail), and LM, OR reduced to a working width,
// smoothed by the edge-preserving selective blur and a Gaussian and enlarged
// again. OP is recomposited as LM + (1 + gain)(2 HP - 256) blended into OR by
// SEL's mask. Only the high-pass runs at full resolution; the selective blur,
// whose cost grows with the square of its radius, runs at the working size.
//
// LM, HP and the stroke-mask selection keep their identity: a build assigns
// new contents into the same objects and re-attaches what they hold. Without
// a retouch they are 1 x 1 placeholders at (0, 0) holding SEL, and
// retouchLayersReal_ is False. The recomposite runs only in step 2, where OP
// is live; the builds reach it directly.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "engine/layer_codes.h"
#include "engine/my_filter.h"
#include "platform/core/globals.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"

namespace vz {
namespace {

namespace lc = layer_code;

// Working sides of the base layer are bounded by four times the area's side
// and by this.
constexpr double kMaxWorkSide = 8192.0;

// Sets the progress total (restarting the count) and fills it on every exit,
// exceptions included; a target that raises while filling is ignored, since
// this runs during unwinding too.
class ProgressToFull {
 public:
  ProgressToFull(int64_t total, bool restart) : total_(total) {
    if (restart) Progress().SetTotal(total_);
  }
  ~ProgressToFull() {
    try {
      Progress().SetTotal(total_);
      Progress().Step(total_);
    } catch (...) {
      // The progress bar stays where it is; the operation's own result stands.
    }
  }
  ProgressToFull(const ProgressToFull&) = delete;
  ProgressToFull& operator=(const ProgressToFull&) = delete;

 private:
  int64_t total_;
};

// Round(v) bounded to 1 .. min(4 x side, 8192); v is finite here.
int32_t WorkSide(double v, int64_t side) {
  const double hi = std::min(4.0 * double(side), kMaxWorkSide);
  const double r = std::nearbyint(v);
  return static_cast<int32_t>(std::clamp(r, 1.0, std::max(hi, 1.0)));
}

// The high-pass gives a detail only for a kernel of more than one tap; zero,
// negative, NaN and infinite radii give none.
bool GivesDetail(double sigma) { return std::isfinite(sigma) && std::nearbyint(3.0 * sigma) >= 1.0; }

// "No detail": 128 over the whole layer.
void FillNeutral(TKelLayer& layer) {
  for (TChannel* c : {&layer.R, &layer.G, &layer.B})
    if (c->Pixels().Size() > 0) std::memset(c->MutableData(), 128, c->Pixels().Size());
}

bool Fits(const TKelLayer& l, int32_t left, int32_t top, int32_t w, int32_t h) {
  return l.X() == left && l.Y() == top && l.Width() == w && l.Height() == h;
}

constexpr TChannel::TDetailBlend kTextureBlend{.Gain = 1.0, .Opacity = 0.15};

}  // namespace

// ---- Values of the record, bounded where they are used (files carry them
// unchecked; the program's own controls never leave these ranges) ----

int32_t TMyFilter::RetouchFeatherWidth() const {
  return static_cast<int32_t>(std::min<uint32_t>(retouch_.prBWidth, 254));
}

double TMyFilter::RetouchDetailSigma(double radius) { return radius > 100.0 ? 100.0 : radius; }

int32_t TMyFilter::RetouchBlurRadius() const { return std::clamp(retouch_.prBR, 0, 500); }

double TMyFilter::RetouchBaseSigma() const {
  const double s = double(retouch_.prRwidth) * retouch_.prPostCutOutR / 600.0;
  if (std::isnan(s)) return 0.0;
  return std::clamp(s, 0.0, 100.0);
}

int64_t TMyFilter::RetouchProgressTotal() const { return (int64_t(width_) + height_) * 9 + 600; }

// ---- Placeholders, the saved step-3 mask, the recomposite ----

void TMyFilter::MakePlaceholders() {
  *base_ = TKelLayer(1, 1);
  *detail_ = TKelLayer(1, 1);
  AttachMainSelection(*base_);
  AttachMainSelection(*detail_);
  retouchLayersReal_ = false;
}

// SEL := the hard mask saved by step 3 at its place, feathered by the saved
// amount; the saved mask is freed.
void TMyFilter::RestoreSavedMask() {
  TKelSelect& sel = *mainSelection_;
  sel.Clear();
  const TRect r = savedMaskRect_;
  if (!r.IsEmpty() && savedMask_.Width() > 0 && savedMask_.Height() > 0) {
    if (!sel.HasHardMask()) sel.AllocateHardMask();
    TBoolArray& hard = *sel.HardMask();
    for (int32_t i = 0; i < savedMask_.Width(); ++i) {
      const int64_t px = int64_t(r.Left) + i - sel.X();
      if (px < 0 || px >= hard.Width()) continue;
      const uint8_t* src = savedMask_[static_cast<std::size_t>(i)];
      uint8_t* dst = hard[static_cast<std::size_t>(px)];
      for (int32_t j = 0; j < savedMask_.Height(); ++j) {
        const int64_t py = int64_t(r.Top) + j - sel.Y();
        if (py >= 0 && py < hard.Height()) dst[py] = src[j];
      }
    }
    sel.HasSelection = true;
    sel.Feather(savedMaskFeather_);
  }
  savedMask_ = TBoolArray();
  vz::ResetRect(savedMaskRect_);
}

void TMyFilter::Recomposite(bool onlyPending) {
  const double gain = retouch_.prUseHContrast ? retouch_.prHCOpacity / 255.0 : 0.0;
  const TChannel::TDetailBlend weights{.Gain = gain, .Opacity = 1.0};
  if (onlyPending)
    output_->BlendHighPassRect(*detail_, *base_, *original_, weights, pendingRect_, retouch_.pruseHLClip);
  else
    output_->BlendHighPass(*detail_, *base_, *original_, weights, retouch_.pruseHLClip);
  ++retouchStats_.Recomposites;
}

void TMyFilter::RefreshOutput(bool partial) {
  if (step_ != 2 || !isSelected || !retouchLayersReal_) return;
  Recomposite(partial);
}

void TMyFilter::SetHighContrast(bool use, int32_t opacity) {
  retouch_.prUseHContrast = use;
  retouch_.prHCOpacity = opacity;
}

void TMyFilter::SetHighlightClip(bool use) {
  retouch_.pruseHLClip = use;
  RefreshOutput(false);
}

// ---- Step machine ----

void TMyFilter::SetStep(int32_t newStep) {
  if (newStep < 1 || newStep > 3) return;
  // The history is cleared below: refuse before anything changes.
  if (history_.Busy) throw std::runtime_error(kErrClearBusy);
  TKelSelect& sel = *mainSelection_;
  switch (newStep) {
    case 1: {
      ViewMode = lc::kOutput;
      MaskSource = 0;
      prevstep = step_;
      const bool fromThree = step_ == 3;
      step_ = 1;
      ClearHistory();
      SetDisplayedLayer(lc::kOutput);
      CopyOriginalToOutput();
      MakePlaceholders();
      isSelected = false;
      // Back to choosing the area starts from the area the user had.
      if (fromThree) RestoreSavedMask();
      backToStep1_ = false;
      break;
    }
    case 2:
      ViewMode = lc::kOutput;
      MaskSource = 1;
      prevstep = step_;
      if (prevstep == 1) {
        ProgressToFull end(RetouchProgressTotal(), false);
        step_ = 2;
        sel.FeatherFrom(sel, RetouchFeatherWidth());
        const TRect bounds = sel.GetBounds();
        MakePlaceholders();
        if (bounds.Right - bounds.Left < 1) {
          isSelected = false;
          CopyOriginalToOutput();
          SetDisplayedLayer(lc::kOutput);
        } else {
          isSelected = true;
          AttachMainSelection(*output_);
          strokeMaskSelection_->Clear();
          try {
            BuildRetouchLayers();
          } catch (...) {
            // A failed build is step 2 without a retouch, as with empty bounds.
            SetDisplayedLayer(lc::kOutput);
            ClearHistory();
            backToStep1_ = true;
            throw;
          }
          SetDisplayedLayer(lc::kBase);
        }
      } else {
        if (prevstep == 3) RestoreSavedMask();
        sel.GetBounds();
        step_ = 2;
        SetDisplayedLayer(lc::kBase);
        RefreshOutput(false);
      }
      ClearHistory();
      backToStep1_ = true;
      break;
    case 3: {
      const TRect bounds = GetSelectionBounds();
      if (bounds.IsEmpty()) {
        vz::ResetRect(savedMaskRect_);
        savedMask_ = TBoolArray();
      } else {
        const TBoolArray& hard = *sel.HardMask();
        const int32_t w = static_cast<int32_t>(bounds.Width()), h = static_cast<int32_t>(bounds.Height());
        TBoolArray saved(w, h);
        for (int32_t i = 0; i < w; ++i)
          std::memcpy(
              saved[static_cast<std::size_t>(i)],
              hard[static_cast<std::size_t>(int64_t(bounds.Left) + i - sel.X())] + (int64_t(bounds.Top) - sel.Y()),
              static_cast<std::size_t>(h));
        savedMaskRect_ = bounds;
        savedMask_ = std::move(saved);
      }
      savedMaskFeather_ = sel.FeatherAmount;
      sel.Clear();
      MaskSource = 0;
      ViewMode = lc::kOutput;
      prevstep = step_;
      step_ = 3;
      SetDisplayedLayer(lc::kOutput);
      ClearHistory();
      backToStep1_ = true;
      break;
    }
    default:
      break;
  }
}

// ---- Full build ----

void TMyFilter::ApplyRetouch() {
  ProgressToFull end(RetouchProgressTotal(), false);
  ViewMode = lc::kOutput;
  TKelSelect& sel = *mainSelection_;
  sel.FeatherFrom(sel, RetouchFeatherWidth());
  const TRect bounds = sel.GetBounds();
  MakePlaceholders();
  if (bounds.Right - bounds.Left <= 0) {
    isSelected = false;
    CopyOriginalToOutput();
    SetDisplayedLayer(lc::kOutput);
    return;
  }
  isSelected = true;
  AttachMainSelection(*output_);
  strokeMaskSelection_->Clear();
  BuildRetouchLayers();
  // The build's recomposite already covered all of OP with these inputs; a
  // second one would write the same bytes.
  AddDirtyRect(bounds);
}

void TMyFilter::BuildRetouchLayers() {
  TKelSelect& sel = *mainSelection_;
  const TRect bounds = sel.GetBounds();
  if (bounds.Width() <= 0 || bounds.Height() <= 0) return;
  const int32_t w = static_cast<int32_t>(bounds.Width()), h = static_cast<int32_t>(bounds.Height());
  const int32_t left = bounds.Left, top = bounds.Top;
  MakePlaceholders();
  IProgress& progress = Progress();
  ProgressToFull end(RetouchProgressTotal(), true);
  try {
    // Detail: the high-pass of OR over the bounds, or of OR with the skin
    // texture blended in.
    *detail_ = TKelLayer(w, h);
    AttachMainSelection(*detail_);
    const double lr = RetouchDetailSigma(retouch_.prLR);
    const bool detail = GivesDetail(lr);
    const int32_t type = retouch_.prHPType;
    bool textured = false;
    if (type == 2) {
      TKelLayer copy(w, h, left, top);
      AttachMainSelection(copy);
      copy.CopyFrom(*original_);
      if (FillSkinTexture(*detail_)) {
        detail_->SetOffset(left, top);
        copy.BlendHighPassRect(*detail_, *original_, *original_, kTextureBlend, bounds, false);
        if (detail)
          detail_->HighPassRect(copy, bounds, lr);
        else
          FillNeutral(*detail_);
        textured = true;
      }
    }
    if (!textured) {
      detail_->SetOffset(left, top);
      if (!detail)
        FillNeutral(*detail_);
      else if (type == 0 || type == 2)
        detail_->HighPassRect(*original_, bounds, lr);
      else
        detail_->TextureHighPassRect(*original_, bounds, lr);
    }
    ++retouchStats_.DetailBuilds;
    progress.Step(1);

    // Base: OR over the bounds at the working size, smoothed, enlarged again.
    TKelSelect temp(w, h, left, top, false);
    temp.CopyFrom(sel);
    const double wanted =
        retouch_.prFwidth <= 0 ? double(retouch_.prRwidth) : double(retouch_.prRwidth) * w / double(retouch_.prFwidth);
    const int32_t rw = WorkSide(wanted, w);
    const int32_t lh = WorkSide(double(rw) * h / double(w), h);
    rwidth = rw;
    TKelLayer small(rw, lh, left, top);
    AttachMainSelection(small);
    small.ResampleFromRect(*original_, bounds);
    temp.Resize(rw, lh);
    small.SetSelection(&temp);
    progress.Step(1);
    *base_ = TKelLayer(rw, lh, left, top);
    base_->SetSelection(&temp);
    base_->SelectiveBlur(small, RetouchBlurRadius(), retouch_.prBThreshold);
    progress.Step(1);
    base_->GaussianBlur(*base_, RetouchBaseSigma());
    progress.Step(1);
    base_->Resize(w, h);
    base_->SetOffset(left, top);
    progress.Step(1);
    AttachMainSelection(*base_);
    base_->SetStrokeMask(strokeCoverage_.get());
    AttachMainSelection(*output_);
    ++retouchStats_.BaseBuilds;
    retouchStats_.WorkWidth = rw;
    retouchStats_.WorkHeight = lh;
    retouchLayersReal_ = true;
    Recomposite(false);
  } catch (...) {
    MakePlaceholders();
    isSelected = false;
    throw;
  }
}

// ---- Reprocess stroke ----

void TMyFilter::ReprocessStroke(double radius) {
  if (!isSelected || !retouchLayersReal_) return;
  RebuildDetailInStroke(radius);
}

// HP takes a new detail inside the feathered stroke mask: all of it where the
// mask is 255, none where it is 0.
void TMyFilter::RebuildDetailInStroke(double radius) {
  ProgressToFull end(RetouchProgressTotal(), false);
  TKelSelect& stroke = *strokeMaskSelection_;
  stroke.Feather(RetouchFeatherWidth() / 2.0);
  const TRect bounds = stroke.GetBounds();
  if (bounds.Right - bounds.Left <= 0) return;
  const int32_t w = static_cast<int32_t>(bounds.Width()), h = static_cast<int32_t>(bounds.Height());
  const int32_t left = bounds.Left, top = bounds.Top;
  struct GiveSelectionBack {
    TMyFilter* f;
    ~GiveSelectionBack() { f->AttachMainSelection(*f->detail_); }
  } giveBack{this};
  TKelLayer fresh(w, h, left, top);
  fresh.SetSelection(&stroke);
  TKelLayer source(w, h, left, top);
  source.SetSelection(&stroke);
  detail_->SetSelection(&stroke);
  source.CopyFrom(*original_);
  const int32_t type = retouch_.prHPType;
  if (type == 2) {
    source.SetOffset(0, 0);
    const bool textured = FillSkinTexture(source);
    source.SetOffset(left, top);
    if (textured) source.BlendHighPassRect(source, *original_, *original_, kTextureBlend, bounds, false);
  }
  const double sigma = RetouchDetailSigma(radius);
  if (!GivesDetail(sigma))
    FillNeutral(fresh);
  else if (type != 0 && type != 2)
    fresh.TextureHighPassRect(source, bounds, sigma);
  else
    fresh.HighPassRect(source, bounds, sigma);
  detail_->MixByMask(fresh, *detail_, stroke, bounds);
  AttachMainSelection(*detail_);
  AddDirtyRect(bounds);
  RefreshOutput(true);
  vz::ResetRect(pendingRect_);
}

// ---- Preview builds (the preview engine of the Retouch tab) ----

void TMyFilter::BuildRetouchPreview(int32_t percent, double scale) { BuildPreview(percent, scale, false); }

void TMyFilter::UpdateRetouchPreview(int32_t percent, double scale) { BuildPreview(percent, scale, true); }

// As the full build, but LM at Scale, the blur radius scaled by Percent and
// at least 1, the Gaussian only above 0.2, no coverage plane on LM, and the
// stroke-mask selection recreated at the bounds. The update rebuilds only
// what the retouch flags (or a changed geometry) ask for.
void TMyFilter::BuildPreview(int32_t percent, double scale, bool update) {
  step_ = 2;
  ViewMode = lc::kOutput;
  TKelSelect& sel = *mainSelection_;
  const TRect bounds = sel.GetBounds();
  if (bounds.Right - bounds.Left < 1) {
    isSelected = false;
    return;
  }
  const int32_t w = static_cast<int32_t>(bounds.Width()), h = static_cast<int32_t>(bounds.Height());
  const int32_t left = bounds.Left, top = bounds.Top;
  const double s = std::isfinite(scale) ? scale : 0.0;
  const int32_t sw = WorkSide(s * w, w), sh = WorkSide(s * h, h);
  ProcessGlobals& flags = Globals();
  bool rebuildBase = true, rebuildDetail = true;
  if (update && retouchLayersReal_) {
    rebuildBase = flags.RetouchRebuildAll || flags.RetouchBaseDirty || !Fits(*base_, left, top, w, h);
    rebuildDetail = flags.RetouchRebuildAll || flags.RetouchDetailDirty || !Fits(*detail_, left, top, w, h);
  }
  const int32_t type = retouch_.prHPType;
  const bool plain = type == 0 || type == 2;
  const double lr = RetouchDetailSigma(retouch_.prLR);
  ProgressToFull end(RetouchProgressTotal(), true);
  // A plain high-pass that would write nothing stops the update before
  // anything changes; the flags stay set.
  if (update && rebuildDetail && plain && !GivesDetail(lr)) return;

  isSelected = true;
  *strokeMaskSelection_ = TKelSelect(w, h, left, top, false);
  strokeMaskSelection_->Clear();
  try {
    TKelSelect temp(w, h, left, top, false);
    temp.CopyFrom(sel);
    if (rebuildDetail) {
      TKelLayer copy(w, h, left, top);
      AttachMainSelection(copy);
      copy.CopyFrom(*original_);
      if (type == 2) {
        TKelLayer texture(w, h);
        if (FillSkinTexture(texture)) {
          texture.SetOffset(left, top);
          copy.BlendHighPassRect(texture, copy, copy, kTextureBlend, bounds, false);
        }
      }
      *detail_ = TKelLayer(w, h, left, top);
      AttachMainSelection(*detail_);
      if (!GivesDetail(lr))
        FillNeutral(*detail_);
      else if (plain)
        detail_->HighPassRect(copy, bounds, lr);
      else
        detail_->TextureHighPassRect(copy, bounds, lr);
      ++retouchStats_.DetailBuilds;
    }
    if (rebuildBase) {
      TKelLayer copy(w, h, left, top);
      AttachMainSelection(copy);
      copy.CopyFrom(*original_);
      copy.Resize(sw, sh);
      temp.Resize(sw, sh);
      *base_ = TKelLayer(sw, sh, left, top);
      base_->SetSelection(&temp);
      const int32_t r = std::max(1, RoundToInt(double(RetouchBlurRadius()) * percent / 100.0));
      base_->SelectiveBlur(copy, r, retouch_.prBThreshold);
      const double sigma = RetouchBaseSigma();
      if (sigma > 0.2) base_->GaussianBlur(*base_, sigma);
      base_->Resize(w, h);
      base_->SetOffset(left, top);
      ++retouchStats_.BaseBuilds;
      retouchStats_.WorkWidth = sw;
      retouchStats_.WorkHeight = sh;
    }
    AttachMainSelection(*base_);
    AttachMainSelection(*detail_);
    retouchLayersReal_ = true;
    Recomposite(false);
  } catch (...) {
    MakePlaceholders();
    isSelected = false;
    throw;
  }
  if (update) flags.RetouchDetailDirty = flags.RetouchBaseDirty = flags.RetouchRebuildAll = false;
}

}  // namespace vz
