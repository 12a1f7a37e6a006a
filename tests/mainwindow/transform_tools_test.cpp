// The hidden canvas features, by direct calls: the rotate tool's release, the
// move tool's frame drags, the free transform's apply and the background
// controls; and Save As with a pending Retouch preview.

#include <Magick++.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include "engine/history.h"
#include "mainwindow/canvas_fixture.h"
#include "mainwindow/frame_drag.h"
#include "mainwindow/retouch_fixture.h"
#include "mainwindow/selection_border.h"
#include "raster/kel_layer.h"
#include "support/layer_image.h"

namespace vz::testing {
namespace {

// Drives the main form through canvas fixtures, partly with pointer events and partly with direct
// calls to its handlers, then checks both the form's state and the pixels of form->filter.
// TransformTest turns layers into comparable values, and TurnTest adds a picture with a selection
// and a snapshot of the whole document, so that a turn and its reverse can be compared by
// equality. Expected pixels come from a second document, a layer turned separately or a snapshot
// taken earlier. Dialog answers and file names are queued in the fixture before the call that asks
// for them. The last test runs on the retouch fixture and reads the saved file back with Magick++.
constexpr int kW = 240, kH = 160;

class TransformTest : public CanvasTest {
 protected:
  // Reads a fixed kW x kH area, so it suits only documents opened at that size; the 600 x 400 turn
  // tests compare through Planes instead.
  QImage Output() const { return LayerImage(form->filter->Output(), kW, kH); }
  // Offset, size and the three planes of a layer.
  static std::vector<int64_t> Planes(const TKelLayer& l) {
    // The size goes in front of the samples because 600 x 400 and 400 x 600 layers hold equally
    // many of them; without it a turned flat layer would compare equal.
    std::vector<int64_t> v{l.X(), l.Y(), l.Width(), l.Height()};
    for (const TChannel* c : {&l.R, &l.G, &l.B}) v.insert(v.end(), c->Data(), c->Data() + c->Pixels().Size());
    return v;
  }
  // Walks from the newest entry backwards and skips null ones. It returns null when there is no
  // event, so callers first assert that the history list has grown. The history keeps ownership of
  // the result.
  const TEvent* LastEvent() const {
    const THistory& h = form->filter->History();
    for (auto it = h.Events.rbegin(); it != h.Events.rend(); ++it)
      if (*it) return it->get();
    return nullptr;
  }
};

// The reference document is turned by the angle computed from the same three points. The press
// lies 100 px right of the centre and the release 100 px below it, which makes the 90 degrees that
// the log line reports.
TEST_F(TransformTest, RotateToolTurnsByTheAngleBetweenPressAndRelease) {
  Open(kW, kH);
  form->ActFreerotateExecute();
  ASSERT_EQ(form->currentTool, 33);
  const TPoint c = form->filter->GetDisplayCentre();
  const TPoint s{c.X + 100, c.Y}, e{c.X, c.Y + 100};
  auto reference = MakePicture(kW, kH);
  reference->RotateDisplayedLayer(frame::TurnDegrees(s, e, c));
  // Cleared first, so that the later check passes only if the rotation itself sets the flag.
  form->filter->Modified = false;
  Press(s);
  // A point halfway round, at 45 degrees. The result must still equal one turn from press to
  // release, so drag steps may not add up or leave rounding behind.
  Drag({c.X + 70, c.Y + 70});
  Release(e);
  ASSERT_EQ(form->lstHistory->count(), 2);
  EXPECT_EQ(form->lstHistory->item(1)->text(), QStringLiteral("Rotate Canvas"));
  EXPECT_EQ(LastEvent()->Kind, 2);
  EXPECT_TRUE(form->filter->Modified);
  EXPECT_FALSE(form->filter->IsHistoryBusy());
  EXPECT_EQ(form->Memo1->toPlainText().split(QLatin1Char('\n')).last(),
            QStringLiteral("Rotate with angle 90.000000 succeed"));
  EXPECT_EQ(Planes(form->filter->Output()), Planes(reference->Output()));
  // The undone output is compared with a newly made picture, which no earlier step of this test
  // can have touched.
  form->filter->Undo(1);
  EXPECT_EQ(Planes(form->filter->Output()), Planes(MakePicture(kW, kH)->Output()));
}

TEST_F(TransformTest, MoveToolDragsTheFrameAndAppliesTheFreeTransform) {
  Open(kW, kH);
  form->actMoveExecute();
  ASSERT_EQ(form->currentTool, 32);
  form->SetFreeTransformMode(true);
  ASSERT_TRUE(form->freeTransformMode);
  // Taken as a copy, both to measure how far the drag moves the frame and to put the frame back
  // before the apply.
  const frame::Frame start = form->toolPoints.frameCorners;
  // The frame is the picture's corners and centre.
  EXPECT_EQ(start[0], (TPoint{0, 0}));
  // The shape works in view coordinates: picture point (0, 0) falls on the view origin whatever
  // the zoom.
  EXPECT_EQ(form->VxShape1->Frame().C0, (TPoint{form->viewOrigin.X, form->viewOrigin.Y}));
  // A drag inside the frame (no handle) moves it; shorter than 50 px the
  // repeat timer runs.
  Press({100, 60});
  // A move of (10, 4) is about 10.8 px long, well below the 50 px limit.
  Drag({110, 64});
  EXPECT_TRUE(form->tmrrepeatCommand->isActive());
  // Four corners and the centre must shift by the same amount; a centre left behind would no
  // longer fit its frame.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(form->toolPoints.frameCorners[i], (TPoint{start[i].X + 10, start[i].Y + 4}));
  Release({110, 64});
  EXPECT_FALSE(form->tmrrepeatCommand->isActive());

  // The apply: an angle of 0.0005 with both scales 1 is applied with angle 0
  // and recorded with buffer kind 4.
  form->toolPoints.frameCorners = start;
  form->ftAngle = 0.0005;
  form->ftScaleX = form->ftScaleY = 1.0;
  form->filter->Modified = false;
  // The answer has to be in place before EndFreeTransform, which asks its question during the
  // call.
  boxes.answer = MsgAnswer::Yes;
  form->EndFreeTransform(false, true);
  ASSERT_EQ(boxes.questions.size(), 1);
  EXPECT_EQ(boxes.questions[0], QStringLiteral("Apply this transformation?"));
  ASSERT_EQ(form->lstHistory->count(), 2);
  EXPECT_EQ(form->lstHistory->item(1)->text(), QStringLiteral("Free transforms"));
  EXPECT_EQ(LastEvent()->Kind, 4);
  // Six decimals would show 0.000500 had the small angle been kept, so the zero proves that it was
  // dropped.
  EXPECT_EQ(form->Memo1->toPlainText().split(QLatin1Char('\n')).last(),
            QStringLiteral("angle = 0.000000 , rw = 1.000000 , rh = 1.000000"));
  EXPECT_TRUE(form->filter->Modified);
  // With the frame put back, angle 0 and both scales 1, the transform is the identity and must not
  // resample a single pixel.
  EXPECT_EQ(Output(), TestPicture(kW, kH));
  EXPECT_TRUE(form->VxShape1->isHidden());
  EXPECT_EQ(form->currentTool, 7);
}

TEST_F(TransformTest, BackgroundControls) {
  Open(kW, kH);
  const QImage before = Output();
  // Only a BMP or a JPEG is taken; anything else leaves the document as it was.
  const QString png = dir.filePath(QStringLiteral("back.png"));
  ASSERT_TRUE(TestPicture(50, 40).save(png, "PNG"));
  fileDialogs.openNames = {png};
  form->BtnOpenBackground->click();
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes.errors.size(), 1);
  EXPECT_EQ(boxes.errors[0], QStringLiteral("File format not supported"));
  // A null background means none is loaded; the refused PNG must not leave a half-loaded one
  // behind.
  EXPECT_EQ(form->filter->Background(), nullptr);
  EXPECT_EQ(Output(), before);

  const QString bmp = dir.filePath(QStringLiteral("back.bmp"));
  ASSERT_TRUE(TestPicture(50, 40).save(bmp, "BMP"));
  fileDialogs.openNames = {bmp};
  form->BtnOpenBackgroundClick();
  ASSERT_NE(form->filter->Background(), nullptr);
  // A successful load also moves the document to step 4, besides storing the background.
  EXPECT_EQ(form->filter->GetStep(), 4);

  // Item 1 shows the background (6), item 0 the output (1).
  form->RadioGroup1Buttons->button(1)->setChecked(true);
  // setChecked emits toggled but not clicked, so the display has to follow the toggled state of
  // the buttons.
  EXPECT_EQ(form->filter->GetDisplayCode(), 6);
  form->RadioGroup1Buttons->button(0)->setChecked(true);
  EXPECT_EQ(form->filter->GetDisplayCode(), 1);
  // Item 2 also ends at code 1. Since item 0 was selected just before, this does not tell whether
  // item 2 sets the code or leaves it alone.
  form->RadioGroup1Buttons->button(2)->setChecked(true);
  EXPECT_EQ(form->filter->GetDisplayCode(), 1);
}

// ---- quarter turns ------------------------------------------------------------------------------
struct DocumentPlanes {
  // The first three hold Planes results, sizes included. The selection holds bare mask bytes
  // without a size.
  std::vector<int64_t> output, original, opened, selection;
  int32_t w = 0, h = 0;
  // Compares every member, so a field added here joins all the checks by itself, but Doc has to
  // fill it.
  bool operator==(const DocumentPlanes&) const = default;
};

class TurnTest : public TransformTest {
 protected:
  // The sides differ, so a turn that forgets to swap width and height shows up at once.
  static constexpr int kTurnW = 600, kTurnH = 400;
  void OpenTurnPicture() {
    Open(kTurnW, kTurnH);
    // A selection that touches no edge.
    TKelSelect& sel = form->filter->GetSelection();
    // x + y changes along both axes, so misplaced mask pixels are noticed. The cast wraps: (100,
    // 50) holds 150, while (219, 129) gives 348 and holds 92.
    for (int x = 100; x < 220; ++x)
      for (int y = 50; y < 130; ++y) sel.Mask.SetPixel(x, y, uint8_t(x + y));
    sel.HasSelection = true;
  }
  // Copies all samples out, so a snapshot stays valid after later turns replace or rewrite the
  // layers.
  DocumentPlanes Doc() const {
    TMyFilter& f = *form->filter;
    DocumentPlanes d;
    d.output = Planes(f.Output());
    d.original = Planes(f.Original());
    d.opened = Planes(f.OpenedCopy());
    const TChannel& m = f.GetSelection().Mask;
    d.selection.assign(m.Data(), m.Data() + m.Pixels().Size());
    d.w = f.GetWidth();
    d.h = f.GetHeight();
    return d;
  }
};

TEST_F(TurnTest, QuarterTurnsRestoreEveryPlane) {
  OpenTurnPicture();
  const DocumentPlanes start = Doc();
  const int zoom = form->zoomPercent;
  form->filter->Modified = false;
  form->ActRotateCW->trigger();
  EXPECT_EQ(form->filter->GetWidth(), 400);
  EXPECT_EQ(form->filter->GetHeight(), 600);
  // A quarter turn adds no history entry; it is reversed by turning the other way.
  EXPECT_EQ(form->lstHistory->count(), 1);
  EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("400x600 px"));
  EXPECT_EQ(form->zoomPercent, zoom);
  EXPECT_TRUE(form->filter->Modified);
  EXPECT_EQ(form->actRotateTag, 0);
  EXPECT_EQ(form->selectionBorder->GetWidth(), 400);
  form->ActRotateCCW->trigger();
  EXPECT_EQ(Doc(), start);
  // Four quarter turns make a full circle. Equality is exact because a quarter turn only moves
  // samples and never interpolates.
  for (int i = 0; i < 4; ++i) form->ActRotateCWExecute();
  EXPECT_EQ(Doc(), start);

  // 180 is two counter-clockwise turns, and it leaves the list as it was.
  form->filter->PrepareHistoryEvent(1);
  // The event marks an area without changing a pixel, so the document can still be compared with
  // start at the end.
  form->filter->AddDirtyRect(0, 0, 10, 10);
  form->filter->AddHistoryEvent(1, "edit", 2);
  // The event went straight to the filter, past the form, so the list has to be refilled by hand.
  form->FillHistoryList();
  ASSERT_EQ(form->lstHistory->count(), 2);
  form->ActRotate180Execute();
  EXPECT_EQ(form->lstHistory->count(), 2);
  const DocumentPlanes half = Doc();
  form->ActRotateCCWExecute();
  form->ActRotateCCWExecute();
  form->ActRotateCCWExecute();
  form->ActRotateCCWExecute();
  EXPECT_EQ(Doc(), half);
  // Two clockwise turns cancel the two counter-clockwise ones that made the half turn.
  form->ActRotateCWExecute();
  form->ActRotateCWExecute();
  EXPECT_EQ(Doc(), start);
}

TEST_F(TurnTest, KeptWarpComparisonLayerTurnsAndAReloadDropsIt) {
  OpenTurnPicture();
  auto backup = std::make_shared<TKelLayer>(60, 40);
  for (int x = 0; x < 60; ++x)
    for (int y = 0; y < 40; ++y) backup->R.SetPixel(x, y, uint8_t(x * 3 + y));
  // The expected layer is a copy, turned on its own; false means clockwise. The 60 x 40 size also
  // shows that the kept layer turns by its own size and not the document's.
  TKelLayer expected;
  expected.CopyFrom(*backup);
  expected.Rotate90(false);
  form->warpBackupLayer = backup;
  form->ActRotateCWExecute();
  ASSERT_TRUE(form->warpBackupLayer);
  EXPECT_EQ(Planes(*form->warpBackupLayer), Planes(expected));
  EXPECT_EQ(backup->Width(), 60);  // turned into a new layer
  form->Button1Click();
  EXPECT_FALSE(form->warpBackupLayer);
}

TEST_F(TurnTest, GateCancelAvailabilityAndFailure) {
  OpenTurnPicture();
  const DocumentPlanes start = Doc();
  // A placed template and Cancel: nothing turns.
  form->cmbEBselect->setCurrentIndex(8);
  form->actAddEBExecute();
  Press({200, 200});
  Release({200, 200});
  Press({320, 200});
  Release({320, 200});
  // Two clicks place the template. This is asserted because without a placed template the turn
  // would have nothing to ask about.
  ASSERT_TRUE(form->ebTemplatePlaced);
  boxes.answer = MsgAnswer::Cancel;
  form->ActRotateCW->trigger();
  EXPECT_EQ(form->filter->GetWidth(), kTurnW);
  EXPECT_TRUE(form->ebTemplatePlaced);
  form->btnCancelEBAdding->click();
  EXPECT_EQ(Doc(), start);

  // The buttons are off while a preview is shown and while the warping panel is open.
  EXPECT_TRUE(form->ToolRotateCW->isEnabled());
  form->EnableEditButtons(false);
  EXPECT_FALSE(form->ToolRotateCW->isEnabled());
  EXPECT_FALSE(form->ToolRotateCCW->isEnabled());
  // Switched back on, so that the next checks see the effect of the toolbar mode alone.
  form->EnableEditButtons(true);
  form->SetToolbarMode(2);
  EXPECT_FALSE(form->ToolRotateCW->isEnabled());
  EXPECT_FALSE(form->ToolRotateCCW->isEnabled());
  form->SetToolbarMode(0);

  // A turn that raises: the cursor back, the window enabled, the history idle,
  // the document as it was, and the error in the box.
  form->filter->RotateStepHook = [](int32_t element) {
    if (element == 2) throw std::runtime_error("turn failed");
  };
  form->ActRotateCW->trigger();
  QCoreApplication::processEvents();
  // A null override cursor means that every cursor pushed for the turn has been popped again.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(form->isEnabled());
  EXPECT_FALSE(form->filter->IsHistoryBusy());
  EXPECT_EQ(form->actRotateTag, 0);
  ASSERT_EQ(boxes.errors.size(), 1);
  EXPECT_EQ(boxes.errors[0], QStringLiteral("turn failed"));
  EXPECT_EQ(Doc(), start);
  form->filter->RotateStepHook = nullptr;

  // Without a picture the commands do nothing.
  form->CloseImage();
  form->ActRotateCWExecute();
  form->ActRotate180Execute();
  // Preset to a non-zero value, so that the check proves the command resets the tag even when
  // there is no picture.
  form->actRotateTag = 2;
  form->actRotateExecute();
  EXPECT_EQ(form->actRotateTag, 0);
  EXPECT_FALSE(form->filter);
}

TEST_F(RetouchTest, SaveAsWritesTheAppliedRetouchNotAPendingPreview) {
  OpenPortrait();
  form->faceWidth = 300;
  form->SetSelectMode(false);
  ClickBar(form->trbSkinSize, XFor(form->trbSkinSize, 20));
  Click(form->btnRetouchOK);
  ASSERT_TRUE(boxes.errors.isEmpty());
  // Taken between OK and the next preview, the only moment at which the output holds the applied
  // result with nothing pending.
  const QImage applied = LayerImage(form->filter->Output(), kPortraitW, kPortraitH);
  // A new preview is pending: the output has been reset to the original.
  ClickBar(form->trbSmoothness, XFor(form->trbSmoothness, 12));
  // The applied result is now held aside and Output() shows something else, so Save As must bring
  // it back before writing.
  ASSERT_TRUE(form->filter->HasStashedOutput());
  const QString path = dir.filePath(QStringLiteral("saved.tif"));
  // TIFF keeps the samples exactly, which allows a comparison without tolerance; a JPEG would
  // change them.
  fileDialogs.saveChoices = {{path, 1}};
  ASSERT_TRUE(form->FileSaveAs1Execute());
  EXPECT_FALSE(form->filter->HasStashedOutput());
  EXPECT_EQ(form->lstTool->count(), 0);
  Magick::Image tif;
  tif.read(path.toStdString());
  // Three bytes per pixel, row by row: the next write fills the whole buffer, so it must have
  // exactly this size.
  std::vector<uint8_t> rgb(size_t(kPortraitW) * kPortraitH * 3);
  tif.write(0, 0, kPortraitW, kPortraitH, "RGB", Magick::CharPixel, rgb.data());
  int differing = 0;
  for (int y = 0; y < kPortraitH; ++y)
    for (int x = 0; x < kPortraitW; ++x) {
      const uint8_t* p = &rgb[(size_t(y) * kPortraitW + x) * 3];
      // Counts the differences instead of asserting each one, which gives a single failure with
      // its extent. qRgb sets alpha to 255, so the applied image must be opaque to match.
      differing += qRgb(p[0], p[1], p[2]) != applied.pixel(x, y);
    }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace vz::testing
