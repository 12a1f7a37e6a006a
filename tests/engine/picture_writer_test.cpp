// Save As bytes: JPEG and TIFF read back with the size, the resolution in
// pixels per inch and the embedded profile byte for byte; TIFF pixel for
// pixel, JPEG at quality 95 within its error.

#include "engine/picture_writer.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/my_filter.h"
#include "engine/picture_decoder.h"

namespace vz {
namespace {

// Encodes generated pictures with EncodePicture, decodes the bytes again with Magick++ and
// compares the result with the planes it started from. The data runs from Planes through
// TMyFilter::Create to the filter's Output(), which the encoder takes together with kind,
// resolution and profile. InitPictureDecoders has to run before the first decode. The second test
// stops at the encoder and expects it to throw for an empty size.
struct Planes {
  int w, h;
  std::vector<uint8_t> r, g, b;
  // Members initialise in declaration order: w and h before r uses them, r before g and b copy its
  // length.
  Planes(int width, int height) : w(width), h(height), r(size_t(w) * h), g(r.size()), b(r.size()) {
    // The fixed seed gives the same noise on each run, so a failure repeats.
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        // One draw of 0 to 8 serves all three channels. The sums may wrap: at w = 37, x = 36 the
        // ramp is 248, and n = 8 makes 256, stored as 0, a hard edge for JPEG.
        const int n = int(rng() % 9);
        r[i] = uint8_t((x * 255 / w + n) & 255);
        g[i] = uint8_t((y * 255 / h + 2 * n) & 255);
        b[i] = uint8_t((x + y + n) & 255);
      }
  }
};

QByteArray SrgbProfile() {
  QFile f(QStringLiteral("/usr/share/color/icc/sRGB.icc"));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A valid profile made longer than one JPEG marker can hold (65519 bytes):
// the header's size field counts the padding, which no tag points into.
QByteArray LongProfile() {
  QByteArray p = SrgbProfile();
  // Without this an absent file would grow into padding with no header.
  if (p.isEmpty()) return p;
  const int size = 150001;
  const int old = p.size();
  p.resize(size);
  for (int i = old; i < size; ++i) p[i] = char(i * 7 + 3);
  // ICC numbers are big-endian: 150001 is 0x000249F1, stored as 00 02 49 F1.
  p[0] = char(size >> 24);
  p[1] = char((size >> 16) & 255);
  p[2] = char((size >> 8) & 255);
  p[3] = char(size & 255);
  return p;
}

TEST(PictureWriter, FilesReadBackWithSizeResolutionProfileAndPixels) {
  InitPictureDecoders();
  const QByteArray srgb = SrgbProfile();
  ASSERT_FALSE(srgb.isEmpty()) << "icc-profiles-free is missing";
  struct Case {
    int w, h;
    SavedPictureKind kind;
    uint32_t dpi;
    QByteArray icc;
  };
  // At 65519 bytes a marker, the 150001-byte profile needs three JPEG chunks.
  const Case cases[] = {
      {1, 1, SavedPictureKind::Jpeg, 72, {}},
      {1, 1, SavedPictureKind::Tiff, 72, {}},
      {37, 23, SavedPictureKind::Jpeg, 300, srgb},
      {37, 23, SavedPictureKind::Tiff, 300, srgb},
      {160, 90, SavedPictureKind::Jpeg, 240, LongProfile()},
      {160, 90, SavedPictureKind::Tiff, 240, LongProfile()},
      {64, 300, SavedPictureKind::Tiff, 1200, {}},
  };
  for (const Case& c : cases) {
    const bool jpeg = c.kind == SavedPictureKind::Jpeg;
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (jpeg ? " JPEG" : " TIFF") << " icc " << c.icc.size());
    const Planes p(c.w, c.h);
    // p is declared first and so outlives the filter that was given pointers into it.
    const auto filter = TMyFilter::Create(p.r.data(), p.g.data(), p.b.data(), p.w, p.h, nullptr);
    const QByteArray bytes = EncodePicture(filter->Output(), p.w, p.h, c.kind, c.dpi, c.icc);
    Magick::Image img;
    img.read(Magick::Blob(bytes.constData(), size_t(bytes.size())));
    EXPECT_EQ(img.magick(), jpeg ? "JPEG" : "TIFF");
    ASSERT_EQ(img.columns(), size_t(c.w));
    ASSERT_EQ(img.rows(), size_t(c.h));
    EXPECT_EQ(img.resolutionUnits(), Magick::PixelsPerInchResolution);
    EXPECT_NEAR(img.density().width(), c.dpi, 0.01);
    EXPECT_NEAR(img.density().height(), c.dpi, 0.01);
    const Magick::Blob icc = img.profile("ICC");
    // Without a profile both sides are empty, so this also shows that none was added.
    EXPECT_EQ(QByteArray(static_cast<const char*>(icc.data()), qsizetype(icc.length())), c.icc);
    if (jpeg) {
      EXPECT_EQ(img.quality(), 95u);
    } else {
      EXPECT_EQ(img.compressType(), Magick::LZWCompression);
      EXPECT_EQ(img.depth(), 8u);
    }
    std::vector<uint8_t> rgb(size_t(c.w) * c.h * 3);
    img.write(0, 0, size_t(c.w), size_t(c.h), "RGB", Magick::CharPixel, rgb.data());
    int differing = 0;
    double error = 0;
    for (size_t i = 0; i < p.r.size(); ++i) {
      const int d =
          std::abs(rgb[3 * i] - p.r[i]) + std::abs(rgb[3 * i + 1] - p.g[i]) + std::abs(rgb[3 * i + 2] - p.b[i]);
      differing += d != 0;
      error += d;
    }
    if (jpeg) {
      // The mean is per sample, not per pixel: a 1 x 1 picture has 3 samples, so its summed error
      // must stay below 9.
      EXPECT_LT(error / double(rgb.size()), 3.0);
    } else {
      EXPECT_EQ(differing, 0);
    }
  }
}

TEST(PictureWriter, NothingToSaveIsAnError) {
  const Planes p(4, 4);
  const auto filter = TMyFilter::Create(p.r.data(), p.g.data(), p.b.data(), p.w, p.h, nullptr);
  // The planes are valid here, so only the zero width or height can cause the throw.
  EXPECT_THROW(EncodePicture(filter->Output(), 0, 4, SavedPictureKind::Jpeg, 72, {}), std::runtime_error);
  EXPECT_THROW(EncodePicture(filter->Output(), 4, 0, SavedPictureKind::Tiff, 72, {}), std::runtime_error);
}

}  // namespace
}  // namespace vz
