// The warping workspace on the real window: the repeat timer and the
// quarter turn of the work objects.

#include <QTimer>

#include "mainwindow/canvas_fixture.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "raster/warp_field.h"

namespace vz::testing {
namespace {

std::shared_ptr<TKelLayer> NumberedLayer(int w, int h, int salt) {
  auto layer = std::make_shared<TKelLayer>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      layer->R.SetPixel(x, y, uint8_t(x * 16 + y + salt));
      layer->G.SetPixel(x, y, uint8_t(x + y * 16 + salt));
      layer->B.SetPixel(x, y, uint8_t(x * y + salt));
    }
  return layer;
}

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

TEST_F(CanvasTest, RotateWarpLayersTurnsTheLayersSelectionMaskAndArea) {
  Open(40, 30);
  for (const bool ccw : {true, false}) {
    form->warpSourceLayer = NumberedLayer(5, 3, 1);
    form->warpLayer = NumberedLayer(5, 3, 7);
    form->warpSelection = std::make_shared<TKelSelect>(5, 3, false);
    form->warpSelection->Mask.SetPixel(4, 0, 200);
    form->warpMask = std::make_shared<TKelSelect>(5, 3, false);
    form->warpMask->Mask.SetPixel(0, 2, 99);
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
    SCOPED_TRACE(ccw ? "counter-clockwise" : "clockwise");
    ExpectSameLayer(*form->warpSourceLayer, source);
    ExpectSameLayer(*form->warpLayer, layer);
    EXPECT_EQ(form->warpArea.width, 3);
    EXPECT_EQ(form->warpArea.height, 5);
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
    form->tmrrepeatCommandTimer();
    EXPECT_FALSE(form->tmrrepeatCommand->isActive()) << tool;
  }
}

}  // namespace
}  // namespace vz::testing
