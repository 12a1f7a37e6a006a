/*
 * Warps a reduced copy of the picture while the user works, then applies the result to the full
 * picture. Open builds the work objects and hands over to Begin, which resets the state and draws
 * both views. Strokes and the mouth warp change the field, after which the layer is rendered anew
 * from the source, so repeated steps do not resample pixels that are already warped. Of the
 * regions in the shared area, update is cleared after each step, while changed is what Ok passes
 * to the engine. Ok and Cancel hide the panel but leave the work objects alive; FreeObjects
 * releases them.
 */
#include "panels/warp_workspace.h"

#include <QCursor>
#include <QString>
#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <string>

#include "engine/my_cms.h"
#include "panels/panel_engine.h"
#include "panels/warp_view.h"
#include "panels/workspace_window.h"
#include "platform/core/progress.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/window_disable.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/warp_field.h"

namespace vz {

int64_t WarpWorkspace::LongerSide() const {
  const int32_t w = engine_.PictureWidth(), h = engine_.PictureHeight();
  return h >= w ? h : w;
}

TRect WarpWorkspace::Client() const { return window_.ViewClient(); }

// ---- opening ---------------------------------------------------------------------------------------
void WarpWorkspace::Open(bool withSender) {
  if (!engine_.Exists()) return;
  // The gate comes before the window's modes are touched, so a cancelled command leaves them as
  // they were.
  if (!window_.LeaveModalTools(true, true)) return;
  window_.SetFreeTransformMode(false);
  window_.LeaveSelectMode();
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  {
    // This guard ends with the inner block, so the main window is enabled again before Begin
    // starts the tools' input; the wait cursor stays until Open returns.
    WindowDisableGuard disabled(window_.MainWindow());
    window_.SetToolbarMode(2);
    window_.CloseFloatingTools();
    window_.ClearLog();
    window_.AppendLog("start image warping");

    // The same percentage scales the working copy and the comparison.
    const int32_t s = WarpProxyPercent(LongerSide());
    TMyFilter::TWarpWorkingCopy work = engine_.BeginImageWarping(s);
    if (!work.Layer || !work.Selection) {
      // The displayed layer lies wholly outside the picture: nothing opens.
      window_.SetToolbarMode(0);
      window_.ShowPanel(2, 0);
      return;
    }
    // The comparison is made once per document, from the as-opened picture
    // at the same scale; its own selection is dropped, the working one is
    // never touched.
    std::shared_ptr<TKelLayer> backup = o_.backup;
    if (!backup) {
      const int32_t before = engine_.DisplayCode();
      // The destructor puts the displayed layer back even when BeginImageWarping throws.
      struct DisplayBack {
        IPanelEngine& e;
        int32_t code;
        ~DisplayBack() { e.SetDisplayedLayer(code); }
      };
      TMyFilter::TWarpWorkingCopy copy;
      {
        const DisplayBack back{engine_, before};
        engine_.SetDisplayedLayer(13);
        copy = engine_.BeginImageWarping(s);
      }
      if (copy.Layer) {
        // The copy's selection is destroyed with the copy at the end of this block while the layer
        // lives on as the backup, so the layer must not keep a pointer to it.
        copy.Layer->SetSelection(nullptr);
        backup = std::shared_ptr<TKelLayer>(std::move(copy.Layer));
      }
    }
    // Every new object is built before any replaces the old ones.
    std::shared_ptr<TKelSelect> selection(std::move(work.Selection));
    std::shared_ptr<TKelLayer> layer(std::move(work.Layer));
    // The layer and the field get a plain pointer; the shared pointer stored in o_.selection is
    // what keeps the selection alive for them.
    layer->SetSelection(selection.get());
    auto source = std::make_shared<TKelLayer>(layer->Width(), layer->Height());
    source->CopyFrom(*layer);
    // When the as-opened picture gives no copy, the still unwarped working layer serves as the
    // comparison.
    if (!backup) {
      backup = std::make_shared<TKelLayer>(layer->Width(), layer->Height());
      backup->CopyFrom(*layer);
    }
    auto mask = std::make_shared<TKelSelect>(layer->Width(), layer->Height(), false);
    auto field = std::make_shared<TKelWVector>(layer->Width(), layer->Height());
    field->SetSelection(selection.get());

    // The old field and layer are replaced before the old selection, so neither outlives the
    // selection it points to through this handover.
    o_.field = field;
    o_.layer = layer;
    o_.selection = selection;
    o_.source = source;
    o_.backup = backup;
    o_.mask = mask;
    // The proxy's place in the picture; Ok passes its left and top as the offset of the field.
    o_.sourceRect = work.Area;
    o_.area = TWarpArea{layer->Width(), layer->Height(), {}, {}, {}};
  }
  Begin();
  window_.Pending().Append(152);
  if (withSender) window_.ShowPanel(2, 152);
}

void WarpWorkspace::Begin() {
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  o_.showResult = 1;
  o_.maskOverlay = false;
  window_.SetPreviewActive(true);
  // An inverted rectangle stands for "nothing changed yet": an 800 x 600 proxy gives left 800, top
  // 600, right 0, bottom 0.
  o_.area.changed = TRect{o_.area.width, o_.area.height, 0, 0};
  ResetRect(o_.area.update);
  ResetRect(o_.area.redraw);
  window_.StartWarpInput();
  LoadSettings();
  UpdateBrushParams();
  window_.SelectWarpPushTool();
  // The zoom is set before the first Render, which reads it back from the window.
  if (engine_.Exists()) window_.SetZoomPercent(WarpZoomIn(LongerSide(), window_.Zoom()));
  const TRect client = Client();
  Render(1, window_.Zoom(), window_.ViewOrigin(), client, false, true, o_.maskOverlay);
  // ScrollWarpImageTo takes its coordinates by reference, so it gets a local copy.
  TPoint origin = window_.ViewOrigin();
  window_.ScrollWarpImageTo(origin.X, origin.Y);
  // Render chooses its layer by this flag: 0 draws the backup into view 2, and setting it back to
  // 1 lets later renders show the warped layer again.
  o_.showResult = 0;
  Render(2, window_.Zoom(), window_.ViewOrigin(), client, false, true, false);
  o_.showResult = 1;
}

// ---- the views ---------------------------------------------------------------------------------------
void WarpWorkspace::Render(int32_t view, int32_t zoom, TPoint origin, const TRect& clipRect, bool partial, bool smooth,
                           bool maskOverlay) {
  if (!o_.layer) return;
  const TKelLayer* shown = o_.showResult != 0 ? o_.layer.get() : o_.backup.get();
  if (shown == nullptr) return;
  QImage* bitmap = window_.ViewBitmapOf(view);
  if (bitmap == nullptr || bitmap->isNull()) return;
  TWarpViewSource source;
  // The source holds pointers into the planes, not copies, so it is only good for the length of
  // this call. The mask and the restriction may be null.
  source.r = &shown->R;
  source.g = &shown->G;
  source.b = &shown->B;
  source.mask = o_.mask ? &o_.mask->Mask : nullptr;
  source.restriction = o_.selection ? &o_.selection->Mask : nullptr;
  source.restrictionActive = o_.selection && o_.selection->HasSelection;
  source.width = o_.area.width;
  source.height = o_.area.height;
  source.redraw = o_.area.redraw;
  const TWarpViewTarget target{bitmap->bits(), bitmap->bytesPerLine(), bitmap->width(), bitmap->height()};
  TWarpDisplayTransform transform;
  // With colour management off the transform stays an empty function; with it on, the pixels are
  // converted in place, the same buffer being input and output.
  if (GlobalCMS().GetEnabled()) {
    const TmyCMS* cms = &GlobalCMS();
    transform = [cms](uint8_t* pixels, int32_t count) { cms->TransformForDisplay(pixels, pixels, count); };
  }
  const TRect drawn =
      RenderWarpViewInto(source, target, zoom, origin, clipRect, partial, smooth, maskOverlay, transform);
  if (!drawn.IsEmpty()) window_.UpdateViewRect(view, drawn);
}

// The preview flag lives in the window, so it is read into a local, handed to the area helper and
// written back afterwards.
void WarpWorkspace::AddDirtyRect(const TRect& square) {
  bool active = window_.PreviewActive();
  vz::AddWarpDirtyRect(o_.area, active, square);
  window_.SetPreviewActive(active);
}

// Leaves area.changed alone, because Ok still needs the whole region touched since the start.
void WarpWorkspace::ClearDirtyRect() { ResetRect(o_.area.update); }

// ---- brush ---------------------------------------------------------------------------------------------
void WarpWorkspace::UpdateBrushParams() {
  if (window_.ActivePage() != 2 || !o_.layer) return;
  // Integer halving: a size of 51 gives radius 25, and a size of 1 gives radius 0.
  const int32_t r = window_.WarpBrushSize() / 2;
  const int32_t opacity = window_.WarpBrushOpacity();
  // The layer and the field must get the same radius, since ApplyStep sizes the dirty square by
  // the layer's and then brushes with the field's.
  o_.layer->SetHardness(0);
  o_.layer->SetRadius(r);
  o_.layer->SetOpacity(opacity);
  if (o_.field) {
    o_.field->SetHardness(0);
    o_.field->SetRadius(r);
    o_.field->SetOpacity(opacity);
  }
  if (o_.mask) {
    // The mask's opacity is not set here; ApplyStep chooses it for each mask step.
    o_.mask->SetHardness(1);
    o_.mask->SetRadius(r);
  }
}

// ---- the warp steps of the strokes -------------------------------------------------------------------------
void WarpWorkspace::ApplyStep(int32_t code, int32_t x, int32_t y, const TPoint* ironLine) {
  if (!o_.layer || !o_.source || !o_.field || !o_.mask) return;
  const TRect client = Client();
  // Renders only area.update from the source and clears it afterwards, so the square of a step has
  // to be added before this runs.
  const auto render = [&] {
    o_.layer->RenderWarp(*o_.field, *o_.source, o_.area.update, 0, 0, 1.0, 1);
    ClearDirtyRect();
    Render(1, window_.Zoom(), window_.ViewOrigin(), client, true, true, false);
  };
  switch (code) {
    // Changes neither the field nor the region; it renders whatever area.update already holds.
    case 152:
      render();
      break;
    case 153:
    case 154:
    case 155:
    case 156:
    case 157: {
      const int32_t r = o_.layer->GetRadius();
      // The square around the brush: radius 25 at (100, 80) gives 75, 55, 125, 105.
      AddDirtyRect(TRect{x - r, y - r, x + r, y + r});
      // The brush mode is the distance from 152, so codes 153 to 157 become modes 1 to 5.
      o_.field->BrushAt(x, y, x, y, code - 152);
      render();
      break;
    }
    case 160:
      if (ironLine != nullptr) {
        const int32_t r = o_.layer->GetRadius();
        AddDirtyRect(TRect{x - r, y - r, x + r, y + r});
        // The vector runs from the line's second end to its first, shortened to 0.7: ends (120,
        // 90) and (100, 80) give (14, 7). Without a line the step does nothing.
        o_.field->BlendTowardVector(x, y, 0.7 * (double(ironLine[0].X) - ironLine[1].X),
                                    0.7 * (double(ironLine[0].Y) - ironLine[1].Y));
        render();
      }
      break;
    case 163:
    case 164: {
      const int32_t r = o_.mask->GetRadius();
      AddDirtyRect(TRect{x - r, y - r, x + r, y + r});
      // 163 paints the mask at full value and 164 brushes it back with 0.
      o_.mask->SetOpacity(code == 163 ? 255 : 0);
      o_.mask->BrushAt(x, y);
      // Painting the mask moves no picture pixels, so the region is dropped without a RenderWarp
      // and only the view is drawn, with the overlay on.
      ClearDirtyRect();
      Render(1, window_.Zoom(), window_.ViewOrigin(), client, true, true, true);
      break;
    }
    default:
      break;
  }
}

// ---- mouth warp and Reset ------------------------------------------------------------------------------------
void WarpWorkspace::MouthWarp() {
  if (!o_.layer || !o_.field || !o_.mask || !o_.source) return;
  // The bounding box of the painted mask.
  const TChannel& m = o_.mask->Mask;
  // Starts inverted so that the first painted pixel sets all four sides; if nothing is painted it
  // stays empty and the method returns below.
  TRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t x = 0; x < m.Width(); ++x) {
    const uint8_t* col = m.Column(x);
    for (int32_t y = 0; y < m.Height(); ++y) {
      if (col[y] == 0) continue;
      // Indices are shifted by the plane's own origin, and right and bottom are exclusive: a
      // single pixel at (10, 20) gives 10, 20, 11, 21.
      box.Left = std::min(box.Left, x + m.Left());
      box.Right = std::max(box.Right, x + m.Left() + 1);
      box.Top = std::min(box.Top, y + m.Top());
      box.Bottom = std::max(box.Bottom, y + m.Top() + 1);
    }
  }
  if (box.IsEmpty()) return;
  // Must come before the mask is cleared, as the field is built from the painted mask.
  o_.field->BuildMouthWarp(*o_.mask);
  const TRect r = WarpMouthRect(box, o_.area.width, o_.area.height);
  o_.mask->Mask.Clear();
  AddDirtyRect(r);
  o_.layer->RenderWarp(*o_.field, *o_.source, r, 0, 0, 1.0, 1);
  ClearDirtyRect();
  Render(1, window_.Zoom(), window_.ViewOrigin(), Client(), true, false, o_.maskOverlay);
}

void WarpWorkspace::Reset() {
  if (!o_.layer || !o_.field || !o_.source) return;
  o_.field->Reset();
  o_.layer->CopyFrom(*o_.source);
  window_.SetPreviewActive(false);
  // Drops the record of earlier strokes, so Ok has nothing to apply unless a new one follows.
  ResetRect(o_.area.changed);
  Render(1, window_.Zoom(), window_.ViewOrigin(), Client(), false, true, o_.maskOverlay);
}

// ---- OK and Cancel ---------------------------------------------------------------------------------------------
void WarpWorkspace::Ok() {
  if (!window_.WarpPanelShown() || !window_.LeaveModalTools(true, true)) return;
  if (!engine_.Exists() || !o_.field) return;
  // An error text is kept until the inner block ends, so the message appears with the window
  // enabled and the normal cursor back.
  std::optional<QString> settingsError;
  {
    const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
    const WindowDisableGuard disabled(window_.MainWindow());
    const int64_t l = LongerSide();
    // Recomputed, not stored, so it matches the scale used in Open only while the picture's size
    // stays the same. Divided by 100 below, 50 becomes 0.5.
    const int32_t s = WarpProxyPercent(l);
    engine_.SetSelectionActive(false);
    // Without a changed region no history step is made and the picture is not marked modified.
    if (!o_.area.changed.IsEmpty()) {
      // The step is prepared for the layer ApplyWarp writes: the displayed one.
      PanelTransaction step(engine_, engine_.DisplayCode());
      engine_.ApplyWarp(*o_.field, o_.area.changed, o_.sourceRect.Left, o_.sourceRect.Top, s / 100.0, true);
      window_.RedrawImage(false);
      engine_.SetModified(true);
      engine_.RecreateOriginalFromOutput();
      step.Commit(window_.Caption(lang::act_IWarp, "Glimora Warping"), 2);
      window_.FillHistoryList();
    }
    window_.FillProgress();
    window_.Pending().Clear();
    window_.ShowPanel(2, 0);
    // Kept because the zoom change may move the view; it is put back after SetZoom.
    const TPoint origin = window_.ViewOrigin();
    const int32_t zoom = WarpZoomOut(l, window_.Zoom());
    const TRect client = Client();
    // The middle of the client area relative to the image: width 800 and origin -100 give 500.
    window_.SetZoom(zoom, static_cast<int32_t>(client.Width() / 2 - origin.X),
                    static_cast<int32_t>(client.Height() / 2 - origin.Y));
    window_.RefreshPanelPreview(false);
    window_.SetViewOrigin(origin);
    window_.SetToolbarMode(0);
    engine_.SetViewMode(1);
    window_.RedrawImage(false);
    window_.SelectHandTool();
    // The warp is already applied here, so a failed save is only reported and the closing steps
    // still run.
    try {
      SaveSettings();
    } catch (const std::exception& e) {
      settingsError = QString::fromUtf8(e.what());
    }
    window_.RedrawSecondView();
  }
  if (settingsError) ShowMessage(*settingsError);
}

void WarpWorkspace::Cancel() {
  std::optional<QString> settingsError;
  window_.Pending().Clear();
  const TPoint origin = window_.ViewOrigin();
  // Without a picture the zoom stays as it is and the picture's redraws are skipped, but the panel
  // still closes and the settings are saved.
  const bool open = engine_.Exists();
  const int32_t zoom = open ? WarpZoomOut(LongerSide(), window_.Zoom()) : window_.Zoom();
  // The panel is hidden first, so that the zoom and the redraws below are
  // those of the picture.
  window_.ShowPanel(2, 0);
  if (open) {
    const TRect client = Client();
    window_.SetZoom(zoom, static_cast<int32_t>(client.Width() / 2 - origin.X),
                    static_cast<int32_t>(client.Height() / 2 - origin.Y));
    window_.RefreshPanelPreview(false);
  }
  window_.SetViewOrigin(origin);
  window_.SetToolbarMode(0);
  window_.SelectHandTool();
  if (open) {
    engine_.SetViewMode(1);
    window_.RedrawImage(false);
    int32_t x = origin.X, y = origin.Y;
    window_.ScrollImageTo(x, y);
  }
  window_.RedrawSecondView();
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    settingsError = QString::fromUtf8(e.what());
  }
  if (settingsError) ShowMessage(*settingsError);
}

// ---- settings -----------------------------------------------------------------------------------------------------
void WarpWorkspace::LoadSettings() {
  const SettingsStore& settings = window_.Settings();
  // Slot n belongs to tool code 152 + n. A missing value leaves the slot unchanged, and stored
  // ones are clamped: a size of 900 becomes 400, a size of 0 becomes 1.
  for (int n = 0; n < 16; ++n) {
    const std::string suffix = std::to_string(n);
    if (const auto size = settings.ReadInteger(keys::kWarping, keys::kBrushSizePrefix + suffix))
      o_.sizes[size_t(n)] = std::clamp(*size, 1, 400);
    if (const auto opacity = settings.ReadInteger(keys::kWarping, keys::kBrushOpacityPrefix + suffix))
      o_.opacities[size_t(n)] = std::clamp(*opacity, 0, 255);
  }
}

void WarpWorkspace::SaveSettings() {
  SettingsStore& settings = window_.Settings();
  for (int n = 0; n < 16; ++n) {
    const std::string suffix = std::to_string(n);
    settings.WriteInteger(keys::kWarping, keys::kBrushSizePrefix + suffix, o_.sizes[size_t(n)]);
    settings.WriteInteger(keys::kWarping, keys::kBrushOpacityPrefix + suffix, o_.opacities[size_t(n)]);
  }
  settings.Sync();
}

// ---- quarter turn and freeing -----------------------------------------------------------------------------
void WarpWorkspace::RotateLayers(bool counterClockwise) {
  IProgress& progress = Progress();
  progress.SetTotal(2);
  if (o_.source) o_.source->Rotate90(counterClockwise);
  progress.Step();
  if (o_.layer) o_.layer->Rotate90(counterClockwise);
  progress.Step();
  if (o_.selection) o_.selection->Rotate90(counterClockwise);
  // The painted mask turns too, and the area takes the turned size, so that
  // every later read stays inside the planes (the field's samplers clamp).
  if (o_.mask) o_.mask->Rotate90(counterClockwise);
  std::swap(o_.area.width, o_.area.height);
  progress.Step();
  window_.FillProgress();
}

void WarpWorkspace::FreeObjects() {
  o_.source.reset();
  o_.backup.reset();
  o_.layer.reset();
  o_.field.reset();
  o_.mask.reset();
  // Released after the layer and the field, which hold plain pointers to it.
  o_.selection.reset();
}

}  // namespace vz
