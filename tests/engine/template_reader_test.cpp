// The prefixed TIFF template reader and the loader of stored pictures.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "engine/stored_pictures.h"
#include "engine/template_tiff.h"
#include "engine/vx_tiff_graphic.h"
#include "raster/kel_layer.h"
#include "support/picture_fixtures.h"
#include "tools/stored_images/template_writer.h"

namespace vz {
namespace {

using Bytes = std::vector<uint8_t>;

// W x H RGBA with seeded colours, one half-transparent pixel and one
// transparent pixel with a colour of its own.
Bytes SampleRgba(int32_t w, int32_t h, uint32_t seed = 3) {
  // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same picture on
  // every platform.
  std::mt19937 rng(seed);
  Bytes px(size_t(w) * size_t(h) * 4);
  for (uint8_t& b : px) b = uint8_t(rng());
  auto at = [&](int x, int y) { return px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4; };
  const uint8_t half[4] = {200, 120, 40, 128};
  const uint8_t clear[4] = {17, 230, 99, 0};
  // Needs a picture at least 4 wide and 3 high. At exactly 4 x 3 the next copy would overwrite
  // this pixel; the smallest size used here is 4 x 4.
  std::memcpy(at(3, 2), half, 4);
  std::memcpy(at(w - 1, h - 1), clear, 4);
  return px;
}

// Decodes file from the position at and reports through alpha whether the picture has an alpha
// channel. Exceptions of the reader pass through, which the refusal tests rely on. The buffer
// reads from data in place, so data must outlive it.
QImage LoadBytes(const Bytes& file, bool& alpha, qint64 at = 0) {
  QByteArray data = testing::ToQByteArray(file);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  buffer.seek(at);
  TVxTIFFGraphic g;
  g.LoadFromStream(buffer);
  alpha = g.HasAlpha();
  return g.Bitmap();
}

void ExpectPixels(const QImage& img, const Bytes& rgba, int32_t w, int32_t h) {
  ASSERT_EQ(img.width(), w);
  ASSERT_EQ(img.height(), h);
  // The format holds colours that are not multiplied by alpha, and the cast below depends on it.
  // Premultiplied, the sample pixel with red 200 and alpha 128 would hold 100 instead.
  ASSERT_EQ(img.format(), QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = rgba.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
      const QRgb p = reinterpret_cast<const QRgb*>(img.constScanLine(y))[x];
      ASSERT_EQ(p, qRgba(s[0], s[1], s[2], s[3])) << x << "," << y;
    }
}

TEST(TemplateReader, LittleAndBigEndianDecodeToTheSameStraightPixels) {
  // 37 rows make strips of 16, 16 and 5.
  const int32_t w = 23, h = 37;  // several strips of 16 rows, the last one short
  const Bytes rgba = SampleRgba(w, h);
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "MM" : "II");
    bool alpha = false;
    const QImage img = LoadBytes(stored::WriteTemplate(rgba, w, h, be), alpha);
    EXPECT_TRUE(alpha);
    ExpectPixels(img, rgba, w, h);
  }
}

TEST(TemplateReader, LayerTakesTheExactColoursAndAlpha) {
  const int32_t w = 9, h = 5;
  const Bytes rgba = SampleRgba(w, h, 9);
  bool alpha = false;
  const QImage img = LoadBytes(stored::WriteTemplate(rgba, w, h), alpha);
  // Holds a pointer into the pixels of img, so img must stay alive and unchanged until the layer
  // has loaded.
  TArgbRows rows{img.constBits(), img.bytesPerLine(), img.width(), img.height(), alpha};
  TKelLayer layer;
  layer.LoadFromBitmap(rows);
  ASSERT_TRUE(layer.HasAlpha());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = rgba.data() + (size_t(y) * w + x) * 4;
      ASSERT_EQ(layer.R.GetPixel(x, y), s[0]);
      ASSERT_EQ(layer.G.GetPixel(x, y), s[1]);
      ASSERT_EQ(layer.B.GetPixel(x, y), s[2]);
      // The last pixel has alpha 0 but the colour 17, 230, 99. The layer must keep that colour
      // rather than clear it.
      ASSERT_EQ(layer.Alpha()->GetPixel(x, y), s[3]);
    }
}

TEST(TemplateReader, ReadsFromANonZeroPositionAndTheTestRestoresIt) {
  const int32_t w = 6, h = 20;
  const Bytes rgba = SampleRgba(w, h, 4);
  // The template is written as if it began at byte 0 and is then moved by seven filler bytes, so a
  // reader that took its offsets from the start of the stream would land in the wrong place.
  Bytes file(7, 'z');
  const Bytes t = stored::WriteTemplate(rgba, w, h, true);
  file.insert(file.end(), t.begin(), t.end());
  QByteArray data = testing::ToQByteArray(file);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  EXPECT_FALSE(TVxTIFFGraphic::IsTemplateStream(buffer));
  // The test of the stream must put the position back whether it succeeds or fails, so that a
  // caller can go on to read from the same place.
  EXPECT_EQ(buffer.pos(), 0);
  buffer.seek(7);
  EXPECT_TRUE(TVxTIFFGraphic::IsTemplateStream(buffer));
  EXPECT_EQ(buffer.pos(), 7);
  TVxTIFFGraphic g;
  EXPECT_TRUE(g.ReadImageInfo(buffer, 0));
  EXPECT_EQ(buffer.pos(), 7);
  EXPECT_TRUE(g.ImageProperties().bigEndian);
  EXPECT_EQ(g.ImageProperties().width, w);
  EXPECT_EQ(g.ImageProperties().extraSample, 2);
  EXPECT_FALSE(g.ReadImageInfo(buffer, 1));  // one image only
  bool alpha = false;
  ExpectPixels(LoadBytes(file, alpha, 7), rgba, w, h);
}

// Writes the low byte first, so it suits only files written as little-endian: 0x7FFFFFFF is stored
// as FF FF FF 7F.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

TEST(TemplateReader, RefusesHostileFilesWithTheToolkitText) {
  const int32_t w = 8, h = 40;
  stored::TiffWriteLayout lay;
  const Bytes good = stored::WriteTemplate(SampleRgba(w, h), w, h, false, &lay);
  // One of the cases patches the second element of the strip offset array, which exists only with
  // two strips or more.
  ASSERT_GT(lay.strips, 1);
  // A TIFF directory entry has 12 bytes: tag, type, then the count at +4 and the value or its
  // offset at +8. The cases below use those two positions.
  auto entry = [&](int i) { return lay.firstEntry + size_t(i) * 12; };  // 0 width, 1 height, 2 bits
  struct Case {
    const char* name;
    std::function<void(Bytes&)> patch;
  };
  const std::vector<Case> cases = {
      {"ten bytes", [](Bytes& b) { b.resize(10); }},
      {"wrong signature", [](Bytes& b) { b[1] = 'X'; }},
      {"bad byte order", [](Bytes& b) { b[3] = 'M'; }},
      {"version 43", [](Bytes& b) { Put16(b, 4, 43); }},
      {"directory beyond the end", [](Bytes& b) { Put32(b, 6, uint32_t(b.size() + 4)); }},
      {"directory in the last byte", [](Bytes& b) { Put32(b, 6, uint32_t(b.size() - 1)); }},
      {"directory inside the header", [](Bytes& b) { Put32(b, 6, 4); }},
      {"entry count beyond the end", [&](Bytes& b) { Put16(b, lay.directory, 0xFFFF); }},
      {"value offset beyond the end", [&](Bytes& b) { Put32(b, entry(2) + 8, 0xFFFFFF00u); }},
      {"strip beyond the end", [&](Bytes& b) { Put32(b, lay.stripOffsets + 4, uint32_t(b.size() - 3)); }},
      {"strip count beyond the end", [&](Bytes& b) { Put32(b, entry(9) + 4, 0x7FFFFFFFu); }},
      {"oversized width x height",
       [&](Bytes& b) {
         // Each side is plausible alone, but together they ask for 900 million pixels, or 3.6
         // billion bytes at four per pixel. The size has to be refused by the product.
         Put32(b, entry(0) + 8, 30000);
         Put32(b, entry(1) + 8, 30000);
       }},
      {"zero width", [&](Bytes& b) { Put32(b, entry(0) + 8, 0); }},
      {"plain TIFF", [&](Bytes& b) { b.erase(b.begin(), b.begin() + 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every patch starts from an undamaged copy, so a case tests one defect only.
    Bytes bad = good;
    c.patch(bad);
    bool alpha = false;
    try {
      LoadBytes(bad, alpha);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), kErrInvalidTemplateImage);
    }
  }
}

TEST(TemplateReader, DirectoryLoopEndsTheWalk) {
  stored::TiffWriteLayout lay;
  Bytes file = stored::WriteTemplate(SampleRgba(4, 4), 4, 4, false, &lay);
  // Makes the directory name itself as its successor. A walk that just followed the pointers would
  // find an image at every index.
  Put32(file, lay.nextPointer, uint32_t(lay.directory));
  QByteArray data = testing::ToQByteArray(file);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  TVxTIFFGraphic g;
  EXPECT_TRUE(g.ReadImageInfo(buffer, 0));
  EXPECT_FALSE(g.ReadImageInfo(buffer, 2));
  EXPECT_FALSE(g.ReadImageInfo(buffer, 1));
}

// The choice depends on the extension alone, in either case of letters; an extension that belongs
// to neither reader is left to detection by content.
TEST(StoredPictures, ReaderFollowsTheExtension) {
  EXPECT_EQ(StoredPictureReaderFor("a/m001l.vxt"), StoredPictureReader::Template);
  EXPECT_EQ(StoredPictureReaderFor("a/X.VXI"), StoredPictureReader::Template);
  EXPECT_EQ(StoredPictureReaderFor("a/x.vxj"), StoredPictureReader::Jpeg);
  EXPECT_EQ(StoredPictureReaderFor("a/x.TMB"), StoredPictureReader::Jpeg);
  EXPECT_EQ(StoredPictureReaderFor("a/Texture.ptx"), StoredPictureReader::Sniffed);
  EXPECT_EQ(StoredPictureReaderFor("a/x.png"), StoredPictureReader::Sniffed);
}

TEST(StoredPictures, LoadsEachKindAndReportsFailures) {
  QTemporaryDir dir;
  const QString base = dir.path() + "/";
  const Bytes rgba = SampleRgba(12, 10);
  // A template with an upper-case extension.
  ASSERT_TRUE(testing::WriteFileBytes(base + "a.VXT", stored::WriteTemplate(rgba, 12, 10)));
  StoredPicture t = LoadStoredPicture(base + "a.VXT");
  EXPECT_TRUE(t.HasAlpha);
  ExpectPixels(t.Bitmap, rgba, 12, 10);

  // A template of three samples loads without alpha.
  Bytes rgb;
  // Copies three bytes of every four and so drops the alpha; the index of a pixel in rgb is (y *
  // width + x) * 3.
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  ASSERT_TRUE(testing::WriteFileBytes(base + "rgb.vxt", stored::WriteTiff(rgb, 12, 10, 3)));
  StoredPicture noAlpha = LoadStoredPicture(base + "rgb.vxt");
  EXPECT_FALSE(noAlpha.HasAlpha);
  TKelLayer layer;
  layer.LoadFromBitmap(noAlpha.Rows());
  EXPECT_FALSE(layer.HasAlpha());
  // Pixel (3, 2) is the half-transparent one of the sample. Its green byte, at (24 + 3) * 3 + 1 =
  // 82, must still be 120, not blended with anything.
  EXPECT_EQ(layer.G.GetPixel(3, 2), rgb[(2 * 12 + 3) * 3 + 1]);

  // A plain grey TIFF with the texture's extension, not colour-managed.
  stored::TiffWriteOptions plain;
  // Leaves out the prefix that marks a template, giving an ordinary TIFF.
  plain.prefixed = false;
  ASSERT_TRUE(testing::WriteFileBytes(base + "Texture.ptx", stored::WriteTiff(rgb, 12, 10, 3, plain)));
  StoredPicture tex = LoadStoredPicture(base + "Texture.ptx");
  EXPECT_FALSE(tex.HasAlpha);
  EXPECT_EQ(qRed(tex.Bitmap.pixel(5, 4)), rgb[(4 * 12 + 5) * 3]);

  // The same plain TIFF named as a template is refused.
  ASSERT_TRUE(testing::WriteFileBytes(base + "plain.vxt", stored::WriteTiff(rgb, 12, 10, 3, plain)));
  // The inner handler checks the message and throws again, so that EXPECT_THROW can also check the
  // type.
  EXPECT_THROW(
      {
        try {
          LoadStoredPicture(base + "plain.vxt");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), kErrInvalidTemplateImage);
          throw;
        }
      },
      std::runtime_error);

  // A JPEG through the JPEG extensions; a TIFF there is refused.
  const QImage jpegSource = testing::TwoHalves(16, 8, qRgb(200, 10, 10), qRgb(10, 10, 200));
  ASSERT_TRUE(testing::WriteFileBytes(base + "p.vxj", testing::EncodeImage(jpegSource, "JPEG")));
  // JPEG is lossy, so the width is compared and not the pixels.
  EXPECT_EQ(LoadStoredPicture(base + "p.vxj").Bitmap.width(), 16);
  ASSERT_TRUE(testing::WriteFileBytes(base + "p.tmb", stored::WriteTiff(rgb, 12, 10, 3, plain)));
  try {
    LoadStoredPicture(base + "p.tmb");
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    // The refusal here has its own message, unlike that of the template reader for the same bytes.
    EXPECT_STREQ(e.what(), kErrFormatNotSupported);
  }
  // A missing file names its path.
  try {
    LoadStoredPicture(base + "none.vxt");
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    // Looks for the full path within the message, leaving the rest of the wording free.
    EXPECT_NE(std::string(e.what()).find((base + "none.vxt").toStdString()), std::string::npos);
  }
}

}  // namespace
}  // namespace vz
