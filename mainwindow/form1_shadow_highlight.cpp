// The shadow/highlight panel of the Effect page. Its two radius controls are
// linked (the engine takes one radius): a change of either bar moves the
// other through the other bar's own change handler, so that both zones'
// flags are raised, and a key-up in either radius edit copies its text into
// the other before the bars are placed.

#include <QButtonGroup>
#include <QRadioButton>

#include "engine/my_filter.h"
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

// Slider movements, typed numbers and the radio choice are turned into one parameter record plus a
// set of flags telling the preview what has changed. While a bar moves, its handler just updates
// the edit and raises flags; releasing it, typing or picking a radio button reads the edits into
// shadowHighlightParams and asks for a preview. The edits, not the bars, are the source of the
// record, so a bar must be mirrored into its edit before the record is read.
// RunShadowHighlightPreview passes the flags on and lowers those that have been dealt with.
bool HasText(const NumericEdit* edit) { return !edit->text().trimmed().isEmpty(); }

// The single engine radius is taken from shadowRadius; highlightRadius is not passed on, which
// works because the linked controls keep the two alike.
TMyFilter::TShadowHighlightSettings SettingsOf(const TForm1::TShadowHighlightParams& p) {
  TMyFilter::TShadowHighlightSettings s;
  s.Saturation = p.colorCorrect;
  s.Radius = p.shadowRadius;
  s.Shadow.Points = {p.shadowWindow[0], p.shadowWindow[1], p.shadowWindow[2], p.shadowWindow[3]};
  s.Shadow.Gamma = p.shadowGamma;
  s.Shadow.Opacity = p.shadowStrength;
  s.Highlight.Points = {p.highlightWindow[0], p.highlightWindow[1], p.highlightWindow[2], p.highlightWindow[3]};
  s.Highlight.Gamma = p.highlightGamma;
  s.Highlight.Opacity = p.highlightStrength;
  return s;
}

}  // namespace

// The handlers hold a reference to the flags member of this window, so what they raise is what the
// next preview reads.
void TForm1::ConnectShadowHighlightPanel() {
  using J = TrackBar;
  const TrackBar::JumpFormula overMax =
      J::MakeJump(J::JumpMargins::TrackWidth, J::JumpSpan::Max, 0, J::JumpOffset::AfterRounding);
  for (TrackBar* bar : {trbAmount, trbRadius, trbGraphSd, trbAmountHL, trbRadiusHL}) bar->setJumpFormula(overMax);
  // trbGraphHl and trbColorCorrect keep the default Min + Round(...) form.

  TShadowHighlightFlags& f = shadowHighlightFlags;
  // An edit with the focus is left alone, otherwise moving the bar in answer to a key would
  // rewrite the text while it is being typed.
  const auto mirror = [](NumericEdit* edit, int value) {
    if (!edit->hasFocus()) edit->setValue(value);
  };
  connect(trbAmount, &TrackBar::changed, this, Guard([this, mirror, &f](int p) {
            mirror(edtAmount, p);
            f.shadowChanged = true;
          }));
  connect(trbRadius, &TrackBar::changed, this, Guard([this, mirror, &f](int p) {
            mirror(edtRadius, panelmath::ShadowRadiusBarToEdit(p));
            f.shadowChanged = f.shadowRecompute = true;
            // The other bar's handler calls back with the same position. The exchange ends only if
            // TrackBar sends no change signal when the position is already right; without that the
            // two handlers would call each other endlessly.
            trbRadiusHL->setPosition(p);
          }));
  connect(trbGraphSd, &TrackBar::changed, this, Guard([this, mirror, &f](int p) {
            mirror(edtGraphSd, p);
            f.shadowChanged = f.shadowWindowChanged = true;
          }));
  // The highlight amount raises no flag; the new strength reaches the engine in the settings
  // record alone.
  connect(trbAmountHL, &TrackBar::changed, this, Guard([this, mirror](int p) { mirror(edtAmountHL, p); }));
  connect(trbRadiusHL, &TrackBar::changed, this, Guard([this, mirror, &f](int p) {
            mirror(edtRadiusHL, panelmath::ShadowRadiusBarToEdit(p));
            f.highlightRecompute = true;
            trbRadius->setPosition(p);
          }));
  connect(trbGraphHl, &TrackBar::changed, this, Guard([this, mirror, &f](int p) {
            mirror(edtGraphHl, p);
            f.highlightWindowChanged = true;
          }));
  connect(trbColorCorrect, &TrackBar::changed, this, Guard([this, mirror, &f](int p) {
            mirror(edtColorCorrect, p);
            f.shadowChanged = f.shadowRecompute = true;
          }));
  for (NumericEdit* edit : {edtAmount, edtAmountHL, edtGraphSd, edtGraphHl, edtColorCorrect, edtRadius, edtRadiusHL})
    connect(edit, &NumericEdit::keyUp, this, Guard([this, edit](int) { ShadowHighlightEditKeyUp(edit); }));
  // The preview waits for the release, so a drag costs one preview and not one for every step.
  for (TrackBar* bar : {trbAmount, trbRadius, trbGraphSd, trbAmountHL, trbRadiusHL, trbGraphHl, trbColorCorrect})
    connect(bar, &TrackBar::mouseUp, this, Guard([this](int, int, Qt::MouseButton) {
              ShadowHighlightParamsFromControls();
              PreviewShadowHighlight();
            }));
  connect(RadioAdjustButtons, &QButtonGroup::idClicked, this, Guard([this, &f](int) {
            f.shadowChanged = f.shadowWindowChanged = true;
            ShadowHighlightParamsFromControls();
            PreviewShadowHighlight();
          }));
}

// An empty edit is ignored, leaving the record and the picture as they were while a number is
// being retyped. Otherwise the bar is placed first and the record read afterwards.
void TForm1::ShadowHighlightEditKeyUp(NumericEdit* edit) {
  if (!HasText(edit)) return;
  TShadowHighlightFlags& f = shadowHighlightFlags;
  // The edit's own limits decide: a number beyond either one sends the bar to its matching end,
  // and the typed text is not corrected.
  const auto place = [](TrackBar* bar, const NumericEdit* e) {
    const double v = e->value();
    if (v < e->min()) {
      bar->setPosition(bar->min());
    } else if (v > e->max()) {
      bar->setPosition(bar->max());
    } else {
      bar->setPosition(e->intValue());
    }
  };
  if (edit == edtRadius || edit == edtRadiusHL) {
    // The bars first (their change handlers write the mapped value into the
    // edit without focus), then the typed text into the other edit, so that
    // both show what was typed.
    NumericEdit* other = edit == edtRadius ? edtRadiusHL : edtRadius;
    const int32_t p = panelmath::ShadowRadiusEditToBar(edit->value());
    trbRadius->setPosition(p);
    trbRadiusHL->setPosition(p);
    other->setText(edit->text());
  } else if (edit == edtAmount) {
    place(trbAmount, edit);
  } else if (edit == edtAmountHL) {
    place(trbAmountHL, edit);
  } else if (edit == edtGraphSd) {
    place(trbGraphSd, edit);
    // Raised here as well as in the bar's handler, so that the window is rebuilt even when the
    // typed number leaves the bar where it was.
    f.shadowChanged = f.shadowWindowChanged = true;
  } else if (edit == edtGraphHl) {
    place(trbGraphHl, edit);
    f.highlightWindowChanged = true;
  } else if (edit == edtColorCorrect) {
    place(trbColorCorrect, edit);
    f.shadowRecompute = true;
  }
  ShadowHighlightParamsFromControls();
  PreviewShadowHighlight();
}

// Each bar is set before its edit, so the edit's starting value is the one that stands after the
// bar's handler has run. Both radius pairs start at bar 120 and edit 60.
void TForm1::LoadShadowHighlightStart() {
  trbRadius->setPosition(120);
  edtRadius->setValue(60);
  trbAmount->setPosition(50);
  edtAmount->setValue(50);
  trbGraphSd->setPosition(0);
  edtGraphSd->setValue(0);
  trbRadiusHL->setPosition(120);
  edtRadiusHL->setValue(60);
  trbAmountHL->setPosition(0);
  edtAmountHL->setValue(0);
  trbGraphHl->setPosition(0);
  edtGraphHl->setValue(0);
  trbColorCorrect->setPosition(0);
  // Has to come last: the bar moves above raise flags through their handlers, and the panel is to
  // start with the default ones.
  shadowHighlightFlags = TShadowHighlightFlags{};
}

// Percentages become fractions, 50 giving 0.5, and a radius loses its decimals, 60.9 giving 60.
// The radio button with id 0 selects the portrait form of both tone windows.
void TForm1::ShadowHighlightParamsFromControls() {
  TShadowHighlightParams& p = shadowHighlightParams;
  const bool portrait = RadioAdjustButtons->checkedId() == 0;
  p.colorCorrect = edtColorCorrect->intValue();
  const panelmath::ToneWindow sw = panelmath::ShadowWindow(edtGraphSd->intValue(), portrait);
  const panelmath::ToneWindow hw = panelmath::HighlightWindow(edtGraphHl->intValue(), portrait);
  p.shadowWindow = {sw.p1, sw.p2, sw.p3, sw.p4};
  p.highlightWindow = {hw.p1, hw.p2, hw.p3, hw.p4};
  p.shadowStrength = edtAmount->intValue() / 100.0;
  p.highlightStrength = edtAmountHL->intValue() / 100.0;
  p.shadowRadius = TruncToInt(edtRadius->value());
  p.highlightRadius = TruncToInt(edtRadiusHL->value());
}

// Uses the record as last read from the controls and leaves the flags untouched, so changes still
// due for the preview stay marked. The zoom is passed as a fraction: 50 percent is 0.5.
void TForm1::ApplyShadowHighlightTo(int32_t target) {
  PanelEngine().ApplyShadowHighlight(SettingsOf(shadowHighlightParams), zoomPercent / 100.0, target);
}

void TForm1::RunShadowHighlightPreview() {
  const TShadowHighlightParams& p = shadowHighlightParams;
  TShadowHighlightFlags& f = shadowHighlightFlags;
  PanelEngine().PreviewShadowHighlight(SettingsOf(p), zoomPercent / 100.0, f.shadowChanged, f.shadowRecompute,
                                       f.shadowWindowChanged, f.highlightRecompute, f.highlightWindowChanged);
  // At strength 0 the recompute and window flags stay raised. If the radius is changed while the
  // amount is 0, the first preview with a non-zero amount still reports it; clearing all three
  // here would lose that change.
  if (p.shadowStrength != 0) {
    f.shadowChanged = f.shadowRecompute = f.shadowWindowChanged = false;
  } else {
    f.shadowChanged = false;
  }
  // The highlight side follows the same rule: its two flags wait until a preview has run with a
  // strength other than 0.
  if (p.highlightStrength != 0) f.highlightRecompute = f.highlightWindowChanged = false;
}

}  // namespace vz
