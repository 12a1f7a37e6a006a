#pragma once
// The main window. Every control, action, menu item, timer, page and group
// of the window exists as soon as the window is constructed; they are built
// in one place (form1_layout.cpp) and keep the names the rest of the program
// looks them up by. Later work adds behaviour, never controls.

#include <QCursor>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mainwindow/brush_params.h"
#include "mainwindow/tool_rules.h"
#include "panels/preset_lists.h"
#include "panels/redeye_math.h"
#include "panels/warp_area.h"
#include "platform/core/language_keys.h"
#include "platform/core/rect.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QComboBox;
class QEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace vz {

enum class UpdateCheckOutcome;
class FrameBox;
class ImageView;
class LightLine;
class NumericEdit;
class SettingsStore;
class Shape;
class SpeedButton;
class TrackBar;
class TVxShape;
class ICanvasEngine;
class IPanelEngine;
class IPendingIds;
class PanelFramework;
struct PanelSpec;
class WarpWorkspace;
class RedEyePanel;
struct TRetouchParams;
namespace retouch {
struct FacePreferences;
}

// Engine and raster types that this window owns pointers to.
class TMyFilter;
class TmyCMS;
class LanguageFileLookup;
class IMessageTarget;
class TSelectionBorder;
class TKelLayer;
class TKelSelect;
class TKelWVector;
class TBrushOptionPresetList;
class TColorandLevelPresetList;
class TSepiaPresetList;

struct TEBCurve {
  std::array<TPoint, 4> points{};
  int32_t kind = 0;  // 1 eyelash, 0 eyebrow
};

struct TToolPoints {
  TPoint previewOrigin;
  TPoint lastPoint;
  TPoint dragStartCursor;
  TPoint healSource;
  TPoint healOffset;
  TRect redEyeBand;
  std::vector<TRedEyeMark> redEyeMarks;
  int32_t redEyeMarkCount = 0;
  // The largest red-eye measure below 20000 of the last measuring (0 while
  // there are no marks).
  int32_t redEyeMeasure = 0;
  TPoint clickPoint1;
  TPoint clickPoint2;
  bool clickPointSet = false;
  TEBCurve ebCurve1, ebCurve2;
  TEBCurve ebCurve1Copy, ebCurve2Copy;
  bool leftTemplateRepaint = false, rightTemplateRepaint = false;
  TRect leftTemplateRect, rightTemplateRect;
  bool curve1Selected = false, curve2Selected = false;
  TPoint dragStart;
  std::array<TPoint, 5> frameCorners{};  // C0, C1, C2, C3, centre
  std::array<TPoint, 5> frameCornersCopy{};
  TPoint moveOffset;
};

// The private per-user folder of the editing state ("<cache>/Vx/", mode
// 0700), made when missing; throws when it cannot be made or is not safe.
std::string EditingStateFolder();

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the whole form and runs FormCreate. `settings` is the program's
  // settings store; it must outlive the window.
  explicit TForm1(SettingsStore& settings, QWidget* parent = nullptr);
  ~TForm1() override;

  // ---- life cycle -------------------------------------------------------
  void FormCreate();
  void FormShow();
  void tmrOneShotTimer();
  void FormDestroy();
  void FormDblClick();
  void EnableWorkspace(int step);
  void ArrangeSidePanels();
  // The screen-height rule of the start-up (a height of 600 or less
  // compacts the side bar).
  void ApplyScreenHeightRule(int screenHeight);
  // Makes the view bitmap at least as large as Image1 and the screen.
  void EnsureViewBitmap();

  // ---- stand-ins that do nothing yet (mainwindow/form1_stubs.cpp) ---------
  void ReadLanguageConfig(const QString& key);
  void CheckLanguageMenu();
  void ApplyLanguage();
  void SaveLanguageConfig();
  void LoadSettings();
  void SaveSettings();
  void CreateGlobalCMS();
  void LoadImage(const QString& fileName);
  // Checks, before the open picture is given up, that the chosen file can be
  // opened at all; a file that cannot gets the load-failed message naming it.
  bool CanOpenFile(const QString& fileName);
  void EnableFileButtons(bool enabled);
  void ReleaseSkinTypeButtons();
  int UpdateToolFromButtons();
  void edtFeatherExit();
  // The save question before the window closes; false keeps it open.
  bool AskSaveBeforeClose();

  // ---- view painting and the selection outline (form1_outline.cpp) ------
  // Paints the engine's view into Image1's client area (not partial: the
  // checkerboard is recomputed for the zoom first).
  void RedrawImage(bool partial);
  // A new outline of the engine's size (none without an engine).
  void RecreateSelectionBorder();
  // Rebuilds the outline from the main selection, recreating it first when
  // the picture's size changed.
  void SyncSelectionBorder();
  // With rescale the outline is scaled to the zoom. With showSelection it is
  // drawn into Image1; otherwise, with rescale, the view is repainted whole.
  void RedrawSelectionBorder(bool rescale);
  // The same, except that the outline's pixels are restored from the
  // engine's active layer instead of a whole repaint.
  void DrawOrEraseSelectionBorder(bool rescale);
  // The image timer: the outline's animation step while a picture is open
  // (not in select mode of step 1).
  void tmrUpdateImageTimer();

  // ---- history list and selection commands (form1_history.cpp) ----------
  enum class HistoryMoveKind { Undo, Redo, Entry };
  // One history move (Undo, Redo, or the list's entry `index`, the base
  // entry being 0), then the redraw it calls for and the list refilled.
  void HistoryMove(HistoryMoveKind kind, int index);
  void btnUndo2Click();
  void btnRedo2Click();
  void lstHistoryClick();
  void lstSnapShotClick();
  void btnClearClick();
  // Asks, then reopens the picture's file with an empty history; the picture
  // stays when the file can no longer be opened.
  void btnResetHistoryClick();
  void SetSelectMode(bool on);
  void LeaveSelectMode();
  void actSelectAllExecute();
  void actDeselectExecute();
  void ActReselectExecute();
  void actSelectExecute();
  void actESelectExecute();
  void btnSelecClick();
  void btnEraseSelClick();
  void ActFaceSelectExecute();
  void actApplySelectExecute();
  void ActColorRangeExecute();
  void ActExtractExecute();
  void chkShowSelectionClick();
  void actBackToStep1Execute();
  void actRepeatFilterExecute();
  void trbFeatherChange();
  void trbSelBrushSizeChange();
  void edtSelBrushSizeChange();
  void edtSigmaValueExit();
  // The main selection feathered by edtFeather.
  void FeatherMainSelection();
  // Sees which redraw a history move chose: true for the full one (tests).
  std::function<void(bool full)> historyRedrawProbe;

  // ---- languages ----------------------------------------------------------
  // The language text of Key, or DefaultText when it is missing or empty.
  QString ReadLanguage(const LangKey& key, const QString& defaultText) const;
  // The same with the table's English text as the default.
  QString ReadLanguage(const LangKey& key) const;
  // A language menu item: sets the index, the check marks and the texts.
  void SwitchLanguage(int32_t index);
  void menuSwitchLanguageClick();
  // One assignment of ApplyLanguage: the key, the default when it is not the
  // table's English text, and where the text goes.
  struct LanguageRow {
    const LangKey* key;
    const char* englishDefault;  // nullptr: the table's English text
    std::function<void(const QString&)> set;
  };
  std::vector<LanguageRow> LanguageRows();

  // ---- track-bar halves of the edit exit handlers -------------------------
  void edtMedPiwExit();
  void edtBlurExit();
  void edtSelBrushSizeExit();
  void edtBrushSizeExit();
  void edtBrushOpacityExit();
  void edtStampBrushOpacityExit();
  void edtContrastOpacityExit();

  // ---- views, zoom and scrolling (form1_view.cpp) -------------------------
  // Brings the point (x, y) of the zoomed picture to the view centre, then
  // repaints the view, the outline and the second view.
  void SetZoom(int zoom, int x, int y);
  // A new origin for the view: (x, y) come back clamped (a smaller picture
  // is centred, a larger one never scrolls past its edges); the shown pixels
  // move and only the exposed strips are painted.
  void ScrollImageTo(int& x, int& y);
  void ScrollWarpImageTo(int& x, int& y);
  void RedrawSecondView();
  void RefreshPanelPreview(bool redraw);
  void SetTwoWindows(bool two);
  // The zoom combo's text applied (about the view centre); returns the zoom.
  int ApplyZoomCombo();
  void ResetViewForNewImage();
  // The fit zoom at origin (0, 0), without the command's tool steps.
  void FitToView();
  // The zoom about the image point at the view centre.
  void ZoomAboutViewCentre(int32_t zoom);
  void ToolZoomInClick();
  void ToolZoomOutClick();
  void ToolZoomFitClick();
  void ToolOneWindowClick();
  void ToolTwoWindowClick();
  void cmbZoomSelect();
  void cmbZoomExit();
  void tmrZoomKeyTimer();
  // The hand pan: a press at a screen position starts it (codes 7 and 159
  // only), moves follow, the release settles.
  void Image1StartDrag(QPoint global);
  void Image2StartDrag(QPoint global);
  void HandDragMoved(QPoint global);
  void EndHandDrag(QPoint global);
  void tmrUpdateUITimer();
  void FormResize();
  // The original (mode 2) or the as-opened picture (mode 13, the shown
  // bitmap kept) while a button or key is held; the release restores the
  // view mode of the press.
  void ShowOriginalDown(int32_t mode, bool keepPicture);
  void ShowOriginalUp();
  void btnShowOrigMouseDown();
  void btnShowOrigMouseUp();
  void btnShowtmp_OrigMouseDown();
  void btnShowtmp_OrigMouseUp();
  void RadioButton1Click();
  void Button5Click();
  // "Memory: a/b MB" of the heap's allocated bytes and its address space.
  static QString MemoryStatusText();
  // The view timers also run while the window is not active (tests).
  bool timersIgnoreActivity = false;

  // ---- canvas tools (form1_tools.cpp) -------------------------------------
  // The engine seam of the canvas: the forwarder to `filter`, or the engine
  // that SetCanvasEngine put in its place (nullptr puts the forwarder back;
  // the caller keeps ownership).
  ICanvasEngine& CanvasEngine();
  void SetCanvasEngine(ICanvasEngine* engine);
  void SetToolMode(int code);
  void ReleaseToolButtons();
  void UpdateBrushCursor();
  void EnableEditButtons(bool enabled);
  void SetWarpMaskOverlay(bool on);
  void SetToolbarMode(int mode);
  void ShowRetouchSelectButtons(bool visible);
  void ArrangeWarpToolButtons(bool visible);
  // The page guard: False refuses the change to NewIndex.
  bool PageControl1Changing(int newIndex);
  void PageControl1Change();
  void btnSelectClick();
  // Brush slots (form1_brushes.cpp).
  void InitToolPresets();
  void LoadColorPresets();
  void ApplyToolPreset(int slot);
  void UpdateBrushParams();
  // Tool actions.
  void ToolActionPattern(SpeedButton* button);
  void actBrushExecute();
  void actStampExecute();
  void actHealBrushExecute();
  void actHealZitExecute();
  void actHBrushExecute();
  void actEyeDropExecute();
  void actLineExecute();
  void actColorBrushExecute();
  void actDodgeExecute();
  void actBurnExecute();
  void ActSatDesatExecute();
  void ActBrush2Execute();
  // The handler of actReprocess (the reprocess brush's tool action).
  void actRepeocessExecute();
  // Only the brush cursor and the tool from the buttons.
  void actReprocessExecute();
  void ActtestExecute();
  void actFillExecute();
  void actZoomExecute();
  void actHandExecute();
  // The modifier flags from the application's key events; True swallows the
  // event (a press or release of Alt alone).
  // ---- keyboard (form1_keys.cpp) ----
  // The application-wide key hook: true consumes the event.
  bool ApplicationEvents1Message(QObject* watched, QEvent* event);
  // Key is a Windows key code (0 for a key outside the table).
  void HandleKeyDown(int32_t key, bool& handled);
  void HandleKeyUp(int32_t key, bool& handled);
  // The application lost the activation: no key stays held.
  void ApplicationDeactivated();
  // Enter in the zoom combo (routed by the key hook): the combo applied once.
  void cmbZoomKeyDown();
  // lstHistory from the engine's history, without running its click handler.
  void FillHistoryList();

  // ---- brush tools, brush controls and colour presets (form1_brushes.cpp) --
  // The control values that UpdateBrushParams reads.
  BrushControls BrushControlValues();
  void actMedianExecute();
  void ActColorPaintingExecute();
  void tmrPickingpreviewColorTimer();
  void trbBrushSizeChange();
  void trbBrushSizeMouseDown();
  void trbBrushOpacityChange();
  void trbBrushOpacityMouseDown();
  void trbStampBrushOpacityChange();
  void trbStampBrushOpacityMouseDown();
  void trbSigmaValueChange();
  void trbSigmaValueExit();
  void trbSigmaValueMouseDown();
  void Shape1MouseDown();
  void chkNoiseFixClick();
  void chkAutoColorBrushClick();
  void chkMultiplyColorClick();
  void cmbColorPresetChange();
  void btnColorPresetClick();
  void ActBrushPresetRenameExecute();
  void ActBrushPresetDeleteExecute();
  void ActBrushPresetUpdateExecute();
  void PopupColorPresetPopup();
  // The hardness sent with the last brush update (0 before any); sent again
  // while no brush slot is current.
  int32_t lastBrushHardness = 0;

  // ---- adjust-colour and sepia presets (form1_presets.cpp) ----------------
  // The adjust colour panel's parameters (its signed bytes kept as int).
  struct TAdjustColorParams {
    std::array<int32_t, 4> toneR{}, toneG{}, toneB{};  // very bright, highlight, midtone, shadow
    int32_t brightness = 0, contrast = 0;
    bool preserve = false;
    int32_t shiftR = 0, shiftG = 0, shiftB = 0;
    uint8_t sourceR = 0, sourceG = 0, sourceB = 0;
    uint8_t targetR = 0, targetG = 0, targetB = 0;
    bool sourceChosen = false, targetChosen = false;
  };
  TAdjustColorParams adjustColorParams;
  struct TSepiaParams {
    int32_t hue = 0, saturation = 0, lightness = 0;
  };
  TSepiaParams sepiaParams;
  // A fresh list from "colorbalance.cps" / "sepiapreset.sps" into its combo,
  // no item selected (a missing file leaves the combo as it was).
  void LoadColorBalancePresets();
  void LoadSepiaPresets();
  void cmbColorBalancePresetChange();
  void btnAddPresetAdjustColorClick();
  void NChange_AdjustColorClick();
  void NRename_AdjustColorClick();
  void NDelete_AdjustColorClick();
  void cmbPreset_SepiaChange();
  void btnAddPreset_SepiaClick();
  void NChange_SepiaClick();
  void NRename_SepiaClick();
  void NDelete_SepiaClick();
  // Early forms of the adjust colour and sepia panels' routines: parameters
  // from and to the controls (their previews are the panel framework's).
  void AdjustColorParamsFromControls();
  void RbtnNormalModeClick();
  void RbtnHighlightModeClick();
  void RbtnMidtoneModeClick();
  void RbtnShadowModeClick();
  void trbBrightnessChange();
  void trbContrastChange();
  void ReleaseColorPickButtons(bool keep = false);
  void SepiaParamsFromControls();
  void SepiaControlsFromParams();
  void trbHueChange();
  void trbSatChange();
  void trbLightnessChange();

  // ---- canvas mouse dispatch and tool application (form1_canvas.cpp) ------
  void Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void Image1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void Image1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void ClearStrokePoints();
  void AddStrokePoint(int x, int y);
  void ApplyToolAt(int code, int x, int y);
  void ApplyToolAt(int code, TPoint p) { ApplyToolAt(code, p.X, p.Y); }
  void ShowPixelInfo(int x, int y);

  // ---- early forms of routines that other work completes (form1_early.cpp)
  bool LeaveModalTools(bool apply, bool ask);
  void SetFreeTransformMode(bool on);
  void UpdateWarpCursor();
  // RenderWarpView of Image1: the whole client rectangle, smoothed, with
  // warpMaskOverlay.
  void RenderWarpView();
  void UpdateWarpBrushParams();
  void ScaleRedEyeMarks(double scale);
  void UpdateFreeTransform(bool full);
  // A panel's preview routine, by name (form1_panels.cpp).
  void PreviewPanel(const char* name);
  void AddWarpDirtyRect(int left, int top, int right, int bottom);
  void ClearWarpDirtyRect();
  void tmrOrigLevelPreviewTimer();
  void btnRedeyeOKClick();
  void btnOK_iwarpClick();
  void btnRedEyeCloseClick();
  void btnCancel_iwarpClick();
  void MakeRetouchPreview();
  void PreviewRedEye(bool redraw);
  void EnableRedEyeControls();
  void SetLevelsBlackPoint();
  void SetLevelsWhitePoint();
  void PickColorMatchSource();
  void SetEBAddingMode(bool on);
  void PlaceEBTemplate();
  void RedrawEBPreview(bool full);
  void cmbEBselectChange();
  void SetToolsPageShortcuts();
  void ClearToolsPageShortcuts();

  // ---- the warping workspace (form1_warp.cpp) ------------------------------
  // Repeats the held tool while the mouse button stays down (200 ms).
  void tmrrepeatCommandTimer();
  // Quarter-turns the warp work layers and their selection and mask (the
  // canvas rotation while the warping panel is open).
  void RotateWarpLayers(bool counterClockwise);
  // Draws the warp proxy (warpShowResult 0: the comparison) into Image's
  // bitmap and repaints what it drew.
  void RenderWarpView(ImageView* image, int32_t zoom, TPoint origin, const TRect& clipRect, bool partial, bool smooth,
                      bool maskOverlay);
  // "Face Warp": opens the workspace (a null sender does not show the panel).
  void btnImageWarpingClick(QObject* sender);
  void BeginWarpWorkspace();
  void actMove_iWarpExecute();
  void actShrinkExecute();
  void actGrowExecute();
  void actRemoveExecute();
  void actIronExecute();
  void btnMSelectClick();
  void actMselectExecute();
  void BtnMDeselectClick();
  void BtnResetClick();
  void BitBtn1Click();
  void trbBrushSize_iwarpChange();
  void edtBrushSize_iwarpExit();
  void trbBrushOpacity_iwarpChange();
  void edtBrushOpacity_iwarpExit();
  void LoadWarpSettings();
  void SaveWarpSettings();
  // Frees the six warp work objects (the document is closed or replaced).
  void FreeWarpObjects();
  // One warp step of tools 152 to 157, 160, 163 and 164 at a proxy point.
  void ApplyWarpStep(int code, int x, int y);
  void ConnectWarp();
  void WarpToolAction(SpeedButton* button, int code, const LangKey* caption, const char* defaultCaption, bool opacity);
  // Before a document is closed or replaced: an open warping or red-eye
  // panel ends without changing the picture.
  void EndWarpAndRedEyePanels();

  // ---- the red-eye panel (form1_redeye.cpp) --------------------------------
  void btnRedEyeClick(QObject* sender);
  void MeasureRedEyeMarks();
  void ActSelectEyeExecute();
  void btnRedEyePickClick();
  void chkShowSelection3Click();
  void ConnectRedEye();
  void ClearRedEyeMarks();

  // ---- panels of the colour and effect pages (form1_panels.cpp) ---------
  // The engine seam of the panels: the forwarder to `filter`, or the engine
  // that SetPanelEngine put in its place (nullptr puts the forwarder back;
  // the caller keeps ownership).
  IPanelEngine& PanelEngine();
  void SetPanelEngine(IPanelEngine* engine);
  // lstTool as the pending panel ids.
  IPendingIds& PendingIds();
  PanelFramework Panels();
  PanelSpec PanelSpecFor(int id);
  void ShowEffectPanel(int id);
  void ShowColorLevelsPanel(int id);
  void ApplyPendingCommand(int id);
  // Openers; a null Sender (the show-selection box) rebuilds the workspace
  // of the page-2 panel without showing it again.
  void btnLevels_Click(QObject* sender);
  void btnAdjustColor_Click(QObject* sender);
  void btnDustClick(QObject* sender);
  void btnSoftBlurClick(QObject* sender);
  void btnUnsharpClick(QObject* sender);
  void btnMirrorClick(QObject* sender);
  void btnSepiaClick(QObject* sender);
  void PreviewLevels();
  void PreviewAdjustColor();
  void PreviewDust();
  void PreviewSoftBlur();
  void PreviewUnsharp(bool rebuild);
  void PreviewShadowHighlight();
  void PreviewSepia();
  void btnOKLevelsClick();
  void btnOkAdjustColorClick();
  void btnOkUnsharpClick();
  void btnOkSoftClick();
  void btnOkDustClick();
  void btnOK_SepiaClick();
  void btnOK_ShadowHClick();
  void btnCancelLevelsClick();
  void btnCancelEffect1Click();
  void btnCancelEffect3Click();
  void btnCancelEffect2Click();

  // ---- Levels panel (form1_levels.cpp) -------------------------------------
  // The parameters in the order the engine takes them.
  struct TLevelParams {
    uint8_t inLow = 0, inHigh = 255, outLow = 0, outHigh = 255;
    std::array<std::array<uint8_t, 4>, 3> channels{{{0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}}};
    double gamma = 1.0;
  };
  TLevelParams levelParams;
  // Current R, G, B histograms and the copy saved at opening.
  std::array<std::array<int32_t, 257>, 3> levelHistograms{}, levelHistogramsSaved{};
  QColor levelBlackColor{0, 0, 0}, levelWhiteColor{255, 255, 255};
  void InitLevelsPanel();
  void ResetLevelsPanel();
  void DrawLevelHistograms();
  void LevelParamsFromControls();
  void AutoStretchLevels();
  void ReleaseLevelPickButtons(bool keep = false);
  void ApplyLevelsTo(int32_t target);
  void btnAutolevelClick();
  void btnResetLevelsClick();
  void edtGammaExit();
  void edtInputLowExit();
  void edtInputHighExit();
  void Shape4MouseDown();
  void Shape5MouseDown();
  void ActLevelEyeDrop1Execute();
  void ActLevelEyeDrop2Execute();

  // ---- Adjust Color and sepia panels (form1_adjust_color.cpp, form1_sepia.cpp) ----
  void InitAdjustColorPanel();
  void PickColorMatchTarget();
  void DeriveColorMatch();
  void ApplyAdjustColorTo(int32_t target);
  void ActAdjustColorEyeDropExecute();
  void ShapeColor2MouseDown();
  void ReadSepiaRegistry();
  void LoadSepiaStart();
  void btnDefaultClick();
  void ApplySepiaTo(int32_t target);

  // ---- automatic corrections and the Preferences command (form1_auto.cpp) ----
  enum class AutoCorrection { Levels, Color, Balance };
  void RunAutoCorrection(AutoCorrection which, bool fromAction);
  void btnAutoLevel2_Click();
  void btnAutoColor_Click();
  void btnAutoBright_Click();
  void btnBlackWhiteClick();
  void actAutoLevelExecute();
  void actAutoColorExecute();
  void actAutoBalanceExecute();
  void actDesaturateExecute();
  void mnuPropertiesClick();
  void ApplyPreferences();

  // ---- Shadow/highlight panel (form1_shadow_highlight.cpp) -----------------
  struct TShadowHighlightFlags {
    bool shadowChanged = true, shadowRecompute = true, shadowWindowChanged = true;
    bool highlightRecompute = true, highlightWindowChanged = true;
  };
  TShadowHighlightFlags shadowHighlightFlags;
  // The parameters in the engine's order after the colour correction.
  struct TShadowHighlightParams {
    int32_t colorCorrect = 0;
    std::array<int32_t, 4> shadowWindow{}, highlightWindow{};
    double shadowStrength = 0, shadowGamma = 0.2, highlightStrength = 0, highlightGamma = 1.11;
    int32_t shadowRadius = 0, highlightRadius = 0;
  };
  TShadowHighlightParams shadowHighlightParams;
  void ShadowHighlightParamsFromControls();
  void LoadShadowHighlightStart();
  void ShadowHighlightEditKeyUp(NumericEdit* edit);
  void ApplyShadowHighlightTo(int32_t target);
  void RunShadowHighlightPreview();

  // ---- Retouch tab and face selection (form1_retouch.cpp) ---------------
  // Reads the tab, stores the record in the document and returns a copy.
  void RetouchParamsFromControls(TRetouchParams& params);
  void RetouchControlsFromParams();
  // The hidden filter group: its record (stored in the document, copy
  // returned), the pick tool and preview button of its small preview, and
  // the large- and small-picture presets.
  void RetouchParamsFromFilterGroup(TRetouchParams& params);
  void btnPreviewPickClick();
  void Button2Click();
  void btnAutoParamClick();
  void btnAutoSmallClick();
  void FilterGroupPreset(bool large);
  void RerunRetouch();
  void PreviewRetouch(const TRect& bounds);
  void PreviewRetouchZoomed(const TRect& bounds);
  void PreviewRetouchAtZoom(const TRect& bounds);
  void StartPreviewFromOriginal();
  void rbtnSoftLight2Click();
  void edtSkinSizeExit();
  void edtSmoothnessExit();
  void edtSkinSharpExit();
  void chkHighContrastClick();
  void chkHighlightClipClick();
  void trbContrastOpacityMouseUp();
  void chkShowSelection2Click();
  void btnRetouchOKClick();
  void btnCancel_RetouchClick();
  // With a sender: automatic face selection; without: the face-width
  // selection from the two stored points.
  void btnSelClrRangeClick(QObject* sender = nullptr);
  void btnSetFaceWidthClick(QObject* sender);
  void ActAutoSelectExecute();
  void updateLine();
  // The values derived from a face width W into the controls; without
  // SkinSize the skin size and smoothness are left alone.
  void DeriveRetouchControls(int32_t w, bool withSkinSize);

  // Observes the panel hooks that the page guard runs, by name (tests).
  std::function<void(const char*)> panelHookProbe;

  // ---- eyebrow and eyelash templates, the modal-tools gate (form1_eyebrows.cpp)
  // LeaveModalTools, SetEBAddingMode, PlaceEBTemplate, RedrawEBPreview and
  // cmbEBselectChange are declared with the canvas routines above.
  void actAddEBExecute();
  void btnApplyEBAddingClick();
  void btnCancelEBAddingClick();
  void trbLeftEBChange();
  void trbRightEBChange();
  void trbLeftEBMouseUp();
  void trbRightEBMouseUp();
  void EdtLeftEBExit();
  void edtRightEBExit();
  void chkSingleOpaClick();
  void chkEBChangeColorClick();
  // The swatch from the hue and saturation bars (lightness 0.5).
  void UpdateEBSwatch();
  // The hue and saturation bars' release.
  void EBColourReleased();
  void trbEBGammaMouseUp();
  void VxShape1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void VxShape1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void VxShape1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  // The path of a template file: the program folder's "StoredImages/eyebrows/"
  // or the folder a test set (std::nullopt restores it).
  static QString TemplatePath(const std::string& name);
  static void SetTemplateFolderForTest(std::optional<QString> folder);
  // Preview renders since start (tests and benchmarks count them).
  int64_t ebPreviewRenders = 0;
  // Re-renders put the whole layer back instead of the previous rectangles
  // (the reference that tests and benchmarks compare with).
  bool useFullEffectRestore = false;

  // ---- free transform, move and rotate tools, turns, background (form1_transform.cpp)
  void EndFreeTransform(bool apply, bool ask);
  void BeginSelectModeChange();
  void EndSelectModeChange();
  void actMoveExecute();
  void ActFreerotateExecute();
  void ActRotateCWExecute();
  void ActRotateCCWExecute();
  void ActRotate180Execute();
  void actRotateExecute();
  void RadioGroup1Click();
  void BtnOpenBackgroundClick();
  // actRotate's pending turn: 0 none, 1 counter-clockwise, 2 clockwise, 3 half.
  int32_t actRotateTag = 0;
  // The free-transform state: angle (radians), scales, and the initial angle
  // and lengths of the sides C0-C2 and C0-C1.
  double ftAngle = 0.0, ftScaleX = 1.0, ftScaleY = 1.0;
  double ftInitialAngle = 0.0, ftInitialLeft = 0.0, ftInitialTop = 0.0;

  // ---- opening, closing and saving pictures --------------------------------
  void LoadProject(const QString& fileName);
  // Closes the open picture without any question.
  void CloseImage();
  void Fileopen1Execute();
  void actCloseExecute();
  void Button1Click();
  void Panel2DblClick();
  void Panel3DblClick();
  // Save As; true when a file was written.
  bool FileSaveAs1Execute();
  // The extension and replace rules of the Save As dialog: may rewrite
  // Name; false keeps the dialog open.
  bool FileSaveAs1SaveDialogCanClose(QString& name, int tag);
  // The save question for a modified picture: false when the command that
  // asks must stop (Cancel, or a Save As that was cancelled or failed).
  bool AskSaveChanges();
  void OpenDroppedFile(const QString& fileName);
  void ActSaveStateExecute();
  void actLoadStateExecute();
  // The hidden filter group shows the engine's retouch parameters.
  void ShowRetouchParams();
  // The chosen Save As type: 0 JPEG, 1 TIFF.
  int saveDialogTag = 0;

  // ---- update check and small menu commands (form1_update.cpp) -----------
  // Starts an update check and returns at once; `done` is called once when it
  // has ended (the caller queues it). The starter leaves its results in
  // ShellState.
  using UpdateCheckStarter = std::function<void(TForm1& form, std::function<void(UpdateCheckOutcome)> done)>;
  // Replaces the starter of every window; an empty one restores the default.
  static void SetUpdateCheckStarter(UpdateCheckStarter starter);
  // The update timer's tick: removes old installers, decides whether a check
  // is due, and starts it when it is due or was asked for.
  void tmrCheckUpdateTimer();
  bool IsUpdateCheckDue();
  void DeleteOldInstaller();
  // Starts a check through the starter (the one-check guard holds: while one
  // runs, nothing starts). With `finish`, FinishUpdateCheck runs when it ends.
  void StartUpdateCheck(bool finish = true);
  // What follows a check: a cancelled download is deleted, a close request
  // closes the window, and a manual check reports its result.
  void FinishUpdateCheck(UpdateCheckOutcome outcome);
  bool UpdateCheckRunning() const { return updateCheckRunning_; }
  void Checkforupdate1Click();
  void checkupdateClick();
  // The help page: the program folder's "help/help.html", or the path a test
  // set (std::nullopt restores it).
  static QString HelpPagePath();
  static void SetHelpPagePathForTest(std::optional<QString> path);
  void mnuHelpVxClick();
  void smHelpMovieClick();
  void mnuGotowebsiteClick();
  void mnuOneWindowClick();
  void mnuTwoWindowsClick();

  // ---- fields ------------------------------------------------------------
  SettingsStore& settings;
  std::shared_ptr<TMyFilter> filter;
  std::shared_ptr<TMyFilter> previewFilter;
  std::shared_ptr<TSelectionBorder> selectionBorder;
  int32_t workflowStep = 0;
  int32_t loadedPrevStep = 0;
  int32_t faceWidth = 0;
  std::shared_ptr<TBrushOptionPresetList> brushPresets;
  std::shared_ptr<TColorandLevelPresetList> colorPresets;
  std::shared_ptr<TSepiaPresetList> sepiaPresets;
  std::array<TBrushSlot, 16> brushSlots{};
  std::array<int32_t, 16> warpBrushSizes{};
  std::array<int32_t, 16> warpBrushOpacities{};
  std::shared_ptr<TKelLayer> warpSourceLayer, warpLayer, warpBackupLayer;
  std::shared_ptr<TKelSelect> warpSelection, warpMask;
  std::shared_ptr<TKelWVector> warpField;
  int32_t warpShowResult = 0;
  bool warpMaskOverlay = false;
  // The warp layers' size and the strokes' rectangles, in proxy pixels.
  TWarpArea warpArea;
  // The picture region the proxy was taken from (image coordinates).
  TRect warpSourceRect;

  int32_t currentTool = 0;
  int32_t brushSlot = 0;
  int32_t zoomPercent = 0;
  TPoint viewOrigin;
  TPoint mousePos;
  bool showSelection = false;
  bool selectMode = false;
  bool handDragging = false;
  bool featherPending = false;
  bool freeTransformMode = false;
  bool ebAddingMode = false;
  bool ebTemplatePlaced = false;
  bool previewActive = false;
  bool mouseHeld = false;
  bool toolChangePending = false;
  bool altHeld = false, ctrlHeld = false, spaceHeld = false, shiftHeld = false;
  TPoint stampSource, stampOffset;
  bool stampStrokeActive = false, stampAlignStarted = false;
  bool healStrokeActive = false, healAlignStarted = false;
  bool viewSettling = false;
  bool showOriginalHeld = false;
  // F4 (not a button) holds the original; the view's repaints counted at
  // the press (RedrawImage and the scrolls count every repaint of Image1), so
  // that the release can tell a stale kept picture.
  bool showOriginalByKey = false;
  int64_t showOriginalRepaints = 0;
  int64_t viewRepaints = 0;
  // The brush options poll: the window has been active since it was shown,
  // and the ticks in a row that found it inactive since.
  bool optionsWindowActivated = false;
  int32_t optionsInactiveTicks = 0;
  bool zoomKeyPointPending = false;
  TPoint zoomKeyPoint;
  TPoint dragStartOrigin;
  TPoint dragStartCursor;
  int32_t dragHandleMode = 0;
  TPoint handleAnchor;
  TPoint ironStrokeStart;
  bool ironLineDefined = false, ironFirstPointSet = false;
  std::array<TPoint, 2> ironLine{};
  std::vector<TPoint> strokePoints;
  bool strokeMoved = false;
  TToolPoints toolPoints;

  // A left press of the hand tools (7, 159) drags the view: its press,
  // moves and release never reach the dispatch.
  bool autoDrag = false;

  // ---- timers (one table in the constructor) -----------------------------
  QTimer *tmrOneShot, *tmrCheckUpdate, *tmrUpdateUI, *tmrUpdateImage, *tmrZoomKey, *TimerCheck, *tmrrepeatCommand,
      *tmrOrigLevelPreview, *TmrInteruptRequest, *tmrPickingpreviewColor;

  // ---- actions ------------------------------------------------------------
  QAction *Fileopen1, *FileSaveAs1, *actClose, *actApplySelect, *actSelectAll, *actDeselect, *ActReselect, *actSelect,
      *actESelect, *actFill, *actRotate, *ActRotateCCW, *ActRotateCW, *ActRotate180, *actOrigLevel, *actLevel,
      *actBrush, *actColorBrush, *actHBrush, *actStamp, *actEyeDrop, *actAdjustColor, *actHueSat, *actDesaturate,
      *actImageWarp, *actBurn, *actDodge, *ActSatDesat, *actMedian, *ActColorPainting, *ActMultiply, *actHealBrush,
      *actHealZit, *ActExtract, *actSoftBlur, *ActBrush2, *actUnsharp, *actShadowHighlight, *actSepia, *actAddJacket,
      *actAddUniform, *ActaddAcadGrown, *actFloatPic, *ActAutoSelect, *actAutoRetouch, *actAddEB, *actAutoLevel,
      *actAutoColor, *actAutoBalance, *ActFRotate, *actHighkey, *actReset, *actExportPsd, *actExportVx, *actExportPE,
      *ActRetouch, *actLine, *actReprocess, *actRepeatFilter, *actBackToStep1, *actZoom, *actHand, *Acttest, *actMove,
      *ActFreerotate, *ActSelectEye, *ActLevelEyeDrop1, *ActLevelEyeDrop2, *ActAdjustColorEyeDrop,
      *ActBrushPresetRename, *ActBrushPresetDelete, *ActBrushPresetUpdate, *ActFaceSelect, *ActColorRange,
      *ActSaveState, *actLoadState, *actMove_iWarp, *actShrink, *actGrow, *actRemove, *actIron, *actMselect;

  // ---- menus and menu items ------------------------------------------------
  // Menu items that run an action are the action itself, except the named
  // items below.
  QMenu *mnuFile, *mnuExport, *mnuSelect, *mnuAdjustments, *mnuFilters, *mnuView, *mnuHelp, *mnuLanguage;
  QAction *Open1, *Saveas1, *N12, *mnuBatchProcessing, *mnuProperties, *ColorSettings1, *Acquirefromscanner1,
      *mnuImportJacket, *mnuImportBG, *mnuManageJacket, *mnuManageBG, *Quit1;
  QAction *mnuautoselect, *smARotate;
  QAction *mnuOneWindow, *mnuTwoWindows;
  QAction *mnuHelpVx, *Checkforupdate1, *mnuGotowebsite, *About1, *smHelpMovie, *menuSwitchLanguage;
  QAction *mnuThai, *mnuEnglish, *mnuChinese, *mnuKorean, *mnuTaiwan, *mnuSpanish, *mnuJapanese, *mnuIndonesia;
  QMenu *PopupColorPreset, *PopupColorPreset_AdjustColor, *presetPopupMenu;
  QAction *NRename, *NDelete, *NUpdate, *NRename_AdjustColor, *NDelete_AdjustColor, *NChange_AdjustColor,
      *NRename_Sepia, *NDelete_Sepia, *NChange_Sepia;

  // ---- tool bar and status bar ------------------------------------------
  QToolBar* RzToolbar1;
  QToolButton *ToolOpen, *ToolSave, *ToolRotateCW, *ToolRotateCCW, *ToolZoomIn, *ToolZoomOut, *ToolZoomFit;
  SpeedButton *ToolOneWindow, *ToolTwoWindow;
  QWidget *RzSpacer1, *RzSpacer4;
  QComboBox* cmbZoom;
  QPushButton* btnShowtmp_Orig;
  QLabel *StatusPanel0, *StatusPanel1;
  QProgressBar* ProgressBar1;

  // ---- window areas --------------------------------------------------------
  QFrame *Panel1, *Panel2, *Panel3, *Panel4, *pnImage, *PanelToolbar1;
  ImageView *Image1, *Image2;
  Shape *CirCursor, *StampOrigCursor, *ShapeEB0, *ShapeEB1, *ShapeEB2;
  LightLine *RzLine1, *RzLine2;
  FrameBox *RzBorder1, *Bevel5;
  TVxShape* VxShape1;

  // Tool column.
  SpeedButton *btnHand, *btnZoom, *btnSetFaceWidth, *btnSelect, *btnESelect, *btnMove_iWarp, *btnIron, *btnShrink,
      *btnGrow, *btnRemove, *btnMSelect, *BtnMDeselect, *btnSwirl_CW, *btnSwirl_CCW;
  QPushButton* BitBtn1;

  // Side groups.
  QGroupBox *grpSelOption, *grpBrushOption, *grpEBAdding, *grpEBColor, *grpFilter, *grpHistory, *grpHistory2;
  QFrame *PnOfButton, *PanelEyeDrop, *PnColorBrush, *pnLightType, *pnSkinType;
  TrackBar *trbFeather, *trbSelBrushSize, *trbBrushSize, *trbBrushOpacity, *trbStampBrushOpacity, *trbSigmaValue;
  NumericEdit *edtFeather, *edtSelBrushSize, *edtBrushSize, *edtBrushOpacity, *edtStampBrushOpacity, *edtSigmaValue;
  QLabel *Label3, *Label18, *lblBrushSize, *lblFeather, *lblSelBrushSize;
  QCheckBox *chkStampAlign, *chkHealAlign, *chkAutoColorBrush, *chkMultiplyColor;
  QComboBox *CmbLightZone, *CmbSatDeSat, *cmbColorPreset;
  QPushButton* btnColorPreset;
  Shape* Shape1;
  QComboBox* cmbEBselect;
  TrackBar *trbLeftEB, *trbRightEB, *trbEBHue, *trbEBSat, *trbEBGamma;
  NumericEdit *EdtLeftEB, *edtRightEB;
  QLabel *lblEBSelect, *lblLeftEB, *lblRightEB, *lblEBHue, *lblEBSat, *lblEBGamma;
  QCheckBox *chkSingleOpa, *chkEBChangeColor;
  Shape* Shape3;
  QPushButton *btnApplyEBAdding, *btnCancelEBAdding;
  QRadioButton *rbtnSoftLight, *rbtnMediumSoftLight, *RbtnMediumLight, *RbtnHardLight, *rbtnNatural, *rbtnSmooth,
      *rbtnTexture;
  TrackBar *trbMedPiw, *trbBlur;
  NumericEdit *edtMedPiw, *edtBlur;
  ImageView* imgPreview;
  SpeedButton* btnPreviewPick;
  QPushButton *Button2, *btnAutoParam, *btnAutoSmall;
  QCheckBox* chkCutout;
  QLineEdit *edtCutout, *edtPreBlur;
  QListWidget *lstHistory, *lstSnapShot;
  QPushButton *btnUndo2, *btnRedo2, *btnClear, *btnResetHistory, *btnBackToStep1;
  QPushButton *backtophotoshop, *checkupdate, *RzButton1, *RzButton2, *btnRepeatFilter, *Button1, *Button5,
      *btnShowOrig, *BtnOpenBackground;
  QGroupBox* RadioGroup1;
  QButtonGroup* RadioGroup1Buttons;

  // Pages.
  QTabWidget* PageControl1;
  QWidget *TabSheet1, *TabSheet2, *TabSheet3, *TabSheet4;

  // Page 0: Retouch.
  QLabel *lblLight, *lblSkinSize, *lblSmoothness, *lblSkinSharp;
  QRadioButton *rbtnSoftLight2, *rbtnMediumSoftLight2;
  TrackBar *trbSkinSize, *trbSmoothness, *trbSkinSharp, *trbContrastOpacity;
  NumericEdit *edtSkinSize, *edtSmoothness, *edtSkinSharp, *edtContrastOpacity;
  QCheckBox *chkShowSelection, *chkShowSelection2, *chkHighContrast, *chkHighlightClip;
  QPushButton* btnSelClrRange;
  QPushButton *RzBitBtn1, *btnPreviewRetouch, *btnRetouchOK, *btnCancel_Retouch, *btnEraseSel, *btnReset1,
      *btnAutoFaceSel1, *btnDesel;
  SpeedButton *btnSelec, *btnNatural, *btnSmooth, *btnTexture;
  QFrame* pnHighContrast;
  ImageView* tmpPreview;

  // Page 1: colour and light.
  QFrame *PanelColorLevels, *PanelLevels, *PanelAdjustColor;
  QPushButton *btnLevels, *btnAdjustColor, *btnAutoLevel2, *btnAutoColor, *btnAutoBright;
  ImageView* imgLevel;
  TrackBar *trbInputLow, *trbInputHigh, *trbGamma, *trbOutputLow, *trbOutputHigh;
  NumericEdit *edtInputLow, *edtInputHigh, *edtGamma, *edtOutputLow, *edtOutputHigh;
  SpeedButton *btnPickBlack, *btnPickWhite, *btnPickOrig, *btnPickTarget;
  Shape *Shape4, *Shape5;
  QPushButton *btnAutolevel, *btnResetLevels, *btnOKLevels, *btnCancelLevels;
  QLabel *lblInputLevels, *lblGamma, *lbAdjustColor2, *lblColorLevels, *lblBrightness, *lblContrast, *lblFaceColor;
  TrackBar *trbred, *trbGreen, *trbBlue, *trbBrightness, *trbContrast;
  NumericEdit *edtRed, *edtGreen, *edtBlue, *edtBrightness, *edtContrast;
  QRadioButton *RbtnNormalMode, *RbtnHighlightMode, *RbtnMidtoneMode, *RbtnShadowMode;
  QCheckBox* chkPreserve;
  Shape *ShapeColor1, *ShapeColor2, *ShapeColor3, *ShapeColor4, *ShapeColor5, *ShapeColor6, *ShapeColor7, *ShapeColor8,
      *ShapeColor9, *ShapeColor10, *ShapeColor11, *ShapeColor12, *ShapeColor13, *ShapeColor14, *ShapeColor15,
      *ShapeColor16, *ShapeColor17, *Shape6, *Shape7, *Shape8;
  QComboBox* cmbColorBalancePreset;
  QPushButton *btnAddPresetAdjustColor, *btnOkAdjustColor, *btnCancelAdjustColor;

  // Page 2: Effect.
  QFrame *PanelEffect, *PanelUnsharp, *PanelSoftBlur, *PanelDust, *PanelRedeye, *PanelSepia, *PanelShadowH, *PanelIwarp;
  QPushButton *btnUnsharp, *btnSoftBlur, *btnDust, *btnRedEye, *btnBlackWhite, *btnSepia, *btnImageWarping, *btnMirror;
  TrackBar *trbAmountUnsharp, *trbRadiusUnsharp;
  NumericEdit *edtAmountUnsharp, *edtRadiusUnsharp;
  QPushButton *btnOkUnsharp, *btnCancelEffect1;
  TrackBar *trbRadiusSoft, *trbOpacitySoft, *trbBrightnessSoft, *trbContrastSoft;
  NumericEdit *edtRadiusSoft, *edtOpacitySoft, *edtBrightnessSoft, *edtContrastSoft;
  TrackBar* trbSoft;
  NumericEdit* edtSoft;
  QPushButton *btnOkSoft, *btnCancelEffect3;
  TrackBar *trbRadiusDust, *trbThresholdDust;
  NumericEdit *edtRadiusDust, *edtThresholdDust;
  QPushButton *btnOkDust, *btnCancelEffect2;
  TrackBar *trbSelectionSize, *trbExpand, *trbDarkness, *RzTrackBar1;
  NumericEdit *edtSelectionSize, *edtExpand, *edtDarkness;
  QCheckBox *chkShowSelection3, *chkFindRedEye;
  SpeedButton *btnSelectEyex, *btnRedEyePick;
  QPushButton *btnRedeyeOK, *btnRedEyeClose;
  QLabel* Label70;
  TrackBar *trbHue, *trbSat, *trbLightness;
  NumericEdit *edtHue, *edtSat, *edtLightness;
  ImageView* imgSepia;
  QComboBox* cmbPreset_Sepia;
  QPushButton *btnAddPreset_Sepia, *btnDefault, *btnOK_Sepia, *btnCancel_Sepia;
  TrackBar *trbAmount, *trbRadius, *trbGraphSd, *trbAmountHL, *trbRadiusHL, *trbGraphHl, *trbColorCorrect;
  NumericEdit *edtAmount, *edtRadius, *edtGraphSd, *edtAmountHL, *edtRadiusHL, *edtGraphHl, *edtColorCorrect;
  QGroupBox* RadioAdjust;
  QButtonGroup* RadioAdjustButtons;
  QPushButton *btnOK_ShadowH, *btnCancel_ShadowH;
  QLabel* lblFaceWarp;
  QGroupBox* grpBrushOption_iwarp;
  TrackBar *trbBrushSize_iwarp, *trbBrushOpacity_iwarp;
  NumericEdit *edtBrushSize_iwarp, *edtBrushOpacity_iwarp;
  QPushButton *btnOK_iwarp, *btnCancel_iwarp, *BtnReset;
  QPlainTextEdit* Memo1;

  // Page 3: Tools.
  SpeedButton *btnBrushx, *btnBrush2, *btnStampx, *btnHealx, *btnPimple, *btnHBrush, *btnColorBrush, *btnDodge,
      *btnBurn, *btnSatDesat, *btnEyedrop, *btnLine, *btnFillSelect, *btnReprocess, *btntestBrush, *btnMove, *btnRotate;
  QCheckBox *chkPixelinfo, *chkNoiseFix, *CheckBox1;
  QGroupBox* GroupBox3;
  QLabel *Position, *RGBinfo, *HSLinfo, *HSVinfo, *LumInfo, *YCbCrinfo, *Yncbncrinfo, *Selectinfo;
  Shape* Shape2;
  QRadioButton *RadioButton1, *RadioButton4, *RadioButton5, *RadioButton6, *RadioButton7;
  QLineEdit *Edit1, *Edit2;
  QListWidget* lstTool;

  QObject* ApplicationEvents1 = nullptr;

 signals:
  // The window's close was accepted (FormClose has run); the start-up ends
  // the event loop on it.
  void formClosed();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildForm();
  void BuildMenus();
  void BuildToolBar();
  void BuildSideGroups(QWidget* side);
  void BuildRetouchPage(QWidget* page);
  void BuildColorPage(QWidget* page);
  void BuildEffectPage(QWidget* page);
  void BuildToolsPage(QWidget* page);
  void BuildCanvas();
  void BuildTimers();
  void ConnectHandlers();
  void ConnectUpdateCommands();
  void LayoutPanel4();
  void ConnectFileHandlers();
  // The engine, the preview engine and the warp work objects go.
  void FreeDocumentWork();
  // CloseImage without the modal-tool question (also after a failed load).
  void CloseDocument();
  void SetBareTitles();
  // Runs a start-up step that touches outside data; an error shows the error
  // box and the remaining steps go on.
  template <typename F>
  void OutsideDataStep(F&& step);

  bool formShown_ = false;
  bool closing_ = false;
  bool updateCheckRunning_ = false;
  int64_t outlineTickSumMs_ = 0;  // outline ticks' milliseconds, shown in Edit1 every 20 ticks
  int outlineTickCount_ = 0;
  class ProgressAdapter;
  class LogAdapter;
  class DebugEditAdapter;
  class MessageAdapter;
  std::unique_ptr<ProgressAdapter> progressAdapter_;
  std::unique_ptr<LogAdapter> logAdapter_;
  std::unique_ptr<DebugEditAdapter> debugAdapter_;
  std::unique_ptr<LanguageFileLookup> languageLookup_;
  // The engine's error boxes wait while held (a load with the window
  // disabled) and show on the last release.
  void HoldEngineMessages();
  void ReleaseEngineMessages();
  std::unique_ptr<TmyCMS> cms_;
  std::unique_ptr<MessageAdapter> messageAdapter_;

  // Panels and the Retouch tab.
  class PendingList;
  class PanelWindow;
  // The warping workspace and the red-eye panel over this window's objects
  // (form1_warp_panel.cpp, form1_redeye.cpp).
  WarpWorkspace Warp();
  RedEyePanel RedEye();
  void CloseFloatingTools();
  void ConnectPanels();
  void ConnectRetouch();
  void ApplySoftBlurFromControls(IPanelEngine& e);
  void ApplyUnsharpFromControls(IPanelEngine& e);
  // The effect panels' handlers (form1_effect_panels.cpp, form1_levels.cpp,
  // form1_shadow_highlight.cpp).
  void ConnectEffectPanels();
  void ConnectLevelsPanel();
  void ConnectShadowHighlightPanel();
  void ConnectAutoCommands();
  void ConnectAdjustColorPanel();
  void ConnectSepiaPanel();
  void LoadSharpenStart();
  void LoadSoftenStart();
  void LoadDustStart();
  bool sharpenRebuild_ = true;
  void CommitRetouch();
  bool HasSelectionBounds();
  void RefreshViewBuffer(bool original);
  void PutBackStashedOutput();
  bool EndRetouchPreview();
  struct PreviewRegionKey {
    int32_t zoom = 0, originX = 0, originY = 0, width = 0, height = 0;
    friend bool operator==(const PreviewRegionKey&, const PreviewRegionKey&) = default;
  };
  void UsePreviewEngine(std::vector<uint8_t>& r, std::vector<uint8_t>& g, std::vector<uint8_t>& b,
                        const PreviewRegionKey& key);
  void RunPreviewEngine(const std::vector<uint8_t>& mask, int32_t width, int32_t height, const TRetouchParams& scaled,
                        int32_t percent, double ratio);
  void PreviewFinished();
  retouch::FacePreferences FaceSelectionPreferences() const;
  std::unique_ptr<IPanelEngine> panelEngine_;
  IPanelEngine* panelEngineOverride_ = nullptr;
  std::unique_ptr<PanelWindow> panelWindow_;
  PreviewRegionKey previewKey_;
  std::array<std::vector<uint8_t>, 3> previewPlanes_;
  // The region paint's planes and mask, reused from one preview to the next.
  struct PreviewScratch {
    std::array<std::vector<uint8_t>, 3> planes;
    std::vector<uint8_t> mask;
  } previewScratch_;

  // Eyebrow and eyelash templates; free transform and turns.
  void ConnectEyebrows();
  void ConnectTransforms();
  void DrawEBTemplate(bool forGood);
  void ShowToolMessage(const QString& text);
  void OpacityReleased(bool left);
  void EBMouseDown(int x, int y, TPoint p, bool ctrl);
  void EBMouseMove(TPoint m);
  void EBMouseUp();
  void UpdateHandleCursor();
  void MoveToolDown(int x, int y, TPoint p, bool shift);
  void MoveToolMove(TPoint m);
  void MoveToolUp();
  void RotateToolUp(int x, int y);
  // A turn command: the gate, the free transform left, actRotate with Tag;
  // the quarter turns then refill the history list.
  void TurnCommand(int32_t tag, bool refillHistory);
  TPoint frameRotationRef_, frameScaleRef_;
  Qt::KeyboardModifiers pressModifiers_;

  // Canvas.
  void ConnectCanvas();
  bool CanvasEventFilter(QObject* watched, QEvent* event);
  QCursor ToolCursorOf(int code) const;
  bool CheckControlEnabled(int code) const;
  void LeftButtonDown(int x, int y);
  void LeftButtonMove(Qt::MouseButtons buttons, int x, int y);
  void LeftButtonUp(int x, int y);
  void RightButtonDown(Qt::MouseButtons buttons, int x, int y);
  void PrepareStroke(int32_t layer);
  void CommitStroke(int code);
  void FailStroke(const QString& text);
  void PostMessage(const QString& text);
  void EyedropperAt(int x, int y);
  void ZoomClickAt(int code, int x, int y);
  void AppendColorLog(uint32_t colour);
  // History.
  void ConnectHistory();
  bool HistoryEventFilter(QObject* watched, QEvent* event);
  void FollowHistoryGroup();
  void SelectAllOrNone(bool all);
  void SelectToolAction(SpeedButton* button);
  bool historyMousePressed_ = false;
  // Views.
  void ConnectViews();
  bool ViewEventFilter(QObject* watched, QEvent* event);
  bool WarpPanelShown() const;
  bool ViewTimerMayRun() const;
  void ClampWarpOrigin();
  void ScrollViewTo(int& x, int& y, int32_t imageW, int32_t imageH, const std::function<void(const TRect&)>& paint,
                    const std::function<void()>& after);
  void ZoomButtonStep(bool up);
  void StartHandDrag(ImageView* view, QPoint global);
  void FollowHandDrag();
  TPoint panCursor_;
  QPointer<ImageView> panView_;
  QCursor panCursorBefore_;
  int32_t savedViewMode_ = 1;
  bool showOriginalWarp_ = false;
  QImage keptPicture_;
  void EarlyHook(const char* name);
  void RunReprocessDialog();
  bool reprocessPending_ = false;  // a released reprocess stroke waits for its dialog
  // Brush tools (form1_brushes.cpp).
  void ConnectBrushControls();
  void DressBrushOptions(const LangKey& key, const char* defaultText, int height);
  void ShowBrushRows(bool opacity, bool sigma);
  void FinishToolAction();
  void BrushControlDone();
  void SetBrushOpacityEnabled(bool enabled);
  void CopyBrushPresetToSlot(int item);
  bool AskColorPresetName();
  // Presets of the colour and effect panels (form1_presets.cpp).
  void ConnectPresetPanels();
  int CheckedToneRange() const;
  void ShowToneRange(int range);
  void RunCheckedToneRangeClick();
  TColorandLevelPreset* SelectedColorPreset();
  TSepiaPreset* SelectedSepiaPreset();
  void StoreColorPresetValues(TColorandLevelPreset& preset);
  std::unique_ptr<ICanvasEngine> filterEngine_;
  ICanvasEngine* canvasEngine_ = nullptr;
  std::optional<int32_t> strokeLayer_;  // the history code a running stroke prepared
  bool colorLogFailed_ = false;
};

}  // namespace vz
