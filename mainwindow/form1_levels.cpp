// The Levels panel of the colour and light page: histograms, input levels,
// gamma, black and white point picks, the automatic stretch and reset. The
// protocols (opening, OK, Cancel) are the panel framework's.

#include <QAction>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "mainwindow/form1.h"
#include "panels/panel_engine.h"
#include "panels/panel_framework.h"
#include "panels/panel_mappings.h"
#include "platform/core/numbers.h"
#include "platform/widgets/color_dialog.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"

namespace vz {

// Turns the Levels controls into levelParams, and levelParams into an engine call.
// LevelParamsFromControls copies the bars and the gamma edit into the scalar fields, while the
// automatic stretch and the colour picks write black and white points straight into
// levelParams.channels. Handlers that preview do so after that copy, so PreviewLevels sees current
// values. levelHistogramsSaved keeps the histograms as they stood when the panel opened; stretch,
// picks and reset all start again from it, so InitLevelsPanel has to run before them.
void TForm1::ConnectLevelsPanel() {
  for (TrackBar* bar : {trbInputLow, trbInputHigh, trbGamma}) {
    bar->setJumpFormula(TrackBar::FixedMarginJump());
    connect(bar, &TrackBar::mouseDown, this,
            Guard([this](int, int, Qt::MouseButton, Qt::KeyboardModifiers) { ReleaseLevelPickButtons(); }));
    // While a bar is dragged, the changed handlers below only refresh the edits; storing the
    // values and previewing wait for the button to be released.
    connect(bar, &TrackBar::mouseUp, this, Guard([this](int, int, Qt::MouseButton) {
              LevelParamsFromControls();
              PreviewLevels();
            }));
  }
  for (NumericEdit* edit : {edtInputLow, edtInputHigh, edtGamma})
    connect(edit, &NumericEdit::mouseDown, this,
            Guard([this](int, int, Qt::MouseButton, Qt::KeyboardModifiers) { ReleaseLevelPickButtons(); }));
  // The input bars stay at least 2 apart, measured against the stored values.
  trbInputLow->setVeto([this](int p) { return p <= levelParams.inHigh - 2; });
  // The stored values are not touched by the changed handlers, so the limit stands still during a
  // drag. With inLow stored as 50, the high bar accepts 52 and refuses 51.
  trbInputHigh->setVeto([this](int p) { return p >= levelParams.inLow + 2; });
  connect(trbInputLow, &TrackBar::changed, this, Guard([this](int p) { edtInputLow->setValue(p); }));
  connect(trbInputHigh, &TrackBar::changed, this, Guard([this](int p) { edtInputHigh->setValue(p); }));
  // The gamma bar runs on its own scale, so its position is converted here, and edtGammaExit
  // converts the other way. The edit has to follow the bar because LevelParamsFromControls reads
  // gamma from the edit.
  connect(trbGamma, &TrackBar::changed, this,
          Guard([this](int p) { edtGamma->setValue(panelmath::GammaBarToValue(p)); }));
  connect(edtGamma, &NumericEdit::exited, this, Guard([this] { edtGammaExit(); }));
  connect(edtInputLow, &NumericEdit::exited, this, Guard([this] { edtInputLowExit(); }));
  connect(edtInputHigh, &NumericEdit::exited, this, Guard([this] { edtInputHighExit(); }));
  connect(btnAutolevel, &QPushButton::clicked, this, Guard([this] { btnAutolevelClick(); }));
  connect(btnResetLevels, &QPushButton::clicked, this, Guard([this] { btnResetLevelsClick(); }));
  connect(Shape4, &Shape::mouseDown, this, Guard([this](Qt::MouseButton, int, int) { Shape4MouseDown(); }));
  connect(Shape5, &Shape::mouseDown, this, Guard([this](Qt::MouseButton, int, int) { Shape5MouseDown(); }));
  connect(ActLevelEyeDrop1, &QAction::triggered, this, Guard([this] { ActLevelEyeDrop1Execute(); }));
  connect(ActLevelEyeDrop2, &QAction::triggered, this, Guard([this] { ActLevelEyeDrop2Execute(); }));
}

// ---- parameters ---------------------------------------------------------------------------
void TForm1::LevelParamsFromControls() {
  levelParams.inLow = static_cast<uint8_t>(trbInputLow->position());
  levelParams.inHigh = static_cast<uint8_t>(trbInputHigh->position());
  levelParams.outLow = static_cast<uint8_t>(trbOutputLow->position());
  levelParams.outHigh = static_cast<uint8_t>(trbOutputHigh->position());
  // Gamma is stored as the reciprocal of the displayed number: a 2 that passes the clamp unchanged
  // becomes 0.5. Clamping comes first because the edit holds free input and a zero would break the
  // division.
  levelParams.gamma = 1 / panelmath::ClampGamma(edtGamma->value());
}

void TForm1::ApplyLevelsTo(int32_t target) {
  const TLevelParams& p = levelParams;
  // Entries 0 and 1 of a channel are its black and white points. Entries 2 and 3 keep the 0 and
  // 255 given by InitLevelsPanel and ResetLevelsPanel, as neither the stretch nor the picks write
  // them.
  const auto setting = [&](size_t c) {
    return TKelLayer::TLevelsSetting{p.channels[c][0], p.channels[c][1], p.channels[c][2], p.channels[c][3]};
  };
  PanelEngine().ApplyLevels(p.inLow, p.inHigh, p.outLow, p.outHigh, setting(0), setting(1), setting(2), p.gamma,
                            target);
}

// ---- opening and reset ----------------------------------------------------------------------
void TForm1::InitLevelsPanel() {
  // The baseline for every later recalculation, so levelHistograms must already describe the
  // picture when this runs.
  levelHistogramsSaved = levelHistograms;
  DrawLevelHistograms();
  trbInputLow->setPosition(0);
  trbInputHigh->setPosition(trbInputHigh->max());
  trbOutputLow->setPosition(0);
  trbOutputHigh->setPosition(trbOutputHigh->max());
  trbGamma->setPosition(RoundToInt((trbGamma->max() - trbGamma->min()) / 2.0));
  // 0 to 255 in and 0 to 255 out is the neutral setting for a channel.
  for (auto& c : levelParams.channels) c = {0, 255, 0, 255};
  Shape4->setBrushColor(Qt::black);
  Shape5->setBrushColor(Qt::white);
}

void TForm1::ResetLevelsPanel() {
  trbInputLow->setPosition(0);
  trbInputHigh->setPosition(trbInputHigh->max());
  trbOutputLow->setPosition(0);
  trbOutputHigh->setPosition(trbOutputHigh->max());
  trbGamma->setPosition(RoundToInt((trbGamma->max() - trbGamma->min()) / 2.0));
  // Undoes the display side of a stretch or pick; the channel reset on the next line undoes the
  // parameter side. Both are needed, or the drawn histograms would disagree with the applied
  // points.
  levelHistograms = levelHistogramsSaved;
  for (auto& c : levelParams.channels) c = {0, 255, 0, 255};
  levelBlackColor = QColor(0, 0, 0);
  levelWhiteColor = QColor(255, 255, 255);
  Shape4->setBrushColor(Qt::black);
  Shape5->setBrushColor(Qt::white);
  DrawLevelHistograms();
}

void TForm1::btnResetLevelsClick() {
  ReleaseLevelPickButtons();
  ResetLevelsPanel();
  // Must follow the reset, since it reads the controls that the reset has just moved; the preview
  // then works from those stored values.
  LevelParamsFromControls();
  PreviewLevels();
  actHandExecute();
}

// With keep set, both buttons stay as they are.
void TForm1::ReleaseLevelPickButtons(bool keep) {
  if (keep) return;
  btnPickBlack->setPressed(false);
  btnPickWhite->setPressed(false);
}

// ---- histograms ---------------------------------------------------------------------------
void TForm1::DrawLevelHistograms() {
  const int w = imgLevel->width(), h = imgLevel->height();
  // An image without area has nothing to draw on, so the old bitmap is left untouched.
  if (w <= 0 || h <= 0) return;
  imgLevel->SetBitmapSize(w, h);
  QImage& bitmap = imgLevel->Bitmap();
  bitmap.fill(QColor(192, 192, 192));
  {
    QPainter painter(&bitmap);
    // The three channels are painted over each other in the same black, so each column shows the
    // tallest of them. Every level takes one pixel, and a bitmap wider than 256 stays grey on the
    // right.
    for (const auto& hist : levelHistograms) {
      for (int32_t i = 0; i <= 255; ++i) {
        const int32_t k = panelmath::HistogramColumn(h, hist, i);
        // Columns grow up from the bottom edge: with h = 100 and k = 30, rows 70 to 99 are filled.
        if (k > 0) painter.fillRect(i, h - k, 1, k, Qt::black);
      }
    }
  }
  imgLevel->update();
}

void TForm1::AutoStretchLevels() {
  // Starting from the saved histograms keeps a second click from stretching an already stretched
  // result.
  levelHistograms = levelHistogramsSaved;
  // The cut is taken from the first channel alone and shared by all three.
  const int32_t t = panelmath::StretchCut(levelHistograms[0]);
  for (size_t c = 0; c < 3; ++c) {
    int32_t black = 0, white = 255;
    panelmath::StretchChannel(levelHistograms[c], t, black, white);
    // Clamped before narrowing, because a plain cast to uint8_t would wrap: 256 would turn into 0
    // and -1 into 255.
    levelParams.channels[c][0] = static_cast<uint8_t>(std::clamp(black, 0, 255));
    levelParams.channels[c][1] = static_cast<uint8_t>(std::clamp(white, 0, 255));
    levelHistograms[c] = panelmath::Restretch(levelHistogramsSaved[c], black, white);
  }
}

void TForm1::btnAutolevelClick() {
  ReleaseLevelPickButtons();
  AutoStretchLevels();
  DrawLevelHistograms();
  LevelParamsFromControls();
  PreviewLevels();
}

// ---- black and white points ---------------------------------------------------------------
namespace {

// Computes from the saved histograms rather than the current ones, so repeated picks replace one
// another instead of adding up.
void RestretchAll(std::array<std::array<int32_t, 257>, 3>& current,
                  const std::array<std::array<int32_t, 257>, 3>& saved,
                  const std::array<std::array<uint8_t, 4>, 3>& channels) {
  for (size_t c = 0; c < 3; ++c) current[c] = panelmath::Restretch(saved[c], channels[c][0], channels[c][1]);
}

}  // namespace

// Takes the colour from Shape4, so the caller must set that brush first. Red, green and blue go to
// channels 0, 1 and 2: a pick of (10, 20, 30) gives them black points 10, 20 and 30. White points
// stay as they were, and the histograms are restretched with both.
void TForm1::SetLevelsBlackPoint() {
  levelBlackColor = Shape4->brushColor();
  levelParams.channels[0][0] = static_cast<uint8_t>(levelBlackColor.red());
  levelParams.channels[1][0] = static_cast<uint8_t>(levelBlackColor.green());
  levelParams.channels[2][0] = static_cast<uint8_t>(levelBlackColor.blue());
  RestretchAll(levelHistograms, levelHistogramsSaved, levelParams.channels);
  DrawLevelHistograms();
  LevelParamsFromControls();
  PreviewLevels();
}

// The counterpart for entry 1 of each channel, reading Shape5 and keeping the black points.
void TForm1::SetLevelsWhitePoint() {
  levelWhiteColor = Shape5->brushColor();
  levelParams.channels[0][1] = static_cast<uint8_t>(levelWhiteColor.red());
  levelParams.channels[1][1] = static_cast<uint8_t>(levelWhiteColor.green());
  levelParams.channels[2][1] = static_cast<uint8_t>(levelWhiteColor.blue());
  RestretchAll(levelHistograms, levelHistogramsSaved, levelParams.channels);
  DrawLevelHistograms();
  LevelParamsFromControls();
  PreviewLevels();
}

void TForm1::Shape4MouseDown() {
  const std::optional<QColor> c = ColorDialog().GetColor(Shape1->brushColor(), this, QString());
  // A cancelled dialog returns no colour, and the shape, parameters and preview all stay
  // unchanged.
  if (!c) return;
  Shape4->setBrushColor(*c);
  SetLevelsBlackPoint();
}

void TForm1::Shape5MouseDown() {
  const std::optional<QColor> c = ColorDialog().GetColor(Shape2->brushColor(), this, QString());
  if (!c) return;
  Shape5->setBrushColor(*c);
  SetLevelsWhitePoint();
}

void TForm1::ActLevelEyeDrop1Execute() { ToolActionPattern(btnPickBlack); }
void TForm1::ActLevelEyeDrop2Execute() { ToolActionPattern(btnPickWhite); }

// ---- edits ----------------------------------------------------------------------------------
void TForm1::edtGammaExit() {
  trbGamma->setPosition(panelmath::GammaValueToBar(edtGamma->value()));
  // Stores the values without a preview; the picture follows at the next PreviewLevels call.
  LevelParamsFromControls();
}

void TForm1::edtInputLowExit() {
  const int32_t v = edtInputLow->intValue();
  // The same distance rule as the bar's veto. With inHigh at 200, 198 is accepted, while 199 is
  // refused and the edit returns to the stored low value.
  if (v > levelParams.inHigh - 2) {
    edtInputLow->setValue(levelParams.inLow);
    return;
  }
  trbInputLow->setPosition(v);
  LevelParamsFromControls();
}

void TForm1::edtInputHighExit() {
  const int32_t v = edtInputHigh->intValue();
  // Mirror of the low edit: with inLow at 50, 52 passes and 51 puts the stored high value back.
  if (v < levelParams.inLow + 2) {
    edtInputHigh->setValue(levelParams.inHigh);
    return;
  }
  trbInputHigh->setPosition(v);
  LevelParamsFromControls();
}

}  // namespace vz
