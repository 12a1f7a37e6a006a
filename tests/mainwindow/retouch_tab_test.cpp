// The Retouch tab on the real window: the live preview against the plain
// pipeline, Apply and Cancel with the history, the bars and edits, and the
// automatic face selection with a scripted detector.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "dialogs/secondary_forms.h"
#include "mainwindow/retouch_fixture.h"
#include "panels/panel_framework.h"
#include "platform/core/numbers.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/window_disable.h"

namespace vz::testing {
namespace {

const char* kNoFace =
    "Cannot Detect Face Area. Please manualy click at left rim and right rim of the face to specify face size.";

TEST_F(RetouchTest, PreviewEqualsThePlainPipelineAtEachZoom) {
  OpenPortrait();
  form->faceWidth = 300;
  const std::vector<uint8_t> outputBefore = LayerBytes(form->filter->Output());
  struct Case {
    int zoom;
    TPoint centre;
  };
  for (const Case& c : {Case{50, {240, 180}}, Case{100, {240, 180}}, Case{200, {200, 150}}}) {
    SCOPED_TRACE(c.zoom);
    form->SetZoom(c.zoom, c.centre.X * c.zoom / 100, c.centre.Y * c.zoom / 100);
    ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 20 + c.zoom / 50));
    EXPECT_EQ(form->trbSkinSize->position(), 20 + c.zoom / 50);
    EXPECT_TRUE(form->btnNatural->isPressed());
    ASSERT_TRUE(form->previewFilter);
    EXPECT_TRUE(ViewBytes() == ReferencePreview()) << Diff(ViewBytes(), ReferencePreview());
    EXPECT_EQ(form->lstTool->item(form->lstTool->count() - 1)->text(), QStringLiteral("44"));
    EXPECT_TRUE(form->btnRetouchOK->isEnabled());
    EXPECT_TRUE(form->btnCancel_Retouch->isEnabled());
    EXPECT_TRUE(form->previewActive);
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(LayerBytes(form->filter->Output()), outputBefore);
  }
}

TEST_F(RetouchTest, ReusedEngineAfterASkinSizeChangeEqualsAFreshOne) {
  OpenPortrait();
  form->faceWidth = 300;
  ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 20));
  const TMyFilter* engine = form->previewFilter.get();
  const int64_t baseBuilds = engine->RetouchStats().BaseBuilds;
  ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 35));
  // Same region, only the detail asked for: the engine stays, its base too.
  EXPECT_EQ(form->previewFilter.get(), engine);
  EXPECT_EQ(engine->RetouchStats().BaseBuilds, baseBuilds);
  EXPECT_TRUE(ViewBytes() == ReferencePreview()) << Diff(ViewBytes(), ReferencePreview());
  EXPECT_EQ(form->lstTool->count(), 2);
}

TEST_F(RetouchTest, PreviewEngineIsRebuiltForAnotherRegionOrOtherPixels) {
  OpenPortrait();
  form->faceWidth = 300;
  ClickBar(form->trbSmoothness, XFor(form->trbSmoothness, 10));
  ASSERT_TRUE(form->previewFilter);
  // Another view size (the two-view switch resizes Image1 without a
  // refresh): a new engine of the new size.
  form->Image1->resize(form->Image1->width() - 40, form->Image1->height());
  QCoreApplication::processEvents();
  ClickBar(form->trbSmoothness, XFor(form->trbSmoothness, 12));
  EXPECT_EQ(form->previewFilter->GetWidth(), form->Image1->width());
  EXPECT_TRUE(ViewBytes() == ReferencePreview()) << Diff(ViewBytes(), ReferencePreview());
  // Other pixels under the same region (an undo between two previews).
  form->btnCancel_Retouch->click();
  form->filter->PrepareHistoryEvent(1);
  form->filter->Output().R.SetPixel(240, 180, 0);
  form->filter->Original().R.SetPixel(240, 180, 0);
  form->filter->AddDirtyRect(240, 180, 241, 181);
  form->filter->AddHistoryEvent(1, "dot", 2);
  ClickBar(form->trbSmoothness, XFor(form->trbSmoothness, 14));
  EXPECT_TRUE(ViewBytes() == ReferencePreview()) << Diff(ViewBytes(), ReferencePreview());
}

TEST_F(RetouchTest, ApplyRecordsOneCompleteStepThatUndoesWhole) {
  OpenPortrait();
  form->faceWidth = 300;
  // The feather set at start-up is applied lazily, the first time the
  // window leaves (or stays out of) select mode: it is a setting, not a
  // step, so the state to come back to is the one with it applied.
  form->SetSelectMode(false);
  ASSERT_FALSE(form->featherPending);
  const RetouchSnapshot before = Snapshot();
  ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 20));
  ClickBar(form->trbSmoothness, XFor(form->trbSmoothness, 12));
  ASSERT_EQ(form->lstTool->count(), 2);
  Click(form->btnRetouchOK);
  EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join("\n").toStdString();
  EXPECT_EQ(HistoryCaptions().size(), 2);
  EXPECT_EQ(HistoryCaptions().last(), QStringLiteral("Retouch"));
  EXPECT_EQ(form->lstTool->count(), 0);
  EXPECT_FALSE(form->btnRetouchOK->isEnabled());
  EXPECT_FALSE(form->btnCancel_Retouch->isEnabled());
  EXPECT_FALSE(form->btnNatural->isPressed());
  EXPECT_TRUE(form->filter->Modified);
  const RetouchSnapshot after = Snapshot();
  EXPECT_FALSE(after == before);
  EXPECT_TRUE(after.isSelected);

  form->filter->Undo(1);
  EXPECT_TRUE(Snapshot() == before);
  EXPECT_TRUE(form->filter->SelectionRestored);
  form->filter->Redo(1);
  EXPECT_TRUE(Snapshot() == after);
}

// In step 2 the output is recomposited from LM and HP: after an undone
// Apply, a recomposite (the highlight clip switched on and off again) gives
// the output as before the Apply, since the undo restored LM and HP too.
TEST_F(RetouchTest, UndoneApplyStaysUndoneThroughARecompositeInStepTwo) {
  OpenPortrait();
  form->faceWidth = 300;
  form->SetSelectMode(false);
  form->filter->SetStep(2);
  form->EnableWorkspace(2);
  ASSERT_EQ(form->workflowStep, 2);
  const auto recomposite = [this] {
    form->chkHighlightClip->setChecked(!form->chkHighlightClip->isChecked());
    form->chkHighlightClip->setChecked(!form->chkHighlightClip->isChecked());
  };
  recomposite();  // the output as the recomposite gives it
  const RetouchSnapshot before = Snapshot();
  ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 20));
  Click(form->btnRetouchOK);
  ASSERT_EQ(HistoryCaptions().last(), QStringLiteral("Retouch"));
  ASSERT_FALSE(Snapshot() == before);
  // The engine's undo (the history list's move also recreates the original
  // from the output, which changes what a recomposite starts from).
  form->filter->Undo(1);
  EXPECT_TRUE(Snapshot() == before);
  recomposite();
  EXPECT_EQ(LayerBytes(form->filter->Output()), before.output);
  EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join("\n").toStdString();
}

TEST_F(RetouchTest, CancelShowsThePictureAsBeforeAndKeepsTheHistory) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
  };
  const auto apply = [this] {
    ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 20));
    Click(form->btnRetouchOK);
  };
  const std::vector<Case> cases = {
      {"at the base entry", [] {}}, {"after Apply", apply}, {"with redo entries", [&] {
                                                               apply();
                                                               ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 30));
                                                               Click(form->btnRetouchOK);
                                                               form->filter->Undo(1);
                                                               form->FillHistoryList();
                                                             }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenPortrait();
    form->faceWidth = 300;
    c.setUp();
    form->RedrawImage(false);
    const QImage viewBefore = ViewBytes();
    const std::vector<uint8_t> outputBefore = LayerBytes(form->filter->Output());
    const QStringList historyBefore = HistoryCaptions();
    const int rowBefore = form->lstHistory->currentRow();
    ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 40));
    ClickBar(form->trbSkinSharp, XFor(form->trbSkinSharp, 100));
    ASSERT_FALSE(ViewBytes() == viewBefore);
    Click(form->btnCancel_Retouch);
    EXPECT_TRUE(boxes.errors.isEmpty());
    EXPECT_TRUE(ViewBytes() == viewBefore);
    EXPECT_EQ(LayerBytes(form->filter->Output()), outputBefore);
    EXPECT_EQ(HistoryCaptions(), historyBefore);
    EXPECT_EQ(form->lstHistory->currentRow(), rowBefore);
    EXPECT_EQ(form->lstTool->count(), 0);
    EXPECT_FALSE(form->btnRetouchOK->isEnabled());
    form.reset();
  }
}

TEST_F(RetouchTest, ApplyThenAutoSelectThenCancelKeepsTheAppliedRetouch) {
  OpenPortrait();
  ScriptedDetector detector;
  detector.faces = {{52, 427, 40, 320}};
  ScopedFaceDetector scope(detector);
  form->faceWidth = 300;
  ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 20));
  Click(form->btnRetouchOK);
  const std::vector<uint8_t> applied = LayerBytes(form->filter->Output());
  Click(form->RzBitBtn1);
  ASSERT_EQ(form->lstTool->count(), 1);
  Click(form->btnCancel_Retouch);
  EXPECT_EQ(LayerBytes(form->filter->Output()), applied);
  EXPECT_EQ(HistoryCaptions().last(), QStringLiteral("Automatic Face Selection"));
}

// Apply, then a new preview (which keeps the applied output aside and shows
// the original in its place), then a command that works on the document
// without Apply: the applied output is back before the command runs, and
// the pending retouch is gone.
TEST_F(RetouchTest, APendingPreviewPutsTheOutputBackBeforeOtherCommands) {
  ScriptedDetector detector;
  detector.faces = {{52, 427, 40, 320}};
  struct Case {
    const char* name;
    std::function<void()> pending;  // leaves a retouch preview pending
    std::function<void()> command;
  };
  const auto autoSelect = [this] { Click(form->RzBitBtn1); };
  const auto slider = [this] { ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 30)); };
  const auto clickRow = [this](int row) {
    QListWidgetItem* item = form->lstHistory->item(row);
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(form->lstHistory->viewport(), Qt::LeftButton, {},
                      form->lstHistory->visualItemRect(item).center());
    QCoreApplication::processEvents();
  };
  // A page change the user's way: the page guard sees tab clicks.
  const auto toPage = [this](int page) {
    QTabBar* bar = form->PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
    QCoreApplication::processEvents();
    ASSERT_EQ(form->PageControl1->currentIndex(), page);
  };
  const std::vector<Case> cases = {
      // The history buttons are disabled while a preview shows: the handler
      // is called directly. (Redo runs the same move; with redo entries
      // present the original already equals the output, since every move
      // recreates it.)
      {"undo", autoSelect, [&] { form->btnUndo2Click(); }},
      {"history entry", autoSelect, [&] { clickRow(form->lstHistory->count() - 1); }},
      {"page change answered No",
       [&] {
         slider();
         boxes.answer = MsgAnswer::No;
       },
       [&] {
         toPage(1);
         EXPECT_EQ(boxes.questions.size(), 1);
       }},
      // The page guard asks only while the preview flag is set.
      {"page change unasked",
       [&] {
         slider();
         form->previewActive = false;
       },
       [&] {
         toPage(1);
         EXPECT_TRUE(boxes.questions.isEmpty());
       }},
      // Turned there and back: a stash of the other size would be dropped.
      {"quarter turns", slider,
       [&] {
         form->ActRotateCW->trigger();
         form->ActRotateCCW->trigger();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenPortrait();
    ScopedFaceDetector scope(detector);
    form->faceWidth = 300;
    ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 20));
    Click(form->btnRetouchOK);
    const std::vector<uint8_t> applied = LayerBytes(form->filter->Output());
    c.pending();
    ASSERT_EQ(form->lstTool->count(), 1);
    ASSERT_NE(LayerBytes(form->filter->Output()), applied);  // the original stands in
    c.command();
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join("\n").toStdString();
    EXPECT_EQ(LayerBytes(form->filter->Output()), applied);
    EXPECT_FALSE(form->filter->HasStashedOutput());
    EXPECT_EQ(form->lstTool->count(), 0);
    EXPECT_FALSE(form->btnRetouchOK->isEnabled());
    form.reset();
    boxes.questions.clear();
    boxes.answer = MsgAnswer::Yes;
  }
}

// A stroke on the picture paints the output: a pending retouch preview
// (the original standing in for the output) ends first, the applied output
// is back and the stroke lands on it as one step. A selection stroke keeps
// the preview.
TEST_F(RetouchTest, AStrokeOnThePictureEndsAPendingPreviewFirst) {
  const auto screen = [this](TPoint p) {
    return QPoint(form->viewOrigin.X + p.X * form->zoomPercent / 100,
                  form->viewOrigin.Y + p.Y * form->zoomPercent / 100);
  };
  const auto stroke = [&](TPoint from, TPoint to) {
    QTest::mousePress(form->Image1, Qt::LeftButton, {}, screen(from));
    const QPoint s = screen(to);
    QMouseEvent move(QEvent::MouseMove, QPointF(s), form->Image1->mapToGlobal(QPointF(s)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(form->Image1, &move);
    QTest::mouseRelease(form->Image1, Qt::LeftButton, {}, s);
    QCoreApplication::processEvents();
  };
  OpenPortrait();
  form->faceWidth = 300;
  ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 20));
  Click(form->btnRetouchOK);
  const std::vector<uint8_t> applied = LayerBytes(form->filter->Output());

  // The selection brush: the preview stays pending.
  ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 30));
  ASSERT_EQ(form->lstTool->count(), 1);
  const std::vector<uint8_t> standIn = LayerBytes(form->filter->Output());
  ASSERT_NE(standIn, applied);
  form->actSelect->setEnabled(true);
  form->actSelectExecute();
  stroke({200, 40}, {210, 40});
  EXPECT_EQ(HistoryCaptions().last(), QStringLiteral("Select Tool"));
  EXPECT_EQ(form->lstTool->count(), 1);
  EXPECT_TRUE(form->filter->HasStashedOutput());
  EXPECT_EQ(LayerBytes(form->filter->Output()), standIn);

  // The brush on the face (painting keeps inside the selection): the
  // preview ends before the step.
  form->actBrushExecute();
  stroke({230, 240}, {250, 240});
  EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join("\n").toStdString();
  // One new step after the selection's (the list keeps the latest steps
  // only: the oldest ones drop out as steps are added).
  const QStringList captions = HistoryCaptions();
  ASSERT_GE(captions.size(), 2);
  EXPECT_EQ(captions.mid(captions.size() - 2), (QStringList{"Select Tool", "Brush Tool"}));
  EXPECT_FALSE(form->filter->HasStashedOutput());
  EXPECT_EQ(form->lstTool->count(), 0);
  EXPECT_FALSE(form->btnRetouchOK->isEnabled());
  EXPECT_FALSE(form->btnCancel_Retouch->isEnabled());
  const std::vector<uint8_t> painted = LayerBytes(form->filter->Output());
  EXPECT_NE(painted, applied);
  // The stroke's step was taken on the applied output.
  form->filter->Undo(1);
  EXPECT_EQ(LayerBytes(form->filter->Output()), applied);
}

// The hidden filter group, which no control of the shipped window shows:
// its presets, its record and its small preview, by direct calls.
TEST_F(RetouchTest, HiddenFilterGroupPresetsRecordAndSmallPreview) {
  OpenPortrait();
  const TRect bounds = form->filter->GetSelectionBounds();
  const int64_t w = bounds.Width(), h = bounds.Height();
  ASSERT_GT(w, 0);
  const double l = std::log(double(w * h));
  const double r = std::max(1.2, l * 0.7756 - 7.7897);
  // The preferences' defaults: blurs 15, multipliers 1.0, high contrast
  // large on and small off, opacities 77 (30 %).
  for (const bool large : {true, false}) {
    SCOPED_TRACE(large ? "large" : "small");
    form->trbBlur->setPosition(5);
    form->trbMedPiw->setPosition(5);
    if (large)
      form->btnAutoParamClick();
    else
      form->btnAutoSmallClick();
    EXPECT_EQ(form->faceWidth, w);
    EXPECT_EQ(form->edtFeather->intValue(), RoundToInt(l * 1.6665 - 15.88));
    const double medPiw = large ? r : r * 1.5;
    EXPECT_EQ(form->trbMedPiw->position(), std::clamp(TruncToInt(medPiw * 10), 5, 80));
    EXPECT_DOUBLE_EQ(form->edtMedPiw->value(), form->trbMedPiw->position() / 10.0);
    EXPECT_EQ(form->trbBlur->position(), 15);
    EXPECT_EQ(form->edtBlur->intValue(), 15);
    EXPECT_EQ(form->chkHighContrast->isChecked(), large);
    EXPECT_EQ(form->edtContrastOpacity->intValue(), 30);
    EXPECT_EQ(form->trbContrastOpacity->position(), 76);
  }
  // Empty bounds: nothing changes (the logarithm of 0 has no value).
  form->filter->ClearSelection();
  form->faceWidth = 123;
  form->edtFeather->setValue(7);
  form->btnAutoParamClick();
  form->btnAutoSmallClick();
  EXPECT_EQ(form->faceWidth, 123);
  EXPECT_EQ(form->edtFeather->intValue(), 7);

  // The record: hard light with B = 20 and W = 200 gives threshold
  // max(10, Round(48)) and radius Round(5.33); the cut-out fields read in
  // the C locale, a non-number as 0.
  form->faceWidth = 300;
  form->RbtnHardLight->setChecked(true);
  form->rbtnTexture->setChecked(true);
  form->trbBlur->setPosition(20);
  form->chkCutout->setChecked(true);
  form->edtCutout->setText("7");
  form->edtPreBlur->setText("1.5");
  TRetouchParams p;
  form->RetouchParamsFromFilterGroup(p);
  EXPECT_EQ(p.prlighttype, 2);
  EXPECT_DOUBLE_EQ(p.prPostCutOutR, 6.0);
  EXPECT_EQ(p.prBThreshold, 48);
  EXPECT_EQ(p.prBR, 5);
  EXPECT_EQ(p.prHPType, 2);
  EXPECT_EQ(p.prCutOut, 7u);
  EXPECT_DOUBLE_EQ(p.prPreCutOutR, 1.5);
  EXPECT_EQ(p.prUseCutOut, 1u);
  EXPECT_DOUBLE_EQ(p.prLR, form->edtMedPiw->value());
  EXPECT_EQ(p.prRwidth, 200);
  EXPECT_EQ(form->filter->RetouchParams().prlighttype, 2);  // stored in the document
  form->edtCutout->setText("x");
  form->RbtnMediumLight->setChecked(true);
  form->RetouchParamsFromFilterGroup(p);
  EXPECT_EQ(p.prCutOut, 0u);
  EXPECT_EQ(p.prlighttype, 1);
  EXPECT_EQ(p.prBThreshold, 40);  // 2B
  form->edtCutout->clear();
  form->chkCutout->setChecked(false);
  form->edtPreBlur->clear();

  // The small preview: the pick tool, a click on the face, the group's
  // preview equal to the plain pipeline on a fresh engine; the document,
  // the pending list and Apply untouched.
  SelectFaceEllipse(form->filter->GetSelection());
  form->btnPreviewPickClick();
  EXPECT_EQ(form->currentTool, 12);
  const std::vector<uint8_t> output = LayerBytes(form->filter->Output());
  // The pick centres the small preview on the point dragged to.
  const QPoint at(form->viewOrigin.X + 240, form->viewOrigin.Y + 180);
  QTest::mousePress(form->Image1, Qt::LeftButton, {}, at);
  QMouseEvent drag(QEvent::MouseMove, QPointF(at), form->Image1->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(form->Image1, &drag);
  QTest::mouseRelease(form->Image1, Qt::LeftButton, {}, at);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->toolPoints.previewOrigin.X, form->imgPreview->width() / 2 - 240);
  EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join("\n").toStdString();
  const auto reference = [this] {
    TMyFilter& doc = *form->filter;
    const int32_t pw = form->imgPreview->width(), ph = form->imgPreview->height();
    const TRetouchParams read = doc.RetouchParams();
    QImage bitmap(pw, ph, QImage::Format_RGB32);
    bitmap.fill(0);
    std::vector<uint8_t> mask(size_t(pw) * ph, 0);
    doc.PaintView(bitmap, mask, form->zoomPercent, form->toolPoints.previewOrigin, TRect{0, 0, pw, ph}, false, false,
                  -1, true);
    std::vector<uint8_t> pr, pg, pb;
    SplitBitmapToPlanes(bitmap, pr, pg, pb);
    auto fresh = TMyFilter::Create(pr.data(), pg.data(), pb.data(), pw, ph, nullptr);
    fresh->SelectAll();
    fresh->GetSelection().LoadFromBytes(mask.data(), mask.size(), pw, ph);
    fresh->SetRetouchParams(retouch::ScaleToScreen(read, form->zoomPercent, form->faceWidth));
    fresh->BuildRetouchPreview(form->zoomPercent,
                               retouch::PreviewRatio(read, form->faceWidth, doc.GetSelectionBounds()));
    QImage out = form->imgPreview->Bitmap().copy();
    fresh->PaintView(out, {}, 100, TPoint{0, 0}, TRect{0, 0, pw, ph}, false, form->chkNoiseFix->isChecked(), -1, false);
    return out.copy(0, 0, pw, ph);
  };
  const auto preview = [this] {
    return form->imgPreview->Bitmap().copy(0, 0, form->imgPreview->width(), form->imgPreview->height());
  };
  const QImage picked = preview();
  EXPECT_EQ(Diff(picked, reference()), Diff(picked, picked));
  {
    // The retouch changed the region.
    const int32_t pw = form->imgPreview->width(), ph = form->imgPreview->height();
    QImage plain(pw, ph, QImage::Format_RGB32);
    form->filter->PaintView(plain, {}, form->zoomPercent, form->toolPoints.previewOrigin, TRect{0, 0, pw, ph}, false,
                            false, -1, true);
    EXPECT_FALSE(plain == picked.convertToFormat(QImage::Format_RGB32));
  }
  EXPECT_EQ(LayerBytes(form->filter->Output()), output);
  EXPECT_EQ(form->lstTool->count(), 0);
  EXPECT_FALSE(form->previewActive);
  EXPECT_FALSE(form->btnRetouchOK->isEnabled());
  // Button2 previews the same region again, with the group's new values.
  form->rbtnSoftLight->setChecked(true);
  form->Button2Click();
  const QImage again = preview();
  EXPECT_EQ(Diff(again, reference()), Diff(again, again));
}

// Enter after typing in Skin Size, through the real key path of the active
// window: the press reruns the retouch (the keyboard routing), the release
// runs the edit's exit, which puts the bar at the typed value and previews
// again with the detail rebuilt.
TEST_F(RetouchTest, EnterAfterTypingInSkinSizeRunsTwoPreviews) {
  OpenPortrait();
  form->faceWidth = 300;
  ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 20));
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }, 5000));
  form->edtSkinSize->setFocus();
  form->edtSkinSize->selectAll();
  QTest::keyClicks(form->edtSkinSize, QStringLiteral("4.2"));
  const TMyFilter* engine = form->previewFilter.get();
  const int64_t details = engine->RetouchStats().DetailBuilds;
  std::vector<std::string> hooks;
  form->panelHookProbe = [&](const char* name) {
    if (std::string(name) == "RerunRetouch") hooks.push_back(name);
  };
  QTest::keyClick(form->windowHandle(), Qt::Key_Return);
  QCoreApplication::processEvents();
  form->panelHookProbe = nullptr;
  EXPECT_EQ(hooks.size(), 2u);
  EXPECT_EQ(form->lstTool->count(), 3);
  EXPECT_EQ(form->trbSkinSize->position(), 42);
  ASSERT_EQ(form->previewFilter.get(), engine);
  EXPECT_GT(engine->RetouchStats().DetailBuilds, details);
  EXPECT_TRUE(ViewBytes() == ReferencePreview()) << Diff(ViewBytes(), ReferencePreview());
}

TEST_F(RetouchTest, NothingIsPreviewedWithoutASelection) {
  OpenPortrait();
  form->faceWidth = 300;
  ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 20));
  Click(form->btnRetouchOK);
  const std::vector<uint8_t> applied = LayerBytes(form->filter->Output());
  form->filter->ClearSelection();
  ClickBar(form->trbSmoothness, XFor(form->trbSmoothness, 20));
  EXPECT_EQ(form->trbSmoothness->position(), 20);
  EXPECT_EQ(form->edtSmoothness->text(), QStringLiteral("20"));
  EXPECT_EQ(form->lstTool->count(), 0);
  EXPECT_FALSE(form->btnRetouchOK->isEnabled());
  EXPECT_EQ(LayerBytes(form->filter->Output()), applied);
  form->rbtnSoftLight2->setChecked(true);
  EXPECT_EQ(LayerBytes(form->filter->Output()), applied);
}

TEST_F(RetouchTest, BarsAndEditsMapAsTheTabSays) {
  OpenPortrait();
  form->trbSkinSize->setPosition(37);
  EXPECT_EQ(form->edtSkinSize->text(), QStringLiteral("3.7"));
  Globals().RetouchDetailDirty = false;
  form->trbSkinSize->setPosition(38);
  EXPECT_TRUE(Globals().RetouchDetailDirty);
  EXPECT_EQ(form->lstTool->count(), 0);  // a change only mirrors and flags

  // Typed values, read on Enter's release (the press belongs to the
  // keyboard routing).
  const auto type = [&](NumericEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, text);
    QTest::keyRelease(e, Qt::Key_Return);
    QCoreApplication::processEvents();
  };
  type(form->edtSkinSize, QStringLiteral("3.75"));
  EXPECT_EQ(form->trbSkinSize->position(), 37);
  EXPECT_EQ(form->lstTool->count(), 1);  // typed: one preview
  EXPECT_TRUE(ViewBytes() == ReferencePreview()) << Diff(ViewBytes(), ReferencePreview());

  form->trbSkinSharp->setPosition(0);
  type(form->edtSkinSharp, QStringLiteral("120"));
  EXPECT_EQ(form->trbSkinSharp->position(), 0);
  EXPECT_EQ(form->edtSkinSharp->text(), QStringLiteral("0"));
  type(form->edtSkinSharp, QStringLiteral("50"));
  EXPECT_EQ(form->trbSkinSharp->position(), 127);
  EXPECT_EQ(form->edtSkinSharp->text(), QStringLiteral("49"));

  // The fixed-margin jump: Min + Round((Max - Min)(X - 7) / (Width - 18)).
  TrackBar* bar = form->trbSmoothness;
  const int x = 7 + (bar->width() - 18) / 2;
  const int expected = 5 + RoundToInt(25.0 * (x - 7) / (bar->width() - 18));
  form->btnNatural->setPressed(false);
  form->btnSmooth->setPressed(true);
  ClickBar(bar, x);
  EXPECT_EQ(bar->position(), expected);
  EXPECT_FALSE(form->btnNatural->isPressed());  // one skin type was down already
}

TEST_F(RetouchTest, RecordFromTheControls) {
  OpenPortrait();
  struct Case {
    int32_t faceWidth;
    bool soft;
    int32_t smoothness;
    int32_t rwidth, threshold, br;
  };
  const Case cases[] = {{1201, true, 5, 600, 10, 6},   {1200, true, 5, 600, 10, 6}, {401, true, 5, 200, 10, 2},
                        {400, false, 30, 200, 42, 11}, {0, false, 30, 200, 42, 11}, {-1, true, 5, 200, 10, 2},
                        {500, true, 5, 250, 10, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faceWidth);
    form->faceWidth = c.faceWidth;
    (c.soft ? form->rbtnSoftLight2 : form->rbtnMediumSoftLight2)->setChecked(true);
    form->edtSmoothness->setValue(c.smoothness);
    form->btnNatural->setPressed(false);
    form->btnSmooth->setPressed(true);
    TRetouchParams p;
    form->RetouchParamsFromControls(p);
    EXPECT_EQ(p.prRwidth, c.rwidth);
    EXPECT_EQ(p.prBThreshold, c.threshold);
    EXPECT_EQ(p.prBR, c.br);
    EXPECT_EQ(p.prBWidth, 15u);  // edtFeather's start value
    EXPECT_EQ(p.prHPType, 1);
    EXPECT_EQ(p.prlighttype, 0);
    EXPECT_EQ(form->filter->RetouchParams(), p);
  }
}

TEST_F(RetouchTest, AutoSelectDerivesTheControlsAndStartsThePreview) {
  OpenPortrait();
  ScriptedDetector detector;
  detector.faces = {{52, 427, 40, 320}};  // 375 wide: a face width of 300
  ScopedFaceDetector scope(detector);
  Click(form->RzBitBtn1);
  EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join("\n").toStdString();
  EXPECT_EQ(form->filter->fwidth, 300);
  EXPECT_EQ(form->faceWidth, 300);
  EXPECT_EQ(form->edtFeather->intValue(), 4);
  EXPECT_EQ(form->trbMedPiw->position(), 14);
  EXPECT_EQ(form->edtMedPiw->text(), QStringLiteral("1.4000"));
  EXPECT_EQ(form->edtSkinSize->text(), QStringLiteral("1.5"));
  EXPECT_EQ(form->trbSkinSize->position(), 15);
  EXPECT_EQ(form->trbBlur->position(), 15);
  EXPECT_EQ(form->trbSmoothness->position(), 15);
  EXPECT_TRUE(form->chkHighContrast->isChecked());
  EXPECT_EQ(form->edtContrastOpacity->text(), QStringLiteral("30"));
  EXPECT_EQ(form->trbContrastOpacity->position(), 76);
  EXPECT_EQ(HistoryCaptions().last(), QStringLiteral("Automatic Face Selection"));
  EXPECT_EQ(HistoryCaptions().size(), 2);
  EXPECT_EQ(form->lstTool->count(), 1);
  EXPECT_TRUE(form->btnRetouchOK->isEnabled());
  EXPECT_EQ(form->actSelect->isEnabled(), form->filter->GetSelection().HasSelection);
  EXPECT_TRUE(form->isEnabled());
  EXPECT_FALSE(form->filter->IsHistoryBusy());
  EXPECT_TRUE(boxes.messages.isEmpty());
  EXPECT_TRUE(ViewBytes() == ReferencePreview()) << Diff(ViewBytes(), ReferencePreview());
}

// The hidden contrast-opacity edit: its exit checks the range, hands the
// high contrast with the bar's opacity to the engine and redraws the view.
// Showing a read record leaves the engine's record as read.
TEST_F(RetouchTest, ContrastOpacityExitHandsTheHighContrastToTheEngine) {
  OpenPortrait();
  struct Case {
    const char* text;
    int bar;            // the bar after the exit
    const char* shown;  // the edit after the exit
  };
  // 40 x 255 div 100 = 102, which writes 102 x 100 div 255 = 40 back; 120
  // gives 306, past the bar: the bar stays and the edit shows its percent.
  const Case cases[] = {{"40", 102, "40"}, {"120", 102, "40"}, {"0", 0, "0"}};
  const QRgb marker = qRgb(255, 0, 255);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TRetouchParams off = form->filter->RetouchParams();
    off.prUseHContrast = false;
    off.prHCOpacity = 3;
    form->filter->SetRetouchParams(off);
    form->edtContrastOpacity->setText(QString::fromUtf8(c.text));
    form->Image1->Bitmap().fill(marker);
    form->edtContrastOpacityExit();
    EXPECT_EQ(form->trbContrastOpacity->position(), c.bar);
    EXPECT_EQ(form->edtContrastOpacity->text(), QString::fromUtf8(c.shown));
    EXPECT_TRUE(form->filter->RetouchParams().prUseHContrast);
    EXPECT_EQ(form->filter->RetouchParams().prHCOpacity, c.bar);
    // Redrawn: the view holds the picture again, as a redraw paints it.
    const QImage shown = ViewBytes();
    EXPECT_NE(shown.pixel(shown.width() / 2, shown.height() / 2), marker);
    form->RedrawImage(false);
    EXPECT_TRUE(shown == ViewBytes());
  }

  // A read record with the high contrast off at 128: the controls show it
  // (bar 127 from the edit's 50) and the engine keeps 128, off.
  for (const bool use : {false, true}) {
    SCOPED_TRACE(use);
    TRetouchParams read = form->filter->RetouchParams();
    read.prUseHContrast = use;
    read.prHCOpacity = 128;
    form->filter->SetRetouchParams(read);
    form->ShowRetouchParams();
    EXPECT_EQ(form->trbContrastOpacity->position(), 127);
    EXPECT_EQ(form->chkHighContrast->isChecked(), use);
    EXPECT_EQ(form->filter->RetouchParams(), read);
  }
  EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join("\n").toStdString();
}

TEST_F(RetouchTest, SmallPicturePreferencesAndTheClampedRadius) {
  OpenPortrait();
  frmProperties->Values().AutoRetouchIndex = 0;
  frmProperties->Values().MultiplierSmall = 2.0;
  frmProperties->Values().BlurSmall = 9;
  frmProperties->Values().UseHighContrastSmall = false;
  frmProperties->Values().ContrastOpaSmall = 200;
  // w = 300: r = 1.4696, small: 1.4696 x 1.5 x 2.0 = 4.4088.
  form->DeriveRetouchControls(300, true);
  EXPECT_EQ(form->trbMedPiw->position(), 44);
  EXPECT_EQ(form->edtMedPiw->text(), QStringLiteral("4.4000"));
  EXPECT_EQ(form->trbSkinSize->position(), 44);
  EXPECT_EQ(form->trbBlur->position(), 9);
  EXPECT_FALSE(form->chkHighContrast->isChecked());
  // 200 x 100 div 255 = 78; its exit puts the bar at 78 x 255 div 100 =
  // 198, which writes 198 x 100 div 255 = 77 back.
  EXPECT_EQ(form->trbContrastOpacity->position(), 198);
  EXPECT_EQ(form->edtContrastOpacity->text(), QStringLiteral("77"));

  // A radius of 9.3 (w = 46341 gives 9.2876, the bars clamp to 80): from
  // elsewhere both edits end at 8, standing at 80 they keep 9.3.
  frmProperties->Values() = TPreferenceValues{};
  frmProperties->Values().MultiplierLarge = 9.3 / retouch::DeriveFromFaceWidth(46341).r;
  form->trbMedPiw->setPosition(20);
  form->trbSkinSize->setPosition(20);
  form->DeriveRetouchControls(46341, true);
  EXPECT_EQ(form->trbMedPiw->position(), 80);
  EXPECT_EQ(form->trbSkinSize->position(), 80);
  EXPECT_EQ(form->edtMedPiw->text(), QStringLiteral("8.0000"));
  EXPECT_EQ(form->edtSkinSize->text(), QStringLiteral("8"));
  form->DeriveRetouchControls(46341, true);
  EXPECT_EQ(form->edtMedPiw->text(), QStringLiteral("9.3000"));
  EXPECT_EQ(form->edtSkinSize->text(), QStringLiteral("9.3"));
}

TEST_F(RetouchTest, NoFaceAsksForTheWidthAndStillCommits) {
  OpenPortrait();
  ScriptedDetector detector;  // no face
  ScopedFaceDetector scope(detector);
  Click(form->RzBitBtn1);
  ASSERT_EQ(boxes.messages.size(), 1);
  EXPECT_EQ(boxes.messages[0], QString::fromUtf8(kNoFace));
  EXPECT_EQ(HistoryCaptions().last(), QStringLiteral("Automatic Face Selection"));
  EXPECT_TRUE(form->btnSetFaceWidth->isPressed());
  EXPECT_EQ(form->currentTool, 51);
  EXPECT_TRUE(form->isEnabled());
  EXPECT_FALSE(form->filter->IsHistoryBusy());
}

TEST_F(RetouchTest, DetectorFailuresStillCommitTheStep) {
  struct Case {
    const char* name;
    bool throwing;
    bool missingCascade;
    QString error;
  };
  const Case cases[] = {
      {"throwing detector", true, false, QStringLiteral("detector failed")},
      {"missing cascade", false, true, QStringLiteral("Face detection data not found: /nowhere.xml")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenPortrait();
    ScriptedDetector detector;
    detector.fail = c.throwing;
    std::optional<ScopedFaceDetector> scope;
    if (!c.missingCascade) scope.emplace(detector);
    ScopedFaceCascadePath path(c.missingCascade ? "/nowhere.xml" : FaceCascadePath());
    Click(form->RzBitBtn1);
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(boxes.errors[0].startsWith(c.error)) << boxes.errors[0].toStdString();
    EXPECT_TRUE(form->isEnabled());
    EXPECT_FALSE(ScreenCursor::Current().has_value());
    EXPECT_FALSE(form->filter->IsHistoryBusy());
    EXPECT_EQ(HistoryCaptions().size(), 1);  // nothing changed: nothing recorded
    boxes.errors.clear();
    form.reset();
  }
}

TEST_F(RetouchTest, FaceWidthClicksSelectAroundTheMiddle) {
  struct Case {
    TPoint a, b;
    TRect square;
  };
  const Case cases[] = {{{100, 200}, {250, 220}, {125, 160, 225, 260}},
                        {{250, 220}, {100, 200}, {125, 160, 225, 260}},
                        {{200, 100}, {200, 150}, {199, 124, 201, 126}}};
  for (const Case& c : cases) {
    EXPECT_EQ(retouch::FaceWidthSquare(c.a, c.b), c.square);
  }
  OpenPortrait();
  int32_t fixedDuringSelection = -1;
  ScriptedDetector detector;
  ScopedFaceDetector scope(detector);
  form->btnSetFaceWidth->click();
  EXPECT_EQ(form->currentTool, 51);
  const auto at = [&](TPoint p) {
    return QPoint(form->viewOrigin.X + p.X * form->zoomPercent / 100,
                  form->viewOrigin.Y + p.Y * form->zoomPercent / 100);
  };
  QTest::mouseClick(form->Image1, Qt::LeftButton, {}, at({kFaceCx - 75, kFaceCy}));
  EXPECT_TRUE(form->RzLine1->isVisible() || !form->isVisible());
  QTest::mouseClick(form->Image1, Qt::LeftButton, {}, at({kFaceCx + 75, kFaceCy + 10}));
  QCoreApplication::processEvents();
  fixedDuringSelection = form->faceWidth;  // 0.8 x max(200, 150) = 160
  EXPECT_EQ(fixedDuringSelection, 160);
  EXPECT_EQ(form->filter->FixedFaceWidth, 0);
  EXPECT_EQ(HistoryCaptions().last(), QStringLiteral("Face Width Select"));
  EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join("\n").toStdString();
}

TEST_F(RetouchTest, RubberLineFollowsTheMouse) {
  OpenPortrait();
  struct Case {
    int tool;
    bool faceWidthDown;
    bool templatePlaced;
    TPoint mouse;
    bool visible;
    int left, top, width, height;
    LightLine::Slope slope;
  };
  const Case cases[] = {
      {51, true, false, {100, 20}, true, 60, 10, 50, 65, LightLine::Slope::Up},
      {51, true, false, {100, 90}, true, 60, 55, 50, 45, LightLine::Slope::Down},
      {51, true, false, {10, 20}, true, 0, 10, 80, 65, LightLine::Slope::Down},
      {13, false, false, {10, 90}, true, 0, 55, 80, 45, LightLine::Slope::Up},
      {41, false, false, {100, 20}, true, 60, 10, 50, 65, LightLine::Slope::Up},
      {41, false, true, {100, 20}, false, 0, 0, 0, 0, LightLine::Slope::Up},
      {51, false, false, {100, 20}, false, 0, 0, 0, 0, LightLine::Slope::Up},
      {7, false, false, {100, 20}, false, 0, 0, 0, 0, LightLine::Slope::Up},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    form->zoomPercent = 200;
    form->viewOrigin = {-10, 5};
    form->toolPoints.clickPoint1 = {40, 30};
    form->currentTool = c.tool;
    form->btnSetFaceWidth->setPressed(c.faceWidthDown);
    form->ebTemplatePlaced = c.templatePlaced;
    form->mousePos = c.mouse;
    form->RzLine1->setVisible(true);
    form->updateLine();
    EXPECT_EQ(!form->RzLine1->isHidden(), c.visible);
    if (!c.visible) continue;
    EXPECT_EQ(form->RzLine1->geometry(), QRect(c.left, c.top, c.width, c.height));
    EXPECT_EQ(form->RzLine1->slope(), c.slope);
  }
}

}  // namespace
}  // namespace vz::testing
