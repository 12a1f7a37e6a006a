// The brush tools: the fourteen tool actions with the dressing of the brush
// option group, the sixteen brush slots and their way into the engine, the
// size, opacity and sigma controls, the colour swatch, and the colour-brush
// presets (built-in colours and the user's "color.bps").

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "dialogs/secondary_forms.h"
#include "dialogs/small_dialogs.h"
#include "mainwindow/brush_params.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1.h"
#include "platform/core/numbers.h"
#include "platform/widgets/color_dialog.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"

namespace vz {

namespace {

// Keeps brush values per tool slot and turns what the controls show into engine calls.
// ApplyToolPreset loads a slot into the controls; the size, opacity and colour handlers lead to
// UpdateBrushParams, which snapshots the controls, lets PlanBrushParams decide, stores the planned
// slot and sends the planned calls to the engine. The tool actions release the old button, ask
// LeaveModalTools, press their own and finish through FinishToolAction. A colour preset is copied
// into the current slot and then takes the same path as a hand-made change. In the preset combo,
// entries 0 to 3 are built in and entry n from 4 up is item n - 4 of brushPresets, an offset the
// preset handlers share.
bool ValidSlot(int32_t slot) { return slot >= 0 && slot <= 15; }

void ShowPresetError(const std::string& text) {
  if (!text.empty()) Boxes().Error(QString::fromStdString(text));
}

}  // namespace

// ---- brush slots --------------------------------------------------------------------------
void TForm1::InitToolPresets() {
  // Slots 0 to 14 start from one common value and the lines after the loop change only what
  // differs, so they must stay behind it.
  for (int i = 0; i <= 14; ++i) brushSlots[static_cast<size_t>(i)] = TBrushSlot{255, 255, 255, 200, 255, 0};
  brushSlots[2].opacity = 64;
  brushSlots[4].size = 60;
  brushSlots[4].opacity = 64;
  brushSlots[4].hardness = 0;
  brushSlots[5].opacity = 64;
  brushSlots[12].opacity = 200;
  // Slot 15 is outside the loop and takes the default values of the type.
  brushSlots[15] = TBrushSlot{};
}

// Loads one slot into the swatch, size and opacity controls and then pushes the result to the
// engine. A slot outside 0 to 15 is ignored and leaves the controls as they were.
void TForm1::ApplyToolPreset(int slot) {
  if (!ValidSlot(slot)) return;
  // A copy, not a reference: the calls below can reach UpdateBrushParams, which may rewrite a slot
  // while its values are still being read here.
  const TBrushSlot s = brushSlots[static_cast<size_t>(slot)];
  Shape1->setBrushColor(QColor(s.R, s.G, s.B));
  // Slots 0 and 1 have only a size, shown in the selection brush controls. The field takes the
  // position read back from the bar, so the two agree even if the bar did not accept the slot's
  // size as it was.
  if (slot == 0 || slot == 1) {
    trbSelBrushSize->setPosition(s.size);
    edtSelBrushSize->setValue(trbSelBrushSize->position());
  } else {
    // Slots and bars count opacity up to 255 while the fields show percent, cut to a whole number:
    // 64 becomes 6400 / 255 = 25, and 200 becomes 78. Slot 6 has an opacity field of its own.
    edtBrushSize->setValue(s.size);
    (slot == 6 ? edtStampBrushOpacity : edtBrushOpacity)->setValue(s.opacity * 100 / 255);
    // The exit handlers are called directly because ConnectBrushControls runs them only on the
    // exited signal, which belongs to the user leaving a field.
    edtBrushSizeExit();
    if (slot == 6) {
      edtStampBrushOpacityExit();
    } else {
      edtBrushOpacityExit();
    }
  }
  UpdateBrushParams();
}

// Collects in one value all that PlanBrushParams is given to decide from. With no valid slot,
// current keeps its default value.
BrushControls TForm1::BrushControlValues() {
  BrushControls c;
  c.slot = brushSlot;
  if (ValidSlot(brushSlot)) c.current = brushSlots[static_cast<size_t>(brushSlot)];
  c.documentOpen = CanvasEngine().Exists();
  c.selBrushSize = edtSelBrushSize->intValue();
  c.selBrushMin = trbSelBrushSize->min();
  c.selBrushMax = trbSelBrushSize->max();
  c.brushSize = edtBrushSize->intValue();
  c.brushMin = trbBrushSize->min();
  c.brushMax = trbBrushSize->max();
  // Opacity comes from the bars and not from the percent fields, since percent has lost steps: 253
  // and 254 both show as 99.
  c.brushOpacity = trbBrushOpacity->position();
  c.stampOpacity = trbStampBrushOpacity->position();
  const QColor colour = Shape1->brushColor();
  c.R = static_cast<uint8_t>(colour.red());
  c.G = static_cast<uint8_t>(colour.green());
  c.B = static_cast<uint8_t>(colour.blue());
  c.autoColor = chkAutoColorBrush->isChecked();
  c.multiply = chkMultiplyColor->isChecked();
  c.tool = currentTool;
  c.presetItem = cmbColorPreset->currentIndex();
  c.stampDown = btnStampx->isPressed();
  c.healDown = btnHealx->isPressed();
  c.lastHardness = lastBrushHardness;
  return c;
}

// Stores the planned slot even when the plan holds no engine calls. The index is not tested here,
// so PlanBrushParams must return a slot only while brushSlot is 0 to 15.
void TForm1::UpdateBrushParams() {
  const BrushPlan plan = PlanBrushParams(BrushControlValues());
  if (plan.slot) brushSlots[static_cast<size_t>(brushSlot)] = *plan.slot;
  if (plan.calls.empty()) return;
  // Goes back into the next plan as lastHardness. An empty plan returns above this line and so
  // keeps the hardness of the last calls that were sent.
  lastBrushHardness = plan.hardness;
  ICanvasEngine& engine = CanvasEngine();
  for (const BrushCall& call : plan.calls)
    engine.SetBrushParams(call.radius, call.hardness, call.opacity, call.colour, call.kind);
}

// ---- tool actions -------------------------------------------------------------------------
void TForm1::DressBrushOptions(const LangKey& key, const char* defaultText, int height) {
  grpBrushOption->setTitle(ReadLanguage(key, QString::fromUtf8(defaultText)));
  grpBrushOption->resize(grpBrushOption->width(), height);
  // The two option groups replace each other. The right-click handler of the canvas takes its
  // window caption from grpSelOption first, so leaving that group visible would give a brush tool
  // the wrong title.
  grpSelOption->setVisible(false);
  grpBrushOption->setVisible(true);
}

// Label3 and Label18 depend on sigma alone: with both arguments false, as for the stamp, the
// opacity controls are hidden but Label3 stays visible.
void TForm1::ShowBrushRows(bool opacity, bool sigma) {
  for (QWidget* w : std::initializer_list<QWidget*>{trbBrushOpacity, edtBrushOpacity}) w->setVisible(opacity);
  for (QWidget* w : std::initializer_list<QWidget*>{trbSigmaValue, edtSigmaValue}) w->setVisible(sigma);
  Label3->setVisible(!sigma);
  Label18->setVisible(sigma);
}

void TForm1::FinishToolAction() {
  UpdateBrushCursor();
  UpdateToolFromButtons();
}

void TForm1::actBrushExecute() {
  ReleaseToolButtons();
  // When LeaveModalTools answers false the action ends here, with the old tool buttons already
  // released and the new one not pressed.
  if (!LeaveModalTools(true, true)) return;
  btnBrushx->setPressed(true);
  DressBrushOptions(lang::brush_option_text, "Brush Options ", 150);
  PanelEyeDrop->setVisible(true);
  ShowBrushRows(true, false);
  FinishToolAction();
  SetSelectMode(true);
}

void TForm1::actStampExecute() {
  ReleaseToolButtons();
  DressBrushOptions(lang::stamp_option_text, "Stamp Option", 100);
  ShowBrushRows(false, false);
  if (!LeaveModalTools(true, true)) return;
  btnStampx->setPressed(true);
  stampAlignStarted = false;
  // Choosing the tool forgets the old source. Until code 16 sets a new one, a press only posts the
  // warning about the missing source.
  stampSource = {UnsetCoord, UnsetCoord};
  FinishToolAction();
  SetSelectMode(true);
}

void TForm1::actHealBrushExecute() {
  ReleaseToolButtons();
  DressBrushOptions(lang::repair_brush_option_text, "Repair Brush Option", 100);
  ShowBrushRows(true, false);
  if (!LeaveModalTools(true, true)) return;
  btnHealx->setPressed(true);
  healAlignStarted = false;
  // healSource is shared with tool 52, which puts its own press point there. Clearing it keeps
  // that point from serving as the source of a repair stroke.
  toolPoints.healSource = {UnsetCoord, UnsetCoord};
  FinishToolAction();
}

void TForm1::actHealZitExecute() {
  ReleaseToolButtons();
  if (!LeaveModalTools(true, true)) return;
  btnPimple->setPressed(true);
  DressBrushOptions(lang::pimple_remove_option_text, "Pimple Remove Option", 100);
  ShowBrushRows(false, true);
  // The pimple tool starts with the size of the selection brush, copied to both the field and the
  // bar so that they do not disagree.
  const int32_t size = edtSelBrushSize->intValue();
  edtBrushSize->setValue(size);
  trbBrushSize->setPosition(size);
  FinishToolAction();
}

void TForm1::actEyeDropExecute() {
  ReleaseToolButtons();
  grpBrushOption->setVisible(true);
  PanelEyeDrop->setVisible(true);
  if (!LeaveModalTools(true, true)) return;
  btnEyedrop->setPressed(true);
  FinishToolAction();
}

void TForm1::actLineExecute() {
  ReleaseToolButtons();
  if (!LeaveModalTools(true, true)) return;
  btnLine->setPressed(true);
  // The next click must count as the first end of a line. The flag is shared with the other
  // two-click tools, codes 41 and 51, and could still be set by one of them.
  toolPoints.clickPointSet = false;
  FinishToolAction();
}

void TForm1::actHBrushExecute() { ToolActionPattern(btnHBrush); }
void TForm1::actColorBrushExecute() { ToolActionPattern(btnColorBrush); }
void TForm1::actDodgeExecute() { ToolActionPattern(btnDodge); }
void TForm1::actBurnExecute() { ToolActionPattern(btnBurn); }
void TForm1::ActSatDesatExecute() { ToolActionPattern(btnSatDesat); }
void TForm1::ActBrush2Execute() { ToolActionPattern(btnBrush2); }
void TForm1::actRepeocessExecute() { ToolActionPattern(btnReprocess); }

void TForm1::ActtestExecute() {
  btntestBrush->setPressed(true);
  if (!LeaveModalTools(true, true)) return;
  FinishToolAction();
}

void TForm1::actReprocessExecute() { FinishToolAction(); }
// These handlers do nothing, but ConnectBrushControls connects them and needs them to exist.
void TForm1::actMedianExecute() {}
void TForm1::ActColorPaintingExecute() {}
void TForm1::tmrPickingpreviewColorTimer() {}

// ---- size, opacity and sigma controls ----------------------------------------------------------
void TForm1::BrushControlDone() {
  UpdateBrushParams();
  UpdateBrushCursor();
}

// This bar also drives the selection brush size, so both sizes are equal after it moves. All the
// controls are set before the single push at the end.
void TForm1::trbBrushSizeChange() {
  const int32_t p = trbBrushSize->position();
  edtBrushSize->setValue(p);
  edtSelBrushSize->setValue(p);
  trbSelBrushSize->setPosition(p);
  BrushControlDone();
}

void TForm1::trbBrushOpacityChange() {
  // Whole-number division cuts downwards, so only the full position 255 shows 100; 128 shows 50.
  edtBrushOpacity->setValue(trbBrushOpacity->position() * 100 / 255);
  BrushControlDone();
}

void TForm1::trbStampBrushOpacityChange() {
  edtStampBrushOpacity->setValue(trbStampBrushOpacity->position() * 100 / 255);
  BrushControlDone();
}

// The bars jump to the press themselves (their jump formula); the press
// handlers only push the brush.
void TForm1::trbBrushSizeMouseDown() { BrushControlDone(); }
void TForm1::trbBrushOpacityMouseDown() { BrushControlDone(); }
void TForm1::trbStampBrushOpacityMouseDown() { BrushControlDone(); }
void TForm1::trbSigmaValueMouseDown() {}

// The shortest form of position / 10 ("3", "2.9"), never through the locale.
void TForm1::trbSigmaValueChange() { edtSigmaValue->setText(QString::number(trbSigmaValue->position() / 10.0)); }
// Rewrites the field from the bar, so typed text does not last: the bar holds the value that a
// blemish stroke reads.
void TForm1::trbSigmaValueExit() { trbSigmaValueChange(); }

// A cancelled dialog returns no colour and changes nothing. A chosen one is put in the swatch
// first, because UpdateBrushParams reads the colour from there.
void TForm1::Shape1MouseDown() {
  const std::optional<QColor> c = ColorDialog().GetColor(Shape1->brushColor(), this, QString());
  if (!c) return;
  Shape1->setBrushColor(*c);
  UpdateBrushParams();
}

void TForm1::chkNoiseFixClick() { RedrawImage(false); }

// ---- colour presets -----------------------------------------------------------------------------
void TForm1::LoadColorPresets() {
  // The list is assigned before loading, so brushPresets is not null afterwards even if Load
  // reports an error.
  brushPresets = std::make_shared<TBrushOptionPresetList>();
  const PresetLoadResult r = brushPresets->Load();
  // The combo is filled before the error is thrown, so presets that were found can still be
  // chosen.
  if (r.found) brushPresets->FillComboBox(cmbColorPreset, 4);
  // Reported by the start-up's error box once the window runs.
  if (!r.error.empty()) throw std::runtime_error(r.error);
}

void TForm1::SetBrushOpacityEnabled(bool enabled) {
  trbBrushOpacity->setEnabled(enabled);
  edtBrushOpacity->setEnabled(enabled);
}

void TForm1::CopyBrushPresetToSlot(int item) {
  if (!brushPresets || !ValidSlot(brushSlot)) return;
  // Combo entry 4 is preset 0. A built-in entry gives a negative number and is turned away by the
  // next test.
  const int32_t i = item - 4;
  if (i < 0 || i >= brushPresets->Count()) return;
  brushSlots[static_cast<size_t>(brushSlot)] = brushPresets->items[static_cast<size_t>(i)].brush;
  // Changing the slot alone would not last: the next UpdateBrushParams plans from the controls, so
  // the preset has to be shown in them too.
  ApplyToolPreset(brushSlot);
}

void TForm1::cmbColorPresetChange() {
  const int item = cmbColorPreset->currentIndex();
  if (item > 3) {
    SetBrushOpacityEnabled(true);
    Label3->setEnabled(true);
    Shape1->setEnabled(true);
    // If the box was off, this emits toggled and runs chkMultiplyColorClick, which pushes the
    // brush once with the old slot values before the preset is copied.
    chkMultiplyColor->setChecked(true);
    CopyBrushPresetToSlot(item);
    return;
  }
  const bool autoColour = chkAutoColorBrush->isChecked();
  // Opacity is locked only while automatic colour is on without multiply. The swatch is locked by
  // automatic colour alone.
  SetBrushOpacityEnabled(!autoColour || chkMultiplyColor->isChecked());
  Shape1->setEnabled(!autoColour);
  // currentIndex is -1 when nothing is selected, which must not be used as an index into the
  // built-in presets.
  if (item >= 0) trbBrushSize->setPosition(BuiltInColorPresets()[static_cast<size_t>(item)].size);
  UpdateBrushParams();
}

void TForm1::chkAutoColorBrushClick() {
  const bool autoColour = chkAutoColorBrush->isChecked();
  cmbColorPreset->setVisible(autoColour);
  const int item = cmbColorPreset->currentIndex();
  if (item > 3) {
    SetBrushOpacityEnabled(true);
    Shape1->setEnabled(true);
    if (autoColour) CopyBrushPresetToSlot(item);
  } else {
    SetBrushOpacityEnabled(!autoColour || chkMultiplyColor->isChecked());
    Shape1->setEnabled(!autoColour);
    if (autoColour && item >= 0) trbBrushSize->setPosition(BuiltInColorPresets()[static_cast<size_t>(item)].size);
    UpdateBrushParams();
  }
  // The combo has just been shown or hidden, so the panels have to be laid out again.
  ArrangeSidePanels();
}

void TForm1::chkMultiplyColorClick() {
  // The rule of cmbColorPresetChange in one expression: a user preset, entry 4 or higher, keeps
  // opacity enabled whatever the two boxes say.
  SetBrushOpacityEnabled(!chkAutoColorBrush->isChecked() || chkMultiplyColor->isChecked() ||
                         cmbColorPreset->currentIndex() > 3);
  UpdateBrushParams();
}

// A true result also means that frmRenamePreset is not null, and the callers rely on this when
// they read the name. The scope object holds the changed dialog texts only for the duration of
// this call.
bool TForm1::AskColorPresetName() {
  if (!frmRenamePreset) return false;
  const QString text = ReadLanguage(lang::ColorPreset_enter_name_text, QStringLiteral("Enter Color Preset Name."));
  const RenamePresetTextsScope scope(frmRenamePreset, text, text);
  return frmRenamePreset->exec() == QDialog::Accepted;
}

void TForm1::btnColorPresetClick() {
  if (!brushPresets) brushPresets = std::make_shared<TBrushOptionPresetList>();
  if (!AskColorPresetName()) return;
  TBrushOptionPreset& p = brushPresets->Add();
  p.name = frmRenamePreset->Name().toStdString();
  p.multiply = chkMultiplyColor->isChecked() ? 1 : 0;
  if (ValidSlot(brushSlot)) p.brush = brushSlots[static_cast<size_t>(brushSlot)];
  brushPresets->FillComboBox(cmbColorPreset, 4);
  ShowPresetError(brushPresets->Save());
  // Its handler runs with the item selected before.
  chkAutoColorBrush->setChecked(true);
  // The new preset is the last entry: with Count() 1 it is entry 4, which is 1 + 3.
  cmbColorPreset->setCurrentIndex(brushPresets->Count() + 3);
  // QComboBox emits activated only for a choice made by the user, so after setCurrentIndex the
  // handler has to be called by hand.
  cmbColorPresetChange();
}

void TForm1::ActBrushPresetRenameExecute() {
  const int item = cmbColorPreset->currentIndex();
  if (item < 4) {
    Boxes().Error(ReadLanguage(lang::cannot_rename_default_CP_msg) + QStringLiteral(" : error 28"));
    return;
  }
  // The dialog is tested here and not left to AskColorPresetName, because its edit field is filled
  // with the old name before that call.
  if (!brushPresets || item - 4 >= brushPresets->Count() || !frmRenamePreset) return;
  TBrushOptionPreset& p = brushPresets->items[static_cast<size_t>(item - 4)];
  frmRenamePreset->LabeledEdit1->setText(QString::fromStdString(p.name));
  if (!AskColorPresetName()) return;
  p.name = frmRenamePreset->Name().toStdString();
  brushPresets->FillComboBox(cmbColorPreset, 4);
  ShowPresetError(brushPresets->Save());
  // Refilling the combo can lose the selection. The entry is the same one as before, so its brush
  // need not be applied again.
  cmbColorPreset->setCurrentIndex(item);
}

void TForm1::ActBrushPresetDeleteExecute() {
  const int item = cmbColorPreset->currentIndex();
  if (item < 4) {
    Boxes().Error(ReadLanguage(lang::cannot_del_default_CP_msg) + QStringLiteral(" : error 29"));
    return;
  }
  if (!brushPresets || item - 4 >= brushPresets->Count()) return;
  brushPresets->Delete(item - 4);
  brushPresets->FillComboBox(cmbColorPreset, 4);
  ShowPresetError(brushPresets->Save());
  // Selects the entry that moved up into the gap, or the last one left. With two user presets,
  // deleting entry 5 leaves 5 entries and selects 4; deleting the only one at entry 4 falls back
  // to built-in entry 3.
  cmbColorPreset->setCurrentIndex(std::min(item, cmbColorPreset->count() - 1));
  cmbColorPresetChange();
}

void TForm1::ActBrushPresetUpdateExecute() {
  const int item = cmbColorPreset->currentIndex();
  if (item <= 3 || !brushPresets || item - 4 >= brushPresets->Count()) return;
  TBrushOptionPreset& p = brushPresets->items[static_cast<size_t>(item - 4)];
  p.multiply = chkMultiplyColor->isChecked() ? 1 : 0;
  if (ValidSlot(brushSlot)) p.brush = brushSlots[static_cast<size_t>(brushSlot)];
  ShowPresetError(brushPresets->Save());
}

// Runs each time the menu is about to open, so the items match the current entry: built-in presets
// cannot be renamed, deleted or updated.
void TForm1::PopupColorPresetPopup() {
  const bool user = cmbColorPreset->currentIndex() > 3;
  for (QAction* a : {NRename, NDelete, NUpdate}) a->setEnabled(user);
}

// ---- wiring -------------------------------------------------------------------------------------
void TForm1::ConnectBrushControls() {
  for (TrackBar* bar : {trbBrushSize, trbBrushOpacity, trbStampBrushOpacity, trbSigmaValue})
    bar->setJumpFormula(TrackBar::FixedMarginJump());
  const auto bar = [this](TrackBar* b, void (TForm1::*change)(), void (TForm1::*down)()) {
    connect(b, &TrackBar::changed, this, Guard([this, change] { (this->*change)(); }));
    connect(b, &TrackBar::mouseDown, this, Guard([this, down] { (this->*down)(); }));
  };
  bar(trbBrushSize, &TForm1::trbBrushSizeChange, &TForm1::trbBrushSizeMouseDown);
  bar(trbBrushOpacity, &TForm1::trbBrushOpacityChange, &TForm1::trbBrushOpacityMouseDown);
  bar(trbStampBrushOpacity, &TForm1::trbStampBrushOpacityChange, &TForm1::trbStampBrushOpacityMouseDown);
  bar(trbSigmaValue, &TForm1::trbSigmaValueChange, &TForm1::trbSigmaValueMouseDown);
  // Leaving a field runs its handler and then pushes the brush. ApplyToolPreset calls the same
  // handlers without this push and makes one of its own at the end.
  const auto exit = [this](NumericEdit* e, void (TForm1::*handler)()) {
    connect(e, &NumericEdit::exited, this, Guard([this, handler] {
              (this->*handler)();
              BrushControlDone();
            }));
  };
  exit(edtBrushSize, &TForm1::edtBrushSizeExit);
  exit(edtBrushOpacity, &TForm1::edtBrushOpacityExit);
  exit(edtStampBrushOpacity, &TForm1::edtStampBrushOpacityExit);

  connect(Shape1, &Shape::mouseDown, this, Guard([this](Qt::MouseButton button, int, int) {
            if (button == Qt::LeftButton) Shape1MouseDown();
          }));
  connect(chkNoiseFix, &QCheckBox::toggled, this, Guard([this] { chkNoiseFixClick(); }));
  connect(chkAutoColorBrush, &QCheckBox::toggled, this, Guard([this] { chkAutoColorBrushClick(); }));
  connect(chkMultiplyColor, &QCheckBox::toggled, this, Guard([this] { chkMultiplyColorClick(); }));
  connect(cmbColorPreset, &QComboBox::activated, this, Guard([this] { cmbColorPresetChange(); }));
  connect(btnColorPreset, &QPushButton::clicked, this, Guard([this] { btnColorPresetClick(); }));

  // Without this policy Qt does not emit customContextMenuRequested, and the preset menu would not
  // open.
  cmbColorPreset->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(cmbColorPreset, &QWidget::customContextMenuRequested, this,
          Guard([this](const QPoint& at) { PopupColorPreset->popup(cmbColorPreset->mapToGlobal(at)); }));
  connect(PopupColorPreset, &QMenu::aboutToShow, this, Guard([this] { PopupColorPresetPopup(); }));
  const std::pair<QAction*, QAction*> items[] = {
      {NRename, ActBrushPresetRename}, {NDelete, ActBrushPresetDelete}, {NUpdate, ActBrushPresetUpdate}};
  // The menu items trigger the actions and not the handlers, so both ways in end at the same
  // connection. The pointer is copied into the lambda, which outlives the loop variable.
  for (const auto& [item, action] : items)
    connect(item, &QAction::triggered, this, Guard([a = action] { a->trigger(); }));
  connect(ActBrushPresetRename, &QAction::triggered, this, Guard([this] { ActBrushPresetRenameExecute(); }));
  connect(ActBrushPresetDelete, &QAction::triggered, this, Guard([this] { ActBrushPresetDeleteExecute(); }));
  connect(ActBrushPresetUpdate, &QAction::triggered, this, Guard([this] { ActBrushPresetUpdateExecute(); }));

  const std::pair<QAction*, void (TForm1::*)()> actions[] = {{actMedian, &TForm1::actMedianExecute},
                                                             {ActColorPainting, &TForm1::ActColorPaintingExecute}};
  for (const auto& [action, handler] : actions)
    connect(action, &QAction::triggered, this, Guard([this, handler = handler] { (this->*handler)(); }));
  connect(tmrPickingpreviewColor, &QTimer::timeout, this, Guard([this] { tmrPickingpreviewColorTimer(); }));
}

}  // namespace vz
