// The levels, shadow/highlight, sharpen, soften and dust panels in the real
// window: real clicks and typing, the view after a preview, and each OK
// against the same engine calls made directly on a twin document.

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "mainwindow/retouch_fixture.h"
#include "panels/panel_mappings.h"
#include "platform/settings_keys.h"

namespace vz::testing {
namespace {

// Fixture that drives the panels in the window and checks each OK against a second document. Open
// fills planes, gives the window a document built from them and lays out the view; a test then
// works a panel, repeats the expected engine calls on Twin() inside Commit, and compares the bytes
// of the two outputs. Open must come first, since Twin reads the planes and the selection flag it
// sets.
class EffectPanelTest : public RetouchTest {
 protected:
  // Twin rebuilds the starting picture from these two members, not the window's current one, so
  // earlier window steps must be repeated on the twin.
  PortraitPlanes planes;
  bool selected = true;

  // The portrait with a flat (30, 40, 50) patch at 10..39, a white one at
  // 40..69 and a red one at 70..99 (on the top rows), with or without the
  // face selected.
  void Open(bool withSelection) {
    // Dropped before Start and made anew after it, so that Start does not run with the fixture's
    // constant source in place, even when one test calls Open several times.
    constantRandom.reset();
    Start();
    constantRandom.emplace(std::make_unique<ConstantRandomSource>());
    planes = MakeSmallPortrait();
    for (int y = 10; y < 40; ++y)
      for (int x = 10; x < 100; ++x) {
        // Row-major index, widened to size_t before the multiplication.
        const size_t i = size_t(y) * kPortraitW + x;
        const bool dark = x < 40, red = x >= 70;
        // By column: x = 20 gives (30, 40, 50), x = 50 gives (255, 255, 255) and x = 90 gives
        // (255, 0, 0). The eyedropper clicks in the tests below rely on these places.
        planes.r[i] = dark ? 30 : 255, planes.g[i] = dark ? 40 : red ? 0 : 255, planes.b[i] = dark ? 50 : red ? 0 : 255;
      }
    selected = withSelection;
    // Comes after planes and selected are set, because Twin reads both. Window and twin thus start
    // from the same construction.
    form->filter = Twin();
    form->EnableWorkspace(1);
    form->faceWidth = -1;
    form->chkShowSelection2->setChecked(false);
    // The redraw paints like the preview (which never smooths), so that the
    // view after a preview can be compared with the view after OK.
    form->chkNoiseFix->setChecked(false);
    // At 100 % one picture pixel covers one view pixel, which ImagePoint relies on.
    form->SetZoom(100, kPortraitW / 2, kPortraitH / 2);
    // The document was replaced after Start, so the history list has to be filled again from the
    // new one.
    form->FillHistoryList();
    QCoreApplication::processEvents();
  }
  // Each call returns a separate, fresh document with no steps of the window or of an earlier twin
  // in it.
  std::shared_ptr<TMyFilter> Twin() const {
    auto f = TMyFilter::Create(planes.r.data(), planes.g.data(), planes.b.data(), kPortraitW, kPortraitH, nullptr);
    if (selected) SelectFaceEllipse(f->GetSelection());
    return f;
  }
  // One committed step on the twin, as the page-1 and page-2 OK make it.
  template <typename F>
  static void Commit(TMyFilter& f, F&& op) {
    // The display code is read before the operation, and the same value goes to both history
    // calls, which must enclose the change. Renewing the original from the output in between lets
    // a second Commit on the same twin build on the first, as the dust test does.
    const int32_t code = f.GetDisplayCode();
    f.PrepareHistoryEvent(code);
    op();
    f.RecreateOriginalFromOutput();
    f.AddHistoryEvent(code, "step", 2);
  }
  void Page(int page) {
    form->PageControl1->setCurrentIndex(page);
    QCoreApplication::processEvents();
  }
  // Replaces the text as a user would: the field is first emptied, then filled key by key. Typing
  // 300 therefore passes through an empty text, 3 and 30, and the panel must cope with these on
  // the way.
  void Type(NumericEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    QCoreApplication::processEvents();
  }
  // Adds the view origin without scaling, so it holds at 100 % zoom, as Open leaves it. A test
  // that changes the zoom cannot use it for clicks.
  QPoint ImagePoint(int x, int y) const { return QPoint(form->viewOrigin.X + x, form->viewOrigin.Y + y); }
  std::vector<uint8_t> Output() const { return LayerBytes(form->filter->Output()); }
};

// Covers two ways to commit a pending panel: its own OK button, and opening another panel while it
// is still open.
TEST_F(EffectPanelTest, DustOkAndThePendingCommitUseTheBarsRadius) {
  Open(true);
  // At 50 % zoom a radius scaled for the view would differ from the bar's 3, so the comparison
  // with the twin would fail if such a radius reached the picture.
  form->SetZoom(50, kPortraitW / 2, kPortraitH / 2);
  Page(2);
  Click(form->btnDust);
  EXPECT_EQ(form->trbRadiusDust->position(), 1);
  EXPECT_EQ(form->trbThresholdDust->position(), 10);
  Type(form->edtRadiusDust, "3");
  Type(form->edtThresholdDust, "150");
  EXPECT_EQ(form->trbRadiusDust->position(), 3);
  EXPECT_EQ(form->trbThresholdDust->position(), 100);  // the edit takes 0..255, the bar 0..100
  Click(form->btnOkDust);
  auto twin = Twin();
  // The threshold is 100 where 150 was typed: the bar's limit decides what is applied.
  Commit(*twin, [&] { twin->ApplyDustRemoval(3, 100, 1); });
  EXPECT_EQ(Output(), LayerBytes(twin->Output()));
  EXPECT_EQ(HistoryCaptions().last(), "Dust Removal");

  // Committed by opening the soften panel: the same radius.
  Click(form->btnDust);
  Type(form->edtRadiusDust, "3");
  Click(form->btnSoftBlur);
  // The same twin is used again, so this step lands on top of the first, as in the window. The
  // threshold is 10, the value the panel opens with, because nothing was typed into it this time.
  Commit(*twin, [&] { twin->ApplyDustRemoval(3, 10, 1); });
  EXPECT_EQ(Output(), LayerBytes(twin->Output()));
  EXPECT_EQ(HistoryCaptions().last(), "Dust Removal");
  EXPECT_TRUE(form->PanelSoftBlur->isVisibleTo(form.get()));
}

TEST_F(EffectPanelTest, SharpenOpeningChainTypedValuesAndOk) {
  Open(true);
  Page(2);
  Click(form->btnUnsharp);
  EXPECT_EQ(form->trbRadiusUnsharp->position(), 84);
  EXPECT_EQ(form->edtRadiusUnsharp->text(), "3.0");
  EXPECT_EQ(form->trbAmountUnsharp->position(), 98);
  EXPECT_EQ(form->edtAmountUnsharp->text(), "50");
  Type(form->edtAmountUnsharp, "300");
  EXPECT_EQ(form->trbAmountUnsharp->position(), 412);
  // The text must stay 0.05 although the bar moves to a whole position: setting the bar must not
  // write a rounded value back into the field.
  Type(form->edtRadiusUnsharp, "0.05");
  EXPECT_EQ(form->trbRadiusUnsharp->position(), 28);
  EXPECT_EQ(form->edtRadiusUnsharp->text(), "0.05");
  Type(form->edtRadiusUnsharp, "40");
  EXPECT_EQ(form->trbRadiusUnsharp->position(), 200);
  Type(form->edtRadiusUnsharp, "2.5");
  Click(form->btnOkUnsharp);
  auto twin = Twin();
  // Takes the last typed radius, 2.5, with no trace of 0.05 or 40, and the amount 300 % as the
  // factor 3.0.
  Commit(*twin, [&] { twin->ApplyUnsharp(1, 1, 2.5, 3.0, 1.0); });
  EXPECT_EQ(Output(), LayerBytes(twin->Output()));
  EXPECT_EQ(HistoryCaptions().last(), "Sharpen");
}

TEST_F(EffectPanelTest, SoftenOpensAtRadiusTenAndStrengthThirty) {
  Open(true);
  Page(2);
  Click(form->btnSoftBlur);
  EXPECT_EQ(form->trbRadiusSoft->position(), 100);
  EXPECT_EQ(form->edtRadiusSoft->value(), 10.0);
  EXPECT_EQ(form->trbOpacitySoft->position(), 30);
  // A click lands on a whole pixel and may miss 51 slightly, so the test reads back the resulting
  // brightness and uses that on the twin.
  ClickBar(form->trbBrightnessSoft, XFor(form->trbBrightnessSoft, 51));
  const int32_t brightness = form->edtBrightnessSoft->intValue();
  EXPECT_EQ(brightness, panelmath::BarStepsToPercent(form->trbBrightnessSoft->position()));
  Click(form->btnOkSoft);
  auto twin = Twin();
  // The bar positions become engine units here: radius 100 is 10.0, strength 30 is 0.3.
  Commit(*twin, [&] { twin->ApplySoftBlur(1, brightness, 10.0, 0.3, 0); });
  EXPECT_EQ(Output(), LayerBytes(twin->Output()));
  EXPECT_EQ(HistoryCaptions().last(), "Soften Filter");
}

TEST_F(EffectPanelTest, LevelsBlackPickGammaPreviewAndOk) {
  Open(false);
  Page(1);
  Click(form->btnLevels);
  ASSERT_TRUE(form->PanelLevels->isVisibleTo(form.get()));
  EXPECT_TRUE(form->filter->GetSelection().HasSelection);  // selected whole, outside the history
  // The histogram picture: column 30 (the red patch) is the tallest red bin
  // drawn from the bottom row.
  const QImage& hist = form->imgLevel->Bitmap();
  const int h = hist.height();
  // Height of the tallest column at bin 30 over the histograms. Drawn from the bottom, it covers
  // rows h - k to h - 1, so both ends must be black and the row above must be background.
  int32_t k = 0;
  for (const auto& bins : form->levelHistograms) k = std::max(k, panelmath::HistogramColumn(h, bins, 30));
  // With k = 0 the row h - k below would be h, outside the picture.
  ASSERT_GT(k, 0);
  EXPECT_EQ(QColor(hist.pixel(30, h - 1)), QColor(Qt::black));
  EXPECT_EQ(QColor(hist.pixel(30, h - k)), QColor(Qt::black));
  // A column of full height has no row above it: h - k - 1 would be -1.
  if (k < h) {
    EXPECT_EQ(QColor(hist.pixel(30, h - k - 1)), QColor(192, 192, 192));
  }

  form->ActLevelEyeDrop1->trigger();
  EXPECT_EQ(form->currentTool, 45);
  // The point lies in the dark patch, so the pick sets the low inputs of the three channels to 30,
  // 40 and 50, while the common low bar stays at 0.
  QTest::mouseClick(form->Image1, Qt::LeftButton, {}, ImagePoint(20, 20));
  QCoreApplication::processEvents();
  EXPECT_EQ(form->Shape4->brushColor(), QColor(30, 40, 50));
  EXPECT_EQ(form->levelParams.channels[0][0], 30);
  EXPECT_EQ(form->levelParams.channels[1][0], 40);
  EXPECT_EQ(form->levelParams.channels[2][0], 50);
  EXPECT_EQ(form->trbInputLow->position(), 0);
  // Bar 108 lies between two click positions: placed, then released.
  form->trbGamma->setPosition(108);
  emit form->trbGamma->mouseUp(0, 0, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->edtGamma->text(), "2.00");
  // The field shows 2.00 but the parameter holds its reciprocal, 1 / 2.00 = 0.5, which is also
  // what the twin receives.
  EXPECT_EQ(form->levelParams.gamma, 0.5);
  const int steps = form->lstHistory->count();
  Click(form->btnOKLevels);
  EXPECT_EQ(form->lstHistory->count(), steps + 1);
  EXPECT_EQ(HistoryCaptions().last(), "Levels");
  auto twin = Twin();
  // Open(false) leaves the twin without a selection, whereas opening the panel selected the
  // window's document whole. The twin has to match that before the step.
  twin->SelectAll();
  Commit(*twin, [&] {
    twin->ApplyLevels(0, 255, 0, 255, {30, 255, 0, 255}, {40, 255, 0, 255}, {50, 255, 0, 255}, 0.5, 1);
  });
  EXPECT_EQ(Output(), LayerBytes(twin->Output()));
  const TKelLayer& out = form->filter->Output();
  // The picked colour maps to black, as each channel's value equals its low input. White stays
  // white: (255 - 30) / (255 - 30) = 1 for red, and likewise for the others.
  EXPECT_EQ((std::array{out.R.GetPixel(20, 20), out.G.GetPixel(20, 20), out.B.GetPixel(20, 20)}),
            (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ((std::array{out.R.GetPixel(60, 20), out.G.GetPixel(60, 20), out.B.GetPixel(60, 20)}),
            (std::array<uint8_t, 3>{255, 255, 255}));
}

TEST_F(EffectPanelTest, LevelsInputBarsStayTwoApart) {
  Open(false);
  Page(1);
  Click(form->btnLevels);
  ClickBar(form->trbInputHigh, XFor(form->trbInputHigh, 200));
  ASSERT_EQ(form->trbInputHigh->position(), 200);
  TrackBar* low = form->trbInputLow;
  const int y = low->height() / 2;
  QTest::mousePress(low, Qt::LeftButton, {}, QPoint(XFor(low, 150), y));
  // Drags pixel by pixel past the high bar at 200, so the limit is met during the movement; the
  // low bar must stop at 200 - 2 = 198.
  for (int x = XFor(low, 150); x <= XFor(low, 230); ++x) QTest::mouseMove(low, QPoint(x, y));
  QTest::mouseRelease(low, Qt::LeftButton, {}, QPoint(XFor(low, 230), y));
  QCoreApplication::processEvents();
  EXPECT_EQ(low->position(), 198);
  EXPECT_EQ(form->levelParams.inLow, 198);

  ClickBar(low, XFor(low, 10));
  form->trbInputHigh->setPosition(251);
  // Called directly so that the parameters follow the bar just placed by code.
  form->LevelParamsFromControls();
  // 250 is one below the high value 251, closer than the two allowed. After the focus leaves, the
  // field must return to 10, the last accepted value, and not to the typed prefix 25, which would
  // have fitted.
  Type(form->edtInputLow, "250");
  form->edtInputHigh->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(form->edtInputLow->text(), "10");
  EXPECT_EQ(low->position(), 10);
}

TEST_F(EffectPanelTest, ShadowHighlightLinkedRadiusAndZeroStrengths) {
  Open(true);
  Page(2);
  form->btnMirrorClick(form->btnMirror);
  ASSERT_TRUE(form->PanelShadowH->isVisibleTo(form.get()));
  EXPECT_EQ(form->trbRadius->position(), 120);
  EXPECT_EQ(form->edtRadius->text(), "60");
  EXPECT_EQ(form->trbRadiusHL->position(), 120);
  EXPECT_EQ(form->trbAmount->position(), 50);
  EXPECT_EQ(form->trbAmountHL->position(), 0);
  form->trbRadiusHL->setPosition(300);
  EXPECT_EQ(form->trbRadius->position(), 300);
  EXPECT_EQ(form->edtRadius->text(), "144");
  EXPECT_EQ(form->edtRadiusHL->text(), "144");
  // Position 300 shows 144, yet typing 144 sets the bar to 299: neighbouring positions share one
  // shown value, so going from bar to text and back may shift the bar.
  Type(form->edtRadius, "144");
  EXPECT_EQ(form->trbRadius->position(), 299);
  EXPECT_EQ(form->trbRadiusHL->position(), 299);
  EXPECT_EQ(form->edtRadiusHL->text(), "144");
  EXPECT_EQ(form->shadowHighlightParams.shadowRadius, 144);

  const std::vector<uint8_t> before = Output();
  // The highlight strength is already 0, so now both are. OK must then leave the pixels alone and
  // still close the panel.
  Type(form->edtAmount, "0");
  Click(form->btnOK_ShadowH);
  EXPECT_EQ(Output(), before);
  EXPECT_TRUE(form->PanelEffect->isVisibleTo(form.get()));

  // Opened again by a click: the starting values, and a recorded step.
  form->btnMirrorClick(form->btnMirror);
  EXPECT_EQ(form->trbAmount->position(), 50);
  Click(form->btnOK_ShadowH);
  EXPECT_NE(Output(), before);
  EXPECT_EQ(HistoryCaptions().last(), "Shadow/Highlight");
}

TEST_F(EffectPanelTest, RadiusChangedAtZeroHighlightStrengthPreviewsAsAFreshPanel) {
  Open(true);
  Page(2);
  form->btnMirrorClick(form->btnMirror);
  ClickBar(form->trbRadius, XFor(form->trbRadius, 200));
  // Read back because the click may not land exactly on 200; the second round must use the same
  // radius.
  const int radius = form->trbRadius->position();
  Type(form->edtAmountHL, "40");
  const QImage changed = ViewBytes();
  Click(form->btnCancel_ShadowH);

  form->btnMirrorClick(form->btnMirror);
  form->trbRadius->setPosition(radius);
  Type(form->edtAmountHL, "40");
  // Diff of an image with itself stands for "no difference", so a failure shows how the two views
  // differ.
  EXPECT_EQ(Diff(ViewBytes(), changed), Diff(changed, changed));
}

TEST_F(EffectPanelTest, AdjustColorOpensWithTheFaceEyedropperAndPreviewsAFacePick) {
  Open(false);
  Page(1);
  // Set beforehand, so that the unchecked state below shows that opening the panel cleared it.
  form->chkPreserve->setChecked(true);
  Click(form->btnAdjustColor);
  ASSERT_TRUE(form->PanelAdjustColor->isVisibleTo(form.get()));
  EXPECT_TRUE(form->RbtnHighlightMode->isChecked());
  EXPECT_FALSE(form->chkPreserve->isChecked());
  EXPECT_EQ(form->ShapeColor2->brushColor(), QColor(231, 189, 173));
  EXPECT_EQ(form->cmbColorBalancePreset->currentIndex(), -1);
  EXPECT_EQ(form->currentTool, 47);
  EXPECT_TRUE(form->btnPickOrig->isPressed());
  EXPECT_FALSE(form->previewActive);
  // The stored target stays 0 until a face colour is picked.
  EXPECT_EQ(form->adjustColorParams.targetR, 0);

  QTest::mouseClick(form->Image1, Qt::LeftButton, {}, ImagePoint(90, 20));
  QCoreApplication::processEvents();
  EXPECT_EQ(form->ShapeColor1->brushColor(), QColor(255, 0, 0));
  // The target (231, 189, 173) minus the picked (255, 0, 0) is (-24, 189, 173). The expected green
  // and blue lie 123 below that, and red is held at -128, where the same step would give -147.
  EXPECT_EQ(
      (std::array{form->adjustColorParams.shiftR, form->adjustColorParams.shiftG, form->adjustColorParams.shiftB}),
      (std::array<int32_t, 3>{-128, 66, 50}));
  EXPECT_TRUE(form->previewActive);

  // A red offset in the highlight range, contrast 20, preserve on.
  form->trbred->setPosition(51);
  EXPECT_EQ(form->edtRed->intValue(), 20);
  emit form->trbred->mouseUp(0, 0, Qt::LeftButton);
  form->trbContrast->setPosition(51);
  EXPECT_EQ(form->edtContrast->intValue(), 20);
  emit form->trbContrast->mouseUp(0, 0, Qt::LeftButton);
  Click(form->chkPreserve);
  // A bar released at 1 leaves its offset 0 and snaps back to 0.
  form->trbGreen->setPosition(1);
  emit form->trbGreen->mouseUp(0, 0, Qt::LeftButton);
  EXPECT_EQ(form->trbGreen->position(), 0);
  EXPECT_EQ(form->adjustColorParams.toneG[1], 0);
  // Switching the range shows its offsets without a preview.
  form->RbtnMidtoneMode->click();
  // Offsets are kept per range: midtones still have 0, and going back to highlights brings the bar
  // to 51 again.
  EXPECT_EQ(form->trbred->position(), 0);
  form->RbtnHighlightMode->click();
  EXPECT_EQ(form->trbred->position(), 51);

  const int steps = form->lstHistory->count();
  Click(form->btnOkAdjustColor);
  EXPECT_EQ(form->lstHistory->count(), steps + 1);
  EXPECT_EQ(HistoryCaptions().last(), "Adjust Color");
  EXPECT_TRUE(form->btnHand->isPressed());                     // OK takes the hand tool
  EXPECT_FALSE(form->filter->GetSelectionBounds().IsEmpty());  // selected whole, outside the history
  auto twin = Twin();
  twin->SelectAll();
  // Both engine calls sit in one Commit, as one OK adds a single history step.
  Commit(*twin, [&] {
    twin->ApplyAdjustColor({0, 20, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, -128, 66, 50, 198, 0, true, 1);
    // Contrast 20 is applied after the colour change as a levels step that narrows the input range
    // from both ends: 0 + 20 = 20 and 255 - 20 = 235.
    twin->ApplyLevels(20, 235, 0, 255, {}, {}, {}, 1.0, 1);
  });
  EXPECT_EQ(Output(), LayerBytes(twin->Output()));
}

// The view after a preview equals the view after OK (the OK repaints the
// picture from the committed layer), with the face selected: mask values
// 0, partial and 255. The start-up feather is still pending when the panel
// opens (it is applied at the first switch out of select mode): the page-1
// openers apply it before the workspace is built, so the eyedroppers' tool
// switch does not feather the selection between the preview and OK.
TEST_F(EffectPanelTest, PreviewEqualsOkInTheView) {
  struct Case {
    const char* name;
    int page;
    std::function<void()> preview;
    // A function rather than a button pointer, because each case builds a new window and the
    // buttons exist only after Open. The preview lambdas likewise look up form when they run.
    QAbstractButton* (*ok)(TForm1&);
  };
  const std::vector<Case> cases = {
      {"levels", 1,
       [&] {
         Click(form->btnLevels);
         form->ActLevelEyeDrop1->trigger();
         QTest::mouseClick(form->Image1, Qt::LeftButton, {}, ImagePoint(20, 20));
         form->trbGamma->setPosition(108);
         emit form->trbGamma->mouseUp(0, 0, Qt::LeftButton);
       },
       [](TForm1& f) -> QAbstractButton* { return f.btnOKLevels; }},
      {"adjust color", 1,
       [&] {
         Click(form->btnAdjustColor);
         QTest::mouseClick(form->Image1, Qt::LeftButton, {}, ImagePoint(90, 20));
         form->trbred->setPosition(51);
         emit form->trbred->mouseUp(0, 0, Qt::LeftButton);
         form->trbContrast->setPosition(51);
         emit form->trbContrast->mouseUp(0, 0, Qt::LeftButton);
         Click(form->chkPreserve);
       },
       [](TForm1& f) -> QAbstractButton* { return f.btnOkAdjustColor; }},
      {"sepia", 2,
       [&] {
         Click(form->btnSepia);
         form->trbSat->setPosition(60);
         emit form->trbSat->mouseUp(0, 0, Qt::LeftButton);
       },
       [](TForm1& f) -> QAbstractButton* { return f.btnOK_Sepia; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(true);
    Page(c.page);
    const std::vector<uint8_t> before = Output();
    // Without a pending feather of non-zero width the case would pass without testing the order of
    // feathering and preview.
    ASSERT_TRUE(form->featherPending);
    ASSERT_GT(form->edtFeather->value(), 0);
    c.preview();
    QCoreApplication::processEvents();
    // Otherwise the view captured next would be the plain picture.
    ASSERT_TRUE(form->previewActive);
    const QImage preview = ViewBytes();
    Click(c.ok(*form));
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join("\n").toStdString();
    // If OK changed nothing, equal views would prove little.
    ASSERT_NE(Output(), before);
    EXPECT_EQ(Diff(ViewBytes(), preview), Diff(preview, preview));
    // The window is destroyed here so that the next case starts without its panel, tool or pending
    // feather.
    form.reset();
  }
}

TEST_F(EffectPanelTest, SepiaStartsFromTheSettingsAndCancelRestoresEveryByte) {
  // Written before Open, so the values are in the store before the window starts.
  store->WriteInteger(keys::kSepia, keys::kLightChange, 20);
  store->WriteInteger(keys::kSepia, keys::kHue, 400);  // clamped to 360
  Open(true);
  Page(2);
  const std::vector<uint8_t> before = Output();
  const QImage view = ViewBytes();
  const int steps = form->lstHistory->count();
  Click(form->btnSepia);
  EXPECT_EQ(form->trbLightness->position(), 51);
  EXPECT_EQ(form->edtLightness->text(), "20");
  EXPECT_EQ(form->trbHue->position(), 360);
  EXPECT_EQ(form->trbSat->position(), 25);
  // Opening the panel already shows a preview, so the Cancel that follows has something to undo.
  EXPECT_TRUE(form->previewActive);
  Click(form->btnCancel_Sepia);
  EXPECT_EQ(Output(), before);
  EXPECT_EQ(form->lstHistory->count(), steps);
  EXPECT_EQ(Diff(ViewBytes(), view), Diff(view, view));

  Click(form->btnSepia);
  // Default takes hue 30 and lightness 0, not the stored 360 and 20; the twin's sepia call below
  // uses these, with the saturation 60 set by hand.
  Click(form->btnDefault);
  EXPECT_EQ(form->trbHue->position(), 30);
  EXPECT_EQ(form->trbLightness->position(), 0);
  form->trbSat->setPosition(60);
  emit form->trbSat->mouseUp(0, 0, Qt::LeftButton);
  Click(form->btnOK_Sepia);
  EXPECT_EQ(HistoryCaptions().last(), "Sepia Toning");
  // A fresh twin is enough, as the cancelled round left neither pixels nor history behind.
  auto twin = Twin();
  Commit(*twin, [&] { twin->ApplySepia(30, 60, 0, 1); });
  EXPECT_EQ(Output(), LayerBytes(twin->Output()));
}

}  // namespace
}  // namespace vz::testing
