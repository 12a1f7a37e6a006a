// The sepia panel of the Effect page: starting values (the "Sepia" settings
// group, clamped, over 30, 25, 0), the bars' jumps and releases, and the
// default button. The presets and the parameter routines are in
// form1_presets.cpp; the protocols are the panel framework's.

#include <QComboBox>
#include <QPushButton>
#include <algorithm>

#include "mainwindow/form1.h"
#include "panels/panel_engine.h"
#include "platform/core/numbers.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"

namespace vz {

// Each way of changing the sepia effect ends in the same record, sepiaParams, which ApplySepiaTo
// hands to the engine. A bar's release reads the controls into the record and then previews, so
// the preview sees the new values. The default button works the other way round: it fills the
// record first, pushes it to the controls and reads it back before previewing.
void TForm1::ConnectSepiaPanel() {
  using J = TrackBar;
  for (TrackBar* bar : {trbHue, trbSat})
    bar->setJumpFormula(J::MakeJump(J::JumpMargins::TrackWidth, J::JumpSpan::Max, 0, J::JumpOffset::AfterRounding));
  trbLightness->setJumpFormula(
      J::MakeJump(J::JumpMargins::Fixed, J::JumpSpan::MaxMinusMin, -255, J::JumpOffset::AfterRounding));
  for (TrackBar* bar : {trbHue, trbSat, trbLightness})
    connect(bar, &TrackBar::mouseUp, this, Guard([this](int, int, Qt::MouseButton) {
              SepiaParamsFromControls();
              PreviewSepia();
            }));
  connect(btnDefault, &QPushButton::clicked, this, Guard([this] { btnDefaultClick(); }));
}

void TForm1::ReadSepiaRegistry() {
  const char* k = keys::kSepia;
  // With no stored group the record keeps what the caller put there; a single missing value
  // likewise leaves its own field alone. A stored hue of 400 becomes 360.
  if (!settings.KeyExists(k)) return;
  if (const auto v = settings.ReadInteger(k, keys::kHue)) sepiaParams.hue = std::clamp(*v, 0, 360);
  if (const auto v = settings.ReadInteger(k, keys::kSaturation)) sepiaParams.saturation = std::clamp(*v, 0, 100);
  if (const auto v = settings.ReadInteger(k, keys::kLightChange)) sepiaParams.lightness = std::clamp(*v, -100, 100);
}

void TForm1::LoadSepiaStart() {
  trbHue->setPosition(30);
  edtHue->setValue(30);
  trbSat->setPosition(25);
  edtSat->setValue(25);
  trbLightness->setPosition(0);
  edtLightness->setValue(0);
  sepiaParams = {30, 25, 0};
  // Must follow the defaults, since it overwrites just the fields that are stored, and precede the
  // push to the controls, which would otherwise show 30, 25, 0.
  ReadSepiaRegistry();
  LoadSepiaPresets();
  SepiaControlsFromParams();
  SepiaParamsFromControls();
}

void TForm1::btnDefaultClick() {
  sepiaParams = {30, 25, 0};
  // Index -1 leaves the combo box with no preset selected.
  cmbPreset_Sepia->setCurrentIndex(-1);
  SepiaControlsFromParams();
  SepiaParamsFromControls();
  PreviewSepia();
}

void TForm1::ApplySepiaTo(int32_t target) {
  PanelEngine().ApplySepia(sepiaParams.hue, sepiaParams.saturation, sepiaParams.lightness, target);
}

}  // namespace vz
