// The Adjust Color panel of the colour and light page: tone-range offsets,
// brightness and contrast, preserve luminosity and the colour match of a
// picked face toward a skin swatch. The presets and the parameter routines
// are in form1_presets.cpp; the protocols are the panel framework's.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

#include "mainwindow/form1.h"
#include "panels/panel_engine.h"
#include "panels/panel_framework.h"
#include "panels/panel_mappings.h"
#include "platform/core/numbers.h"
#include "platform/widgets/color_dialog.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"

namespace vz {

// Wires the panel's controls so that each user action ends in the same two steps:
// AdjustColorParamsFromControls gathers the settings, then PreviewAdjustColor shows them. Bars and
// edits mirror each other while they move, and the preview waits for a bar's release or an edit's
// exit. The colour match needs both a source and a target colour; whichever is picked second
// triggers DeriveColorMatch. ApplyAdjustColorTo later hands the gathered parameters to the engine.
// InitAdjustColorPanel puts controls and parameters back to their starting state.
void TForm1::ConnectAdjustColorPanel() {
  using J = TrackBar;
  const std::pair<TrackBar*, NumericEdit*> pairs[] = {{trbred, edtRed},
                                                      {trbGreen, edtGreen},
                                                      {trbBlue, edtBlue},
                                                      {trbBrightness, edtBrightness},
                                                      {trbContrast, edtContrast}};
  for (const auto& [bar, edit] : pairs) {
    bar->setJumpFormula(
        J::MakeJump(J::JumpMargins::Fixed, J::JumpSpan::MaxMinusMin, -255, J::JumpOffset::BeforeRounding));
    connect(bar, &TrackBar::mouseDown, this,
            Guard([this](int, int, Qt::MouseButton, Qt::KeyboardModifiers) { ReleaseColorPickButtons(); }));
    connect(edit, &NumericEdit::mouseDown, this,
            Guard([this](int, int, Qt::MouseButton, Qt::KeyboardModifiers) { ReleaseColorPickButtons(); }));
    // The init captures copy the two pointers, since C++17 lambdas cannot capture structured
    // bindings by name and the handler outlives the loop. The bar is snapped before the parameters
    // are gathered, so the preview matches the number in the edit.
    connect(bar, &TrackBar::mouseUp, this, Guard([this, bar = bar, edit = edit](int, int, Qt::MouseButton) {
              // Released between two grid positions: back on its edit's.
              bar->setPosition(panelmath::PercentToBarSteps(edit->intValue()));
              AdjustColorParamsFromControls();
              PreviewAdjustColor();
            }));
    // Each edit puts its own bar on the grid of its value (the bar then
    // writes the same value back, which ends the exchange).
    connect(edit, &NumericEdit::changed, this,
            Guard([bar = bar, edit = edit] { bar->setPosition(panelmath::PercentToBarSteps(edit->intValue())); }));
  }
  // The brightness and contrast bars' own edits come from form1_presets.cpp.
  const std::pair<TrackBar*, NumericEdit*> colours[] = {{trbred, edtRed}, {trbGreen, edtGreen}, {trbBlue, edtBlue}};
  for (const auto& [bar, edit] : colours) {
    connect(bar, &TrackBar::changed, this,
            Guard([edit = edit](int p) { edit->setValue(panelmath::BarStepsToPercent(p)); }));
    // Typing only moves the bar; the preview waits until the edit is left, so half-typed numbers
    // are not rendered.
    connect(edit, &NumericEdit::exited, this, Guard([this] {
              AdjustColorParamsFromControls();
              PreviewAdjustColor();
            }));
  }
  // A click by the user (not a change made by code) previews.
  connect(chkPreserve, &QCheckBox::clicked, this, Guard([this] {
            AdjustColorParamsFromControls();
            PreviewAdjustColor();
          }));
  for (QRadioButton* r : {RbtnNormalMode, RbtnHighlightMode, RbtnMidtoneMode, RbtnShadowMode})
    connect(r, &QRadioButton::pressed, this, Guard([this] { ReleaseColorPickButtons(); }));
  connect(ActAdjustColorEyeDrop, &QAction::triggered, this, Guard([this] { ActAdjustColorEyeDropExecute(); }));
  // The clicked swatch's colour is copied into ShapeColor2 first, because DeriveColorMatch reads
  // the target from that shape and not from the swatch.
  for (Shape* swatch : {ShapeColor3, ShapeColor4, ShapeColor5, ShapeColor6, ShapeColor7, ShapeColor8, ShapeColor9,
                        ShapeColor10, ShapeColor11, Shape6, Shape8, ShapeColor13, ShapeColor12, Shape7, ShapeColor14,
                        ShapeColor15, ShapeColor16, ShapeColor17})
    connect(swatch, &Shape::mouseDown, this, Guard([this, swatch](Qt::MouseButton, int, int) {
              ShapeColor2->setBrushColor(swatch->brushColor());
              PickColorMatchTarget();
            }));
  connect(ShapeColor2, &Shape::mouseDown, this, Guard([this](Qt::MouseButton, int, int) { ShapeColor2MouseDown(); }));
}

void TForm1::InitAdjustColorPanel() {
  LoadColorBalancePresets();
  // setChecked does not emit pressed, so resetting the mode here leaves the pick buttons alone.
  RbtnHighlightMode->setChecked(true);
  for (QRadioButton* r : {RbtnNormalMode, RbtnMidtoneMode, RbtnShadowMode}) r->setChecked(false);
  chkPreserve->setChecked(false);  // by code: no preview
  for (NumericEdit* e : {edtRed, edtGreen, edtBlue, edtBrightness, edtContrast}) e->setValue(0);
  for (TrackBar* b : {trbred, trbGreen, trbBlue, trbBrightness, trbContrast}) b->setPosition(0);
  // Must come before PickColorMatchTarget below, or the targetChosen flag it sets would be wiped
  // again.
  adjustColorParams = TAdjustColorParams{};
  ShapeColor1->setBrushColor(Qt::white);
  ShapeColor2->setBrushColor(Qt::white);
  cmbColorBalancePreset->setCurrentIndex(-1);
  // Replaces the white just set: the panel starts with ShapeColor7's colour as target, so a first
  // source pick is enough to derive a match.
  ShapeColor2->setBrushColor(ShapeColor7->brushColor());
  PickColorMatchTarget();
  btnPickOrig->setPressed(false);
}

void TForm1::ActAdjustColorEyeDropExecute() { ToolActionPattern(btnPickOrig); }

void TForm1::ShapeColor2MouseDown() {
  const std::optional<QColor> c = ColorDialog().GetColor(ShapeColor2->brushColor(), this, QString());
  // A cancelled dialog keeps the old target and starts no new match.
  if (!c) return;
  ShapeColor2->setBrushColor(*c);
  PickColorMatchTarget();
}

// The caller must have put the picked colour into ShapeColor1 already, since DeriveColorMatch
// reads it from there. Without a target, only the flag is recorded.
void TForm1::PickColorMatchSource() {
  adjustColorParams.sourceChosen = true;
  if (adjustColorParams.targetChosen) DeriveColorMatch();
}

// Without a source this only sets the flag; targetR, targetG and targetB are not filled until
// DeriveColorMatch runs.
void TForm1::PickColorMatchTarget() {
  adjustColorParams.targetChosen = true;
  if (adjustColorParams.sourceChosen) DeriveColorMatch();
}

void TForm1::DeriveColorMatch() {
  TAdjustColorParams& a = adjustColorParams;
  const QColor s = ShapeColor1->brushColor(), t = ShapeColor2->brushColor();
  // QColor channels lie in 0..255, so the narrowing casts lose nothing.
  a.sourceR = static_cast<uint8_t>(s.red());
  a.sourceG = static_cast<uint8_t>(s.green());
  a.sourceB = static_cast<uint8_t>(s.blue());
  a.targetR = static_cast<uint8_t>(t.red());
  a.targetG = static_cast<uint8_t>(t.green());
  a.targetB = static_cast<uint8_t>(t.blue());
  // Each shift is clamped to -128..127 and passed as an integer.
  const std::array<int32_t, 3> shifts =
      panelmath::ColorMatchShifts({a.sourceR, a.sourceG, a.sourceB}, {a.targetR, a.targetG, a.targetB});
  a.shiftR = shifts[0];
  a.shiftG = shifts[1];
  a.shiftB = shifts[2];
  // The shifts are stored before this point so that the preview already uses the new match.
  AdjustColorParamsFromControls();
  PreviewAdjustColor();
}

// Runs up to two engine passes on the same target: colour and brightness first, then contrast as a
// levels adjustment on that result. The parameters are only read, so they must have been gathered
// beforehand.
void TForm1::ApplyAdjustColorTo(int32_t target) {
  const TAdjustColorParams& a = adjustColorParams;
  IPanelEngine& e = PanelEngine();
  e.ApplyAdjustColor(a.toneR, a.toneG, a.toneB, a.shiftR, a.shiftG, a.shiftB,
                     panelmath::TargetMean({a.targetR, a.targetG, a.targetB}), a.brightness, a.preserve, target);
  // These starting values map the full 0..255 range onto itself. ContrastLevels may replace them,
  // and the levels pass is skipped when it returns false.
  uint8_t inLow = 0, inHigh = 255, outLow = 0, outHigh = 255;
  if (panelmath::ContrastLevels(a.contrast, inLow, inHigh, outLow, outHigh))
    e.ApplyLevels(inLow, inHigh, outLow, outHigh, {}, {}, {}, 1.0, target);
}

}  // namespace vz
