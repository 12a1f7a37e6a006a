// The main window's selection outline on the real window: drawn into
// Image1's bitmap over the painted view, stepped by the image timer, removed
// by a repaint or an erase; and the shape-handle control over the canvas.

#include <QPainter>
#include <QTimer>
#include <vector>

#include "engine/my_filter.h"
#include "form1_fixture.h"
#include "mainwindow/selection_border.h"
#include "raster/kel_select.h"
#include "support/selection_border_reference.h"

namespace vz::testing {
namespace {

class Form1OutlineTest : public Form1Test {
 protected:
  static constexpr int32_t W = 53, H = 41;

  void SetUp() override {
    Form1Test::SetUp();
    Start();
    std::vector<uint8_t> r(W * H), g(W * H), b(W * H);
    for (int32_t i = 0; i < W * H; ++i) {
      r[i] = uint8_t(i * 7);
      g[i] = uint8_t(i * 13 + 5);
      b[i] = uint8_t(i / 3);
    }
    form->filter = TMyFilter::Create(r.data(), g.data(), b.data(), W, H, nullptr);
    TKelSelect& sel = form->filter->GetSelection();
    for (int32_t x = 6; x < 40; ++x)
      for (int32_t y = 4; y < 30; ++y)
        if ((x - 20) * (x - 20) + (y - 16) * (y - 16) < 150 || x > 33) sel.Mask.SetPixel(x, y, 255);
    sel.HasSelection = true;
    form->workflowStep = 1;
    form->zoomPercent = 100;
    form->viewOrigin = TPoint{10, 5};
    form->showSelection = true;
    ref = std::make_unique<ReferenceBorder>(W, H);
    ref->Build(sel);
  }

  // The view painted whole, without an outline.
  QImage PaintedView() {
    form->RedrawImage(false);
    return form->Image1->Bitmap().copy();
  }
  int ClientW() const { return form->Image1->width(); }
  int ClientH() const { return form->Image1->height(); }

  std::unique_ptr<ReferenceBorder> ref;
};

TEST_F(Form1OutlineTest, DrawnOverTheViewAndSteppedByTheImageTimer) {
  ASSERT_GE(ClientW(), 180);  // at 400 % the picture runs past the client
  ASSERT_GE(ClientH(), 40);
  form->RecreateSelectionBorder();
  ASSERT_TRUE(form->selectionBorder);
  EXPECT_EQ(form->selectionBorder->GetWidth(), W);
  form->SyncSelectionBorder();
  EXPECT_EQ(form->selectionBorder->EdgeCount(), static_cast<int32_t>(ref->edges.size()));

  for (const int32_t zoom : {100, 400}) {
    form->zoomPercent = zoom;
    QImage expected = PaintedView();
    form->RedrawSelectionBorder(true);
    ref->Scale(zoom);
    ref->Draw(expected, ClientW(), ClientH(), form->viewOrigin);
    ASSERT_EQ(form->Image1->Bitmap(), expected) << zoom;

    // One tick: the phase moves on and the outline is drawn again.
    form->tmrUpdateImageTimer();
    ref->Step();
    ref->Draw(expected, ClientW(), ClientH(), form->viewOrigin);
    ASSERT_EQ(form->Image1->Bitmap(), expected) << zoom;
  }
  // At 400 % the runs along the outline are 16 screen pixels: the phase
  // comes from the image pixel, not the screen pixel.
  const QImage& view = form->Image1->Bitmap();
  int changes = 0;
  uint32_t last = 0;
  // The unselected pixels (34..39, 3) above the band x > 33 have their line
  // on their bottom side: zoomed row 4 x 3 + 3.
  const int row = form->viewOrigin.Y + 4 * 3 + 3;
  for (int x = form->viewOrigin.X + 4 * 34; x < form->viewOrigin.X + 4 * 40; ++x) {
    const uint32_t px = reinterpret_cast<const uint32_t*>(view.constScanLine(row))[x];
    ASSERT_TRUE(px == TSelectionBorder::Black || px == TSelectionBorder::White) << x;
    if (x > form->viewOrigin.X + 4 * 34 && px != last) ++changes;
    last = px;
  }
  EXPECT_EQ(changes, 1);  // phases 38..43 after one step: black for 38, 39, white from 40

  // The real timer steps it too.
  const uint8_t steps = form->selectionBorder->Steps();
  form->tmrUpdateImage->start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->selectionBorder->Steps() != steps; }, 10000));
  form->tmrUpdateImage->stop();
}

TEST_F(Form1OutlineTest, TheTimerStepsOnlyWithAPictureAndOutsideSelectModeOfStep1) {
  form->SyncSelectionBorder();
  form->RedrawSelectionBorder(true);
  struct Case {
    int step;
    bool selectMode;
    bool steps;
  } const cases[] = {{1, false, true}, {1, true, false}, {3, true, true}, {2, true, true}, {0, false, false}};
  for (const Case& c : cases) {
    form->workflowStep = c.step;
    form->selectMode = c.selectMode;
    const uint8_t before = form->selectionBorder->Steps();
    form->tmrUpdateImageTimer();
    EXPECT_EQ(form->selectionBorder->Steps() != before, c.steps) << c.step << " " << c.selectMode;
  }
  // Without an outline or an engine the timer does nothing.
  form->workflowStep = 1;
  form->selectMode = false;
  form->selectionBorder.reset();
  form->tmrUpdateImageTimer();
  form->filter.reset();
  form->tmrUpdateImageTimer();
}

TEST_F(Form1OutlineTest, HiddenOutlineIsRepaintedAwayOrErased) {
  form->SyncSelectionBorder();
  const QImage clean = PaintedView();
  form->RedrawSelectionBorder(true);
  ASSERT_NE(form->Image1->Bitmap(), clean);

  // Show Selection off: a rescale repaints the view whole; no rescale leaves it.
  form->showSelection = false;
  QImage drawn = form->Image1->Bitmap().copy();
  form->RedrawSelectionBorder(false);
  EXPECT_EQ(form->Image1->Bitmap(), drawn);
  form->RedrawSelectionBorder(true);
  EXPECT_EQ(form->Image1->Bitmap(), clean);

  // The erase restores the outline's pixels from the active layer's planes.
  form->showSelection = true;
  form->DrawOrEraseSelectionBorder(true);
  drawn = form->Image1->Bitmap().copy();
  ASSERT_NE(drawn, clean);
  form->showSelection = false;
  form->DrawOrEraseSelectionBorder(true);
  ref->Scale(100);
  const std::vector<ReferenceBorder::Edge> storage(ref->edges);
  ref->Erase(drawn, ClientW(), ClientH(), form->viewOrigin, form->filter->GetActiveLayer(), storage);
  EXPECT_EQ(form->Image1->Bitmap(), drawn);
}

TEST_F(Form1OutlineTest, APictureOfAnotherSizeRecreatesTheOutline) {
  form->SyncSelectionBorder();
  const TSelectionBorder* first = form->selectionBorder.get();
  form->SyncSelectionBorder();
  EXPECT_EQ(form->selectionBorder.get(), first);  // same size: rebuilt in place
  const std::vector<uint8_t> planes(7 * 5, 100);
  form->filter = TMyFilter::Create(planes.data(), planes.data(), planes.data(), 7, 5, nullptr);
  form->SyncSelectionBorder();
  EXPECT_EQ(form->selectionBorder->GetWidth(), 7);
  EXPECT_EQ(form->selectionBorder->GetHeight(), 5);
  EXPECT_EQ(form->selectionBorder->EdgeCount(), 0);  // the new document has no selection
  form->filter.reset();
  form->RecreateSelectionBorder();
  EXPECT_FALSE(form->selectionBorder);
}

TEST_F(Form1OutlineTest, ShapeControlDrawsOverTheCanvasNeverIntoTheBitmap) {
  TVxShape* shape = form->VxShape1;
  EXPECT_EQ(shape->geometry(), form->pnImage->rect());
  EXPECT_EQ(shape->geometry(), form->Image1->geometry());
  form->Image1->Bitmap().fill(0xFF808080u);
  const QImage bitmap = form->Image1->Bitmap().copy();
  shape->SetShape(TShapeType::stLayerFrame);
  shape->SetFramePoints({40, 40}, {140, 40}, {40, 120}, {140, 120}, {90, 80});
  shape->show();
  QCoreApplication::processEvents();
  const QImage seen = form->pnImage->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(form->Image1->Bitmap(), bitmap);
  EXPECT_EQ(seen.pixel(90, 40), qRgb(0, 0, 0));        // the frame's top side over the canvas
  EXPECT_EQ(seen.pixel(20, 20), qRgb(128, 128, 128));  // the canvas shows through elsewhere
  shape->hide();
}

}  // namespace
}  // namespace vz::testing
