// The window's stored settings: retouch defaults, brush sizes, the sixteen
// brush slots, the view mode and the colour-management record, read once at
// start-up (LoadSettings) and written at close (SaveSettings). The "CMS"
// group marks that colour management was settled once; without it the
// first-run question is asked.

#include <QAction>
#include <QCheckBox>
#include <QRadioButton>

#include "dialogs/cms_first_time.h"
#include "dialogs/cms_setting_dlg.h"
#include "dialogs/splash_screen.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/core/numbers.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"

namespace vz {

// Start-up values travel from the settings store into the edits, and the edits' exit handlers then
// carry them to the track bars, so both halves of a pair agree. At close the values are collected
// from the controls, the brush slots and the colour-management object. A value missing from the
// store mostly leaves its control or field as it was. CreateGlobalCMS has to run before loading,
// because loading works on the global object and may open its settings dialog at once.
void TForm1::LoadSettings() {
  using namespace keys;
  if (settings.KeyExists(kMain)) {
    if (auto v = settings.ReadInteger(kMain, kLightType)) {
      // Just 3 selects the medium soft light; every other stored number falls back to soft light.
      // SaveSettings writes 0 or 3 accordingly.
      if (*v == 3) {
        rbtnMediumSoftLight2->setChecked(true);
      } else {
        rbtnSoftLight2->setChecked(true);
      }
    }
    if (auto v = settings.ReadInteger(kMain, kPimple)) trbSigmaValue->setPosition(*v);
    // One stored number feeds two pairs of controls. The exit handler sets trbMedPiw, then the
    // edit's value is copied to the skin-size pair, whose bar counts in tenths: 2.5 puts it at 25.
    if (auto v = settings.ReadFloat(kMain, kSkin)) {
      edtMedPiw->setValue(*v);
      edtMedPiwExit();
      edtSkinSize->setValue(edtMedPiw->value());
      trbSkinSize->setPosition(RoundToInt(edtSkinSize->value() * 10));
    }
    if (auto v = settings.ReadFloat(kMain, kEdge)) {
      edtFeather->setValue(*v);
      edtFeatherExit();
    }
    if (auto v = settings.ReadFloat(kMain, kSBlurRadius)) {
      edtBlur->setValue(*v);
      edtBlurExit();
      edtSmoothness->setValue(edtBlur->value());
      // This bar holds whole units, so 3.7 in the edit puts it at 3 while the edit keeps the
      // fraction.
      trbSmoothness->setPosition(TruncToInt(edtSmoothness->value()));
    }
    if (auto v = settings.ReadFloat(kMain, kSelectBrush)) {
      edtSelBrushSize->setValue(*v);
      edtSelBrushSizeExit();
    }
    if (auto v = settings.ReadFloat(kMain, kBrushSize)) {
      edtBrushSize->setValue(*v);
      edtBrushSizeExit();
    }
    if (auto v = settings.ReadFloat(kMain, kBrushOpacity)) {
      edtBrushOpacity->setValue(*v);
      edtBrushOpacityExit();
    }
    if (auto v = settings.ReadFloat(kMain, kStampOpacity)) {
      edtStampBrushOpacity->setValue(*v);
      edtStampBrushOpacityExit();
    }
    // The bar runs on a 255 scale and the edit in percent: 40.8 is cut to 40, which gives 102. The
    // exit handler is not run here, because it also switches the high contrast on in the engine
    // and redraws when a filter exists.
    if (auto v = settings.ReadFloat(kMain, kConstrastOpacity)) {
      edtContrastOpacity->setValue(*v);
      const double whole = Trunc(edtContrastOpacity->value());
      trbSkinSharp->setPosition(RoundToInt(whole * 255.0 / 100.0));
      edtSkinSharp->setValue(edtContrastOpacity->value());
    }
    // Unlike the values above, a missing flag clears the box instead of leaving it alone.
    chkHighlightClip->setChecked(settings.ReadBool(kMain, kUseHighlightclip).value_or(false));
    // The three fields of a slot are read independently, so a partly stored slot keeps its present
    // values for the rest.
    for (int n = 0; n < 16; ++n) {
      TBrushSlot& slot = brushSlots[static_cast<size_t>(n)];
      if (auto v = settings.ReadInteger(kMain, BrushSlotValue(kBrushSizePrefix, n))) slot.size = *v;
      if (auto v = settings.ReadInteger(kMain, BrushSlotValue(kBrushOpacityPrefix, n))) slot.opacity = *v;
      if (auto v = settings.ReadInteger(kMain, BrushSlotValue(kBrushHardnessPrefix, n))) slot.hardness = *v;
    }
    // Slot 0 and slot 6 have the last word: they replace the selection-brush size and stamp
    // opacity set from their own stored values above. This must stay after the slot loop, or the
    // slots' earlier contents would be shown.
    edtSelBrushSize->setValue(brushSlots[0].size);
    edtSelBrushSizeExit();
    // Slots keep opacity on a 255 scale. A slot value of 128 becomes 50 percent by whole division,
    // and the exit handler then puts the bar back at 128.
    edtStampBrushOpacity->setValue(brushSlots[6].opacity * 100 / 255);
    edtStampBrushOpacityExit();
    if (auto v = settings.ReadBool(kMain, kOneWindow)) {
      // The store holds the one-window choice, hence the negation; without a stored value one
      // window is used.
      SetTwoWindows(!*v);
    } else {
      SetTwoWindows(false);
    }
  }

  TmyCMS& cms = GlobalCMS();
  if (settings.KeyExists(kCMS)) {
    TICCProfileProperties p;
    // Starting from the current properties lets every value absent from the store keep its present
    // setting.
    cms.GetProperties(p);
    const auto str = [&](const char* name, QString& field) {
      if (auto v = settings.ReadString(kCMS, name)) field = QString::fromStdString(*v);
    };
    str(kWorkingICC, p.WorkingSpaceProfile);
    str(kInputICC, p.RGBInputProfile);
    str(kCMYKICC, p.CMYKInputProfile);
    str(kMonitorICC, p.MonitorProfile);
    str(kProofICC, p.ProofProfile);
    if (auto v = settings.ReadBool(kCMS, kBPCompensation)) p.BlackPointCompensation = *v;
    if (auto v = settings.ReadBool(kCMS, kUseProof)) p.UseProof = *v;
    if (auto v = settings.ReadInteger(kCMS, kIntent)) p.Intent = static_cast<uint32_t>(*v);
    if (auto v = settings.ReadInteger(kCMS, kRGBPolicies)) p.RGBPolicy = *v;
    // These two are set on each load from a stored group and are not among the values SaveSettings
    // writes.
    p.ImageColourKind = 2;
    p.DisplayFormat = 2;
    if (auto v = settings.ReadBool(kCMS, kEmbedtofile)) cms.SetEmbedOnSave(*v);
    if (auto v = settings.ReadBool(kCMS, kEnableCMS)) cms.SetEnabled(*v);
    // The record is a local copy, so the values read into it reach the colour management only
    // through this call, which therefore comes after all of them.
    cms.RebuildDisplayTransform(p);
  } else {
    // The question and the settings dialog that Yes opens stand above the
    // splash, which is hidden until both have closed.
    const bool splash = FrmSplashScreen != nullptr && FrmSplashScreen->isVisible();
    if (splash) FrmSplashScreen->hide();
    // Neither answer is stored here. SaveSettings writes the group at close, and from then on the
    // other branch is taken.
    const bool yes = AskCmsFirstTime();
    if (yes) {
      cms.SetEnabled(true);
      cms.ShowSettingsDialog();
    } else {
      cms.SetEnabled(false);
    }
    if (splash) FrmSplashScreen->show();
  }
}

// Writes both groups without conditions, so after the first save the colour-management question no
// longer comes up. Skin size, smoothness and contrast opacity are taken from edtSkinSize,
// edtSmoothness and edtSkinSharp, not from edtMedPiw, edtBlur and edtContrastOpacity:
// ShowRetouchParams overwrites those last three with the document's values, which would otherwise
// become the stored defaults.
void TForm1::SaveSettings() {
  using namespace keys;
  settings.WriteInteger(kMain, kLightType, rbtnSoftLight2->isChecked() ? 0 : 3);
  settings.WriteInteger(kMain, kPimple, trbSigmaValue->position());
  settings.WriteFloat(kMain, kSkin, edtSkinSize->value());
  settings.WriteFloat(kMain, kEdge, edtFeather->value());
  settings.WriteFloat(kMain, kSelectBrush, edtSelBrushSize->value());
  settings.WriteFloat(kMain, kBrushSize, edtBrushSize->value());
  settings.WriteFloat(kMain, kBrushOpacity, edtBrushOpacity->value());
  settings.WriteFloat(kMain, kStampOpacity, edtStampBrushOpacity->value());
  settings.WriteFloat(kMain, kConstrastOpacity, edtSkinSharp->value());
  settings.WriteBool(kMain, kUseHighlightclip, chkHighlightClip->isChecked());
  settings.WriteFloat(kMain, kSBlurRadius, edtSmoothness->value());
  for (int n = 0; n < 16; ++n) {
    const TBrushSlot& slot = brushSlots[static_cast<size_t>(n)];
    settings.WriteInteger(kMain, BrushSlotValue(kBrushSizePrefix, n), slot.size);
    settings.WriteInteger(kMain, BrushSlotValue(kBrushOpacityPrefix, n), slot.opacity);
    settings.WriteInteger(kMain, BrushSlotValue(kBrushHardnessPrefix, n), slot.hardness);
  }
  settings.WriteBool(kMain, kOneWindow, mnuOneWindow->isChecked());

  const TmyCMS& cms = GlobalCMS();
  TICCProfileProperties p;
  cms.GetProperties(p);
  settings.WriteString(kCMS, kInputICC, p.RGBInputProfile.toStdString());
  settings.WriteString(kCMS, kWorkingICC, p.WorkingSpaceProfile.toStdString());
  settings.WriteString(kCMS, kCMYKICC, p.CMYKInputProfile.toStdString());
  settings.WriteString(kCMS, kMonitorICC, p.MonitorProfile.toStdString());
  settings.WriteString(kCMS, kProofICC, p.ProofProfile.toStdString());
  settings.WriteBool(kCMS, kBPCompensation, p.BlackPointCompensation);
  settings.WriteBool(kCMS, kUseProof, p.UseProof);
  settings.WriteInteger(kCMS, kIntent, static_cast<int32_t>(p.Intent));
  settings.WriteInteger(kCMS, kRGBPolicies, p.RGBPolicy);
  settings.WriteBool(kCMS, kEmbedtofile, cms.GetEmbedToFile());
  settings.WriteBool(kCMS, kEnableCMS, cms.GetEnabled());
  settings.Sync();
}

// ---- the track-bar halves of the exit handlers that the settings run -------
void TForm1::edtMedPiwExit() { trbMedPiw->setPosition(TruncToInt(edtMedPiw->value() * 10)); }

void TForm1::edtBlurExit() { trbBlur->setPosition(edtBlur->intValue()); }

namespace {
// The bar's limits decide, both ends included. A value inside them moves the bar; one outside is
// rejected and the edit is put back to the bar's position, so a typed 600 on a bar ending at 500
// and standing at 80 turns into 80.
void SizeEditExit(NumericEdit* edit, TrackBar* bar) {
  const double v = edit->value();
  if (v < bar->min() || v > bar->max()) {
    edit->setValue(bar->position());
  } else {
    bar->setPosition(edit->intValue());
  }
}
}  // namespace

// The selection brush also has its parameters and cursor refreshed, after the size is settled, so
// that they follow the accepted value and not a rejected one.
void TForm1::edtSelBrushSizeExit() {
  SizeEditExit(edtSelBrushSize, trbSelBrushSize);
  UpdateBrushParams();
  UpdateBrushCursor();
}
void TForm1::edtBrushSizeExit() { SizeEditExit(edtBrushSize, trbBrushSize); }

// Converts percent to the bar's 255 scale. The added 1 makes up for the two whole divisions: 50
// gives 127, the bar gets 128, and 128 converts back to 50, whereas 127 would come back as 49.
// Outside the bar's range the edit is rewritten from the bar.
void TForm1::edtBrushOpacityExit() {
  const int32_t p = edtBrushOpacity->intValue() * 255 / 100;
  if (p >= trbBrushOpacity->min() && p <= trbBrushOpacity->max()) {
    trbBrushOpacity->setPosition(p + 1);
  } else {
    edtBrushOpacity->setValue(trbBrushOpacity->position() * 100 / 255);
  }
}

// Uses the same conversion as the brush opacity but without the range test or the write-back: 40
// gives 102 and the bar is sent to 103.
void TForm1::edtStampBrushOpacityExit() {
  trbStampBrushOpacity->setPosition(edtStampBrushOpacity->intValue() * 255 / 100 + 1);
}

// The range check, then the high contrast with the bar's opacity goes to
// the engine and the view is redrawn.
void TForm1::edtContrastOpacityExit() {
  // The product is formed in 64 bits because a large typed number would overflow 32: 10,000,000
  // times 255 is already past the limit. No 1 is added here, so 50 puts the bar at 127.
  const int64_t p = int64_t(edtContrastOpacity->intValue()) * 255 / 100;
  if (p >= trbContrastOpacity->min() && p <= trbContrastOpacity->max()) {
    trbContrastOpacity->setPosition(static_cast<int>(p));
  } else {
    edtContrastOpacity->setValue(trbContrastOpacity->position() * 100 / 255);
  }
  // Without an open picture just the controls are brought into line.
  if (!filter) return;
  // Switches the high contrast on whatever its state was, so a caller that merely displays values
  // has to restore the engine's setting afterwards, as ShowRetouchParams does.
  filter->SetHighContrast(true, trbContrastOpacity->position());
  RedrawImage(false);
}

}  // namespace vz

namespace vz {

// The window owns the object through cms_, and the global accessor gets a plain pointer to it, so
// the global must not be used after cms_ is released. The message callback and the dialog are
// installed here, ahead of LoadSettings, which may show that dialog.
void TForm1::CreateGlobalCMS() {
  cms_ = std::make_unique<TmyCMS>();
  cms_->SetMessageCallback([](const QString& text) { ShowMessage(text); });
  SetGlobalCMS(cms_.get());
  // The settings dialog, parented to this window once it is shown; an OK
  // redraws the open picture through the new transform.
  InstallCmsSettingsDialog(
      *cms_, [this]() -> QWidget* { return isVisible() ? this : nullptr; }, [this] { RedrawImage(false); });
}

}  // namespace vz
