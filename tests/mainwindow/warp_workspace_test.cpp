// The warping workspace and the red-eye panel on the real window.

#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include "engine/retouch_params.h"
#include "mainwindow/canvas_fixture.h"
#include "panels/panel_framework.h"
#include "platform/core/random.h"
#include "platform/settings_keys.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/warp_field.h"

namespace vz::testing {
namespace {

// Works the warping workspace and the red-eye panel through clicks, strokes and direct handler
// calls on the main form. Opening the workspace makes a working layer, scaled down for a large
// picture, and strokes change that layer and a vector field while the document stays as it is. OK
// applies the field to the document as one history step, and Cancel drops it. The red-eye panel
// likewise previews in the view and writes to the output at OK. Results are checked against the
// same engine calls made directly, mostly through checksums, and the helpers here build layers and
// pictures with known samples for that.
std::shared_ptr<TKelLayer> NumberedLayer(int w, int h, int salt) {
  auto layer = std::make_shared<TKelLayer>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Within 16 x 16 each red value is unique, so a wrongly placed pixel is noticed; (4, 2) with
      // salt 1 gives 67. The salt makes two layers of one size differ, so mixing them up shows as
      // well.
      layer->R.SetPixel(x, y, uint8_t(x * 16 + y + salt));
      layer->G.SetPixel(x, y, uint8_t(x + y * 16 + salt));
      layer->B.SetPixel(x, y, uint8_t(x * y + salt));
    }
  return layer;
}

// The sizes are compared first because the loops read b with a's bounds. The first differing
// sample ends the helper, which keeps a failure to one line with its position.
void ExpectSameLayer(const TKelLayer& a, const TKelLayer& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      ASSERT_EQ(a.R.GetPixel(x, y), b.R.GetPixel(x, y)) << x << "," << y;
      ASSERT_EQ(a.G.GetPixel(x, y), b.G.GetPixel(x, y)) << x << "," << y;
      ASSERT_EQ(a.B.GetPixel(x, y), b.B.GetPixel(x, y)) << x << "," << y;
    }
}

// The expected results are made by turning separate copies with Rotate90. All layers are rebuilt
// for each direction, so the second pass does not depend on the first.
TEST_F(CanvasTest, RotateWarpLayersTurnsTheLayersSelectionMaskAndArea) {
  Open(40, 30);
  for (const bool ccw : {true, false}) {
    form->warpSourceLayer = NumberedLayer(5, 3, 1);
    form->warpLayer = NumberedLayer(5, 3, 7);
    form->warpSelection = std::make_shared<TKelSelect>(5, 3, false);
    // One marked pixel in a corner is enough to tell the directions apart: a clockwise turn of a 5
    // x 3 plane takes (4, 0) to (2, 4), a counter-clockwise one takes it to (0, 0).
    form->warpSelection->Mask.SetPixel(4, 0, 200);
    form->warpMask = std::make_shared<TKelSelect>(5, 3, false);
    form->warpMask->Mask.SetPixel(0, 2, 99);
    // The layer gets a bare pointer while the form holds the shared one, so the form's selection
    // has to stay alive as long as the layer uses it.
    form->warpLayer->SetSelection(form->warpSelection.get());
    form->warpArea.width = 5;
    form->warpArea.height = 3;

    TKelLayer source = *NumberedLayer(5, 3, 1), layer = *NumberedLayer(5, 3, 7);
    source.Rotate90(ccw);
    layer.Rotate90(ccw);
    TKelSelect selection(5, 3, false), mask(5, 3, false);
    selection.Mask.SetPixel(4, 0, 200);
    mask.Mask.SetPixel(0, 2, 99);
    selection.Rotate90(ccw);
    mask.Rotate90(ccw);

    form->RotateWarpLayers(ccw);
    // Names the direction in failure messages, which would otherwise look the same for both
    // passes.
    SCOPED_TRACE(ccw ? "counter-clockwise" : "clockwise");
    ExpectSameLayer(*form->warpSourceLayer, source);
    ExpectSameLayer(*form->warpLayer, layer);
    EXPECT_EQ(form->warpArea.width, 3);
    EXPECT_EQ(form->warpArea.height, 5);
    // Asserted before the pixel loop, which reads a 3 x 5 area and would run outside an unturned 5
    // x 3 mask.
    ASSERT_EQ(form->warpSelection->Width(), 3);
    ASSERT_EQ(form->warpMask->Width(), 3);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(form->warpSelection->Mask.GetPixel(x, y), selection.Mask.GetPixel(x, y));
        EXPECT_EQ(form->warpMask->Mask.GetPixel(x, y), mask.Mask.GetPixel(x, y));
      }
  }
}

TEST_F(CanvasTest, RepeatTimerStopsItselfForTheMoveAndRotateTools) {
  Open(40, 30);
  for (const int tool : {32, 33}) {
    form->currentTool = tool;
    form->toolPoints.dragStart = {10, 10};
    form->mousePos = {30, 12};
    form->tmrrepeatCommand->start(200);
    // Calls the timeout handler directly instead of waiting 200 ms; for these two tools it must
    // stop the timer that was just started.
    form->tmrrepeatCommandTimer();
    EXPECT_FALSE(form->tmrrepeatCommand->isActive()) << tool;
  }
}

// ---- the workspace on the real window ---------------------------------------------------------

uint64_t Checksum(const TKelLayer& l) {
  // Mixes the samples in a fixed order with 64-bit wrap-around, so moved samples change the result
  // as well as altered ones. Each step can be reversed, the multiplier being odd, so two layers
  // that differ in a single sample never share a sum. The size is not mixed in.
  uint64_t h = 1469598103934665603ull;
  for (const TChannel* c : {&l.R, &l.G, &l.B})
    for (int x = 0; x < c->Width(); ++x)
      for (int y = 0; y < c->Height(); ++y) h = (h ^ c->GetPixel(x, y)) * 1099511628211ull;
  return h;
}

QImage NoisePicture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  // A fixed seed gives the same picture on each call, which the comparison with a second document
  // relies on.
  uint32_t state = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Unsigned arithmetic wraps at 32 bits, which is the modulus of this generator. The colours
      // use bits 8 and up, since the lowest bits repeat after short periods.
      state = state * 1664525u + 1013904223u;
      img.setPixel(x, y,
                   qRgb(int((x / 8 + (state >> 24)) & 255), int((y / 4 + (state >> 16)) & 255), int(state >> 8) & 255));
    }
  return img;
}

class WarpTest : public CanvasTest {
 protected:
  // Opens a W x H picture at Zoom % and the Effect page, then the workspace.
  void OpenWorkspace(int w, int h, int zoom, const QImage* picture = nullptr) {
    // A given picture replaces the generated one, but w and h still place the zoom, so they must
    // be its real size.
    if (picture)
      OpenPicture(*picture);
    else
      Open(w, h);
    // The two positions are half the shown size: a width of 4000 at 25 % gives 500, the middle of
    // the 1000 px shown.
    form->SetZoom(zoom, w * zoom / 200, h * zoom / 200);
    form->PageControl1->setCurrentIndex(2);
    QCoreApplication::processEvents();
    form->btnImageWarping->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form->warpLayer);
  }
  int HistoryCount() const { return form->lstHistory->count(); }
};

// The longer side is brought down from 4000 to 1600, a scale of 0.4. To keep the picture's size on
// screen the zoom is divided by that: 25 / 0.4 = 62.5, shown as 62.
TEST_F(WarpTest, OpeningALargePictureMakesTheProxyAndScalesTheZoom) {
  OpenWorkspace(4000, 3000, 25);
  EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("start image warping"));
  EXPECT_EQ(form->warpLayer->Width(), 1600);
  EXPECT_EQ(form->warpLayer->Height(), 1200);
  EXPECT_EQ(form->warpArea.width, 1600);
  EXPECT_EQ(form->zoomPercent, 62);
  EXPECT_EQ(form->PanelToolbar1->height(), 380);
  EXPECT_FALSE(form->ToolRotateCW->isEnabled());
  EXPECT_FALSE(form->ToolRotateCCW->isEnabled());
  EXPECT_TRUE(isShownFlag(form->PanelIwarp));
  EXPECT_EQ(form->currentTool, 152);
  EXPECT_EQ(form->PendingIds().Last(), 152);
  ASSERT_TRUE(form->warpBackupLayer);
  EXPECT_EQ(form->warpBackupLayer->Width(), 1600);
  // The proxy stands for the whole picture here, so the source rectangle is in document pixels and
  // not in proxy pixels.
  EXPECT_EQ(form->warpSourceRect, (TRect{0, 0, 4000, 3000}));
  // Image1 shows the proxy smoothed at 62 %: the pixel under screen (x, y)
  // is the box mean of the proxy there.
  const int entries = HistoryCount();
  const uint64_t before = Checksum(form->filter->Output());
  form->btnCancel_iwarp->click();
  // The old zoom has to be remembered: scaling 62 back by 0.4 would give 24.8 and not 25.
  EXPECT_EQ(form->zoomPercent, 25);
  EXPECT_FALSE(isShownFlag(form->PanelIwarp));
  EXPECT_EQ(form->PanelToolbar1->height(), 76);
  EXPECT_EQ(HistoryCount(), entries);
  EXPECT_EQ(Checksum(form->filter->Output()), before);
  EXPECT_TRUE(form->ToolRotateCW->isEnabled());
}

// A bright dot on a grey picture: the push drag carries it along.
QImage DotPicture(int w, int h, TPoint dot) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(qRgb(60, 60, 60));
  // Paints a 5 x 5 dot, so its centre must lie at least 2 px inside the picture.
  for (int y = dot.Y - 2; y <= dot.Y + 2; ++y)
    for (int x = dot.X - 2; x <= dot.X + 2; ++x) img.setPixel(x, y, qRgb(250, 250, 250));
  return img;
}

TEST_F(WarpTest, PushStrokeEqualsTheSameStepsCalledDirectly) {
  const QImage picture = DotPicture(160, 120, {60, 60});
  OpenWorkspace(160, 120, 100, &picture);
  // After the start-up, which installs the process's own source.
  const ScopedRandomSource constant(std::make_unique<ConstantRandomSource>());
  form->SetZoom(100, 80, 60);
  ASSERT_EQ(form->zoomPercent, 100);
  // The bar holds a diameter and the field a radius, hence 40 and 20.
  form->trbBrushSize_iwarp->setPosition(40);
  ASSERT_EQ(form->warpField->GetRadius(), 20);
  // Only two of the four moves are long enough to act. (64, 60) is 4 px from the start and is
  // skipped, (70, 61) is just over 10 px away and is applied, (76, 62) is skipped again, and (82,
  // 62) is applied from (70, 61).
  const std::vector<TPoint> points = {{60, 60}, {64, 60}, {70, 61}, {76, 62}, {82, 62}};
  Stroke(points);

  // The same applications as direct calls.
  TKelSelect selection(160, 120, true);
  selection.SelectAll();
  TKelWVector field(160, 120);
  field.SetSelection(&selection);
  field.SetHardness(0);
  field.SetRadius(20);
  field.SetOpacity(form->trbBrushOpacity_iwarp->position());
  TPoint last = points[0];
  for (size_t i = 1; i < points.size(); ++i) {
    const double dx = points[i].X - last.X, dy = points[i].Y - last.Y;
    // A skipped point does not become the new last point, so short moves add up until they pass 10
    // px. Exactly 10 px is still too short.
    if (dx * dx + dy * dy <= 10.0 * 10.0) continue;
    field.BrushAt(last.X, last.Y, points[i].X, points[i].Y, 0);
    last = points[i];
  }
  const TVectorArray& ours = form->warpField->Field();
  const TVectorArray& ref = field.Field();
  for (int x = 0; x < 160; ++x)
    for (int y = 0; y < 120; ++y) {
      // Exact equality is asked for because both fields go through the same steps in the same
      // order; a single extra or missing brush application would show.
      ASSERT_EQ(ours.X[x][y], ref.X[x][y]) << x << "," << y;
      ASSERT_EQ(ours.Y[x][y], ref.Y[x][y]) << x << "," << y;
    }
  TKelLayer expected(160, 120);
  // Starts from the unwarped source and renders the whole picture at once. The window may build
  // its layer up in pieces, but must end with the same bytes.
  expected.CopyFrom(*form->warpSourceLayer);
  expected.SetSelection(&selection);
  expected.RenderWarp(field, *form->warpSourceLayer, TRect{0, 0, 160, 120}, 0, 0, 1.0, 1);
  EXPECT_EQ(Checksum(*form->warpLayer), Checksum(expected));
  // The dot was carried along the drag, the picture was not.
  int carried = 0;
  // The dot covers x from 58 to 62 before the drag, so no pixel from 63 on was bright. Anything
  // above 100 there, on a grey of 60, was carried over.
  for (int x = 63; x < 90; ++x)
    for (int y = 57; y < 66; ++y) carried += form->warpLayer->R.GetPixel(x, y) > 100;
  EXPECT_GT(carried, 0);
  // The stroke changes only the workspace layer; the document's output keeps its grey until OK.
  EXPECT_EQ(form->filter->Output().R.GetPixel(70, 61), 60);
  EXPECT_FALSE(form->warpArea.changed.IsEmpty());
}

// OK through the window against ApplyWarp called directly on a second
// document with the same field, area, scale and offsets; Undo gives every
// byte back. The mask-only case pins the cubic softening of the area.
class WarpOkTest : public WarpTest {
 protected:
  // Warps a twin document directly with the live field and then clicks OK, so the two outputs can
  // be compared as a whole. With maskOnly the stroke is drawn by the mask tool and leaves no push
  // in the field.
  void CheckOk(bool maskOnly) {
    // Noise: a linear gradient would pass through the cubic B-spline unchanged.
    const QImage picture = NoisePicture(2000, 900);
    OpenWorkspace(2000, 900, 50, &picture);
    // L = 2000: s = 80, a 1600 x 720 proxy, zoom 50 -> 62.
    ASSERT_EQ(form->warpLayer->Width(), 1600);
    ASSERT_EQ(form->zoomPercent, 62);
    if (maskOnly) form->btnMSelect->click();
    // Set after the tool is chosen, because choosing a tool loads that tool's own brush size over
    // the current one.
    form->trbBrushSize_iwarp->setPosition(30);
    Stroke({{780, 350}, {800, 355}, {820, 360}});
    ASSERT_FALSE(form->warpArea.changed.IsEmpty());
    // The area and the rectangle are copied before OK closes the workspace; the area is needed
    // again for the far-pixel check.
    const TRect area = form->warpArea.changed;
    const TRect sourceRect = form->warpSourceRect;
    std::shared_ptr<TMyFilter> twin = Document(picture);
    const uint64_t before = Checksum(form->filter->Output());
    const int entries = HistoryCount();
    twin->PrepareHistoryEvent(1);
    // 0.8 is the proxy scale, 1600 / 2000, so a proxy x of 800 stands for 1000 in the document.
    // The call sits between PrepareHistoryEvent and AddHistoryEvent, as a recorded step does.
    twin->ApplyWarp(*form->warpField, area, sourceRect.Left, sourceRect.Top, 0.8, true);
    twin->AddHistoryEvent(1, "twin", 2);

    form->btnOK_iwarp->click();
    EXPECT_EQ(HistoryCount(), entries + 1);
    EXPECT_EQ(form->lstHistory->item(form->lstHistory->count() - 1)->text(), QStringLiteral("Glimora Warping"));
    EXPECT_EQ(form->zoomPercent, 50);
    EXPECT_EQ(form->PanelToolbar1->height(), 76);
    EXPECT_EQ(form->currentTool, 7);
    EXPECT_TRUE(isShownFlag(form->PanelEffect));
    EXPECT_EQ(Checksum(form->filter->Output()), Checksum(twin->Output()));
    EXPECT_NE(Checksum(form->filter->Output()), before) << "the area is softened even where the field is zero";
    // Only inside the mapped area: (area / 0.8) + offsets, widened by the cubic taps.
    const TKelLayer& out = form->filter->Output();
    // The twin's output has been warped too, so the untouched pixels are taken from its copy of
    // the picture as opened.
    const TKelLayer& in = twin->OpenedCopy();
    for (int x = 0; x < 2000; x += 7)
      for (int y = 0; y < 900; y += 5) {
        // Dividing by 0.8 turns proxy bounds into document bounds, and 4 px on each side leave
        // room for the filter's reach. The offsets are left out, which holds while the source
        // rectangle starts at (0, 0).
        const bool far =
            x < area.Left / 0.8 - 4 || x > area.Right / 0.8 + 4 || y < area.Top / 0.8 - 4 || y > area.Bottom / 0.8 + 4;
        if (far) {
          ASSERT_EQ(out.R.GetPixel(x, y), in.R.GetPixel(x, y)) << x << "," << y;
        }
      }
    form->filter->Undo(1);
    EXPECT_EQ(Checksum(form->filter->Output()), before);
  }
};

TEST_F(WarpOkTest, PushStroke) { CheckOk(false); }
// A mask stroke leaves the field zero, yet OK softens its area (cubic).
TEST_F(WarpOkTest, MaskStrokeOnlySoftensTheArea) { CheckOk(true); }

// A step-2 document showing LM: ApplyWarp writes LM, so the step is recorded
// for LM. OK equals ApplyWarp called directly on LM, and Undo gives back
// every byte of LM and of the output.
TEST_F(WarpTest, OkInAStepTwoDocumentShowingLmWarpsLmAndUndoes) {
  const QImage picture = NoisePicture(400, 300);
  OpenPicture(picture);
  form->PageControl1->setCurrentIndex(2);
  QCoreApplication::processEvents();
  TMyFilter& f = *form->filter;
  TKelSelect& sel = f.GetSelection();
  // The hard mask may not exist yet, and the loop below writes through its pointer, so it is
  // allocated first.
  if (!sel.HasHardMask()) sel.AllocateHardMask();
  sel.Clear();
  for (int x = 120; x < 280; ++x)
    for (int y = 90; y < 210; ++y) {
      // The soft and the hard mask get the same rectangle. The hard mask is indexed by column and
      // then by row.
      sel.Mask.SetPixel(x, y, 255);
      (*sel.HardMask())[size_t(x)][y] = 1;
    }
  sel.HasSelection = true;
  TRetouchParams params = f.RetouchParams();
  params.prLR = 2.0;
  params.prBWidth = 2;
  params.prBR = 3;
  params.prRwidth = 30;
  f.SetRetouchParams(params);
  // Entered only after the selection and the parameters are in place; the retouch layers must
  // exist before one of them can be displayed.
  f.SetStep(2);
  ASSERT_TRUE(f.HasRetouchLayers());
  f.SetDisplayedLayer(9);
  ASSERT_EQ(f.GetDisplayCode(), 9);
  form->RedrawImage(false);
  form->btnImageWarping->click();
  QCoreApplication::processEvents();
  ASSERT_TRUE(form->warpLayer);
  const TRect source = form->warpSourceRect;
  // The stroke is placed from the middle of the working area, so it stays inside whatever part of
  // the document the workspace took.
  const int cx = form->warpArea.width / 2, cy = form->warpArea.height / 2;
  Stroke({{cx - 30, cy}, {cx - 10, cy + 3}, {cx + 10, cy + 6}});
  ASSERT_FALSE(form->warpArea.changed.IsEmpty());
  const TRect area = form->warpArea.changed;
  // Both layers are recorded: the warp changes Base(), and the undo must leave the output as it
  // was too.
  const uint64_t lmBefore = Checksum(f.Base()), outBefore = Checksum(f.Output());
  const int entries = HistoryCount();

  form->btnOK_iwarp->click();
  EXPECT_EQ(HistoryCount(), entries + 1);
  EXPECT_EQ(f.GetDisplayCode(), 9);
  const uint64_t lmWarped = Checksum(f.Base());
  EXPECT_NE(lmWarped, lmBefore);
  // Undone before the direct call as well, because ApplyWarp works on the current layer and has to
  // start from the same bytes as OK did.
  f.Undo(1);
  EXPECT_EQ(Checksum(f.Base()), lmBefore);
  EXPECT_EQ(Checksum(f.Output()), outBefore);
  // The same field, area, scale and offsets passed to ApplyWarp directly.
  f.PrepareHistoryEvent(9);
  // The scale is 1.0, as a 400 x 300 picture is worked on at full size without a proxy.
  f.ApplyWarp(*form->warpField, area, source.Left, source.Top, 1.0, true);
  EXPECT_EQ(Checksum(f.Base()), lmWarped);
  // Closes the event opened for the direct call without adding an entry.
  f.AbortHistoryEvent(9);
}

TEST_F(WarpTest, CancelAndOkWithoutStrokesChangeNothing) {
  OpenWorkspace(300, 200, 100);
  const uint64_t before = Checksum(form->filter->Output());
  const int entries = HistoryCount();
  // With no stroke made, OK must close without recording a step that would undo nothing.
  form->btnOK_iwarp->click();
  EXPECT_EQ(HistoryCount(), entries);
  EXPECT_EQ(Checksum(form->filter->Output()), before);
  form->btnImageWarping->click();
  Stroke({{100, 100}, {120, 100}, {140, 100}});
  // Makes sure the stroke did change the working layer; otherwise an unchanged output after Cancel
  // would prove nothing.
  EXPECT_NE(Checksum(*form->warpLayer), Checksum(*form->warpSourceLayer));
  form->btnCancel_iwarp->click();
  EXPECT_EQ(HistoryCount(), entries);
  EXPECT_EQ(Checksum(form->filter->Output()), before);
  EXPECT_EQ(form->zoomPercent, 100);
}

TEST_F(WarpTest, ResetAndTheMouthWarp) {
  OpenWorkspace(300, 200, 100);
  Stroke({{100, 100}, {120, 100}, {140, 100}});
  form->BtnReset->click();
  // Reset copies no earlier stroke over: the working layer equals its source again and the changed
  // area is empty.
  EXPECT_EQ(Checksum(*form->warpLayer), Checksum(*form->warpSourceLayer));
  EXPECT_EQ(form->warpArea.changed, TRect{});
  EXPECT_FALSE(form->previewActive);
  // The next square replaces the changed area.
  form->btnShrink->click();
  ASSERT_EQ(form->currentTool, 153);
  form->trbBrushSize_iwarp->setPosition(20);
  Press({150, 120});
  Release({150, 120});
  // A size of 20 is a radius of 10, so a press at (150, 120) marks 140 to 160 by 110 to 130. The
  // earlier stroke around (120, 100) no longer counts, as Reset emptied the area.
  EXPECT_EQ(form->warpArea.changed, (TRect{140, 110, 160, 130}));
  // Mouth warp: an empty mask does nothing; a painted one works over its
  // widened box and clears the mask.
  form->BtnReset->click();
  form->BitBtn1->click();
  EXPECT_EQ(form->warpArea.changed, TRect{});
  form->warpMask->Mask.MutableData();
  for (int x = 100; x < 150; ++x)
    for (int y = 0; y < 10; ++y) form->warpMask->Mask.SetPixel(x, y, 255);
  form->BitBtn1->click();
  // The painted box is (100, 0, 150, 10). It grows by 5 px to each side and by 50 px downwards,
  // while its top stays at 0, the edge of the picture.
  EXPECT_EQ(form->warpArea.changed, (TRect{95, 0, 155, 60}));
  EXPECT_EQ(form->warpMask->Mask.GetPixel(120, 5), 0);
}

// Goes through three stages: the start values of each tool, values changed by the user and kept
// per tool, and the round trip through the settings store.
TEST_F(WarpTest, ToolActionsLoadTheirOwnValues) {
  OpenWorkspace(300, 200, 100);
  struct Case {
    SpeedButton* button;
    int code;
    QString caption;
    int size, opacity;
  };
  EXPECT_EQ(form->grpBrushOption_iwarp->title().trimmed(), QStringLiteral("Warp Option"));
  // The tool that is active on opening comes last, so its values are really loaded over another
  // tool's and not just left standing.
  const Case cases[] = {
      {form->btnShrink, 153, QStringLiteral("Shrink Option"), 100, 127},
      {form->btnGrow, 154, QStringLiteral("Grow Option"), 100, 127},
      {form->btnRemove, 157, QStringLiteral("History Brush Option"), 100, 127},
      {form->btnIron, 160, QStringLiteral("Slimming Option"), 200, 255},
      {form->btnMSelect, 163, QStringLiteral("Slimming Option"), 25, 255},
      {form->BtnMDeselect, 164, QStringLiteral("Slimming Option"), 25, 255},
      {form->btnMove_iWarp, 152, QStringLiteral("Warp Option"), 100, 127},
  };
  for (const Case& c : cases) {
    c.button->click();
    EXPECT_EQ(form->currentTool, c.code);
    EXPECT_EQ(form->grpBrushOption_iwarp->title().trimmed(), c.caption) << c.code;
    EXPECT_EQ(form->trbBrushSize_iwarp->position(), c.size) << c.code;
    EXPECT_EQ(form->trbBrushOpacity_iwarp->position(), c.opacity) << c.code;
  }
  // Values survive tool switches, and the edits map as the bars do.
  form->btnShrink->click();
  form->trbBrushSize_iwarp->setPosition(33);
  form->edtBrushOpacity_iwarp->setValue(50);
  form->edtBrushOpacity_iwarpExit();
  // The edit shows percent and the bar runs to 255: 50 % is 127.5, rounded to 128. Going back, 128
  // / 255 is 50.2 %, which shows as 50 again.
  EXPECT_EQ(form->trbBrushOpacity_iwarp->position(), 128);
  EXPECT_EQ(form->edtBrushOpacity_iwarp->intValue(), 50);
  form->edtBrushSize_iwarp->setValue(500);
  form->edtBrushSize_iwarpExit();
  // A size of 500 is refused and not clamped: the edit returns to the 33 still in force.
  EXPECT_EQ(form->edtBrushSize_iwarp->intValue(), 33);
  // Half of 33 is cut to 16, as the radius is a whole number.
  EXPECT_EQ(form->warpField->GetRadius(), 16);
  form->btnGrow->click();
  EXPECT_EQ(form->trbBrushSize_iwarp->position(), 100);
  form->btnShrink->click();
  // The other tool's 100 was loaded in between, so 33 can only come from the value kept for this
  // tool.
  EXPECT_EQ(form->trbBrushSize_iwarp->position(), 33);
  EXPECT_EQ(form->trbBrushOpacity_iwarp->position(), 128);
  // Saved at Cancel, loaded at the next opening (only values that exist,
  // clamped; a value that does not parse keeps the start value).
  form->btnCancel_iwarp->click();
  EXPECT_EQ(store->ReadInteger(keys::kWarping, "brushSize1"), std::optional<int32_t>(33));
  EXPECT_EQ(store->ReadInteger(keys::kWarping, "brushOpacity1"), std::optional<int32_t>(128));
  // One value above and one below the allowed range; loading brings them to 400 and 0.
  store->WriteInteger(keys::kWarping, "brushSize2", 900);
  store->WriteInteger(keys::kWarping, "brushOpacity2", -5);
  store->WriteString(keys::kWarping, "brushSize5", "wide");
  // Changed in memory after Cancel has saved, so it is visible where each value comes from: slot 2
  // is overwritten from the store, while slot 5 keeps 66 because its stored text is not a number.
  form->warpBrushSizes[2] = 77;
  form->warpBrushSizes[5] = 66;
  form->btnImageWarping->click();
  EXPECT_EQ(form->warpBrushSizes[2], 400);
  EXPECT_EQ(form->warpBrushOpacities[2], 0);
  EXPECT_EQ(form->warpBrushSizes[5], 66);
  EXPECT_EQ(form->warpBrushSizes[1], 33);
}

TEST_F(WarpTest, CursorAndIronGuide) {
  OpenWorkspace(300, 200, 100);
  struct Case {
    SpeedButton* button;
    // The expected circle is 0.9 of the size for the warp tools, so 100 gives 90 and 5 gives 4,
    // and the full size for the mask tool. Circles as small as 4 and 6 px need a crosshair to be
    // found at all.
    int size, zoom, expected;
    bool crosshair;
  };
  const Case cases[] = {{form->btnMove_iWarp, 100, 100, 90, false},
                        {form->btnShrink, 5, 100, 4, true},
                        {form->btnShrink, 100, 100, 90, false},
                        {form->btnMSelect, 25, 100, 25, false},
                        {form->btnMSelect, 6, 100, 6, true}};
  for (const Case& c : cases) {
    // The click comes before the size, since it loads the tool's stored size.
    c.button->click();
    form->trbBrushSize_iwarp->setPosition(c.size);
    Hover({150, 100});
    EXPECT_TRUE(form->CirCursor->isVisible()) << c.size;
    EXPECT_EQ(form->CirCursor->width(), c.expected) << c.size;
    if (form->currentTool != 152) {
      EXPECT_EQ(form->Image1->cursor().shape(), c.crosshair ? Qt::CrossCursor : Qt::BlankCursor) << c.size;
    }
  }
  // The iron line: Alt-clicks set its ends; grey, then red.
  form->btnIron->click();
  // Sets the line-drawing tool directly instead of holding Alt. The first point leaves the line
  // grey and undefined; the second completes it, turns it red and hands control back to tool 160.
  form->currentTool = 165;
  form->ApplyToolAt(165, 100, 100);
  EXPECT_EQ(form->RzLine2->lineColor(), QColor(0xA0, 0xA0, 0xA4));
  form->ApplyToolAt(165, 160, 130);
  EXPECT_EQ(form->RzLine2->lineColor(), QColor(255, 0, 0));
  EXPECT_TRUE(form->ironLineDefined);
  EXPECT_EQ(form->currentTool, 160);
  form->UpdateWarpCursor();
  EXPECT_TRUE(form->RzLine2->isVisible());
  EXPECT_EQ(form->RzLine2->arrow(), LightLine::Arrow::AtEnd);
  // At 100 % the ends are 60 px and 30 px apart, and the widget adds 8 px in each direction around
  // the line.
  EXPECT_EQ(form->RzLine2->width(), 60 + 8);
  EXPECT_EQ(form->RzLine2->height(), 30 + 8);
  // A press on the visible guide reaches the canvas at the point under the mouse.
  const QPoint onLine = form->RzLine2->geometry().center();
  QWindow* window = form->windowHandle();
  const QPoint inWindow = form->RzLine2->parentWidget()->mapTo(form.get(), onLine);
  const TRect before = form->warpArea.changed;
  // Sent to the window and not to a widget, so Qt's own hit testing picks the receiver. Were the
  // guide to take the press, the canvas would see nothing and the changed area would stay the
  // same.
  QTest::mousePress(window, Qt::LeftButton, {}, inWindow);
  QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow);
  EXPECT_NE(form->warpArea.changed, before);
}

TEST_F(WarpTest, RepeatTimerKeepsAHeldToolWorking) {
  OpenWorkspace(300, 200, 100);
  form->btnShrink->click();
  Hover({150, 100});
  Press({150, 100});
  EXPECT_TRUE(form->tmrrepeatCommand->isActive());
  const uint64_t once = Checksum(*form->warpLayer);
  // Stands for one tick of the timer with the button still held: the tool must be applied again
  // without any mouse move.
  form->tmrrepeatCommandTimer();
  EXPECT_NE(Checksum(*form->warpLayer), once);
  Release({150, 100});
  EXPECT_FALSE(form->tmrrepeatCommand->isActive());
  // Restore does not repeat.
  form->btnRemove->click();
  Press({150, 100});
  EXPECT_FALSE(form->tmrrepeatCommand->isActive());
  Release({150, 100});
}

// A press with no move before it (the pointer hovered elsewhere last): the
// held tool repeats where it was pressed, not at the last hover point.
TEST_F(WarpTest, APressWithoutAMoveRepeatsAtThePress) {
  OpenWorkspace(300, 200, 100);
  form->btnShrink->click();
  // The points are about 125 px apart, while the brush of size 100 reaches 50 px, so the two
  // possible areas cannot overlap.
  const TPoint hovered{40, 40}, pressed{150, 100};
  Hover(hovered);
  Press(pressed);
  const QPoint s = Screen(pressed);
  // The stored mouse position is in view coordinates, so the picture point is converted before
  // comparing.
  EXPECT_EQ(form->mousePos, (TPoint{s.x(), s.y()}));
  // A full copy, because the timer tick changes the working layer in place.
  const TKelLayer before = *form->warpLayer;
  form->tmrrepeatCommandTimer();
  int changed = 0;
  for (int y = 0; y < before.Height(); ++y)
    for (int x = 0; x < before.Width(); ++x) {
      if (before.R.GetPixel(x, y) == form->warpLayer->R.GetPixel(x, y)) continue;
      ++changed;
      // Squared distances are enough to tell which of the two points is nearer.
      const auto d2 = [&](TPoint p) { return (x - p.X) * (x - p.X) + (y - p.Y) * (y - p.Y); };
      ASSERT_LT(d2(pressed), d2(hovered)) << x << "," << y;
    }
  // Without a changed pixel the loop would pass without having tested anything.
  EXPECT_GT(changed, 0);
  Release(pressed);
}

TEST_F(WarpTest, LifetimesAcrossReloadsAndPageChanges) {
  OpenWorkspace(2400, 1000, 50);
  // Remembered from the first opening: after OK and a second opening the comparison layer must
  // still show the picture before the warps.
  const uint64_t comparison = Checksum(*form->warpBackupLayer);
  Stroke({{300, 300}, {330, 300}});
  form->btnMSelect->click();
  Stroke({{400, 300}, {420, 300}});
  form->BitBtn1->click();
  form->btnOK_iwarp->click();
  form->btnImageWarping->click();
  EXPECT_EQ(Checksum(*form->warpBackupLayer), comparison);
  // A reload through Button1 with the workspace open.
  const QString path = dir.filePath(QStringLiteral("other.bmp"));
  ASSERT_TRUE(DotPicture(2000, 800, {100, 100}).save(path, "BMP"));
  Globals().CurrentFileName = path.toStdString();
  form->LoadImage(path);
  EXPECT_FALSE(isShownFlag(form->PanelIwarp));
  EXPECT_EQ(form->PanelToolbar1->height(), 76);
  EXPECT_FALSE(form->warpLayer);
  EXPECT_FALSE(form->warpBackupLayer);
  form->PageControl1->setCurrentIndex(2);
  const int zoom = form->zoomPercent;
  form->btnImageWarping->click();
  ASSERT_TRUE(form->warpBackupLayer);
  EXPECT_EQ(form->warpBackupLayer->Width(), 1600);
  // The 2000 px wide picture becomes a 1600 px proxy, so the dot at (100, 100) lies at (80, 80).
  // Finding it there shows that the layer was made from the new picture.
  EXPECT_EQ(form->warpBackupLayer->R.GetPixel(80, 80), 250);
  EXPECT_NE(form->zoomPercent, zoom);
  // Leaving the page without a stroke closes the workspace and restores the zoom.
  QTabBar* bar = form->PageControl1->tabBar();
  // A real click on the tab runs the page-change handling as a user would, including the question
  // that must not appear when nothing was drawn.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  EXPECT_EQ(form->PageControl1->currentIndex(), 0);
  EXPECT_TRUE(boxes.questions.isEmpty());
  EXPECT_FALSE(isShownFlag(form->PanelIwarp));
  EXPECT_EQ(form->zoomPercent, zoom);
}

// ---- the red-eye panel ---------------------------------------------------------------------------

// Skin with two dark irises and red pupils (R 200, G and B 40) with a highlight.
QImage RedEyePicture(int w, int h, std::initializer_list<TPoint> eyes) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(qRgb(225, 175, 145));
  for (const TPoint e : eyes)
    for (int y = e.Y - 12; y <= e.Y + 12; ++y)
      for (int x = e.X - 12; x <= e.X + 12; ++x) {
        // Compares squared distances: up to 36 is the pupil with radius 6, up to 144 the iris with
        // radius 12. An eye therefore needs 12 px of room on every side.
        const int d2 = (x - e.X) * (x - e.X) + (y - e.Y) * (y - e.Y);
        if (d2 <= 36)
          img.setPixel(x, y, qRgb(200, 40, 40));
        else if (d2 <= 144)
          img.setPixel(x, y, qRgb(70, 45, 35));
      }
  // The highlight goes on last so that no disc covers it. It sits one pixel right of and above the
  // centre, which stays red for the tests that read it.
  for (const TPoint e : eyes) img.setPixel(e.X + 1, e.Y - 1, qRgb(255, 255, 255));
  return img;
}

class RedEyeTest : public CanvasTest {
 protected:
  void OpenPanel(const QImage& picture) {
    OpenPicture(picture);
    form->PageControl1->setCurrentIndex(2);
    QCoreApplication::processEvents();
    form->btnRedEye->click();
    QCoreApplication::processEvents();
  }
  int HistoryCount() const { return form->lstHistory->count(); }
  // Reads the bitmap on screen and not the document, since the preview shows up only there until
  // OK.
  uint8_t ViewRed(TPoint image) {
    const QPoint s = Screen(image);
    return uint8_t(qRed(form->Image1->Bitmap().pixel(s)));
  }
};

TEST_F(RedEyeTest, OpeningMarkingPreviewAndOk) {
  const QImage picture = RedEyePicture(240, 160, {{80, 80}, {160, 80}});
  OpenPanel(picture);
  EXPECT_TRUE(isShownFlag(form->PanelRedeye));
  EXPECT_TRUE(form->btnSelectEyex->isPressed());
  EXPECT_EQ(form->currentTool, 50);
  // The bar and its edit use different scales: position 20 reads as 50.
  EXPECT_EQ(form->trbSelectionSize->position(), 20);
  EXPECT_EQ(form->edtSelectionSize->intValue(), 50);
  EXPECT_EQ(form->trbDarkness->position(), 25);
  // These controls work on marked eyes, so they stay off until the first mark is placed.
  for (QWidget* w : std::initializer_list<QWidget*>{form->trbSelectionSize, form->edtExpand, form->trbDarkness,
                                                    form->chkShowSelection3})
    EXPECT_FALSE(w->isEnabled());
  const uint64_t before = Checksum(form->filter->Output());
  const int entries = HistoryCount();
  const uint8_t redBefore = ViewRed({80, 80});
  Press({80, 80});
  Release({80, 80});
  Press({160, 80});
  Release({160, 80});
  EXPECT_EQ(form->toolPoints.redEyeMarkCount, 2);
  EXPECT_TRUE(form->trbDarkness->isEnabled());
  EXPECT_TRUE(form->chkShowSelection3->isEnabled());
  EXPECT_LT(ViewRed({80, 80}), redBefore) << "the preview darkens the pupil in the view";
  EXPECT_GT(form->toolPoints.redEyeMeasure, 0);
  EXPECT_EQ(Checksum(form->filter->Output()), before) << "the output is untouched";

  form->btnRedeyeOK->click();
  EXPECT_EQ(HistoryCount(), entries + 1);
  EXPECT_EQ(form->lstHistory->item(form->lstHistory->count() - 1)->text(), QStringLiteral("RedEye Removal"));
  // The pupil centres had a red value of 200, so any lower value shows that the correction reached
  // both eyes.
  EXPECT_LT(form->filter->Output().R.GetPixel(80, 80), 200);
  EXPECT_LT(form->filter->Output().R.GetPixel(160, 80), 200);
  // Far from the eyes nothing changed.
  const std::shared_ptr<TMyFilter> twin = Document(picture);
  for (int x = 0; x < 240; x += 3)
    for (int y = 0; y < 160; y += 3)
      if (std::abs(y - 80) > 30 || (std::abs(x - 80) > 30 && std::abs(x - 160) > 30)) {
        // Checks every third pixel at least 30 px away from an eye, well outside the 12 px radius
        // of an iris.
        ASSERT_EQ(form->filter->Output().R.GetPixel(x, y), twin->Output().R.GetPixel(x, y)) << x << "," << y;
      }
  EXPECT_EQ(form->toolPoints.redEyeMarkCount, 0);
  EXPECT_TRUE(form->toolPoints.redEyeMarks.empty());
  // OK also has to drop the marks and the selection made from them, or the next tool would start
  // with the eyes still selected.
  EXPECT_TRUE(form->filter->GetSelectionBounds().IsEmpty());
  EXPECT_TRUE(form->ToolRotateCW->isEnabled());
  EXPECT_EQ(form->currentTool, 7);
  EXPECT_TRUE(isShownFlag(form->PanelEffect));
  form->filter->Undo(1);
  EXPECT_EQ(Checksum(form->filter->Output()), before);
}

TEST_F(RedEyeTest, CancelLeavesEverythingAndANewPictureOpensWithoutMarks) {
  const QImage picture = RedEyePicture(240, 160, {{80, 80}});
  OpenPanel(picture);
  const uint64_t before = Checksum(form->filter->Output());
  const int entries = HistoryCount();
  Press({80, 80});
  Release({80, 80});
  form->trbDarkness->setPosition(90);
  // Both edits are given values far above any sensible size, to show that reading them is bounded.
  form->edtSelectionSize->setValue(1000);
  form->edtExpand->setValue(100000);
  form->PreviewRedEye(true);  // clamped reads: no freeze, a measure
  EXPECT_GT(form->toolPoints.redEyeMeasure, 0);
  form->btnRedEyeClose->click();
  EXPECT_EQ(Checksum(form->filter->Output()), before);
  EXPECT_EQ(HistoryCount(), entries);
  EXPECT_TRUE(form->toolPoints.redEyeMarks.empty());
  // A mark, then Close, then a new picture: the panel opens with no marks.
  form->btnRedEye->click();
  Press({80, 80});
  Release({80, 80});
  // Closing the picture with a mark still set must clear the panel's data as well, since the marks
  // are positions in that picture.
  form->CloseImage();
  EXPECT_TRUE(form->toolPoints.redEyeMarks.empty());
  EXPECT_EQ(form->toolPoints.redEyeMeasure, 0);
}

TEST_F(RedEyeTest, ExpandGrowsThePupilsOnAZoomedScrolledView) {
  const QImage picture = RedEyePicture(1400, 1000, {{1200, 800}});
  OpenPanel(picture);
  // The position is the eye's place at 200 %, twice (1200, 800), so the view is scrolled far from
  // the picture's origin.
  form->SetZoom(200, 2400, 1600);
  QCoreApplication::processEvents();
  ASSERT_EQ(form->zoomPercent, 200);
  ASSERT_GT(form->Image1->width(), 0);
  // The eye's image point lies outside (0, 0, client width, client height).
  ASSERT_GT(1200 - 12, form->Image1->width());
  Press({1200, 800});
  Release({1200, 800});
  // Counts the selected pixels in a 100 x 100 window around the eye, by whether a pixel is
  // selected and not by how strongly.
  const auto selected = [this] {
    int64_t n = 0;
    const TChannel& m = form->filter->GetSelection().Mask;
    for (int x = 1150; x < 1250; ++x)
      for (int y = 750; y < 850; ++y) n += m.GetPixel(x, y) > 0;
    return n;
  };
  form->edtExpand->setValue(0);
  // Cleared before each measurement so that the second count does not include pixels from the
  // first. The mark itself is kept, so no new click is needed.
  form->filter->ClearSelection();
  form->MeasureRedEyeMarks();
  const int64_t plain = selected();
  form->edtExpand->setValue(3);
  form->filter->ClearSelection();
  form->MeasureRedEyeMarks();
  // The plain count must be above zero; otherwise a larger second count would not show that the
  // pupil had been found without expanding.
  EXPECT_GT(plain, 0);
  EXPECT_GT(selected(), plain);
}

}  // namespace
}  // namespace vz::testing
