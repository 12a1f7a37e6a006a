// Picture files in: every format the loader accepts, the parameters reader
// (orientation, dpi, colour kind, data ends early), the size cap and files
// that must fail cleanly.

#include "engine/picture_decoder.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <random>

#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "engine/picture_limits.h"
#include "engine_fixture.h"
#include "support/picture_fixtures.h"
#include "support/scoped_threads.h"

namespace vz {
namespace {

using testing::Bytes;

// Writes generated pictures to a temporary folder and opens them through the loader, the parameter
// readers and the probe. Qt, ImageMagick or the fixtures encode the bytes, PictureFiles stores
// them under a chosen name, and PixelAt and Near compare sampled pixels with the colours put in.
// Pictures load in two ways, into a QImage or row by row into TOriginalRows; the tests of the
// second take the first as their reference. Parameters are read in separate calls, so a test can
// compare what is reported with what the decoded bitmap shows.
struct Rgb {
  int r, g, b;
};

// Expects a 32-bit format: Format_RGB32 keeps 0xFFRRGGBB words, so on a little-endian machine the
// bytes are blue, green, red, 0xFF. The fourth byte is checked on every call, which makes each
// sampled pixel a test for opacity too.
Rgb PixelAt(const QImage& img, int x, int y) {
  const uint8_t* p = img.constScanLine(y) + 4 * x;
  EXPECT_EQ(p[3], 0xFF) << "fourth byte at " << x << "," << y;
  return {p[2], p[1], p[0]};
}

// The tolerance applies to each channel by itself and is inclusive; 0 asks for an exact match.
bool Near(Rgb a, Rgb b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// The map names the channels of one pixel, and px must hold w x h x channels bytes, because the
// read is given no length to check. The input is 8 bits per channel even when a depth of 16 is
// stored. "LZW" is the one compression name acted on; other values leave the format's default.
Bytes MagickEncode(int w, int h, const std::string& map, const Bytes& px, const std::string& format, size_t depth = 8,
                   const std::string& compression = "") {
  InitPictureDecoders();
  Magick::Image img;
  img.read(static_cast<size_t>(w), static_cast<size_t>(h), map, Magick::CharPixel, px.data());
  img.depth(depth);
  if (compression == "LZW") img.compressType(MagickCore::LZWCompression);
  img.magick(format);
  Magick::Blob blob;
  img.write(&blob);
  const auto* d = static_cast<const uint8_t*>(blob.data());
  // The bytes are copied out because the blob ends with this function.
  return Bytes(d, d + blob.length());
}

// w x h, left half one colour and right half another, as interleaved bytes.
Bytes Halves(int w, int h, const Bytes& left, const Bytes& right) {
  Bytes px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Integer division sets the border: at width 37 columns 0 to 17 are left and 18 to 36 right.
      // The pixel size comes from the colour's length, so 3 and 4 channels both work.
      const Bytes& c = x < w / 2 ? left : right;
      px.insert(px.end(), c.begin(), c.end());
    }
  return px;
}

class PictureFiles : public ::testing::Test {
 protected:
  // A failed write is recorded as a test failure, but the path is still returned. Writing a name
  // again within one test replaces the earlier file.
  QString Write(const QString& name, const Bytes& b) {
    const QString path = dir_.filePath(name);
    EXPECT_TRUE(testing::WriteFileBytes(path, b));
    return path;
  }
  // Loads with colour management off.
  bool Load(const QString& path, QImage& img) {
    // A new manager for each load, so no setting carries over from an earlier one.
    TmyCMS cms;
    cms.SetEnabled(false);
    return cms.LoadImageWithCMS(path, img);
  }
  // Belongs to the fixture object, so each test starts with an empty folder that is removed with
  // it.
  QTemporaryDir dir_;
};

TEST_F(PictureFiles, EveryFormatLoadsAtStoredSizeAsRgb32) {
  const QImage halves = testing::TwoHalves(37, 23, qRgb(220, 30, 40), qRgb(20, 40, 210));
  QImage alpha(37, 23, QImage::Format_ARGB32);
  // Nearly transparent on purpose: the table expects the full 220, 30, 40 back, so the loader must
  // drop alpha and not blend the colour with a background.
  alpha.fill(qRgba(220, 30, 40, 10));
  QImage grey = halves.convertToFormat(QImage::Format_Grayscale8);
  Bytes rgbRows;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      const QRgb c = halves.pixel(x, y);
      rgbRows.insert(rgbRows.end(),
                     {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)), static_cast<uint8_t>(qBlue(c))});
    }
  Bytes greyRows(37 * 23, 77);
  struct Case {
    const char* name;
    Bytes bytes;
    Rgb left, right;
    int tol;
  };
  const Bytes red = {220, 30, 40}, blue = {20, 40, 210};
  // Lossless files must match exactly. The 16-bit TIFF does too, since 220 widens to 220 x 257 =
  // 56540 and divides back to 220. The colour JPEG gets 12 for compression loss, the grey one 40,
  // as its values also depend on the weights used to turn colour into grey.
  const std::vector<Case> cases = {
      {"a.jpg", testing::EncodeImage(halves, "JPEG", 100), {220, 30, 40}, {20, 40, 210}, 12},
      {"grey.jpg", testing::EncodeImage(grey, "JPEG", 100), {96, 96, 96}, {53, 53, 53}, 40},
      {"a.bmp", testing::EncodeImage(halves, "BMP"), {220, 30, 40}, {20, 40, 210}, 0},
      {"a.png", testing::EncodeImage(halves, "PNG"), {220, 30, 40}, {20, 40, 210}, 0},
      {"alpha.png", testing::EncodeImage(alpha, "PNG"), {220, 30, 40}, {220, 30, 40}, 0},
      {"a.tif", testing::BuildRgbTiff(37, 23, rgbRows, 3), {220, 30, 40}, {20, 40, 210}, 0},
      {"grey.tif", testing::BuildRgbTiff(37, 23, greyRows, 1), {77, 77, 77}, {77, 77, 77}, 0},
      {"big-endian.tif", testing::BuildRgbTiff(37, 23, rgbRows, 3, {}, {true, false}), {220, 30, 40}, {20, 40, 210}, 0},
      {"16.tif", MagickEncode(37, 23, "RGB", Halves(37, 23, red, blue), "TIFF", 16), {220, 30, 40}, {20, 40, 210}, 0},
      {"lzw.tif",
       MagickEncode(37, 23, "RGB", Halves(37, 23, red, blue), "TIFF", 8, "LZW"),
       {220, 30, 40},
       {20, 40, 210},
       0},
      {"a.psd", MagickEncode(37, 23, "RGB", Halves(37, 23, red, blue), "PSD"), {220, 30, 40}, {20, 40, 210}, 0},
      // The extension does not decide: PNG bytes under a JPEG name.
      {"png-named.jpg", testing::EncodeImage(halves, "PNG"), {220, 30, 40}, {20, 40, 210}, 0},
  };
  for (const Case& c : cases) {
    QImage img;
    ASSERT_TRUE(Load(Write(c.name, c.bytes), img)) << c.name;
    EXPECT_EQ(img.format(), QImage::Format_RGB32) << c.name;
    EXPECT_EQ(img.size(), QSize(37, 23)) << c.name;
    // The two opposite corners lie far from the colour border at column 18, where JPEG would mix
    // the halves.
    EXPECT_TRUE(Near(PixelAt(img, 0, 0), c.left, c.tol)) << c.name;
    EXPECT_TRUE(Near(PixelAt(img, 36, 22), c.right, c.tol)) << c.name;
  }
}

// A JPEG of interleaved bytes through ImageMagick: chroma sampling "2x2"
// etc., progressive or baseline, RGB, grey or CMYK.
Bytes MagickJpeg(int w, int h, const Bytes& rgb, const std::string& sampling, bool progressive,
                 Magick::ColorspaceType space = Magick::sRGBColorspace) {
  InitPictureDecoders();
  Magick::Image img;
  // The input is RGB whatever the target; grey and CMYK are made from it by the conversions that
  // follow.
  img.read(static_cast<size_t>(w), static_cast<size_t>(h), "RGB", Magick::CharPixel, rgb.data());
  if (space == Magick::GRAYColorspace) img.type(Magick::GrayscaleType);
  if (space == Magick::CMYKColorspace) img.colorSpace(Magick::CMYKColorspace);
  img.depth(8);
  img.quality(90);
  // An empty string leaves the choice of sampling to the encoder.
  if (!sampling.empty()) img.defineValue("jpeg", "sampling-factor", sampling);
  // Plane interlacing is how ImageMagick is asked for a progressive JPEG.
  if (progressive) img.interlaceType(Magick::PlaneInterlace);
  img.magick("JPEG");
  Magick::Blob blob;
  img.write(&blob);
  const auto* d = static_cast<const uint8_t*>(blob.data());
  return Bytes(d, d + blob.length());
}

// The first component's sampling byte in a JPEG's frame header (0x22 for
// 4:2:0); -1 when there is none.
int LumaSampling(const Bytes& jpeg) {
  // Starts behind the start marker and steps from segment to segment, so marker-like bytes inside
  // a segment are not taken for a frame header.
  for (std::size_t i = 2; i + 11 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return -1;
    const uint8_t marker = jpeg[i + 1];
    // From the marker on come 2 bytes of marker, 2 of length, 1 of precision, 4 of height and
    // width, 1 of component count and 1 of component id, which puts the sampling byte at 11.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) return jpeg[i + 11];
    // The stored length leaves out the two marker bytes: 00 43 is 67, so the next segment starts
    // 69 bytes on.
    i += 2 + static_cast<std::size_t>(jpeg[i + 2]) * 256 + jpeg[i + 3];
  }
  return -1;
}

// Rows handed over strip by strip, as the window's open takes them, equal
// the bitmap the colour manager decodes whole (through Qt's readers),
// turned and split, for every pixel: JPEGs of every chroma sampling,
// baseline and progressive, grey and CMYK, one that ends early, written by
// ImageMagick and by Qt; TIFF, BMP, PNG and PSD; colour management off, on
// (policy 0) and converting to another working space (policy 1); every
// quarter turn; one thread and all. The size, 301 x 157, cuts the decoder's
// strips, the transpose's blocks and the JPEG blocks at the edges.
TEST_F(PictureFiles, RowsHandedOverStripByStripEqualTheWholeBitmap) {
  const int w = 301, h = 157;
  Bytes rgb;
  // The fixed seed gives the same picture on every run, so a mismatch can be reproduced.
  std::mt19937 rng(11);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A plain remainder is used because mt19937's output is fixed by the C++ standard, while the
      // results of its distributions may differ between libraries. The values run from 0 to 31.
      const int n = static_cast<int>(rng() % 32);
      // The sums wrap at 256, which puts hard edges and noise into the picture. Flat areas would
      // hide differences in chroma upsampling or at strip borders.
      rgb.push_back(static_cast<uint8_t>((x + n) & 255));
      rgb.push_back(static_cast<uint8_t>((y * 3 + n) & 255));
      rgb.push_back(static_cast<uint8_t>(((x ^ y) + n) & 255));
    }
  QImage picture(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = rgb.data() + 3 * (static_cast<std::size_t>(y) * w + x);
      picture.setPixel(x, y, qRgb(p[0], p[1], p[2]));
    }
  // Kept by itself because it serves twice, whole as the 4:2:0 file and with its first half as the
  // file that ends early.
  const Bytes cutFrom = MagickJpeg(w, h, rgb, "2x2", false);
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"444.jpg", MagickJpeg(w, h, rgb, "1x1", false)},
      {"422.jpg", MagickJpeg(w, h, rgb, "2x1", false)},
      {"420.jpg", cutFrom},
      {"440.jpg", MagickJpeg(w, h, rgb, "1x2", false)},
      {"420p.jpg", MagickJpeg(w, h, rgb, "2x2", true)},
      {"444p.jpg", MagickJpeg(w, h, rgb, "1x1", true)},
      {"grey.jpg", MagickJpeg(w, h, rgb, "", false, Magick::GRAYColorspace)},
      {"cmyk.jpg", MagickJpeg(w, h, rgb, "", false, Magick::CMYKColorspace)},
      {"cut.jpg", Bytes(cutFrom.begin(), cutFrom.begin() + static_cast<std::ptrdiff_t>(cutFrom.size() / 2))},
      {"qt.jpg", testing::EncodeImage(picture, "JPEG", 90)},
      {"p.tif", MagickEncode(w, h, "RGB", rgb, "TIFF")},
      {"p.bmp", MagickEncode(w, h, "RGB", rgb, "BMP")},
      {"p.png", MagickEncode(w, h, "RGB", rgb, "PNG")},
      {"p.psd", MagickEncode(w, h, "RGB", rgb, "PSD")},
  };
  // The samplings are what the table says.
  const int samplings[] = {0x11, 0x21, 0x22, 0x12, 0x22, 0x11};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(LumaSampling(files[i].second), samplings[i]) << files[i].first;
  const QString srgb = QStringLiteral("/usr/share/color/icc/sRGB.icc");
  const QString adobe = QStringLiteral("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  // Both profiles must be installed on the system at these paths; without them the test fails
  // instead of being skipped.
  ASSERT_TRUE(QFile::exists(srgb) && QFile::exists(adobe));
  for (const int policy : {-1, 0, 1}) {  // -1: colour management off
    TmyCMS cms;
    TICCProfileProperties p;
    // The current properties are fetched first, so fields not set below keep the manager's own
    // values.
    cms.GetProperties(p);
    p.WorkingSpaceProfile = adobe;
    p.MonitorProfile = srgb;
    p.RGBInputProfile = srgb;
    // Policy -1 exists only in this loop: the properties get 0, and the switch below turns
    // management off.
    p.RGBPolicy = std::max(policy, 0);
    cms.SetEnabled(policy >= 0);
    cms.RebuildDisplayTransform(p);
    for (const auto& [name, bytes] : files) {
      const QString path = Write(name, bytes);
      QImage whole;
      ASSERT_TRUE(cms.LoadImageWithCMS(path, whole)) << name;
      for (int turns = 0; turns < 4; ++turns) {
        // One reference layer per turn serves both thread counts. It is made outside the thread
        // scope below, so it does not depend on the count being tested.
        const std::unique_ptr<TKelLayer> expected = LayerFromBitmap(whole, turns);
        for (const int threads : {1, 0}) {
          SCOPED_TRACE(::testing::Message()
                       << name << ", policy " << policy << ", " << turns << " turns, " << threads << " threads");
          testing::ScopedThreads scope(threads);
          // The turn is given before any row arrives, while the reference turns a finished bitmap.
          // Each load gets its own object, since Take hands the finished layer away.
          TOriginalRows rows(turns);
          ASSERT_TRUE(cms.LoadImageWithCMS(path, rows));
          const std::unique_ptr<TKelLayer> got = rows.Take();
          ASSERT_TRUE(got);
          EXPECT_EQ(test::Snap(got.get()), test::Snap(expected.get()));
        }
      }
    }
  }
}

// Broken JPEGs open through the strips exactly as through the whole bitmap,
// or fail as it does: a Huffman table that libjpeg refuses before the scan,
// one that it meets after the rows were handed over (inside the scan data,
// read when the decode finishes; the other decoder then starts over), and a
// file cut inside its header.
TEST_F(PictureFiles, BrokenJpegRowsGoAsTheWholeBitmapGoes) {
  // 64 x 48 divides into whole blocks, even the 16 x 16 ones of 4:2:0, so the damage made below is
  // the one irregular thing in the data.
  QImage pic(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) pic.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 255));
  const Bytes jpeg = testing::EncodeImage(pic, "JPEG", 90);
  // Zero means "not found"; a match cannot lie at 0, as the search starts at 2. The first hit of
  // each marker is kept.
  std::size_t dht = 0, sos = 0;
  for (std::size_t i = 2; i + 1 < jpeg.size() && sos == 0; ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC4 && dht == 0) dht = i;
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
  }
  ASSERT_GT(dht, 0u);
  ASSERT_GT(sos, dht);
  Bytes badTable = jpeg;
  // Byte 4 follows marker and length and holds the table class in its high half and the table
  // number in its low half. Only classes 0 and 1 exist.
  badTable[dht + 4] = 0x7F;  // table class 7
  Bytes midScan = jpeg;
  // Halfway through the scan: with the scan at 600 in a file of 1600 bytes, this is 600 + 500 =
  // 1100.
  const std::size_t mid = sos + (jpeg.size() - sos) / 2;
  // A complete small segment: length 3 covers the two length bytes and one byte with the same bad
  // class as above. Its marker interrupts the compressed data.
  const Bytes bogus = {0xFF, 0xC4, 0x00, 0x03, 0x7F};
  midScan.insert(midScan.begin() + static_cast<std::ptrdiff_t>(mid), bogus.begin(), bogus.end());
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"table.jpg", badTable}, {"midscan.jpg", midScan}, {"short.jpg", Bytes(jpeg.begin(), jpeg.begin() + 40)}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const QString path = Write(name, bytes);
    TmyCMS cms;
    cms.SetEnabled(false);
    QImage whole;
    // The result is not asserted, because whether such a file opens is the decoder's choice. What
    // counts is that the strip route decides the same way and, on success, gives equal pixels.
    const bool wholeOpens = cms.LoadImageWithCMS(path, whole);
    TOriginalRows rows(0);
    ASSERT_EQ(cms.LoadImageWithCMS(path, rows), wholeOpens);
    if (wholeOpens) {
      EXPECT_EQ(test::Snap(rows.Take().get()), test::Snap(LayerFromBitmap(whole, 0).get()));
    }
  }
}

TEST_F(PictureFiles, CmykLoadsNaivelyWithColourManagementOff) {
  // Full cyan ink (255 = full ink in ImageMagick's export) on the left, none on the right.
  const Bytes px = Halves(40, 24, {255, 0, 0, 0}, {0, 0, 0, 0});
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"c.jpg", MagickEncode(40, 24, "CMYK", px, "JPEG")},
      {"c.tif", MagickEncode(40, 24, "CMYK", px, "TIFF")},
      {"c.psd", MagickEncode(40, 24, "CMYK", px, "PSD")},
  };
  for (const auto& [name, bytes] : files) {
    const QString path = Write(name, bytes);
    PictureParams params;
    ASSERT_TRUE(ReadPictureParams(path, params)) << name;
    // The kind comes from the parameter reader, before the loader turns the inks into RGB.
    EXPECT_EQ(params.colourKind, PictureColourKind::Cmyk) << name;
    QImage img;
    ASSERT_TRUE(Load(path, img)) << name;
    EXPECT_EQ(img.size(), QSize(40, 24)) << name;
    const Rgb cyan = PixelAt(img, 0, 0);
    // The limits are loose to allow for JPEG loss. Ink read the wrong way round would turn 255, 0,
    // 0, 0 into 0, 255, 255, 255, which is black, and the green and blue checks would fail.
    EXPECT_LT(cyan.r, 60) << name;
    EXPECT_GT(cyan.g, 180) << name;
    EXPECT_GT(cyan.b, 180) << name;
    // No ink must give white; with the ink sense reversed this half would be black.
    EXPECT_TRUE(Near(PixelAt(img, 39, 0), {255, 255, 255}, 8)) << name;
  }
}

TEST_F(PictureFiles, UnreadableFilesFailWithNullBitmap) {
  const Bytes jpeg = testing::EncodeImage(testing::TwoHalves(16, 16, qRgb(1, 2, 3), qRgb(4, 5, 6)), "JPEG");
  // The same JPEG with its frame claiming 40000 x 40000.
  Bytes hugeJpeg = jpeg;
  // Looks for the baseline frame header and stops at the first one found.
  for (size_t i = 2; i + 9 < hugeJpeg.size(); ++i)
    if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {
      // Height is at 5 and width at 7, behind marker, length and precision, each high byte first:
      // 0x9C40 is 40000.
      hugeJpeg[i + 5] = 0x9C, hugeJpeg[i + 6] = 0x40, hugeJpeg[i + 7] = 0x9C, hugeJpeg[i + 8] = 0x40;
      break;
    }
  Bytes hugePng = testing::EncodeImage(testing::TwoHalves(16, 16, qRgb(1, 2, 3), qRgb(4, 5, 6)), "PNG");
  // The width follows the 8-byte signature and the 4-byte length and name of the first chunk,
  // hence offset 16, high byte first: 0xC350 is 50000.
  hugePng[16] = 0, hugePng[17] = 0, hugePng[18] = 0xC3, hugePng[19] = 0x50;  // 50000 wide
  Bytes hugeBmp = testing::EncodeImage(testing::TwoHalves(16, 16, qRgb(1, 2, 3), qRgb(4, 5, 6)), "BMP");
  // BMP keeps the width at 18, low byte first: 0x0186A0 is 100000. The fourth byte is already 0
  // for a width of 16.
  hugeBmp[18] = 0xA0, hugeBmp[19] = 0x86, hugeBmp[20] = 0x01;  // 100000 wide
  Bytes psd = MagickEncode(8, 8, "RGB", Bytes(8 * 8 * 3, 100), "PSD");
  Bytes hugePsd = psd;
  // The PSD header has the height at 14 and the width at 18, four bytes each, high byte first.
  hugePsd[14] = 0, hugePsd[15] = 0, hugePsd[16] = 0x9C, hugePsd[17] = 0x40;  // 40000 high
  hugePsd[18] = 0, hugePsd[19] = 0, hugePsd[20] = 0x9C, hugePsd[21] = 0x40;
  const Bytes smallTiff = testing::BuildRgbTiff(4, 4, Bytes(48, 1), 3);
  const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
  // Enough of a start to be recognised as JPEG, followed by bytes that form no segment.
  Bytes jpegGarbage = {0xFF, 0xD8, 0xFF};
  jpegGarbage.insert(jpegGarbage.end(), 500, 0x42);
  // The two huge TIFFs are large in different ways: 100000 x 2 is a mere 200000 pixels with one
  // very long side, while 20000 x 20000 makes 400 million pixels.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty.jpg", {}},
      {"text.psd", text},
      {"text.jpg", text},
      {"text.raw", text},
      {"garbage.jpg", jpegGarbage},
      {"huge.jpg", hugeJpeg},
      {"huge.png", hugePng},
      {"huge.bmp", hugeBmp},
      {"huge.psd", hugePsd},
      {"huge.tif", testing::BuildRgbTiff(100000, 2, Bytes(60, 1), 3)},
      {"huge-area.tif", testing::BuildRgbTiff(20000, 20000, Bytes(60, 1), 3)},
      {"cut.tif", Bytes(smallTiff.begin(), smallTiff.begin() + 6)},
      {"psd-header.psd", Bytes(psd.begin(), psd.begin() + 20)},
      {"cycle.tif", testing::BuildRgbTiff(4, 4, Bytes(48, 1), 3, {}, testing::TiffOptions{false, true})},
  };
  for (const auto& c : cases) {
    // Starts as a valid 4 x 4 bitmap, so the null check below shows that a failed load clears what
    // the caller passed in.
    QImage img(4, 4, QImage::Format_RGB32);
    const QString path = Write(c.name, c.bytes);
    EXPECT_FALSE(Load(path, img)) << c.name;
    EXPECT_TRUE(img.isNull()) << c.name;
    // The check made before an open picture is given up refuses them too,
    // except files whose header is sound and whose size the decoder finds
    // out only while decoding.
    EXPECT_FALSE(ProbePictureFile(path)) << c.name;
  }
  // The counterpart to the table: a probe that refused everything would pass the loop above and
  // fail here.
  EXPECT_TRUE(ProbePictureFile(Write("good.tif", smallTiff)));
  EXPECT_TRUE(ProbePictureFile(Write("good.jpg", jpeg)));
  QImage img;
  EXPECT_FALSE(Load(dir_.filePath("missing.jpg"), img));
  EXPECT_TRUE(img.isNull());
  PictureParams params;
  EXPECT_FALSE(ReadPictureParams(dir_.filePath("missing.jpg"), params));
  // After a failed read the record holds usable values, 72 dpi and no orientation.
  EXPECT_EQ(params.dpi, 72);
  EXPECT_EQ(params.orientation, 0);
}

TEST_F(PictureFiles, OrientationIsReportedNeverApplied) {
  // Both halves have the same colour, so the red corner set below is the one mark that tells how
  // the picture is turned.
  QImage pic = testing::TwoHalves(24, 16, qRgb(20, 20, 220), qRgb(20, 20, 220));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) pic.setPixel(x, y, qRgb(240, 10, 10));  // red top-left corner
  const Bytes jpeg = testing::EncodeImage(pic, "JPEG", 100);
  Bytes rgbRows;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      const QRgb c = pic.pixel(x, y);
      rgbRows.insert(rgbRows.end(),
                     {static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)), static_cast<uint8_t>(qBlue(c))});
    }
  for (int o = 0; o <= 8; ++o) {
    for (bool be : {false, true}) {
      // The first field keeps the directory from being empty when o is 0 and the orientation tag
      // is left out.
      std::vector<testing::TiffField> f = {testing::Short(256, {24})};
      if (o != 0) f.push_back(testing::Short(274, {static_cast<uint32_t>(o)}));
      const Bytes withExif = testing::SpliceAfterSoi(jpeg, {testing::ExifSegment(f, be)});
      std::vector<testing::TiffField> extra;
      if (o != 0) extra.push_back(testing::Short(274, {static_cast<uint32_t>(o)}));
      const Bytes tiff = testing::BuildRgbTiff(24, 16, rgbRows, 3, extra, {be, false});
      for (const auto& [name, bytes] : {std::pair{"o.jpg", withExif}, std::pair{"o.tif", tiff}}) {
        const QString path = Write(name, bytes);
        PictureParams params;
        ASSERT_TRUE(ReadPictureParams(path, params));
        EXPECT_EQ(params.orientation, o) << name << " " << be;
        QImage img;
        ASSERT_TRUE(Load(path, img));
        // Orientations 5 to 8 swap the sides, so applying one would give 16 x 24 here.
        EXPECT_EQ(img.size(), QSize(24, 16)) << name << " " << o;
        // Catches the orientations that keep the size: a mirror or a half turn would move the red
        // corner away and leave blue at 0, 0.
        EXPECT_TRUE(Near(PixelAt(img, 0, 0), {240, 10, 10}, 12)) << name << " " << o;
      }
    }
  }
}

TEST_F(PictureFiles, ResolutionTable) {
  QImage pic = testing::TwoHalves(8, 8, qRgb(1, 2, 3), qRgb(4, 5, 6));
  pic.setDotsPerMeterX(11811);
  pic.setDotsPerMeterY(11811);
  const Bytes jfif300 = testing::EncodeImage(pic, "JPEG");
  // Without its JFIF segment the file has no density left, so the EXIF cases built from it can get
  // their value from EXIF alone.
  const Bytes noJfif = testing::RemoveSegments(jfif300, 0xE0);
  const Bytes exif240 =
      testing::SpliceAfterSoi(noJfif, {testing::ExifSegment({testing::Rational(282, {{240, 1}})}, true)});
  // 1181 / 10 = 118.1 per centimetre, and 118.1 x 2.54 = 299.97, which rounds to 300.
  const Bytes exifCm = testing::SpliceAfterSoi(
      noJfif, {testing::ExifSegment({testing::Rational(282, {{1181, 10}}), testing::Short(296, {3})}, false)});
  Bytes jfifCm = jfif300;
  for (size_t i = 2; i + 16 < jfifCm.size(); ++i)
    if (jfifCm[i] == 0xFF && jfifCm[i + 1] == 0xE0) {
      // Marker, length, the five-byte identifier and the two-byte version put the unit at 11 and
      // the horizontal density at 12. The vertical one keeps its old value, so the expected 150
      // must come from the horizontal.
      jfifCm[i + 11] = 2;                       // dots per centimetre
      jfifCm[i + 12] = 0, jfifCm[i + 13] = 59;  // 59 x 2.54 = 149.86
      break;
    }
  Bytes bmp = testing::EncodeImage(pic, "BMP");  // 11811 px/m = 299.9994 dpi
  Bytes bmpNone = bmp;
  // Bytes 38 to 45 are the horizontal and vertical pixels per metre. Zero in both means no
  // resolution, and the reader falls back to 72.
  for (int i = 38; i < 46; ++i) bmpNone[static_cast<size_t>(i)] = 0;
  Bytes bmpTie = bmp;  // 2500 px/m x 0.0254 = 63.5 exactly: half to even gives 64
  // 0x09C4 is 2500, low byte first.
  bmpTie[38] = 0xC4, bmpTie[39] = 0x09, bmpTie[40] = 0, bmpTie[41] = 0;
  // Halves go to the even number: 125 / 2 = 62.5 gives 62, where rounding up would give 63. The
  // PNG is made from the same 300 dpi picture but expects 72, so its stored resolution is not
  // used.
  const struct {
    const char* name;
    Bytes bytes;
    int dpi;
  } cases[] = {
      {"jfif.jpg", jfif300, 300},
      {"nojfif.jpg", noJfif, 72},
      {"exif.jpg", exif240, 240},
      {"exifcm.jpg", exifCm, 300},
      {"jfifcm.jpg", jfifCm, 150},
      {"a.bmp", bmp, 300},
      {"none.bmp", bmpNone, 72},
      {"tie.bmp", bmpTie, 64},
      {"a.tif", testing::BuildRgbTiff(2, 2, Bytes(12, 1), 3, {testing::Rational(282, {{125, 2}})}), 62},
      {"cm.tif",
       testing::BuildRgbTiff(2, 2, Bytes(12, 1), 3, {testing::Rational(282, {{100, 1}}), testing::Short(296, {3})}),
       254},
      {"none.tif", testing::BuildRgbTiff(2, 2, Bytes(12, 1), 3), 72},
      {"a.png", testing::EncodeImage(pic, "PNG"), 72},
  };
  for (const auto& c : cases) {
    PictureParams params;
    ASSERT_TRUE(ReadPictureParams(Write(c.name, c.bytes), params)) << c.name;
    EXPECT_EQ(params.dpi, c.dpi) << c.name;
    EXPECT_EQ(params.colourKind, PictureColourKind::Rgb) << c.name;
    EXPECT_FALSE(params.dataEndsEarly) << c.name;
  }
}

TEST_F(PictureFiles, EngineParameterRecordIsFilled) {
  QImage pic = testing::TwoHalves(8, 8, qRgb(1, 2, 3), qRgb(4, 5, 6));
  pic.setDotsPerMeterX(11811);
  const Bytes jpeg = testing::SpliceAfterSoi(testing::EncodeImage(pic, "JPEG"),
                                             {testing::ExifSegment({testing::Short(274, {8})}, false)});
  ImageIOParams io;
  ASSERT_TRUE(ReadImageIOParams(Write("p.jpg", jpeg), io));
  EXPECT_EQ(io.Dpi, 300u);
  EXPECT_EQ(io.ExifOrientation, 8);
  // The record holds the colour kind as a plain number: 1 for this RGB file, 3 for the CMYK one
  // below.
  EXPECT_EQ(io.ColourKind, 1);
  EXPECT_FALSE(io.DataEndsEarly);
  const Bytes noExif = testing::RemoveSegments(jpeg, 0xE1);
  const Bytes cut(noExif.begin(), noExif.end() - 2);  // the end marker only
  ASSERT_TRUE(ReadImageIOParams(Write("cut.jpg", cut), io));
  // The record still held 8 from the first read, so a successful read must reset the orientation
  // when the file has none.
  EXPECT_EQ(io.ExifOrientation, 0);
  EXPECT_TRUE(io.DataEndsEarly);
  const Bytes cmyk = MagickEncode(8, 8, "CMYK", Bytes(8 * 8 * 4, 40), "TIFF");
  ASSERT_TRUE(ReadImageIOParams(Write("c.tif", cmyk), io));
  EXPECT_EQ(io.ColourKind, 3);
  EXPECT_EQ(io.Dpi, 72u);
  // The copy shows that a failed read changes no field, so a caller keeps its earlier values.
  const ImageIOParams before = io;
  EXPECT_FALSE(ReadImageIOParams(dir_.filePath("missing.tif"), io));
  EXPECT_EQ(io, before);
}

TEST_F(PictureFiles, JpegCutShortLoadsAndSetsTheFlag) {
  QImage pic(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) pic.setPixel(x, y, qRgb(x * 4, y * 4, 128));
  const Bytes jpeg = testing::EncodeImage(pic, "JPEG", 90);
  // Multiplying before dividing keeps the precision: 3000 bytes become 2000. The cut falls in the
  // compressed data, behind the headers.
  const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 2 / 3));
  const QString path = Write("cut.jpg", cut);
  PictureParams params;
  ASSERT_TRUE(ReadPictureParams(path, params));
  EXPECT_TRUE(params.dataEndsEarly);
  QImage img;
  ASSERT_TRUE(Load(path, img));
  EXPECT_EQ(img.size(), QSize(64, 64));
  // The top left corner is decoded before the data runs out; what the missing lower rows look like
  // is left open.
  EXPECT_TRUE(Near(PixelAt(img, 0, 0), {0, 0, 128}, 12));
}

TEST_F(PictureFiles, TenThousandByEightThousandJpegLoads) {
  // 80 million pixels, which take 320 million bytes as RGB32, must still be inside the size cap.
  // The grey source needs a quarter of that.
  QImage pic(10000, 8000, QImage::Format_Grayscale8);
  pic.fill(90);
  const QString path = Write("big.jpg", testing::EncodeImage(pic, "JPEG", 50));
  QImage img;
  ASSERT_TRUE(Load(path, img));
  EXPECT_EQ(img.size(), QSize(10000, 8000));
  // The last pixel of the last row shows that the decode ran to the end.
  EXPECT_TRUE(Near(PixelAt(img, 9999, 7999), {90, 90, 90}, 2));
}

TEST_F(PictureFiles, MinimalDngDecodesUnturned) {
  const QString path = Write("camera.raw", testing::BuildMinimalDng());
  PictureParams params;
  ASSERT_TRUE(ReadPictureParams(path, params));
  // The file asks for a quarter turn. It is reported, but the bitmap keeps 64 x 48, where a turned
  // one would be 48 x 64.
  EXPECT_EQ(params.orientation, 6);
  QImage img;
  ASSERT_TRUE(Load(path, img));
  EXPECT_EQ(img.size(), QSize(64, 48));
  // Both samples are taken in the middle row and well away from the centre, where the two colours
  // meet.
  const Rgb left = PixelAt(img, 10, 24);
  const Rgb right = PixelAt(img, 54, 24);
  // Raw development shifts absolute colours, so the checks ask only that the right channel leads
  // by more than 40.
  EXPECT_GT(left.r, left.g + 40);
  EXPECT_GT(left.r, left.b + 40);
  EXPECT_GT(right.b, right.g + 40);
  EXPECT_GT(right.b, right.r + 40);
  // The same bytes without a raw extension are a plain TIFF to the sniffer,
  // which is why the extension decides first.
  EXPECT_EQ(ChoosePictureFormat(path, testing::ToQByteArray(testing::BuildMinimalDng())), PictureFormat::Raw);
  // The same bytes under a TIFF name, in capitals, go by their content.
  EXPECT_EQ(ChoosePictureFormat("camera.TIF", testing::ToQByteArray(testing::BuildMinimalDng())), PictureFormat::Tiff);
}

TEST_F(PictureFiles, LibtiffMessagesAfterAnImageMagickTiffCallLeaveTheProcessAlive) {
  // The DNG's linear-raw photometric makes libtiff complain when Qt reads
  // the bytes as a TIFF; ImageMagick's TIFF coder runs in between (the
  // fallback of the first read, a TIFF written by ImageMagick), so its
  // handlers are installed when the second read complains.
  const QString path = Write("camera.tif", testing::BuildMinimalDng());
  QImage first;
  // The first result is remembered, not asserted; the second load must repeat it, whether that is
  // success or failure.
  const bool firstOk = Load(path, first);
  QImage second;
  EXPECT_EQ(Load(path, second), firstOk);
  // If both loads fail, two null bitmaps are compared, and these count as equal.
  EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace vz
