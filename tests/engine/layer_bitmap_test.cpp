/*
 * Checks how LoadFromBitmap turns a QImage into layer planes. Small images are loaded into a
 * layer, then its size, colours and alpha plane are read back. Alpha is kept only if the source
 * format has it and some pixel's alpha is not 0.
 */
#include "engine/layer_bitmap.h"

#include <gtest/gtest.h>

#include <QImage>

namespace vz {
namespace {

TEST(LayerBitmap, FormatTableDecidesTheAlphaPlane) {
  struct Case {
    QImage::Format format;
    int alpha;  // alpha of pixel (1, 0); the others get 0 where the format has alpha
    bool keeps;
  };
  const Case cases[] = {
      {QImage::Format_RGB888, 255, false},
      {QImage::Format_RGB32, 255, false},
      {QImage::Format_ARGB32, 0, false},
      {QImage::Format_ARGB32, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    QImage img(3, 2, c.format);
    img.fill(qRgba(0, 0, 0, 0));
    img.setPixel(0, 0, qRgba(1, 2, 3, 0));
    img.setPixel(1, 0, qRgba(40, 50, 60, c.alpha));
    img.setPixel(2, 1, qRgba(200, 100, 50, 0));
    TKelLayer layer(3, 2);
    LoadFromBitmap(layer, img);
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);  // the caller's image changes format
    EXPECT_EQ(layer.HasAlpha(), c.keeps);
    EXPECT_EQ(layer.R.GetPixel(0, 0), 1);
    EXPECT_EQ(layer.G.GetPixel(0, 0), 2);
    EXPECT_EQ(layer.B.GetPixel(0, 0), 3);
    // This pixel has alpha 0 in the ARGB32 cases, yet its colour must arrive unchanged, not
    // multiplied by alpha.
    EXPECT_EQ(layer.R.GetPixel(2, 1), 200);
    EXPECT_EQ(layer.B.GetPixel(2, 1), 50);
    if (c.keeps) {
      EXPECT_EQ(layer.Alpha()->GetPixel(1, 0), 7);
      EXPECT_EQ(layer.Alpha()->GetPixel(0, 0), 0);
      EXPECT_EQ(layer.G.GetPixel(1, 0), 50);
    }
  }
}

TEST(LayerBitmap, TakesTheBitmapSize) {
  QImage img(7, 5, QImage::Format_RGB32);
  img.fill(qRgb(9, 8, 7));
  TKelLayer layer(2, 2);
  LoadFromBitmap(layer, img);
  EXPECT_EQ(layer.Width(), 7);
  EXPECT_EQ(layer.Height(), 5);
  // The last pixel of the 7 by 5 image lies outside the layer's first 2 by 2 size.
  EXPECT_EQ(layer.B.GetPixel(6, 4), 7);
}

}  // namespace
}  // namespace vz
