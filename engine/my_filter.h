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
#include <array>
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
#include "raster/warp_field.h"

namespace vz {

// What the window's history list shows: the base caption, then the captions
// of the recorded events, with item Selected highlighted.
struct HistoryListContent {
  std::vector<std::string> Captions;
  int32_t Selected = 0;
};

// The tool whose heal marks a fill finishes (TMyFilter::InpaintAt).
enum class THealKind : uint8_t { Repair, Blemish };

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
  // A document whose original is Original, taken over: R, G, B of at least
  // 1 x 1 at (0, 0), no alpha. The output and the as-opened copy share its
  // planes until the first write.
  TMyFilter(std::unique_ptr<TKelLayer> original, const ImageIOParams* ioParams);
  static std::unique_ptr<TMyFilter> Create(std::unique_ptr<TKelLayer> original, const ImageIOParams* ioParams) {
    return std::make_unique<TMyFilter>(std::move(original), ioParams);
  }
  // A document from a project file (.vxf); null, after its message through
  // the engine's message target, when the file cannot be read
  // (project_reader.cpp).
  static std::unique_ptr<TMyFilter> CreateFromProjectFile(const QString& fileName);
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
  void FreeEffectBackup() {
    effectBackup_.reset();
    stampPreviewMark_.reset();
  }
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
  // The rectangle of a Target Width x Height bitmap that PaintView with these
  // arguments repaints: the client rectangle, or for a partial paint the
  // paint rectangle scaled to the view and widened by 1 pixel, clipped to the
  // client rectangle; always clipped to the bitmap. Empty: nothing.
  TRect PaintRegion(int32_t zoom, TPoint origin, const TRect& clientRect, bool partial, int32_t targetWidth,
                    int32_t targetHeight) const;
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

  // Effect operations (filter_effects.cpp). Target 5 works on the view
  // buffer (previews), any other target on the displayed layer. A preview
  // with no view buffer, or with no cache, does nothing.
  // The shadow/highlight settings: one saturation and radius for both zones;
  // each zone's Opacity is its strength (its Scale is set by the operation).
  struct TShadowHighlightSettings {
    int32_t Saturation = 0;
    double Radius = 0.0;
    TKelLayer::TToneZone Shadow;
    TKelLayer::TToneZone Highlight;
  };
  void ApplyAdjustColor(const std::array<int32_t, 4>& red, const std::array<int32_t, 4>& green,
                        const std::array<int32_t, 4>& blue, int32_t redDelta, int32_t greenDelta, int32_t blueDelta,
                        int32_t tone, int32_t brightness, bool preserveLuminosity, int32_t target);
  void ApplyLevels(uint8_t inLow, uint8_t inHigh, uint8_t outLow, uint8_t outHigh, const TKelLayer::TLevelsSetting& red,
                   const TKelLayer::TLevelsSetting& green, const TKelLayer::TLevelsSetting& blue, double gamma,
                   int32_t target);
  // Targets 1 and 5; any other raises "Desaturate: Unsupported Layer".
  void Desaturate(int32_t target);
  void ApplyRedEye(int32_t darken, double minValue, int32_t target);
  // Target 1 and 2 read the history's before-copy (inside a prepared event
  // of that layer); 5 reads the view buffer's effect backup; others: nothing.
  void ApplyDustRemoval(int32_t radius, int32_t threshold, int32_t target);
  void ApplySepia(int32_t hue, int32_t saturation, int32_t lightness, int32_t target);
  // Soften filter of the displayed layer: a tenth-size copy is blurred and
  // mixed back at Opacity.
  void ApplySoftBlur(int32_t softness, int32_t brightness, double radius, double opacity, int32_t contrast);
  void PreviewSoftBlur(int32_t softness, int32_t brightness, double radius, double opacity, int32_t contrast,
                       double viewScale);
  // The sharpen cache keeps the blurred copy between previews.
  bool BeginUnsharp();
  void ApplyUnsharp(int32_t threshold, int32_t target, double radius, double amount, double scale);
  void PreviewUnsharp(int32_t threshold, bool rebuild, double radius, double amount, double scale);
  void EndUnsharp();
  // The shadow/highlight cache keeps each zone's result, key and overlay.
  bool BeginShadowHighlight();
  void ApplyShadowHighlight(const TShadowHighlightSettings& settings, double scale, int32_t target);
  // Flags in order: zone 1 changed, zone-1 full pass, zone-1 re-blend,
  // zone-2 full pass, zone-2 re-blend. A cache that is not filled yet raises
  // the flags that fill it.
  void PreviewShadowHighlight(const TShadowHighlightSettings& settings, double scale, bool zone1Changed, bool zone1Full,
                              bool zone1Reblend, bool zone2Full, bool zone2Reblend);
  void EndShadowHighlight();
  // What the effect operations did, for tests and benchmarks.
  struct TEffectProbes {
    // Called with the reduced work layer, the blur rect and sigma.
    std::function<void(const TKelLayer&, const TRect&, double)> SoftBlur;
    int64_t Zone1Full = 0;
    int64_t Zone1Reblend = 0;
    int64_t Zone2Full = 0;
    int64_t Zone2Reblend = 0;
    int64_t UnsharpRebuilds = 0;
    // View buffers sampled from the picture (a kept buffer taken back is not).
    int64_t ViewBufferSamplings = 0;
  };
  TEffectProbes EffectProbes;

  // Automatic corrections and histograms (filter_auto.cpp).
  // R, G, B histograms of the layer of a code (1 the displayed layer, 2, 6,
  // 9): only selected pixels while its selection is active. Other codes (7
  // is never created) leave the arrays as they are.
  void ComputeHistograms(TKelLayer::THistogram& r, TKelLayer::THistogram& g, TKelLayer::THistogram& b, int32_t code);
  void AutoLevel();
  // Without a candidate point the picture is left as it is; a channel whose
  // black value is not below its white value keeps the identity.
  void AutoColor(bool quantityClip, bool limited, double blackClip, double whiteClip);
  // Mode 1 the displayed layer, 5 the view buffer from the effect backup.
  void AutoBalance(int32_t mode, double blackClip, double whiteClip);
  // The pure parts of AutoColor and AutoBalance.
  static void AutoColorBlackBand(double hue, double& lo, double& hi);
  static double AutoBalanceGamma(int32_t r, int32_t cHigh);
  static int32_t AutoBalanceLift(double gamma);
  static std::string AutoColorLogLine(const std::string& prefix, int64_t x, int64_t y,
                                      const std::array<int32_t, 3>& colour, const std::array<double, 3>& shares);
  static std::string AutoBalanceLogLine(int32_t r, int32_t cLow, int32_t cHigh, double gamma);

  // Face detection and skin selection (filter_faces.cpp). Each writes SEL
  // (mask, hard mask > 127, active), fwidth, prFwidth and, for a found face,
  // fpos, then marks the whole image dirty and empties the pending rectangle.
  // A missing or unreadable cascade file and a failing detector raise
  // std::runtime_error and change nothing.
  // One eye or mouth of a face: centre and radii in proxy pixels.
  struct TFaceFeature {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t RadiusX = 0;
    int32_t RadiusY = 0;
  };
  // Skin of every face whose grown rectangle holds more than a quarter of
  // skin pixels, eyes and mouth left out.
  void DetectFacesAndSelectSkin();
  // Every face, added to the user's SEL, with one skin pass over the whole
  // picture; refills the face results.
  void DetectFacesInSelection();
  // Skin of the colour found in Rect (either corner order), over the whole
  // picture. Without a skin-chroma estimate in Rect, SEL and fpos stay and
  // fwidth = prFwidth = 0.
  void SelectColorRange(const TRect& rect);
  // Face results of the last DetectFacesInSelection, one entry per face.
  const std::vector<TFaceFeature>& FaceEyes1() const { return faceEye1_; }
  const std::vector<TFaceFeature>& FaceEyes2() const { return faceEye2_; }
  const std::vector<TFaceFeature>& FaceMouths() const { return faceMouth_; }

  // ---- Healing, warping, quarter turns and free transforms (filter_geometry.cpp) ----
  // Brush radius r is the displayed layer's, read at the start of each call.
  // The picture-changing calls run inside a prepared history step of the
  // displayed layer's code: they read its before-copy.
  //
  // InpaintAt, Inpaint false: one heal spot at (X, Y) copying from
  // (X - DX, Y - DY), marked in the stroke-mask selection; Opacity and
  // Texture unused. Inpaint true: inpaints the whole marked region once
  // (Margin (r - Trunc(Opacity r / 255)) / 4 + 1, rounded half to even;
  // TextureDivisor Texture when >= 0, else 1 and the progress bar is driven
  // here), marks the written crop dirty, clears the coverage the spots raised
  // and then the marks. A fill that raises keeps the marks. For the blemish
  // tool (Kind Blemish) the marks first grow by one pixel at the strength of
  // the displayed layer's active selection (full without one); Kind plays no
  // part in a spot.
  void InpaintAt(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t opacity, double texture, bool inpaint,
                 THealKind kind);
  // The blemish stroke (Kind Blemish): Inpaint false runs one spot of offset (0, 0) per
  // point that differs from the point before it; true runs one fill. Count is
  // clamped to the points given.
  void InpaintStroke(std::span<const TPoint> points, int32_t count, int32_t opacity, double texture, bool inpaint);
  // The warp working copy: the displayed layer's area clipped to the picture
  // (Area), copied (R, G, B) and resized to Percent % (at least 1 x 1), with
  // its attached all-selected hard-mask Selection. The result owns both; the
  // layer only points at the selection. Empty (null) for an area without
  // width or height.
  struct TWarpWorkingCopy {
    std::unique_ptr<TKelSelect> Selection;
    std::unique_ptr<TKelLayer> Layer;
    TRect Area;
  };
  TWarpWorkingCopy BeginImageWarping(int32_t percent);
  // Renders Field (Rect in field coordinates) onto the displayed layer from
  // the before-copy, then blurs the mouth edge. Nothing for an empty mapped
  // area or a Scale that is not a positive finite number.
  void ApplyWarp(const TKelWVector& field, const TRect& rect, int32_t offsetX, int32_t offsetY, double scale,
                 bool cubic);
  // One warp-brush application on the engine's own field (created at the
  // picture size on first use), rendered bilinearly from the effect backup;
  // nothing without an effect backup.
  void MoveWarpVector(int32_t prevX, int32_t prevY, int32_t x, int32_t y);
  TKelWVector* WarpField() { return warpField_.get(); }
  // Quarter turn of the document, all or nothing: OR, OP, the as-opened
  // copy, SEL, the stored selection, HP and LM (offsets remapped), the saved
  // step-3 mask and fpos turn; the coverage plane and the stroke-mask
  // selection keep their objects and are cleared at the new size; the history
  // is emptied; the effect backup and the warp field are freed; the
  // background stays.
  void Rotate90(bool counterClockwise);
  void RotateDisplayedLayer(double angle);
  // Nothing when Angle or a scale is not finite, a scale is <= 0 or a
  // resulting size is below 1.
  void ApplyFreeTransform(int32_t x, int32_t y, double angle, double scaleX, double scaleY);
  // The union of the heal-spot squares since the last fill.
  const TRect& HealSpotUnion() const { return healSpotUnion_; }
  // Test hooks: passed on to TInpaint::StepHook; called between the turned
  // elements of Rotate90 with the element's number.
  std::function<void(int32_t)> InpaintStepHook;
  std::function<void(int32_t)> RotateStepHook;

  // ---- Skin texture and template stamps (filter_stamps.cpp) ----
  // Fills Layer (its own size, from its top-left corner) with the shipped
  // texture scaled to the face width and tiled; the layer ends without alpha.
  // False, Layer unchanged, when the texture is missing or unreadable (the
  // shared texture store reports that once).
  bool FillSkinTexture(TKelLayer& layer);
  // The texture's scale: prFwidth / 300 above 800, prFwidth / (300 - (800 -
  // prFwidth) / 6) from 1 to 800, SEL's width / 300 below 1; 1 when that is
  // not a positive finite number.
  double TextureFactor() const;
  // Resamples a 32-bit picture in place to Factor times its size (bilinear
  // above 1, box mean at or below); the result is Format_RGB32 of at least
  // 1 x 1.
  static void ScaleTextureBitmap(QImage& bitmap, double factor);

  // One side of a stamp pair: anchor (X1, Y1), bend (X3, Y3), end (X2, Y2).
  struct TStampSide {
    int32_t X1 = 0, Y1 = 0, X3 = 0, Y3 = 0, X2 = 0, Y2 = 0;
    uint8_t Opacity = 0;
  };
  // One eye: the anchor and end with an upper and a lower bend.
  struct TEyeSide {
    int32_t X1 = 0, Y1 = 0, UpperX3 = 0, UpperY3 = 0, X2 = 0, Y2 = 0, LowerX3 = 0, LowerY3 = 0;
    uint8_t Opacity = 0;
  };
  // Stamps 1, 2 (and 3, 4) from the files, in that order. A failure raises
  // and leaves that stamp empty; stamps loaded before it stay. A template
  // without all three markers, with red and green in one column or above
  // the picture cap raises `Invalid template file: "<path>"`.
  void LoadEyebrowStamps(const std::string& leftFile, const std::string& rightFile);
  void LoadEyelashStamps(const std::string& upperLeftFile, const std::string& upperRightFile,
                         const std::string& lowerLeftFile, const std::string& lowerRightFile);
  void FreeStampLayers();
  // Stamp 1..4; null when empty.
  TKelLayer* StampLayer(int32_t index);
  // Drawn for good into the displayed layer (empty stamps skipped).
  void ApplyEyebrows(const TStampSide& left, const TStampSide& right, bool recolour, TColor colour, double gamma,
                     double sharpenRadius);
  void ApplyEyelashes(const TEyeSide& left, const TEyeSide& right, bool recolour, TColor colour, double gamma,
                      double sharpenRadius);
  // Previews; the rectangles returned are exclusive and cover every changed
  // pixel. The history and pending rectangles end empty.
  void PreviewEyebrows(const TStampSide& left, const TStampSide& right, bool recolour, TColor colour, double gamma,
                       TRect& leftRect, TRect& rightRect);
  void PreviewEyelashes(const TEyeSide& left, const TEyeSide& right, bool recolour, TColor colour, double gamma,
                        TRect& leftRect, TRect& rightRect);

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
  // Marks the prepared event as a retouch commit (after PrepareHistoryEvent,
  // before the retouch runs): the event then also keeps, before and after,
  // the main selection (mask, hard mask, flag, feather), isSelected, the
  // real-layers state, LM and HP, and OP when the prepared layer is not OP.
  // Undo, redo and AbortHistoryEvent put all of it back (the selection into
  // the existing selection object; the displayed layer is selected again and
  // SelectionRestored set). The event is recorded even when only that state
  // changed. Nothing when no step is prepared.
  void MarkRetouchEvent();
  // The output kept aside while a retouch preview replaces it: StashOutput
  // shares OP's planes (a stash already kept stays), RestoreStashedOutput
  // puts them back into OP and drops them, DropStashedOutput only drops.
  void StashOutput();
  void RestoreStashedOutput();
  void DropStashedOutput() { stashedOutput_.reset(); }
  bool HasStashedOutput() const { return static_cast<bool>(stashedOutput_); }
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

 private:
  // The empty shell that CreateFromProjectFile fills.
  struct ProjectTag {};
  TMyFilter(ProjectTag, int32_t width, int32_t height);
  bool CheckerParity(int64_t i) const { return checkerCell_ > 0 && i >= 0 && (i / checkerCell_) % 2 == 0; }
  void AttachMainSelection(TKelLayer& layer) { layer.SetSelection(mainSelection_.get()); }
  void RestoreBuffer(const TEvent& event, const TEventBufferSpace& buffer);
  std::shared_ptr<const TRetouchState> CaptureRetouchState(bool withOutput) const;
  void RestoreRetouchState(const TRetouchState& state);
  std::unique_ptr<TKelLayer> stashedOutput_;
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
  // The view buffer as built is kept over FreeViewBuffer: a rebuild from the
  // same planes (same arrays, unwritten since), zoom and region takes it back
  // instead of sampling the picture again, when nothing wrote the buffer
  // itself meanwhile.
  struct TPlaneMark {
    const uint8_t* data = nullptr;
    uint64_t stamp = 0;
    int32_t left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const TPlaneMark&, const TPlaneMark&) = default;
  };
  struct TViewBufferKey {
    const TKelLayer* layer = nullptr;
    int32_t zoom = 0, ox = 0, oy = 0;
    TRect region;
    std::array<TPlaneMark, 5> inputs;  // R, G, B, alpha (none: empty), selection mask
    bool selection = false;
    friend bool operator==(const TViewBufferKey&, const TViewBufferKey&) = default;
  };
  struct TBuiltView {
    TViewBufferKey key;
    std::array<TPlaneMark, 5> own;  // the buffer's R, G, B, alpha and its selection's mask
    bool selection = false;
  };
  static TPlaneMark MarkOf(const TChannel& c);
  std::optional<TViewBufferKey> ViewBufferKey(int32_t zoom, TPoint origin, const TRect& clientRect) const;
  static std::optional<TBuiltView> BuiltViewMark(const TViewBufferKey& key, const TKelLayer* buffer,
                                                 const TKelSelect* selection);
  bool TakeKeptViewBuffer(const TViewBufferKey& key);
  std::optional<TBuiltView> viewMark_;  // the live buffer's, when it can be kept
  std::optional<TBuiltView> keptViewMark_;
  std::unique_ptr<TKelLayer> keptView_;
  std::unique_ptr<TKelSelect> keptViewSelection_;
  // The effect backup's R, G, B and alpha when BeginEffect(5) took them from
  // the view buffer as built, with that buffer's marks: while the backup
  // holds these marks, it holds the buffer's bytes as built, and
  // FreeViewBuffer puts them back into that buffer when a preview wrote it,
  // so that the buffer can be kept.
  struct TViewBackupMark {
    std::array<TPlaneMark, 5> built;  // the view buffer's own marks as built
    std::array<TPlaneMark, 4> backup;
  };
  static std::array<TPlaneMark, 4> ColourMarksOf(const TKelLayer& layer);
  std::optional<TViewBackupMark> viewBackupMark_;

  // ==== Brush steps, selection commands and the portrait retouch ====
  const TKelLayer& BrushSource();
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

  // ---- Effect workspace, face detection and automatic corrections ----
  void DetectFacesAndSelect(bool inSelection);
  std::vector<TFaceFeature> faceEye1_;
  std::vector<TFaceFeature> faceEye2_;
  std::vector<TFaceFeature> faceMouth_;
  TRect PreviewRect();
  TRect EffectRect();
  void AddDirtyBySelection();
  void AddDirtyIfAny(const TRect& rect);
  std::unique_ptr<TKelLayer> unsharpWork_;
  std::unique_ptr<TKelSelect> unsharpSelection_;
  bool unsharpValid_ = false;
  std::unique_ptr<TKelSelect> shSelection_;
  std::unique_ptr<TKelLayer> shZone1_, shMixed_, shZone2_, shKeep1_, shKeep2_;
  std::unique_ptr<TChannel> shKey1_, shKey2_;
  bool shZone1Valid_ = false;
  bool shMixedValid_ = false;
  bool shZone2Valid_ = false;

  // Healing, warping, turns and stamps (filter_geometry.cpp, filter_stamps.cpp).
  TRect healSpotUnion_;
  std::unique_ptr<TKelWVector> warpField_;
  std::array<std::unique_ptr<TKelLayer>, 4> stampLayers_;
  // Draws one stamp (skipped when null) and marks its rectangle dirty; the
  // inclusive rectangle drawn, empty when nothing was. BeforeWrite goes to
  // the final drawing.
  TInclusiveRect DrawStamp(int32_t index, const TStampSide& side, bool extendsLeft, bool recolour, TColor colour,
                           double gamma, double sharpenRadius, bool preview,
                           const std::function<void(const TInclusiveRect&)>* beforeWrite = nullptr);
  // The prepared layer's before-copy, with the bytes an in-place write
  // changed put back first (the history's patch).
  const TKelLayer& PreparedBefore();
  void LoadStamp(int32_t index, const std::string& file);
  // The marker positions of each stamp layer as its planes stood when they
  // were found (each plane's data and write stamp): a preview never changes
  // its template, so the scan is done once per template.
  struct TStampMarkerCache {
    std::array<const uint8_t*, 4> data{};
    std::array<uint64_t, 4> stamps{};
    TKelLayer::TStampMarkers markers;
  };
  std::array<std::optional<TStampMarkerCache>, 4> stampMarkers_;
  const TKelLayer::TStampMarkers& StampMarkers(int32_t index, const TKelLayer& stamp);
  // Where the stamp previews changed the effect target since it last equalled
  // the backup: the layer, the exclusive rectangles, and each colour plane's
  // data and write stamp as the last preview left them. RestoreEffectTarget
  // copies only these rectangles back while the planes are as the preview
  // left them (nothing wrote them since), instead of sharing the whole
  // backup, which the next preview's first write would copy whole again.
  struct TStampPreviewMark {
    const TKelLayer* layer = nullptr;
    std::vector<TRect> rects;
    std::array<const uint8_t*, 3> data{};
    std::array<uint64_t, 3> stamps{};
  };
  std::optional<TStampPreviewMark> stampPreviewMark_;
  // Collects the rectangles of the stamps a preview draws (null otherwise).
  std::vector<TRect>* stampPreviewRects_ = nullptr;
  TKelLayer* EffectTargetLayer();
  // The rectangles outside which the displayed layer equals the effect
  // backup as a stamp preview starts, when that is known; takes the mark.
  std::optional<std::vector<TRect>> StartStampPreview();
  void EndStampPreview(std::optional<std::vector<TRect>> rects);
  // Marks Layer as equal to the effect backup outside Rects, as its colour
  // planes stand now.
  void MarkStampPreview(const TKelLayer& layer, std::vector<TRect> rects);
  // Copies the marked rectangles back; false (nothing done) when the mark
  // does not hold for Target.
  bool RestoreStampPreviewRects(TKelLayer& target);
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
// Quarter turns clockwise (0..3) that show a picture of this EXIF
// orientation upright: 2 and 6 one, 3 and 7 two, 4 and 8 three; 0, 1, 5 and
// any other value none (the mirrored values are turned, never mirrored).
int32_t OrientationQuarterTurns(int32_t exifOrientation);
// The picture turned clockwise by QuarterTurns (0..3) as a layer at (0, 0):
// R from byte 2, G from byte 1, B from byte 0 of each Format_RGB32 pixel
// (another format is converted first), the same bytes as SplitBitmapToPlanes
// of the turned picture, without the row-major planes between.
std::unique_ptr<TKelLayer> LayerFromBitmap(const QImage& bitmap, int32_t quarterTurns);
// Rows of B, G, R of Rect clipped to the layer's area; returns the clipped
// rectangle (empty: the buffer is empty).
TRect LayerRectToBGR(const TKelLayer& layer, std::vector<uint8_t>& buffer, const TRect& rect);

}  // namespace vz
