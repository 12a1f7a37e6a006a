#pragma once
// TMyFilter: the document of one open photograph and the engine every edit
// runs through. It owns the layers and selections, the undo history, the
// retouch parameters and the three dirty rectangles that drive partial
// repaints. Main thread only.
//
// Layers and selections are named by the codes of engine/layer_codes.h; the
// jacket and spare layers are never created.
//
// Layer and selection objects keep their identity for the engine's life:
// operations that "replace" one assign new contents into the same object,
// so the displayed-layer and composition references and the selection and
// stroke-coverage references held by layers never dangle.

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/filter_option_presets.h"
#include "engine/history.h"
#include "engine/image_io_params.h"
#include "engine/layer_codes.h"
#include "engine/retouch_params.h"
#include "platform/core/language_keys.h"
#include "platform/core/rect.h"
#include "raster/channel.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz {

// What the window's history list shows: the base caption, then the captions
// of the recorded events, with item Selected highlighted.
struct HistoryListContent {
  std::vector<std::string> Captions;
  int32_t Selected = 0;
};

class TMyFilter {
 public:
  // A document from three row-major planes of Width x Height bytes; the
  // caller keeps the planes. IOParams (optional) is copied.
  TMyFilter(const uint8_t* r, const uint8_t* g, const uint8_t* b, int32_t width, int32_t height,
            const ImageIOParams* ioParams);
  static std::unique_ptr<TMyFilter> Create(const uint8_t* r, const uint8_t* g, const uint8_t* b, int32_t width,
                                           int32_t height, const ImageIOParams* ioParams) {
    return std::make_unique<TMyFilter>(r, g, b, width, height, ioParams);
  }
  ~TMyFilter();
  TMyFilter(const TMyFilter&) = delete;
  TMyFilter& operator=(const TMyFilter&) = delete;

  // ---- Fields the window reads and writes ----
  int32_t ViewMode = layer_code::kOutput;
  int32_t MaskSource = 0;
  bool Modified = false;
  bool SelectionRestored = false;
  TFilterOptionPresetList presets;
  int64_t MemoryBudget = 0;  // history budget in KB
  int32_t fwidth = 0;
  TPoint fpos;
  uint32_t dpi = 72;
  int32_t prevstep = 0;
  int32_t FixedFaceWidth = 0;
  bool RetouchParamsReloaded = false;
  bool StateReloaded = false;
  double PreviewScale = 1.0;
  int32_t rwidth = 0;
  bool isSelected = false;
  int32_t EffectTarget = -1;

  // ---- Accessors ----
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t GetStep() const { return step_; }
  TKelSelect& GetSelection() { return *mainSelection_; }
  const TKelSelect& GetSelection() const { return *mainSelection_; }
  TKelSelect& GetStrokeMaskSelection() { return *strokeMaskSelection_; }
  // Brush radius of the displayed layer (kind 1) or of the main selection
  // (any other kind): the spacing of the window's brush moves.
  int32_t GetBrushRadius(uint8_t kind) const;
  TKelLayer& GetActiveLayer();
  TKelLayer& GetDisplayedLayer() { return *displayed_; }
  int32_t GetDisplayCode() const { return displayCode_; }
  TPoint GetDisplayCentre() const;
  void GetDisplayCorners(TPoint& c0, TPoint& c1, TPoint& c2, TPoint& c3) const;
  TRect GetSelectionBounds() const;
  bool IsHistoryBusy() const { return history_.Busy; }
  bool CanGoBackToStep1() const { return backToStep1_; }
  void SetRetouchParams(const TRetouchParams& params) { retouch_ = params; }
  void GetRetouchParams(TRetouchParams& params) const { params = retouch_; }
  const TRetouchParams& RetouchParams() const { return retouch_; }
  static void ResetRect(TRect& rect) { vz::ResetRect(rect); }
  const std::optional<ImageIOParams>& IOParams() const { return ioParams_; }
  void AssignIOParams(const ImageIOParams* params);

  // Layers by role (null when absent).
  TKelLayer& Output() { return *output_; }
  TKelLayer& Original() { return *original_; }
  TKelLayer& OpenedCopy() { return *openedCopy_; }
  TKelLayer& Detail() { return *detail_; }
  TKelLayer& Base() { return *base_; }
  TKelLayer* Background() { return background_.get(); }
  TKelLayer* ViewBuffer() { return viewBuffer_.get(); }
  TKelLayer* EffectBackup() { return effectBackup_.get(); }
  TChannel& StrokeCoverage() { return *strokeCoverage_; }
  // The layer of a history or effect code (output, original, view buffer,
  // background, detail, base, as-opened copy); null when absent or unknown.
  TKelLayer* LayerByCode(int32_t code);

  // ---- Dirty rectangles ----
  const TRect& HistoryRect() const { return historyRect_; }
  const TRect& PaintRect() const { return paintRect_; }
  const TRect& PendingRect() const { return pendingRect_; }
  void AddDirtyRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void AddDirtyRect(const TRect& r) { AddDirtyRect(r.Left, r.Top, r.Right, r.Bottom); }
  void SetPaintRect(const TRect& rect) { paintRect_ = rect; }
  void ResetPendingRect() { vz::ResetRect(pendingRect_); }
  void ResetPaintRect() { vz::ResetRect(paintRect_); }

  // ---- Display and layer copies ----
  void SetDisplayedLayer(int32_t code);
  void RecreateOutputFromOriginal();
  void RecreateOriginalFromOutput();
  void RecreateViewBufferFromOriginal();
  void RecreateOpenedCopy();
  void CommitOutputToOriginal();
  void ResetStrokeCoverage();
  void RestoreEffectTarget();
  void FreeEffectBackup() { effectBackup_.reset(); }
  // Background from a picture; enters step 4.
  void SetBackgroundImage(const QImage& picture);

  // ---- Steps ----
  // The retouch step machine (filter_retouch.cpp): 1 choose the area, 2 the
  // retouch built and live, 3 the retouch kept and SEL free. Raises the
  // history's busy error before changing anything while an event is prepared.
  void SetStep(int32_t newStep);
  // Recomposites the output from LM and HP: only the pending rectangle when
  // Partial, else all of OP. Only in step 2 with real retouch layers and
  // isSelected; otherwise nothing.
  void RefreshOutput(bool partial);

  // ---- Step-4 composition and checkerboard ----
  void SetCheckerboard(int32_t zoom);
  bool ColumnParity(int64_t i) const { return CheckerParity(i); }
  bool RowParity(int64_t i) const { return CheckerParity(i); }
  // The step-4 composition at (x, y): the output layer over the background,
  // or over the checkerboard where there is no background.
  void CompositePixel(int32_t x, int32_t y, uint8_t& b, uint8_t& g, uint8_t& r) const {
    CompositeDisplaced(x, y, x, y, -1, b, g, r);
  }

  // ---- View painting (my_filter_view.cpp) ----
  // Paints source `code` (-1: ViewMode) into a 32-bit bitmap. maskOut, when
  // not empty, is target width x height bytes and receives the main
  // selection's mask under every painted pixel. The paint rectangle is
  // emptied.
  void PaintView(QImage& target, std::span<uint8_t> maskOut, int32_t zoom, TPoint origin, const TRect& clientRect,
                 bool partial, bool smooth, int32_t code, bool useCMS);
  // The displayed layer moved, scaled about its centre and turned by angle
  // (radians) on top of its own rotation; writes "Paint Time 2: %d ms" to the
  // debug text.
  void PaintTransformPreview(QImage& target, int32_t moveX, int32_t moveY, double angle, double scaleX, double scaleY,
                             int32_t zoom, TPoint origin, const TRect& clientRect, uint8_t coarseness, int32_t code);
  void BuildViewBuffer(int32_t zoom, TPoint origin, const TRect& clientRect);
  // Repaints the view buffer with the displayed layer turned by angle degrees.
  void BuildRotatedViewBuffer(int32_t zoom, TPoint origin, const TRect& clientRect, double angle);
  void FreeViewBuffer();
  void BuildScaledPreview();
  void MakePreviewBackup();
  void RestorePreviewBackup();
  void FreePreviewBackup();
  void FreePreview();
  TKelSelect* ViewSelection() { return viewSelection_.get(); }
  TKelLayer* ScaledPreview() { return previewLayer_.get(); }
  TKelSelect* PreviewSelection() { return previewSelection_.get(); }
  TKelLayer* PreviewBackup() { return previewBackup_.get(); }
  struct ViewSource;

  // ---- Effect workspace, effect operations, face detection and automatic
  //      corrections (filter_effects.cpp, filter_faces.cpp, filter_auto.cpp) ----
  // Effect cycle: BeginEffect backs up the target (1 output, 2 original, 5
  // view buffer, 8 detail, 9 base) and remembers it in EffectTarget (-1 for
  // any other code); RestoreEffectTarget puts the backup back before each
  // preview; FreeEffectBackup ends the cycle. The backup of a layer sits at
  // that layer's offset and size; the view buffer's at (0, 0). Target 5
  // without a view buffer is remembered with no backup.
  void BeginEffect(int32_t target);

  // ---- History ----
  void PrepareHistoryEvent(int32_t code);
  void AddHistoryEvent(int32_t code, const std::string& caption, uint8_t kind);
  void CancelHistoryEvent(int32_t code);
  // Puts the prepared element back whole from the copy taken at prepare (a
  // whole-state prepare reloads its folder), then cancels. Nothing when idle.
  void AbortHistoryEvent(int32_t code);
  void Undo(int32_t n);
  void Redo(int32_t n);
  void GoToHistoryEntry(int32_t index);
  HistoryListContent FillHistoryList() const;
  void ClearHistory() { history_.Clear(); }
  void setHistoryLimit(int32_t n);
  // The window's snapshot list has no content; choosing an item changes
  // nothing in the document.
  void SelectSnapshot(int32_t) {}
  THistory& History() { return history_; }
  const THistory& History() const { return history_; }
  // The process heap figure of the budget check (tests fix it).
  void SetHeapFigureSource(std::function<int64_t()> source) { heapFigure_ = std::move(source); }

  // ---- Editing-state folder (folder ends in "/") ----
  void SaveState(const std::string& folder) const;
  void LoadState(const std::string& folder);

  // Saved step-3 mask (hard mask inside its bounds).
  const TRect& SavedMaskRect() const { return savedMaskRect_; }
  const TBoolArray& SavedMask() const { return savedMask_; }
  double SavedMaskFeather() const { return savedMaskFeather_; }
  void SetSavedMask(const TRect& rect, TBoolArray mask, double feather) {
    savedMaskRect_ = rect;
    savedMask_ = std::move(mask);
    savedMaskFeather_ = feather;
  }

  // A language text of section "Form1"; empty when missing.
  static std::string ReadLanguageText(const LangKey& key);

  // ==== Brush steps, selection commands and the portrait retouch ====
  // (filter_brush.cpp, filter_retouch.cpp, filter_skin_texture.cpp)

  // -- Brush steps: one applied point each, image coordinates. The layer
  // steps paint the displayed layer from the prepared history event's
  // before-copy; the tonal ones recomposite the pending rectangle when the
  // displayed layer is an input of the recomposite (OR, LM or HP). --
  void PaintBrushAt(int32_t x, int32_t y);
  void MultiplyColorBrushAt(int32_t x, int32_t y);
  void ColorBrushAt(int32_t x, int32_t y);
  void AutoColorBrushAt(int32_t x, int32_t y);
  void BurnBrushAt(int32_t x, int32_t y, int32_t zone);
  void DodgeBrushAt(int32_t x, int32_t y, int32_t zone);
  void SaturateBrushAt(int32_t x, int32_t y);
  void DesaturateBrushAt(int32_t x, int32_t y);
  void HistoryBrushAt(int32_t x, int32_t y);
  void CloneStampAt(int32_t x, int32_t y, int32_t dx, int32_t dy);
  void SelectSimilarColorAt(int32_t x, int32_t y, int32_t tolerance);
  void EraseSelectionAt(int32_t x, int32_t y);
  void SelectBrushAt(int32_t x, int32_t y, bool shrink);
  void ReprocessBrushAt(int32_t x, int32_t y);
  // A straight line of brush spots (the nose line).
  void LineStroke(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  // 3 x 3 mean: of the displayed layer in steps 1 to 3, of the composited
  // view in step 4. R in the low byte.
  TColor PickColorAt(int32_t x, int32_t y) const;
  // (X - h, Y - h, X + h, Y + h) with h = Round(Percent x SEL radius / 100).
  TRect GetSelectionBrushRect(int32_t x, int32_t y, int32_t percent, TRect& rect) const;
  // Kind 0 SEL, 1 displayed layer, 3 stroke-mask selection (step 2 only),
  // 4 stroke-mask selection; other kinds change nothing.
  void SetBrushParams(int32_t radius, int32_t hardness, int32_t opacity, TColor colour, uint8_t kind);

  // -- Selection commands --
  void FillSelectionAt(int32_t x, int32_t y);
  void SelectAll();
  void ClearSelection();
  void ToggleSelection();
  void FeatherSelection(double amount);
  // Always 0.
  int32_t GrowSelectionInRect(const TRect& rect, int32_t count);
  int32_t SelectRedEyeAt(int32_t x, int32_t y, double minValue, double minSaturation);
  // The stored selection: SEL's mask, hard mask and flag, kept while the
  // Retouch tab is left. Null when nothing is stored.
  void StoreSelection();
  void RestoreSelection();
  void FreeStoredSelection() { storedSelection_.reset(); }
  TKelSelect* StoredSelection() { return storedSelection_.get(); }
  const TKelSelect* StoredSelection() const { return storedSelection_.get(); }
  void ClearReprocessMask() { strokeMaskSelection_->Clear(); }
  void BeginReprocess() {}

  // -- Retouch pipeline --
  // Feathers SEL, builds LM and HP over its bounds and recomposites OP; the
  // step does not change.
  void ApplyRetouch();
  // LM and HP over SEL's bounds at full size, then the recomposite of OP.
  void BuildRetouchLayers();
  void SetHighContrast(bool use, int32_t opacity);
  void SetHighlightClip(bool use);
  void ReprocessStroke(double radius);
  void RebuildDetailInStroke(double radius);
  void ClearIsSelected() { isSelected = false; }
  // The builds of the Retouch tab's preview engine (LM at Scale).
  void BuildRetouchPreview(int32_t percent, double scale);
  void UpdateRetouchPreview(int32_t percent, double scale);
  // LM and HP hold a completed build (or were read from a state folder);
  // False while they are the 1 x 1 placeholders. Saved and restored with
  // isSelected by the Retouch commit's history event.
  bool HasRetouchLayers() const { return retouchLayersReal_; }
  void SetHasRetouchLayers(bool real) { retouchLayersReal_ = real; }
  // Counters and sizes of the retouch builds (inspection and tests).
  struct RetouchBuildStats {
    int64_t BaseBuilds = 0;    // LM built
    int64_t DetailBuilds = 0;  // HP built
    int64_t Recomposites = 0;  // recomposites of OP run
    int32_t WorkWidth = 0;     // LM's working size in the last LM build
    int32_t WorkHeight = 0;
  };
  const RetouchBuildStats& RetouchStats() const { return retouchStats_; }
  // Fills the layer with the tiled skin texture; False (the layer as it was)
  // when no texture is available.
  bool FillSkinTexture(TKelLayer& layer);

 private:
  bool CheckerParity(int64_t i) const { return checkerCell_ > 0 && i >= 0 && (i / checkerCell_) % 2 == 0; }
  void AttachMainSelection(TKelLayer& layer) { layer.SetSelection(mainSelection_.get()); }
  void RestoreBuffer(const TEvent& event, const TEventBufferSpace& buffer);
  void EndPrepareWithoutEvent();
  void EvictForBudget(int64_t size);
  void MoveHistory(int32_t n, bool undo);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t step_ = 0;
  int32_t displayCode_ = layer_code::kOutput;
  TRetouchParams retouch_;
  std::unique_ptr<TKelLayer> effectBackup_;
  std::unique_ptr<TKelLayer> original_;
  std::unique_ptr<TKelLayer> openedCopy_;
  std::unique_ptr<TKelLayer> background_;
  std::unique_ptr<TKelLayer> output_;
  std::unique_ptr<TKelLayer> viewBuffer_;
  TKelLayer* displayed_ = nullptr;
  std::unique_ptr<TKelLayer> detail_;
  std::unique_ptr<TKelLayer> base_;
  // Composition of step 4: references to owned layers.
  TKelLayer* compBackground_ = nullptr;
  TKelLayer* compOutput_ = nullptr;
  bool compBackgroundPresent_ = false;
  bool compOutputPresent_ = false;
  std::unique_ptr<TKelSelect> strokeMaskSelection_;
  std::unique_ptr<TKelSelect> mainSelection_;
  TRect historyRect_;
  TRect paintRect_;
  TRect pendingRect_;
  THistory history_;
  std::unique_ptr<TChannel> strokeCoverage_;
  int32_t checkerCell_ = 0;
  TBoolArray savedMask_;
  double savedMaskFeather_ = 0.0;
  TRect savedMaskRect_;
  bool backToStep1_ = false;
  std::optional<ImageIOParams> ioParams_;
  std::function<int64_t()> heapFigure_;
  // View painting (my_filter_view.cpp).
  ViewSource SourceForCode(int32_t code) const;
  // The composition with the displayed layer (the output or the background)
  // read at (dx, dy) and the other layer at (x, y); fill >= 0 replaces the
  // checkerboard. The one compositing rule of CompositePixel and the view.
  void CompositeDisplaced(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t fill, uint8_t& b, uint8_t& g,
                          uint8_t& r) const;
  TRect ViewBufferRegion(int32_t zoom, TPoint origin, const TRect& clientRect) const;
  std::unique_ptr<TKelSelect> viewSelection_;
  std::unique_ptr<TKelLayer> previewLayer_;
  std::unique_ptr<TKelSelect> previewSelection_;
  std::unique_ptr<TKelLayer> previewBackup_;

  // ==== Brush steps, selection commands and the portrait retouch ====
  const TKelLayer& BrushSource() const;
  void MarkBrushSquare(int32_t x, int32_t y, int32_t r);
  void EndTonalStep();
  bool DisplayedFeedsRecomposite() const;
  void CopyOriginalToOutput();
  void MakePlaceholders();
  void RestoreSavedMask();
  // The recomposite itself, without RefreshOutput's guards.
  void Recomposite(bool onlyPending);
  void BuildPreview(int32_t percent, double scale, bool update);
  int32_t RetouchFeatherWidth() const;
  static double RetouchDetailSigma(double radius);
  int32_t RetouchBlurRadius() const;
  double RetouchBaseSigma() const;
  int64_t RetouchProgressTotal() const;
  std::unique_ptr<TKelSelect> storedSelection_;
  bool retouchLayersReal_ = false;
  RetouchBuildStats retouchStats_;
};

inline void TMyFilter::CompositeDisplaced(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t fill, uint8_t& b,
                                          uint8_t& g, uint8_t& r) const {
  int32_t m = 255;
  int32_t ab = 0, ag = 0, ar = 0;
  // The jacket layer is never created, so the output is the top layer.
  if (compOutputPresent_ && compOutput_) {
    const TKelLayer& out = *compOutput_;
    const bool moved = displayCode_ == layer_code::kOutput;
    const int32_t sx = moved ? dx : x;
    const int32_t sy = moved ? dy : y;
    int32_t alpha;
    if (const TChannel* a = out.Alpha()) {
      alpha = a->GetPixel(sx, sy);
    } else {
      const bool inside = int64_t(sx) >= out.X() && int64_t(sx) < int64_t(out.X()) + out.Width() &&
                          int64_t(sy) >= out.Y() && int64_t(sy) < int64_t(out.Y()) + out.Height();
      alpha = inside ? 255 : 0;
    }
    ab += alpha * out.B.GetPixel(sx, sy);
    ag += alpha * out.G.GetPixel(sx, sy);
    ar += alpha * out.R.GetPixel(sx, sy);
    m -= alpha;
  }
  if (m > 0) {
    if (compBackgroundPresent_ && compBackground_) {
      const TKelLayer& bg = *compBackground_;
      const bool moved = displayCode_ == layer_code::kBackground;
      const int32_t sx = moved ? dx : x;
      const int32_t sy = moved ? dy : y;
      ab += m * bg.B.GetPixel(sx, sy);
      ag += m * bg.G.GetPixel(sx, sy);
      ar += m * bg.R.GetPixel(sx, sy);
    } else if (fill < 0) {
      const int32_t v = CheckerParity(x) == CheckerParity(y) ? 255 : 180;
      if (m == 255) {
        // Nothing above: the checkerboard shows its own grey.
        b = g = r = static_cast<uint8_t>(v);
        return;
      }
      ab += m * v;
      ag += m * v;
      ar += m * v;
    } else {
      ab += m * fill;
      ag += m * fill;
      ar += m * fill;
    }
  }
  b = static_cast<uint8_t>(ab >> 8);
  g = static_cast<uint8_t>(ag >> 8);
  r = static_cast<uint8_t>(ar >> 8);
}

// Prepare / commit / abort around one edit: an exception before Commit puts
// the element back and leaves the history idle.
class HistoryTransaction {
 public:
  HistoryTransaction(TMyFilter& filter, int32_t code) : filter_(filter), code_(code) {
    filter_.PrepareHistoryEvent(code_);
  }
  void Commit(const std::string& caption, uint8_t kind) {
    done_ = true;
    filter_.AddHistoryEvent(code_, caption, kind);
  }
  void Cancel() {
    done_ = true;
    filter_.CancelHistoryEvent(code_);
  }
  ~HistoryTransaction();
  HistoryTransaction(const HistoryTransaction&) = delete;
  HistoryTransaction& operator=(const HistoryTransaction&) = delete;

 private:
  TMyFilter& filter_;
  int32_t code_;
  bool done_ = false;
};

// Splits a picture into three row-major planes (R from byte 2, G from byte 1,
// B from byte 0 of each Format_RGB32 pixel).
void SplitBitmapToPlanes(const QImage& bitmap, std::vector<uint8_t>& r, std::vector<uint8_t>& g,
                         std::vector<uint8_t>& b);
// Rows of B, G, R of Rect clipped to the layer's area; returns the clipped
// rectangle (empty: the buffer is empty).
TRect LayerRectToBGR(const TKelLayer& layer, std::vector<uint8_t>& buffer, const TRect& rect);

}  // namespace vz
