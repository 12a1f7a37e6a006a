// The adjust-colour and sepia presets of the colour and effect panels
// ("colorbalance.cps" and "sepiapreset.sps"): loading at each panel opening,
// apply on selection, add, update, rename and delete, and the early forms of
// the panel routines they use (parameters from and to the controls).

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "dialogs/secondary_forms.h"
#include "dialogs/small_dialogs.h"
#include "mainwindow/form1.h"
#include "platform/core/numbers.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"

namespace vz {

namespace {

// Keeps the adjust-colour and sepia presets in step with their combo boxes, the panel controls and
// the parameter structs. Choosing a preset copies its values into the parameters, sets the
// controls from them, reads the controls back and starts a preview; adding or updating goes the
// other way and saves the list at once. A preset is identified by its index, which is the same in
// the list and in the combo box, so the box is refilled before an item is selected. Load and save
// report failure as text, and an empty text shows no message.
void ShowPresetError(const std::string& text) {
  if (!text.empty()) Boxes().Error(QString::fromStdString(text));
}

void ShowLoadError(const PresetLoadResult& r) { ShowPresetError(r.error); }

// The preset name dialog, run modally with its own texts.
bool AskPresetName() { return frmRenamePreset && frmRenamePreset->exec() == QDialog::Accepted; }

// Reads the dialog without testing that it exists, so call it only after AskPresetName has
// returned true.
std::string PresetName() { return frmRenamePreset->Name().toStdString(); }

// The item after a delete at Index: the same index, or the last one; -1 when empty.
int ItemAfterDelete(int index, int count) { return count == 0 ? -1 : std::min(index, count - 1); }

}  // namespace

// ---- early forms of the adjust colour panel's routines ----------------------------------------
void TForm1::AdjustColorParamsFromControls() {
  const int range = CheckedToneRange();
  // Only the checked tone range takes the three colour edits; the other ranges keep what was
  // stored for them. With no radio checked no tone value changes, but brightness, contrast and
  // preserve are still read.
  if (range >= 0) {
    const size_t k = static_cast<size_t>(range);
    adjustColorParams.toneR[k] = edtRed->intValue();
    adjustColorParams.toneG[k] = edtGreen->intValue();
    adjustColorParams.toneB[k] = edtBlue->intValue();
  }
  adjustColorParams.brightness = edtBrightness->intValue();
  adjustColorParams.contrast = edtContrast->intValue();
  adjustColorParams.preserve = chkPreserve->isChecked();
}

// The order of this array defines the range numbers: 0 normal, 1 highlight, 2 midtone, 3 shadow.
// The tone arrays, the saved presets and the click handlers use the same numbers, so they must
// change together.
int TForm1::CheckedToneRange() const {
  const QRadioButton* radios[] = {RbtnNormalMode, RbtnHighlightMode, RbtnMidtoneMode, RbtnShadowMode};
  for (int k = 0; k < 4; ++k)
    if (radios[k]->isChecked()) return k;
  return -1;
}

void TForm1::ShowToneRange(int range) {
  // Ends the call for a radio that was just switched off. Callers must pass 0 to 3, since -1 would
  // match a group with nothing checked and then be used as an index.
  if (CheckedToneRange() != range) return;
  const size_t k = static_cast<size_t>(range);
  // The rows hold copies of the values, so a change handler set off by the first setValue cannot
  // alter what the later rows show.
  const std::pair<NumericEdit*, int32_t> rows[] = {{edtRed, adjustColorParams.toneR[k]},
                                                   {edtGreen, adjustColorParams.toneG[k]},
                                                   {edtBlue, adjustColorParams.toneB[k]}};
  TrackBar* bars[] = {trbred, trbGreen, trbBlue};
  for (size_t i = 0; i < 3; ++i) {
    rows[i].first->setValue(rows[i].second);
    // The edits hold percentages and the bars run on a scale of 255 for 100: a value of 40 puts
    // the bar at 102.
    bars[i]->setPosition(RoundToInt(rows[i].second * 2.55));
  }
}

void TForm1::RbtnNormalModeClick() { ShowToneRange(0); }
void TForm1::RbtnHighlightModeClick() { ShowToneRange(1); }
void TForm1::RbtnMidtoneModeClick() { ShowToneRange(2); }
void TForm1::RbtnShadowModeClick() { ShowToneRange(3); }

// Shows the checked range again after its stored values have changed without a click on a radio,
// as when a preset is applied.
void TForm1::RunCheckedToneRangeClick() {
  switch (CheckedToneRange()) {
    case 0:
      RbtnNormalModeClick();
      break;
    case 1:
      RbtnHighlightModeClick();
      break;
    case 2:
      RbtnMidtoneModeClick();
      break;
    case 3:
      RbtnShadowModeClick();
      break;
    default:
      break;
  }
}

// Either bar refreshes both edits. Rounding does not lose the percentage: 33 sets the bar to 84,
// and 84 / 2.55 = 32.9 rounds back to 33.
void TForm1::trbBrightnessChange() {
  edtContrast->setValue(RoundToInt(trbContrast->position() / 2.55));
  edtBrightness->setValue(RoundToInt(trbBrightness->position() / 2.55));
}
void TForm1::trbContrastChange() { trbBrightnessChange(); }

// With keep set, both pick buttons stay as they are.
void TForm1::ReleaseColorPickButtons(bool keep) {
  if (keep) return;
  btnPickOrig->setPressed(false);
  btnPickTarget->setPressed(false);
}

// ---- early forms of the sepia panel's routines ---------------------------------------------------
void TForm1::SepiaParamsFromControls() {
  // Takes the values from the edits, not the bars, so the edits must be up to date before the
  // call.
  sepiaParams.hue = edtHue->intValue();
  sepiaParams.saturation = edtSat->intValue();
  sepiaParams.lightness = edtLightness->intValue();
}

// Sets the bars only; the edits follow through the bars' change handlers. Hue and saturation go
// over one to one, while lightness is scaled, so 20 becomes position 51.
void TForm1::SepiaControlsFromParams() {
  trbHue->setPosition(sepiaParams.hue);
  trbSat->setPosition(sepiaParams.saturation);
  trbLightness->setPosition(RoundToInt(sepiaParams.lightness * 2.55));
}

void TForm1::trbHueChange() { edtHue->setValue(trbHue->position()); }
void TForm1::trbSatChange() { edtSat->setValue(trbSat->position()); }
void TForm1::trbLightnessChange() { edtLightness->setValue(RoundToInt(trbLightness->position() / 2.55)); }

// ---- adjust-colour presets ---------------------------------------------------------------------
void TForm1::LoadColorBalancePresets() {
  // Starts with a new list each time, so pointers into the former one must not be kept. The combo
  // box is filled only if a preset file was found, and an error is shown in either case.
  colorPresets = std::make_shared<TColorandLevelPresetList>();
  const PresetLoadResult r = colorPresets->Load();
  if (r.found) colorPresets->FillComboBox(cmbColorBalancePreset);
  ShowLoadError(r);
}

// Gives null when there is no list, nothing is selected or the index lies outside the list. The
// pointer leads into the list's own storage, so use it before presets are added or deleted.
TColorandLevelPreset* TForm1::SelectedColorPreset() {
  const int item = cmbColorBalancePreset->currentIndex();
  if (!colorPresets || item < 0 || item >= colorPresets->Count()) return nullptr;
  return &colorPresets->items[static_cast<size_t>(item)];
}

void TForm1::StoreColorPresetValues(TColorandLevelPreset& p) {
  const TAdjustColorParams& a = adjustColorParams;
  p.shiftR = a.shiftR;
  p.shiftG = a.shiftG;
  p.shiftB = a.shiftB;
  p.brightness = a.brightness;
  p.contrast = a.contrast;
  // The twelve tone values lie in one row: red at 0 to 3, green at 4 to 7, blue at 8 to 11. Green
  // for the midtones, range 2, is therefore tones[6]. cmbColorBalancePresetChange must read the
  // same layout.
  for (size_t k = 0; k < 4; ++k) {
    p.tones[k] = a.toneR[k];
    p.tones[4 + k] = a.toneG[k];
    p.tones[8 + k] = a.toneB[k];
  }
  // Taken from the check box, unlike the values above, which come from the parameters. When the
  // preset is applied, only 1 counts as checked.
  p.preserve = chkPreserve->isChecked() ? 1 : 0;
  // The target shown in the swatch (a preset saved before a face pick keeps it).
  const QColor target = ShapeColor2->brushColor();
  p.targetR = static_cast<uint8_t>(target.red());
  p.targetG = static_cast<uint8_t>(target.green());
  p.targetB = static_cast<uint8_t>(target.blue());
}

// Bound to the combo box's activated signal, which Qt sends for a choice by the user but not for
// setCurrentIndex. Code that selects an item and wants it applied has to call this itself.
void TForm1::cmbColorBalancePresetChange() {
  const TColorandLevelPreset* p = SelectedColorPreset();
  if (!p) return;
  TAdjustColorParams& a = adjustColorParams;
  a.shiftR = p->shiftR;
  a.shiftG = p->shiftG;
  a.shiftB = p->shiftB;
  a.brightness = p->brightness;
  a.contrast = p->contrast;
  for (size_t k = 0; k < 4; ++k) {
    a.toneR[k] = p->tones[k];
    a.toneG[k] = p->tones[4 + k];
    a.toneB[k] = p->tones[8 + k];
  }
  a.targetR = p->targetR;
  a.targetG = p->targetG;
  a.targetB = p->targetB;
  chkPreserve->setChecked(p->preserve == 1);
  // Needs the tone values stored above, and must come before the parameters are read back below:
  // otherwise the old numbers in the edits would overwrite the preset's values for the checked
  // range.
  RunCheckedToneRangeClick();
  // Moving the brightness bar also rewrites the contrast edit from the contrast bar's old
  // position; the next line then brings that edit to the preset's value.
  trbBrightness->setPosition(RoundToInt(p->brightness * 2.55));
  trbContrast->setPosition(RoundToInt(p->contrast * 2.55));
  // The swatch has to follow the preset, because StoreColorPresetValues later takes the target
  // colour from it.
  ShapeColor2->setBrushColor(QColor(p->targetR, p->targetG, p->targetB));
  AdjustColorParamsFromControls();
  PreviewAdjustColor();
}

void TForm1::btnAddPresetAdjustColorClick() {
  ReleaseColorPickButtons();
  // Cancelling the dialog leaves the list, the combo box and the file untouched.
  if (!AskPresetName()) return;
  if (!colorPresets) colorPresets = std::make_shared<TColorandLevelPresetList>();
  TColorandLevelPreset& p = colorPresets->Add();
  p.name = PresetName();
  StoreColorPresetValues(p);
  // The box must contain the new entry before it can be selected. If saving fails, the message
  // appears but the preset stays in the list and is still selected.
  colorPresets->FillComboBox(cmbColorBalancePreset);
  ShowPresetError(colorPresets->Save());
  cmbColorBalancePreset->setCurrentIndex(colorPresets->Count() - 1);
}

// Overwrites the selected preset with the current values and keeps its name, so the combo box
// needs no refill.
void TForm1::NChange_AdjustColorClick() {
  TColorandLevelPreset* p = SelectedColorPreset();
  if (!p) return;
  StoreColorPresetValues(*p);
  ShowPresetError(colorPresets->Save());
}

void TForm1::NRename_AdjustColorClick() {
  TColorandLevelPreset* p = SelectedColorPreset();
  if (!p) return;
  // The index is noted before the box is refilled, because refilling can lose the selection; it is
  // set again at the end. Renaming does not change a preset's place.
  const int item = cmbColorBalancePreset->currentIndex();
  frmRenamePreset->LabeledEdit1->setText(QString::fromStdString(p->name));
  if (!AskPresetName()) return;
  p->name = PresetName();
  colorPresets->FillComboBox(cmbColorBalancePreset);
  ShowPresetError(colorPresets->Save());
  cmbColorBalancePreset->setCurrentIndex(item);
}

void TForm1::NDelete_AdjustColorClick() {
  if (!SelectedColorPreset()) return;
  const int item = cmbColorBalancePreset->currentIndex();
  colorPresets->Delete(item);
  colorPresets->FillComboBox(cmbColorBalancePreset);
  ShowPresetError(colorPresets->Save());
  // Deleting index 2 of three presets leaves two, so index 1 is selected. After the last one is
  // gone the index is -1.
  cmbColorBalancePreset->setCurrentIndex(ItemAfterDelete(item, colorPresets->Count()));
  // Applies the preset that has moved into the selection. With an empty list it returns at once,
  // and the panel keeps the deleted preset's values.
  cmbColorBalancePresetChange();
}

// ---- sepia presets -------------------------------------------------------------------------------
void TForm1::LoadSepiaPresets() {
  // Works like LoadColorBalancePresets: the new list exists even if no file was found, so presets
  // can be added to it.
  sepiaPresets = std::make_shared<TSepiaPresetList>();
  const PresetLoadResult r = sepiaPresets->Load();
  if (r.found) sepiaPresets->FillComboBox(cmbPreset_Sepia);
  ShowLoadError(r);
}

TSepiaPreset* TForm1::SelectedSepiaPreset() {
  const int item = cmbPreset_Sepia->currentIndex();
  if (!sepiaPresets || item < 0 || item >= sepiaPresets->Count()) return nullptr;
  return &sepiaPresets->items[static_cast<size_t>(item)];
}

void TForm1::cmbPreset_SepiaChange() {
  const TSepiaPreset* p = SelectedSepiaPreset();
  if (!p) return;
  sepiaParams = {p->hue, p->saturation, p->lightness};
  // Goes from the parameters to the bars, from there through the change handlers to the edits, and
  // back into the parameters on the next line. The preview thus uses the very numbers that the
  // panel shows.
  SepiaControlsFromParams();
  SepiaParamsFromControls();
  PreviewSepia();
}

void TForm1::btnAddPreset_SepiaClick() {
  if (!AskPresetName()) return;
  if (!sepiaPresets) sepiaPresets = std::make_shared<TSepiaPresetList>();
  TSepiaPreset& p = sepiaPresets->Add();
  p.name = PresetName();
  // The values come straight from sepiaParams, so the parameters must already match the controls
  // when the button is clicked.
  p.hue = sepiaParams.hue;
  p.saturation = sepiaParams.saturation;
  p.lightness = sepiaParams.lightness;
  sepiaPresets->FillComboBox(cmbPreset_Sepia);
  ShowPresetError(sepiaPresets->Save());
  cmbPreset_Sepia->setCurrentIndex(sepiaPresets->Count() - 1);
}

// Like the adjust-colour update, this saves at once and does nothing when no preset is selected.
void TForm1::NChange_SepiaClick() {
  TSepiaPreset* p = SelectedSepiaPreset();
  if (!p) return;
  p->hue = sepiaParams.hue;
  p->saturation = sepiaParams.saturation;
  p->lightness = sepiaParams.lightness;
  ShowPresetError(sepiaPresets->Save());
}

void TForm1::NRename_SepiaClick() {
  TSepiaPreset* p = SelectedSepiaPreset();
  if (!p) return;
  const int item = cmbPreset_Sepia->currentIndex();
  // The dialog opens with the present name, so accepting it unchanged keeps the name.
  frmRenamePreset->LabeledEdit1->setText(QString::fromStdString(p->name));
  if (!AskPresetName()) return;
  p->name = PresetName();
  sepiaPresets->FillComboBox(cmbPreset_Sepia);
  ShowPresetError(sepiaPresets->Save());
  cmbPreset_Sepia->setCurrentIndex(item);
}

void TForm1::NDelete_SepiaClick() {
  if (!SelectedSepiaPreset()) return;
  // The index must be read before the delete and the refill, since the next selection is worked
  // out from it.
  const int item = cmbPreset_Sepia->currentIndex();
  sepiaPresets->Delete(item);
  sepiaPresets->FillComboBox(cmbPreset_Sepia);
  ShowPresetError(sepiaPresets->Save());
  cmbPreset_Sepia->setCurrentIndex(ItemAfterDelete(item, sepiaPresets->Count()));
  cmbPreset_SepiaChange();
}

// ---- wiring --------------------------------------------------------------------------------------
void TForm1::ConnectPresetPanels() {
  // The handlers take no arguments: the index or checked state a signal carries is dropped, and
  // each handler reads the control's state itself.
  const auto on = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
    connect(sender, signal, this, Guard([this, handler] { (this->*handler)(); }));
  };
  on(cmbColorBalancePreset, &QComboBox::activated, &TForm1::cmbColorBalancePresetChange);
  on(btnAddPresetAdjustColor, &QPushButton::clicked, &TForm1::btnAddPresetAdjustColorClick);
  on(NRename_AdjustColor, &QAction::triggered, &TForm1::NRename_AdjustColorClick);
  on(NDelete_AdjustColor, &QAction::triggered, &TForm1::NDelete_AdjustColorClick);
  on(NChange_AdjustColor, &QAction::triggered, &TForm1::NChange_AdjustColorClick);
  on(cmbPreset_Sepia, &QComboBox::activated, &TForm1::cmbPreset_SepiaChange);
  on(btnAddPreset_Sepia, &QPushButton::clicked, &TForm1::btnAddPreset_SepiaClick);
  on(NRename_Sepia, &QAction::triggered, &TForm1::NRename_SepiaClick);
  on(NDelete_Sepia, &QAction::triggered, &TForm1::NDelete_SepiaClick);
  on(NChange_Sepia, &QAction::triggered, &TForm1::NChange_SepiaClick);
  const std::pair<QComboBox*, QMenu*> popups[] = {{cmbColorBalancePreset, PopupColorPreset_AdjustColor},
                                                  {cmbPreset_Sepia, presetPopupMenu}};
  for (const auto& [combo, menu] : popups) {
    combo->setContextMenuPolicy(Qt::CustomContextMenu);
    // The pointers are copied into the lambda, because the array and the loop variables are gone
    // by the time a menu is requested. The position arrives relative to the combo box and is
    // converted to screen coordinates for the popup.
    connect(combo, &QWidget::customContextMenuRequested, this,
            Guard([c = combo, m = menu](const QPoint& at) { m->popup(c->mapToGlobal(at)); }));
  }
  // On toggled: a radio checked by code shows its range too (each handler
  // acts only for the checked radio).
  on(RbtnNormalMode, &QRadioButton::toggled, &TForm1::RbtnNormalModeClick);
  on(RbtnHighlightMode, &QRadioButton::toggled, &TForm1::RbtnHighlightModeClick);
  on(RbtnMidtoneMode, &QRadioButton::toggled, &TForm1::RbtnMidtoneModeClick);
  on(RbtnShadowMode, &QRadioButton::toggled, &TForm1::RbtnShadowModeClick);
  // Applying a preset relies on these bar connections, since it moves the bars and leaves the
  // matching edits to the handlers.
  on(trbBrightness, &TrackBar::changed, &TForm1::trbBrightnessChange);
  on(trbContrast, &TrackBar::changed, &TForm1::trbContrastChange);
  on(trbHue, &TrackBar::changed, &TForm1::trbHueChange);
  on(trbSat, &TrackBar::changed, &TForm1::trbSatChange);
  on(trbLightness, &TrackBar::changed, &TForm1::trbLightnessChange);
}

}  // namespace vz
