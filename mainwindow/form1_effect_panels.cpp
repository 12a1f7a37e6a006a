// The sharpen, soften and dust panels of the Effect page: their bar and edit
// pairs, starting values and previews. The protocols (opening, OK, Cancel,
// the pending commit) are the panel framework's.

#include <QString>

#include "mainwindow/form1.h"
#include "panels/panel_engine.h"
#include "panels/panel_framework.h"
#include "panels/panel_mappings.h"
#include "platform/core/numbers.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"

namespace vz {

namespace {

// Wires the sharpen, soften and dust controls so that each bar and its edit follow one another,
// loads the starting values, and hands the settings to the panel engine. A bar's change handler
// only writes its edit, and the preview waits for the mouse button to be released. Typing takes
// the other path: a key-up moves the bar and previews at once, and a blank edit is ignored. The
// controls themselves hold the settings, so the engine calls read some values from bars and others
// from edits, each in its own unit.
bool HasText(const NumericEdit* edit) { return !edit->text().trimmed().isEmpty(); }

// The edit shows Value unless it already holds that number (so that a bar
// moved from the edit's own typing does not rewrite the text being typed).
void ShowValue(NumericEdit* edit, double value) {
  // The blank test comes first, so a moving bar fills an empty edit whatever number that edit
  // reports.
  if (!HasText(edit) || edit->value() != value) edit->setValue(value);
}

// Below the edit's Min the bar's Min, above its Max the bar's Max, else Place.
template <typename F>
void PlaceFromEdit(TrackBar* bar, const NumericEdit* edit, F&& place) {
  // The edit's limits choose the branch but the bar's limits give the position, because the two
  // may use different units. With an edit limited to 1..100, typing 250 sends the bar to its own
  // max and place is not called.
  const double v = edit->value();
  if (v < edit->min()) {
    bar->setPosition(bar->min());
  } else if (v > edit->max()) {
    bar->setPosition(bar->max());
  } else {
    bar->setPosition(place(v));
  }
}

// Round((X - TrackWidth) × 11 / (Width - 2 × TrackWidth)): the dust radius.
TrackBar::JumpFormula DustRadiusJump() {
  // With width 130 and track width 10 the denominator is 110, so a click at x = 60 gives 11 × 50 /
  // 110 = 5.
  return [](const TrackBar& bar, int x) -> std::optional<int> {
    const int denominator = bar.width() - 2 * bar.trackWidth();
    // A bar no wider than its two margins has no usable span; returning no position avoids a
    // division by zero or a reversed scale.
    if (denominator <= 0) return std::nullopt;
    return RoundToInt(11.0 * (x - bar.trackWidth()) / denominator);
  };
}

}  // namespace

// Run this once, after the controls exist: every connect adds another connection, so a second run
// would make each handler fire twice.
void TForm1::ConnectEffectPanels() {
  using J = TrackBar;
  const TrackBar::JumpFormula overMax =
      J::MakeJump(J::JumpMargins::TrackWidth, J::JumpSpan::Max, 0, J::JumpOffset::AfterRounding);
  const TrackBar::JumpFormula signedSteps =
      J::MakeJump(J::JumpMargins::TrackWidth, J::JumpSpan::MaxMinusMin, -255, J::JumpOffset::BeforeRounding);

  // Sharpen.
  trbAmountUnsharp->setJumpFormula(overMax);
  connect(trbAmountUnsharp, &TrackBar::changed, this, Guard([this](int p) {
            // The focus test keeps the bar from rewriting an edit the user is typing in, since the
            // key-up handler below moves this same bar. An edit left blank stays blank.
            if (HasText(edtAmountUnsharp) && !edtAmountUnsharp->hasFocus())
              edtAmountUnsharp->setValue(panelmath::SharpenAmountBarToEdit(p));
          }));
  connect(trbRadiusUnsharp, &TrackBar::changed, this, Guard([this](int p) {
            if (HasText(edtRadiusUnsharp) && !edtRadiusUnsharp->hasFocus())
              edtRadiusUnsharp->setValue(panelmath::SharpenRadiusBarToValue(p));
          }));
  connect(edtAmountUnsharp, &NumericEdit::keyUp, this, Guard([this](int) {
            if (!HasText(edtAmountUnsharp)) return;
            trbAmountUnsharp->setPosition(panelmath::SharpenAmountEditToBar(edtAmountUnsharp->value()));
            PreviewUnsharp(true);
          }));
  connect(edtRadiusUnsharp, &NumericEdit::keyUp, this, Guard([this](int) {
            if (!HasText(edtRadiusUnsharp)) return;
            trbRadiusUnsharp->setPosition(panelmath::SharpenRadiusEditToBar(edtRadiusUnsharp->value()));
            PreviewUnsharp(true);
          }));
  // Releasing the amount bar is the one path here that passes false; the radius bar and both edits
  // pass true.
  connect(trbAmountUnsharp, &TrackBar::mouseUp, this,
          Guard([this](int, int, Qt::MouseButton) { PreviewUnsharp(false); }));
  connect(trbRadiusUnsharp, &TrackBar::mouseUp, this,
          Guard([this](int, int, Qt::MouseButton) { PreviewUnsharp(true); }));

  // Soften.
  trbRadiusSoft->setJumpFormula(overMax);
  trbOpacitySoft->setJumpFormula(overMax);
  trbBrightnessSoft->setJumpFormula(signedSteps);
  trbContrastSoft->setJumpFormula(signedSteps);
  // The radius bar counts tenths, so position 25 shows as 2.5.
  connect(trbRadiusSoft, &TrackBar::changed, this, Guard([this](int p) { ShowValue(edtRadiusSoft, p / 10.0); }));
  connect(trbOpacitySoft, &TrackBar::changed, this, Guard([this](int p) { ShowValue(edtOpacitySoft, p); }));
  // Brightness and contrast are linked from bar to edit only: no key-up handler is connected for
  // them here, so the edit is written without checking for typing.
  connect(trbBrightnessSoft, &TrackBar::changed, this,
          Guard([this](int p) { edtBrightnessSoft->setValue(panelmath::BarStepsToPercent(p)); }));
  connect(trbContrastSoft, &TrackBar::changed, this,
          Guard([this](int p) { edtContrastSoft->setValue(panelmath::BarStepsToPercent(p)); }));
  connect(edtRadiusSoft, &NumericEdit::keyUp, this, Guard([this](int) {
            if (!HasText(edtRadiusSoft)) return;
            PlaceFromEdit(trbRadiusSoft, edtRadiusSoft, [](double v) { return panelmath::SoftenRadiusEditToBar(v); });
            PreviewSoftBlur();
          }));
  connect(edtOpacitySoft, &NumericEdit::keyUp, this, Guard([this](int) {
            if (!HasText(edtOpacitySoft)) return;
            PlaceFromEdit(trbOpacitySoft, edtOpacitySoft, [this](double) { return edtOpacitySoft->intValue(); });
            PreviewSoftBlur();
          }));
  for (TrackBar* bar : {trbRadiusSoft, trbOpacitySoft, trbBrightnessSoft, trbContrastSoft})
    connect(bar, &TrackBar::mouseUp, this, Guard([this](int, int, Qt::MouseButton) { PreviewSoftBlur(); }));

  // Dust.
  trbRadiusDust->setJumpFormula(DustRadiusJump());
  trbThresholdDust->setJumpFormula(overMax);
  connect(trbRadiusDust, &TrackBar::changed, this, Guard([this](int p) { ShowValue(edtRadiusDust, p); }));
  connect(trbThresholdDust, &TrackBar::changed, this, Guard([this](int p) { ShowValue(edtThresholdDust, p); }));
  const std::pair<NumericEdit*, TrackBar*> dust[] = {{edtRadiusDust, trbRadiusDust},
                                                     {edtThresholdDust, trbThresholdDust}};
  for (const auto& [edit, bar] : dust) {
    // The pointers are copied into the lambda because the handler outlives both the loop and the
    // local array.
    connect(edit, &NumericEdit::keyUp, this, Guard([this, edit = edit, bar = bar](int) {
              if (!HasText(edit)) return;
              PlaceFromEdit(bar, edit, [](double v) { return RoundToInt(v); });
              PreviewDust();
            }));
    connect(bar, &TrackBar::mouseUp, this, Guard([this](int, int, Qt::MouseButton) { PreviewDust(); }));
  }
}

// ---- starting values ------------------------------------------------------------------------
void TForm1::LoadSharpenStart() {
  // The edit is set before its bar because the bar position is computed from the edit's value.
  edtRadiusUnsharp->setValue(3);
  trbRadiusUnsharp->setPosition(panelmath::SharpenRadiusEditToBar(edtRadiusUnsharp->value()));
  edtAmountUnsharp->setValue(49);
  trbAmountUnsharp->setPosition(panelmath::SharpenAmountEditToBar(edtAmountUnsharp->value()));
  sharpenRebuild_ = true;
}

// Sets radius and opacity only; brightness and contrast keep whatever their controls hold.
void TForm1::LoadSoftenStart() {
  edtRadiusSoft->setValue(10);
  trbRadiusSoft->setPosition(panelmath::SoftenRadiusEditToBar(edtRadiusSoft->value()));
  edtOpacitySoft->setValue(30);
  trbOpacitySoft->setPosition(edtOpacitySoft->intValue());
}

void TForm1::LoadDustStart() {
  // With both edits filled first, a bar that then moves to 1 or 10 finds its number already shown
  // and leaves the text alone.
  edtRadiusDust->setValue(1);
  edtThresholdDust->setValue(10);
  trbRadiusDust->setPosition(RoundToInt(edtRadiusDust->value()));
  trbThresholdDust->setPosition(RoundToInt(edtThresholdDust->value()));
}

// ---- the engine calls -----------------------------------------------------------------------
void TForm1::ApplySoftBlurFromControls(IPanelEngine& e) {
  // Radius and opacity come from the bars, so a typed number outside the edit's limits reaches the
  // engine as the bar's end position. Opacity 30 is passed as 0.30. Brightness and contrast come
  // from the edits because those hold percentages, while their bars hold steps.
  e.ApplySoftBlur(1, edtBrightnessSoft->intValue(), trbRadiusSoft->position() / 10.0,
                  trbOpacitySoft->position() / 100.0, edtContrastSoft->intValue());
}

void TForm1::ApplyUnsharpFromControls(IPanelEngine& e) {
  // Both values come from the edits, not the bars, so the engine gets the number shown rather than
  // one converted back from a bar position. The starting amount of 49 is passed as 0.49.
  e.ApplyUnsharp(1, 1, edtRadiusUnsharp->value(), edtAmountUnsharp->intValue() / 100.0, 1.0);
}

}  // namespace vz
