// The Retouch tab: its controls read into the retouch record, the live
// preview of the visible region on a second engine, Apply and Cancel; and
// the automatic face selection with the face-width tool.
//
// The preview engine is built on the pixels of the visible region only and
// reused while the region (size, zoom, origin, pixels) stays the same; the
// dirty flags then make it rebuild only the layer a control changed (skin
// size the detail, smoothness, sharpness and light the base).

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <cstring>

#include "dialogs/secondary_forms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "panels/panel_engine.h"
#include "panels/panel_framework.h"
#include "panels/retouch_math.h"
#include "platform/core/globals.h"
#include "platform/core/numbers.h"
#include "platform/core/texts.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "platform/widgets/window_disable.h"

namespace vz {
namespace {

// A plain text field read as a number in the C locale; anything else is 0.
double PlainNumber(const QLineEdit* edit) {
  // Text such as "inf" or "nan" can parse with ok set, so the finite check is what turns it into
  // 0. RetouchParamsFromControls relies on this when it converts the result to an integer.
  bool ok = false;
  const double v = edit->text().trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : 0.0;
}

// Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter, so both are tested.
bool IsEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

// ---- wiring -----------------------------------------------------------------------------
void TForm1::ConnectRetouch() {
  // The handlers below capture g by reference, so the globals must live as long as these
  // connections.
  auto& g = Globals();
  // The bar counts tenths: position 25 is shown as 2.5. Marking the detail layer alone lets the
  // preview engine be kept.
  connect(trbSkinSize, &TrackBar::changed, this, Guard([this, &g](int p) {
            edtSkinSize->setValue(p / 10.0);
            g.RetouchDetailDirty = true;
          }));
  connect(trbSmoothness, &TrackBar::changed, this, Guard([this, &g](int p) {
            edtSmoothness->setValue(p);
            g.RetouchBaseDirty = true;
          }));
  // The bar's range of 255 steps is shown as a percentage by integer division: position 128 gives
  // 12800 / 255, shown as 50.
  connect(trbSkinSharp, &TrackBar::changed, this, Guard([this, &g](int p) {
            edtSkinSharp->setValue(p * 100 / 255);
            g.RetouchBaseDirty = true;
          }));
  // A retouch started from a bar needs a skin type. If none of the three buttons is pressed,
  // Natural becomes the choice before the value changes.
  for (TrackBar* bar : {trbSkinSize, trbSmoothness, trbSkinSharp}) {
    connect(bar, &TrackBar::mouseDown, this, Guard([this](int, int, Qt::MouseButton, Qt::KeyboardModifiers) {
              if (!btnNatural->isPressed() && !btnSmooth->isPressed() && !btnTexture->isPressed())
                btnNatural->setPressed(true);
            }));
    // Dragging updates the text and the dirty flags; the costly preview waits for the release.
    connect(bar, &TrackBar::mouseUp, this, Guard([this](int, int, Qt::MouseButton) { RerunRetouch(); }));
  }
  // Enter and a later loss of focus both run the same handler. The first run clears the field's
  // modified flag, so the second does not start another preview for the same value.
  const auto exitOn = [this](NumericEdit* edit, void (TForm1::*handler)()) {
    connect(edit, &NumericEdit::exited, this, Guard([this, handler] { (this->*handler)(); }));
    // Enter's press goes to the keyboard routing; its release runs the exit.
    connect(edit, &NumericEdit::keyUp, this, Guard([this, handler](int key) {
              if (IsEnterKey(key)) (this->*handler)();
            }));
  };
  exitOn(edtSkinSize, &TForm1::edtSkinSizeExit);
  exitOn(edtSmoothness, &TForm1::edtSmoothnessExit);
  exitOn(edtSkinSharp, &TForm1::edtSkinSharpExit);

  // Switching between the two radios toggles both of them. Acting on the checked one gives one
  // preview per switch instead of two.
  for (QRadioButton* r : {rbtnSoftLight2, rbtnMediumSoftLight2})
    connect(r, &QRadioButton::toggled, this, Guard([this](bool checked) {
              if (checked) rbtnSoftLight2Click();
            }));
  connect(chkShowSelection2, &QCheckBox::toggled, this, Guard([this] { chkShowSelection2Click(); }));
  connect(RzBitBtn1, &QPushButton::clicked, this, Guard([this] { btnSelClrRangeClick(RzBitBtn1); }));
  connect(btnSelClrRange, &QPushButton::clicked, this, Guard([this] { btnSelClrRangeClick(btnSelClrRange); }));
  connect(btnSetFaceWidth, &QAbstractButton::clicked, this, Guard([this] { btnSetFaceWidthClick(btnSetFaceWidth); }));
  connect(btnPreviewRetouch, &QPushButton::clicked, this, Guard([this] { RerunRetouch(); }));
  connect(btnRetouchOK, &QPushButton::clicked, this, Guard([this] { btnRetouchOKClick(); }));
  connect(btnCancel_Retouch, &QPushButton::clicked, this, Guard([this] { btnCancel_RetouchClick(); }));
  connect(ActAutoSelect, &QAction::triggered, this, Guard([this] { ActAutoSelectExecute(); }));
  connect(btnPreviewPick, &QAbstractButton::clicked, this, Guard([this] { btnPreviewPickClick(); }));
  connect(Button2, &QPushButton::clicked, this, Guard([this] { Button2Click(); }));
  connect(btnAutoParam, &QPushButton::clicked, this, Guard([this] { btnAutoParamClick(); }));
  connect(btnAutoSmall, &QPushButton::clicked, this, Guard([this] { btnAutoSmallClick(); }));

  // The hidden state controls.
  connect(trbMedPiw, &TrackBar::changed, this, Guard([this](int p) { edtMedPiw->setValue(p / 10.0); }));
  connect(edtMedPiw, &NumericEdit::exited, this, Guard([this] { edtMedPiwExit(); }));
  connect(trbBlur, &TrackBar::changed, this, Guard([this](int p) { edtBlur->setValue(p); }));
  connect(edtBlur, &NumericEdit::exited, this, Guard([this] { edtBlurExit(); }));
  connect(chkHighContrast, &QCheckBox::toggled, this, Guard([this] { chkHighContrastClick(); }));
  connect(chkHighlightClip, &QCheckBox::toggled, this, Guard([this] { chkHighlightClipClick(); }));
  connect(trbContrastOpacity, &TrackBar::changed, this,
          Guard([this](int p) { edtContrastOpacity->setValue(p * 100 / 255); }));
  connect(trbContrastOpacity, &TrackBar::mouseUp, this,
          Guard([this](int, int, Qt::MouseButton) { trbContrastOpacityMouseUp(); }));
  connect(edtContrastOpacity, &NumericEdit::exited, this, Guard([this] { edtContrastOpacityExit(); }));
}

// ---- the record -------------------------------------------------------------------------
void TForm1::RetouchParamsFromControls(TRetouchParams& params) {
  // The sharpness is read from the bar, not from its percentage field, because the percentage
  // loses steps: position 128 shows as 50, and 50 converts back to 127.
  retouch::TabValues v;
  v.skinSize = edtSkinSize->value();
  v.smoothness = edtSmoothness->intValue();
  v.skinSharp = trbSkinSharp->position();
  v.feather = edtFeather->value();
  v.softLight = rbtnSoftLight2->isChecked();
  v.natural = btnNatural->isPressed();
  v.smooth = btnSmooth->isPressed();
  v.texture = btnTexture->isPressed();
  v.faceWidth = faceWidth;
  // The clamp comes before the unsigned conversion, so -3 becomes 0 and not a huge number. A
  // fraction is cut off: 12.9 gives 12.
  v.cutOut = static_cast<uint32_t>(std::max(0, TruncToInt(PlainNumber(edtCutout))));
  v.preCutOutR = PlainNumber(edtPreBlur);
  params = retouch::ParamsFromTab(v);
  // This is more than a read: the values also go to the document's engine. CommitRetouch depends
  // on that, since ApplyRetouch takes no parameters.
  PanelEngine().SetRetouchParams(params);
}

void TForm1::RetouchControlsFromParams() {
  if (!filter) return;
  const TRetouchParams p = filter->RetouchParams();
  edtSkinSize->setValue(p.prLR);
  edtFeather->setValue(p.prBWidth);
  chkHighContrast->setChecked(p.prUseHContrast);
  trbSkinSharp->setPosition(p.prHCOpacity);
  faceWidth = p.prFwidth;
  // An empty field would make edtSkinSizeExit return without doing anything, so it is filled with
  // 0 before the bar is set from it.
  if (edtSkinSize->text().trimmed().isEmpty()) edtSkinSize->setText(QStringLiteral("0"));
  // The bar holds tenths, so 2.5 becomes 25. The smoothness is not taken from the record; its bar
  // is merely brought in line with its own field.
  trbSkinSize->setPosition(RoundToInt(edtSkinSize->value() * 10));
  trbSmoothness->setPosition(edtSmoothness->intValue());
}

// The hidden filter group's record: read as the tab's, with the group's
// skin radius, cut-out fields, high contrast, highlight clip, skin-type and
// light radios, and its blur value.
void TForm1::RetouchParamsFromFilterGroup(TRetouchParams& params) {
  retouch::TabValues v;
  v.skinSize = edtMedPiw->value();
  v.smoothness = edtSmoothness->intValue();
  v.skinSharp = trbSkinSharp->position();
  v.feather = edtFeather->value();
  v.faceWidth = faceWidth;
  v.preCutOutR = PlainNumber(edtPreBlur);
  // ParamsFromTab assigns the whole record, so the group's own fields must be written after it.
  // Set earlier, they would be lost.
  params = retouch::ParamsFromTab(v);
  bool ok = false;
  // The field must hold a whole number here. Text such as 12.9 fails to parse and gives 0, as do
  // negative and empty values, so the unsigned conversion sees positive numbers only.
  const int cutOut = edtCutout->text().trimmed().toInt(&ok);
  params.prCutOut = ok && cutOut > 0 ? static_cast<uint32_t>(cutOut) : 0;
  params.prUseCutOut = chkCutout->isChecked() ? 1 : 0;
  params.prUseHContrast = chkHighContrast->isChecked();
  params.pruseHLClip = chkHighlightClip->isChecked();
  // With no radio checked the type is 0, the same as Natural.
  params.prHPType = rbtnNatural->isChecked() ? 0 : rbtnSmooth->isChecked() ? 1 : rbtnTexture->isChecked() ? 2 : 0;
  // The first checked radio decides; if none of the three named here is checked, the light is 3.
  const int32_t light = rbtnSoftLight->isChecked()         ? 0
                        : rbtnMediumSoftLight->isChecked() ? 1
                        : RbtnMediumLight->isChecked()     ? 2
                                                           : 3;
  retouch::FilterGroupLight(params, light, edtBlur->intValue());
  PanelEngine().SetRetouchParams(params);
}

// The group's small preview of the region around the picked point, on a
// temporary engine built every time, painted into imgPreview. The pending
// retouch, the preview flag and Apply and Cancel stay as they are.
void TForm1::MakeRetouchPreview() {
  if (!filter) return;
  const int32_t w = imgPreview->width(), h = imgPreview->height();
  if (w < 1 || h < 1) return;
  imgPreview->SetBitmapSize(w, h);
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  // The sizes are widened before the multiplication, so a large view cannot overflow 32 bits. The
  // mask has one byte for each pixel of the view.
  std::vector<uint8_t> mask(size_t(w) * size_t(h), 0);
  const TRect bounds = filter->GetSelectionBounds();
  TRetouchParams read;
  RetouchParamsFromFilterGroup(read);
  const double ratio = retouch::PreviewRatio(read, faceWidth, bounds);
  QImage& bitmap = imgPreview->Bitmap();
  const TRect client{0, 0, w, h};
  // The document is painted around the picked point at the current zoom, and the mask passed with
  // it becomes the temporary engine's selection. The engine below is thus built on screen pixels,
  // which is why the parameters are scaled to the screen too.
  filter->PaintView(bitmap, mask, zoomPercent, toolPoints.previewOrigin, client, false, false, -1, true);
  std::vector<uint8_t> r, g, b;
  SplitBitmapToPlanes(bitmap, r, g, b);
  const std::unique_ptr<TMyFilter> temporary(TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr));
  temporary->SelectAll();
  temporary->GetSelection().LoadFromBytes(mask.data(), mask.size(), w, h);
  temporary->SetRetouchParams(retouch::ScaleToScreen(read, zoomPercent, faceWidth));
  temporary->BuildRetouchPreview(zoomPercent, ratio);
  // The temporary engine's picture is already at view size, so it is painted back at 100 percent
  // from its own corner. Using zoomPercent again would scale it twice.
  temporary->PaintView(bitmap, {}, 100, TPoint{0, 0}, client, false, chkNoiseFix->isChecked(), -1, false);
  imgPreview->update();
}

void TForm1::btnPreviewPickClick() {
  ReleaseToolButtons();
  btnPreviewPick->setPressed(true);
  LeaveSelectMode();
  UpdateToolFromButtons();
}

void TForm1::Button2Click() {
  LeaveSelectMode();
  MakeRetouchPreview();
}

// From the main selection's bounds and the preference values; nothing when
// the bounds are empty.
void TForm1::FilterGroupPreset(bool large) {
  if (!filter) return;
  const TRect bounds = filter->GetSelectionBounds();
  // No result means no usable selection, and the method leaves the face width and all fields
  // unchanged.
  const std::optional<retouch::FaceDerivation> d = retouch::DeriveFromBounds(bounds.Width(), bounds.Height());
  if (!d) return;
  faceWidth = static_cast<int32_t>(bounds.Width());
  edtFeather->setValue(d->feather);
  // Setting a value in code does not count as leaving the field, so the exit handlers are called
  // by hand to carry the new values on.
  edtFeatherExit();
  // This is a copy: the button's choice of large or small replaces the index for this call, and
  // the stored preference keeps its value.
  retouch::FacePreferences prefs = FaceSelectionPreferences();
  prefs.autoRetouchIndex = large ? 1 : 0;
  const retouch::FacePreset preset = retouch::PresetFor(d->r, prefs);
  edtMedPiw->setValue(preset.medPiw);
  trbBlur->setPosition(preset.blur);
  chkHighContrast->setChecked(preset.highContrast);
  edtContrastOpacity->setValue(preset.contrastOpacity);
  edtContrastOpacityExit();
  edtMedPiwExit();
  if (!large) edtBlurExit();
}

void TForm1::btnAutoParamClick() { FilterGroupPreset(true); }
void TForm1::btnAutoSmallClick() { FilterGroupPreset(false); }

// ---- bars and edits ---------------------------------------------------------------------
// The flag is read first: the bar's change rewrites the text, and setText
// clears it.
void TForm1::edtSkinSizeExit() {
  const bool modified = edtSkinSize->isModified();
  // An empty field is not an entry. The bar keeps its position, no preview starts, and the
  // modified flag stays set for the next exit.
  if (edtSkinSize->text().trimmed().isEmpty()) return;
  trbSkinSize->setPosition(TruncToInt(edtSkinSize->value() * 10));
  edtSkinSize->setModified(false);
  if (modified) RerunRetouch();
}

void TForm1::edtSmoothnessExit() {
  const bool modified = edtSmoothness->isModified();
  if (edtSmoothness->text().trimmed().isEmpty()) return;
  trbSmoothness->setPosition(edtSmoothness->intValue());
  edtSmoothness->setModified(false);
  if (modified) RerunRetouch();
}

void TForm1::edtSkinSharpExit() {
  const bool modified = edtSkinSharp->isModified();
  if (edtSkinSharp->text().trimmed().isEmpty()) return;
  // The product is computed in 64 bits, so a very large entry cannot overflow before the range
  // check. An entry of 120 gives 306; if that lies beyond the bar's end, the field goes back to
  // the percentage of the bar's present position.
  const int64_t p = int64_t(edtSkinSharp->intValue()) * 255 / 100;
  if (p >= trbSkinSharp->min() && p <= trbSkinSharp->max()) {
    trbSkinSharp->setPosition(static_cast<int>(p));
  } else {
    edtSkinSharp->setValue(trbSkinSharp->position() * 100 / 255);
  }
  edtSkinSharp->setModified(false);
  if (modified) RerunRetouch();
}

void TForm1::chkHighContrastClick() {
  const bool on = chkHighContrast->isChecked();
  trbContrastOpacity->setVisible(on);
  edtContrastOpacity->setVisible(on);
  // The box is also set from code, by RetouchControlsFromParams and the presets, so this handler
  // can run at other steps or without a document. The bar and field are shown or hidden in any
  // case; the engine is changed at step 2.
  if (workflowStep != 2 || !filter) return;
  const ScreenCursorGuard busy(QCursor(Qt::WaitCursor));
  filter->SetHighContrast(on, trbContrastOpacity->position());
  RedrawImage(false);
}

void TForm1::chkHighlightClipClick() {
  if (workflowStep != 2 || !filter) return;
  const ScreenCursorGuard busy(QCursor(Qt::WaitCursor));
  filter->SetHighlightClip(chkHighlightClip->isChecked());
  RedrawImage(false);
}

void TForm1::trbContrastOpacityMouseUp() {
  if (!filter) return;
  const ScreenCursorGuard busy(QCursor(Qt::WaitCursor));
  // chkHighContrastClick shows this bar when high contrast is on, so a drag passes true along with
  // the new opacity.
  filter->SetHighContrast(true, trbContrastOpacity->position());
  RedrawImage(false);
}

void TForm1::chkShowSelection2Click() {
  // On page 1 the box belongs to the open effect panel: the first panel found shown has its click
  // handler run again with a null sender, and the main box is left alone. On other pages the state
  // is copied to the main box and the border is redrawn.
  const int page = PageControl1->currentIndex();
  if (page == 1) {
    if (isShownFlag(PanelUnsharp)) {
      btnUnsharpClick(nullptr);
    } else if (isShownFlag(PanelSoftBlur)) {
      btnSoftBlurClick(nullptr);
    } else if (isShownFlag(PanelDust)) {
      btnDustClick(nullptr);
    } else if (isShownFlag(PanelSepia)) {
      btnSepiaClick(nullptr);
    } else if (isShownFlag(PanelShadowH)) {
      btnMirrorClick(nullptr);
    }
    return;
  }
  chkShowSelection->setChecked(chkShowSelection2->isChecked());
  showSelection = chkShowSelection2->isChecked();
  LeaveSelectMode();
  DrawOrEraseSelectionBorder(true);
}

// ---- the live preview ---------------------------------------------------------------------
bool TForm1::HasSelectionBounds() {
  if (!filter) return false;
  const TRect b = PanelEngine().SelectionBounds();
  // Only the width is tested. RerunRetouch and rbtnSoftLight2Click use the same test before a
  // preview, so all of them agree on what counts as a selection.
  return b.Right > b.Left;
}

// FreeViewBuffer, FreeEffectBackup, BuildViewBuffer and BeginEffect(5); with
// Original the view buffer is built from the original layer.
void TForm1::RefreshViewBuffer(bool original) {
  IPanelEngine& e = PanelEngine();
  e.FreeViewBuffer();
  e.FreeEffectBackup();
  // The layer has to be chosen before the buffer is built from it. Layer 2 stays displayed
  // afterwards, so a caller that wants another layer must set it again.
  if (original) e.SetDisplayedLayer(2);
  e.BuildViewBuffer(zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()});
  e.BeginEffect(5);
}

void TForm1::PutBackStashedOutput() {
  if (filter) PanelEngine().RestoreStashedOutput();
}

// A pending retouch preview ends without Apply before another command
// writes or reads the document: the output it replaced goes back, and the
// pending retouch, Apply and Cancel go. True when there was one to end; the
// caller redraws the view.
bool TForm1::EndRetouchPreview() {
  if (!filter) return false;
  IPendingIds& pending = PendingIds();
  // 44 is the id that PreviewFinished appends, so it marks a pending retouch. Last() is asked only
  // when the list is not empty.
  const bool pendingRetouch = !pending.Empty() && pending.Last() == 44;
  // Either sign is enough. The output can be kept aside with no retouch pending, for example when
  // RerunRetouch has stashed it and the preview then stopped because the view had no size.
  if (!filter->HasStashedOutput() && !pendingRetouch) return false;
  PutBackStashedOutput();
  // The pending id of another command is left in place for that command.
  if (pendingRetouch) {
    pending.Clear();
    previewActive = false;
    btnRetouchOK->setEnabled(false);
    btnCancel_Retouch->setEnabled(false);
  }
  return true;
}

// The output kept aside and recreated from the original: a retouch preview
// starts from the picture as it was before any retouch.
void TForm1::StartPreviewFromOriginal() {
  // The stash must come first: recreating the output overwrites the picture that Cancel and a
  // failed preview need to put back.
  PanelEngine().StashOutput();
  PanelEngine().RecreateOutputFromOriginal();
}

// The retouch preview of the visible region at the current zoom, for the
// main selection's Bounds; a failed preview drops the pending retouch and
// the kept output goes back.
void TForm1::PreviewRetouchAtZoom(const TRect& bounds) {
  try {
    // Up to 100 percent the preview works on the pixels as shown on screen. Above that it works on
    // the smaller region of image pixels behind the view and enlarges the result.
    if (zoomPercent <= 100)
      PreviewRetouch(bounds);
    else
      PreviewRetouchZoomed(bounds);
  } catch (...) {
    // The output goes back first, then the same exception travels on to the caller.
    Guarded([this] { PutBackStashedOutput(); });
    throw;
  }
}

void TForm1::RerunRetouch() {
  // The probe is told of each call, also of one that ends on the next line for lack of a document.
  if (panelHookProbe) panelHookProbe("RerunRetouch");
  if (!filter) return;
  IPendingIds& pending = PendingIds();
  // There are three starting states. With nothing pending, the output is set aside and replaced by
  // the original. Another command's pending work is applied first, and the list is emptied after
  // that. A pending retouch is simply previewed again.
  if (pending.Empty()) {
    // Only when a preview will show it: otherwise the output (an applied
    // retouch) would silently become the original.
    if (HasSelectionBounds()) StartPreviewFromOriginal();
    RefreshViewBuffer(false);
  } else if (pending.Last() != 44) {
    ApplyPendingCommand(pending.Last());
    RefreshViewBuffer(true);
    pending.Clear();
  } else {
    // The output was already set aside when this preview began, so it is not stashed again. A
    // second stash would take the present output in place of the one Cancel must restore.
    RefreshViewBuffer(false);
  }
  SetSelectMode(false);
  // One scan of the selection serves the check and the preview's ratio.
  const TRect bounds = PanelEngine().SelectionBounds();
  // Without a selection no preview is made, but the brush, buttons and tool below are still
  // brought up to date.
  if (bounds.Right > bounds.Left) PreviewRetouchAtZoom(bounds);
  UpdateBrushParams();
  // previewActive may just have been set by PreviewFinished, so this must follow the preview. The
  // edit buttons are off while a preview is waiting for Apply or Cancel.
  EnableEditButtons(!previewActive);
  actHandExecute();
  UpdateToolFromButtons();
}

// The preview engine for Planes of the region Key; a missing engine, a
// region of another size, zoom or origin, or other pixels build a new one,
// as do the dirty flags asking for both layers.
void TForm1::UsePreviewEngine(std::vector<uint8_t>& r, std::vector<uint8_t>& g, std::vector<uint8_t>& b,
                              const PreviewRegionKey& key) {
  ProcessGlobals& flags = Globals();
  // The sizes are compared first, so memcmp does not read past the end of a shorter buffer.
  // Comparing the pixels catches an edit that leaves zoom, origin and size as they were.
  const bool samePixels = previewPlanes_[0].size() == r.size() && previewPlanes_[1].size() == g.size() &&
                          previewPlanes_[2].size() == b.size() &&
                          std::memcmp(previewPlanes_[0].data(), r.data(), r.size()) == 0 &&
                          std::memcmp(previewPlanes_[1].data(), g.data(), g.size()) == 0 &&
                          std::memcmp(previewPlanes_[2].data(), b.data(), b.size()) == 0;
  // One dirty flag alone keeps the engine, which then redoes that layer. With both set there is
  // nothing worth keeping, so a new engine is built.
  const bool rebuild = !previewFilter || !(previewKey_ == key) || !samePixels || flags.RetouchRebuildAll ||
                       (flags.RetouchDetailDirty && flags.RetouchBaseDirty);
  // When the engine is kept, the caller's planes are untouched. Otherwise they are swapped below
  // and no longer hold the region's pixels, so callers should not read them after this call.
  if (!rebuild) return;
  // The old engine is let go before the new one is made. If Create throws, previewFilter stays
  // empty, and that alone forces a rebuild next time, whatever the stored key and planes say.
  previewFilter.reset();
  previewFilter =
      std::shared_ptr<TMyFilter>(TMyFilter::Create(r.data(), g.data(), b.data(), key.width, key.height, nullptr));
  // The key and planes are stored once the engine exists, so they describe the picture it was
  // built on.
  previewKey_ = key;
  // The planes built on are kept; the caller's buffers take the old ones
  // (scratch for the next region paint).
  previewPlanes_[0].swap(r);
  previewPlanes_[1].swap(g);
  previewPlanes_[2].swap(b);
}

void TForm1::RunPreviewEngine(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                              const TRetouchParams& scaled, int32_t percent, double ratio) {
  // UsePreviewEngine must have run first, because the engine is dereferenced without a check.
  TMyFilter& p = *previewFilter;
  p.SelectAll();
  p.GetSelection().LoadFromBytes(mask.data(), mask.size(), width, height);
  p.SetRetouchParams(scaled);
  // The engine may be left over from the last preview, so it is updated, while MakeRetouchPreview
  // builds its temporary one from nothing.
  p.UpdateRetouchPreview(percent, ratio);
}

void TForm1::PreviewFinished() {
  // This id is what RerunRetouch, EndRetouchPreview and the light radios look for with Last(). It
  // is added after a preview has been painted, so a failed run adds nothing.
  PendingIds().Append(44);
  previewActive = true;
  btnRetouchOK->setEnabled(true);
  btnCancel_Retouch->setEnabled(true);
}

void TForm1::PreviewRetouch(const TRect& bounds) {
  const int32_t w = Image1->width(), h = Image1->height();
  // A view without pixels returns before PreviewFinished, so no retouch becomes pending and Apply
  // is not enabled.
  if (w < 1 || h < 1) return;
  imgPreview->resize(w, h);
  imgPreview->SetBitmapSize(w, h);
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  {
    // The block ends the disabling before PreviewFinished enables Apply and Cancel.
    WindowDisableGuard disabled(this);
    std::vector<uint8_t>& mask = previewScratch_.mask;
    // The buffer is reused between previews, so assign both resizes it and clears what the last
    // region left in it.
    mask.assign(size_t(w) * size_t(h), 0);
    TRetouchParams read;
    RetouchParamsFromControls(read);
    const double ratio = retouch::PreviewRatio(read, faceWidth, bounds);
    QImage& bitmap = imgPreview->Bitmap();
    const TRect client{0, 0, w, h};
    // The document is painted into imgPreview's bitmap, used here as a work surface, at the
    // current zoom and origin. The mask passed with it later becomes the preview engine's
    // selection.
    filter->PaintView(bitmap, mask, zoomPercent, viewOrigin, client, false, true, -1, true);
    std::array<std::vector<uint8_t>, 3>& planes = previewScratch_.planes;
    SplitBitmapToPlanes(bitmap, planes[0], planes[1], planes[2]);
    UsePreviewEngine(planes[0], planes[1], planes[2], PreviewRegionKey{zoomPercent, viewOrigin.X, viewOrigin.Y, w, h});
    const retouch::PreviewScaling s = retouch::ScaleForPreview(read, zoomPercent, faceWidth);
    RunPreviewEngine(mask, w, h, s.params, s.percent, ratio);
    // The preview engine's picture already has the size of the view, so it goes to Image1 at 100
    // percent from its own corner.
    previewFilter->PaintView(Image1->Bitmap(), {}, 100, TPoint{0, 0}, client, false, chkNoiseFix->isChecked(), -1,
                             false);
    Image1->update();
  }
  PreviewFinished();
}

void TForm1::PreviewRetouchZoomed(const TRect& bounds) {
  // The region is counted in image pixels: at 200 percent a view 800 pixels wide needs about 400
  // of them. The engine thus has far fewer pixels to work on than the screen shows.
  const TRect region = retouch::ZoomedRegion(zoomPercent, viewOrigin, Image1->width(), Image1->height());
  const int32_t w = static_cast<int32_t>(region.Width()), h = static_cast<int32_t>(region.Height());
  if (w < 1 || h < 1) return;
  tmpPreview->resize(w, h);
  tmpPreview->SetBitmapSize(w, h);
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  {
    WindowDisableGuard disabled(this);
    std::vector<uint8_t>& mask = previewScratch_.mask;
    mask.assign(size_t(w) * size_t(h), 0);
    TRetouchParams read;
    RetouchParamsFromControls(read);
    const double ratio = retouch::PreviewRatio(read, faceWidth, bounds);
    QImage& bitmap = tmpPreview->Bitmap();
    // Painting at 100 percent from the region's corner gives the image pixels unscaled, so the
    // retouch does not work on enlarged ones.
    filter->PaintView(bitmap, mask, 100, TPoint{region.Left, region.Top}, TRect{0, 0, w, h}, false, false, -1, true);
    std::array<std::vector<uint8_t>, 3>& planes = previewScratch_.planes;
    SplitBitmapToPlanes(bitmap, planes[0], planes[1], planes[2]);
    // The zoom is part of the key, so an engine built by PreviewRetouch at another zoom is not
    // reused even if the sizes happen to match.
    UsePreviewEngine(planes[0], planes[1], planes[2], PreviewRegionKey{zoomPercent, viewOrigin.X, viewOrigin.Y, w, h});
    const retouch::PreviewScaling s = retouch::ScaleForPreview(read, zoomPercent, faceWidth);
    RunPreviewEngine(mask, w, h, s.params, s.percent, ratio);
    // The enlargement happens here. The origin is 0, 0 because the engine's picture begins at the
    // region's corner, not at the document's.
    previewFilter->PaintView(Image1->Bitmap(), {}, zoomPercent, TPoint{0, 0},
                             TRect{0, 0, Image1->width(), Image1->height()}, false, chkNoiseFix->isChecked(), -1,
                             false);
    Image1->update();
  }
  PreviewFinished();
}

// ---- light radios, Apply, Cancel ----------------------------------------------------------
void TForm1::rbtnSoftLight2Click() {
  if (!filter || !LeaveModalTools(true, true)) return;
  IPendingIds& pending = PendingIds();
  // Another command's work is applied before its id is cleared. When a retouch is already pending,
  // neither branch runs, and its stashed output and view buffer stay in use.
  if (!pending.Empty() && pending.Last() != 44) {
    ApplyPendingCommand(pending.Last());
    RefreshViewBuffer(false);
    pending.Clear();
  } else if (pending.Empty()) {
    // As in RerunRetouch: the preview starts from the original, and only
    // when there is one.
    if (HasSelectionBounds()) StartPreviewFromOriginal();
    RefreshViewBuffer(false);
  }
  SetSelectMode(false);
  const TRect bounds = PanelEngine().SelectionBounds();
  if (bounds.Right > bounds.Left) {
    // The light belongs to the base layer, and no bar handler has marked it. Without the flag a
    // reused engine would have no sign that the base has changed.
    Globals().RetouchBaseDirty = true;
    PreviewRetouchAtZoom(bounds);
  }
  actHandExecute();
}

// The commit of a pending retouch: one history step of the displayed layer
// that also keeps the retouch state, recorded before the view is redrawn.
void TForm1::CommitRetouch() {
  IPanelEngine& e = PanelEngine();
  const ScreenCursorGuard busy(QCursor(Qt::WaitCursor));
  // The step's before side is the output as it was before the preview.
  if (filter) e.RestoreStashedOutput();
  const int32_t code = e.DisplayCode();
  {
    // Read before the step begins, so that the catch block can put the document's modified state
    // back.
    const bool wasModified = e.Modified();
    // The step is declared outside the try block so that it still exists in the catch block, where
    // it is aborted.
    PanelTransaction step(e, code);
    try {
      e.MarkRetouchEvent();
      TRetouchParams params;
      // The call is made for its side effect: it hands the controls' values to the engine, and
      // ApplyRetouch then uses them. The local record is not read again.
      RetouchParamsFromControls(params);
      e.ApplyRetouch();
      e.SetModified(true);
      step.Commit(LanguageText(lang::act_retouch, "Retouch"), 2);
    } catch (...) {
      // Abort and redraw are each guarded, so trouble in one does not keep the rest from running,
      // and the throw at the end passes on the first error.
      Guarded([&] { step.Abort(); });
      e.SetModified(wasModified);
      Guarded([this] { RedrawImage(false); });
      throw;
    }
  }
  FillHistoryList();
  RedrawImage(false);
  ReleaseSkinTypeButtons();
}

void TForm1::btnRetouchOKClick() {
  EarlyHook("btnRetouchOKClick");
  if (!LeaveModalTools(true, true)) return;
  IPendingIds& pending = PendingIds();
  // With nothing pending there is nothing to apply, and the buttons keep their state.
  if (pending.Empty() || !filter) return;
  IPanelEngine& e = PanelEngine();
  // A failed commit leaves the preview pending (the stashed output is back
  // in place and the step aborted); the window stays usable.
  ApplyPendingCommand(pending.Last());
  // Reached when the commit has succeeded. The history step now holds the earlier picture, so the
  // stashed copy can go.
  e.DropStashedOutput();
  RetouchControlsFromParams();
  pending.Clear();
  // On pages other than 0 the applied result becomes the new original, so the next preview starts
  // from it and not from the picture before this retouch.
  if (PageControl1->currentIndex() != 0) e.RecreateOriginalFromOutput();
  e.FreeViewBuffer();
  e.FreeEffectBackup();
  // Layer 2 is displayed just while the view buffer is built from it and the effect begins; layer
  // 1 is put back right after.
  e.SetDisplayedLayer(2);
  e.BuildViewBuffer(zoomPercent, viewOrigin, TRect{0, 0, Image1->width(), Image1->height()});
  e.BeginEffect(5);
  e.SetDisplayedLayer(1);
  previewActive = false;
  EnableEditButtons(true);
  actHandExecute();
  btnRetouchOK->setEnabled(false);
  btnCancel_Retouch->setEnabled(false);
}

void TForm1::btnCancel_RetouchClick() {
  EarlyHook("btnCancel_RetouchClick");
  if (!LeaveModalTools(true, true)) return;
  // Each part of the cancel runs even if an earlier one throws. The first error is kept and thrown
  // at the end, so the window is not left halfway in preview mode.
  std::exception_ptr failure;
  const auto step = [&failure](auto&& f) {
    try {
      f();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  IPendingIds& pending = PendingIds();
  IPanelEngine& e = PanelEngine();
  if (filter) {
    step([this] { PutBackStashedOutput(); });
    if (!pending.Empty()) {
      // Cleared before the painting, so a failure there cannot leave the retouch pending.
      pending.Clear();
      step([&] {
        e.RestoreEffectTarget();
        Panels().PaintViewBuffer();
      });
    }
    step([&] {
      e.FreeEffectBackup();
      e.FreeViewBuffer();
    });
  }
  pending.Clear();
  step([this] { ShowEffectPanel(0); });
  step([this] { actHandExecute(); });
  // Row 0 has no entry before it, and Qt gives -1 when no row is selected, so both skip the
  // replay. For row 3 the last step is undone and the history then goes to entry 2. The row is
  // read before FillHistoryList refills the list.
  const int row = lstHistory->currentRow();
  if (filter && row > 0) {
    // Undo(1) and going back to the selected entry: the last entry is
    // applied again, its redo entries stay.
    step([&] {
      e.BeginEffect(2);
      filter->Undo(1);
      filter->GoToHistoryEntry(row - 1);
      FillHistoryList();
      e.RestoreEffectTarget();
    });
  }
  previewActive = false;
  step([this] { actHandExecute(); });
  btnRetouchOK->setEnabled(false);
  btnCancel_Retouch->setEnabled(false);
  if (filter) {
    e.SetViewMode(1);
    step([this] { RedrawImage(false); });
  }
  // Thrown last, when the flags, buttons and redraw have been dealt with.
  if (failure) std::rethrow_exception(failure);
}

// ---- automatic face selection -------------------------------------------------------------
retouch::FacePreferences TForm1::FaceSelectionPreferences() const {
  retouch::FacePreferences p;
  // Without the preferences window the record's own default values are used.
  if (!frmProperties) return p;
  const TPreferenceValues& v = frmProperties->Values();
  p.autoRetouchIndex = v.AutoRetouchIndex;
  p.blurLarge = v.BlurLarge;
  p.blurSmall = v.BlurSmall;
  p.multiplierLarge = v.MultiplierLarge;
  p.multiplierSmall = v.MultiplierSmall;
  p.useHighContrastLarge = v.UseHighContrastLarge;
  p.useHighContrastSmall = v.UseHighContrastSmall;
  p.contrastOpaLarge = v.ContrastOpaLarge;
  p.contrastOpaSmall = v.ContrastOpaSmall;
  return p;
}

void TForm1::DeriveRetouchControls(int32_t w, bool withSkinSize) {
  // The width sets the feather and, through the derived radius, the preset. withSkinSize decides
  // whether the visible skin size and smoothness follow it or keep the user's values.
  faceWidth = w;
  const retouch::FaceDerivation d = retouch::DeriveFromFaceWidth(w);
  edtFeather->setValue(d.feather);
  edtFeatherExit();
  const retouch::FacePreset preset = retouch::PresetFor(d.r, FaceSelectionPreferences());
  edtMedPiw->setValue(preset.medPiw);
  // The value is taken from the other field and not from the preset, so both hold the same number
  // after any rounding by the field.
  if (withSkinSize) edtSkinSize->setValue(edtMedPiw->value());
  trbBlur->setPosition(preset.blur);
  if (withSkinSize) trbSmoothness->setPosition(preset.blur);
  chkHighContrast->setChecked(preset.highContrast);
  edtContrastOpacity->setValue(preset.contrastOpacity);
  edtContrastOpacityExit();
  edtMedPiwExit();
  if (withSkinSize) edtSkinSizeExit();
}

void TForm1::btnSelClrRangeClick(QObject* sender) {
  ReleaseToolButtons();
  // The face-width tool calls this with a null sender and the buttons with themselves, which
  // decides below how the selection is made and which caption the history gets.
  if (!LeaveModalTools(true, true)) return;
  SetFreeTransformMode(false);
  if (!filter) return;
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  std::exception_ptr failure;
  {
    WindowDisableGuard disabled(this);
    // Taken before the selection is touched. It must be closed by AddHistoryEvent, or by
    // AbortHistoryEvent if that fails, so no path may leave the block in between.
    filter->PrepareHistoryEvent(0);
    try {
      filter->GetSelection().Feather(0);
      if (sender) {
        filter->DetectFacesInSelection();
      } else {
        // The two clicked points give the square whose colours are selected. The old selection is
        // cleared first so that it does not mix with the new one.
        const TRect square = retouch::FaceWidthSquare(toolPoints.clickPoint1, toolPoints.clickPoint2);
        filter->ClearIsSelected();
        filter->SelectColorRange(square);
      }
      RedrawImage(false);
      // A width of 0 means no face was found, and the controls keep their values. This comes
      // before the feathering below, which reads the feather field set here.
      if (filter->fwidth > 0) DeriveRetouchControls(filter->fwidth, true);
      if (!selectMode) {
        filter->ViewMode = 1;
        showSelection = chkShowSelection2->isChecked();
        filter->FeatherSelection(edtFeather->value());
        SyncSelectionBorder();
        RedrawSelectionBorder(true);
        featherPending = false;
      }
      // Both flags together make UsePreviewEngine build a new engine for the new selection. They
      // must be set before the preview runs.
      Globals().RetouchBaseDirty = true;
      Globals().RetouchDetailDirty = true;
      RerunRetouch();
      // After the message the face-width tool is armed, so the user can mark the width by hand.
      if (filter->fwidth == 0) {
        ShowMessage(QString::fromStdString(LanguageText(lang::cannot_detect_face_msg)));
        btnSetFaceWidth->setPressed(true);
        btnSetFaceWidthClick(nullptr);
      }
    } catch (...) {
      // Kept rather than thrown, because the history step opened above still has to be closed.
      failure = std::current_exception();
    }
    // The step is committed whatever happened above.
    try {
      const std::string caption = sender ? LanguageText(lang::act_autoselect, "Automatic Face Selection")
                                         : LanguageText(lang::act_FaceWidthSelect, "Face Width Select");
      filter->AddHistoryEvent(0, caption, 0);
    } catch (...) {
      // An error from the work above is the more useful one, so it is not replaced by this one.
      if (!failure) failure = std::current_exception();
      Guarded([this] { filter->AbortHistoryEvent(0); });
    }
    // Asked of the engine after everything else, so the buttons match the real selection even when
    // a step failed.
    const bool has = filter->GetSelection().HasSelection;
    actSelect->setEnabled(has);
    actESelect->setEnabled(has);
    btnPreviewRetouch->setEnabled(has);
    Guarded([this] { FillHistoryList(); });
  }
  UpdateToolFromButtons();
  // Thrown outside the block, so the window is enabled again by the time the error is reported.
  if (failure) std::rethrow_exception(failure);
}

void TForm1::btnSetFaceWidthClick(QObject*) {
  ReleaseToolButtons();
  if (!LeaveModalTools(true, true)) return;
  btnSetFaceWidth->setPressed(true);
  // A first point left from an earlier, unfinished measurement is dropped, so the next click
  // starts a new one.
  toolPoints.clickPointSet = false;
  UpdateToolFromButtons();
}

void TForm1::ActAutoSelectExecute() {
  if (!filter || !LeaveModalTools(true, true)) return;
  SetFreeTransformMode(false);
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  std::exception_ptr failure;
  {
    WindowDisableGuard disabled(this);
    // As in btnSelClrRangeClick, the step opened here is closed below whatever happens in between.
    filter->PrepareHistoryEvent(0);
    try {
      filter->DetectFacesAndSelectSkin();
      RedrawImage(false);
      // The visible skin size and smoothness stay as the user set them; the feather and the hidden
      // filter group follow the face.
      if (filter->fwidth > 0) DeriveRetouchControls(filter->fwidth, false);
      if (!selectMode) {
        filter->ViewMode = 1;
        showSelection = chkShowSelection->isChecked();
        filter->FeatherSelection(edtFeather->value());
        SyncSelectionBorder();
        RedrawSelectionBorder(true);
        featherPending = false;
      }
      RerunRetouch();
      // Here a missing face brings the message alone; the face-width tool is not armed.
      if (filter->fwidth == 0) ShowMessage(QString::fromStdString(LanguageText(lang::cannot_detect_face_msg)));
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      filter->AddHistoryEvent(0, LanguageText(lang::act_autoselect, "Automatic Face Selection"), 0);
    } catch (...) {
      if (!failure) failure = std::current_exception();
      Guarded([this] { filter->AbortHistoryEvent(0); });
    }
    Guarded([this] { FillHistoryList(); });
  }
  if (failure) std::rethrow_exception(failure);
}

void TForm1::updateLine() {
  // Tool 41 counts until its template is placed, and tool 51 while the face-width button is
  // pressed. In every other state the line is hidden.
  const bool armed = currentTool == 13 || (currentTool == 41 && !ebTemplatePlaced) ||
                     (currentTool == 51 && btnSetFaceWidth->isPressed());
  if (!armed) {
    RzLine1->setVisible(false);
    return;
  }
  // The line runs from the first clicked point to the mouse. Zoom and origin are needed because
  // the view can be scaled and scrolled between the click and this call.
  const retouch::LineGeometry g = retouch::RubberLine(toolPoints.clickPoint1, zoomPercent, viewOrigin, mousePos);
  // A rectangle alone does not tell which of its diagonals is meant, so the direction is set
  // separately.
  RzLine1->setSlope(g.slopeDown ? LightLine::Slope::Down : LightLine::Slope::Up);
  RzLine1->setGeometry(g.left, g.top, g.width, g.height);
}

}  // namespace vz
