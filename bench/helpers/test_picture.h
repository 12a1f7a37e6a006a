#pragma once
// The test picture the view and window benchmarks share (ramps with noise) and
// the display transform of a picture carrying Adobe RGB (1998) shown on sRGB.

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/my_cms.h"

namespace vzbench {

// Three horizontal, vertical and diagonal ramps with the same noise on each
// channel (seed 11), row by row.
struct GradientNoisePlanes {
  int width, height;
  std::vector<uint8_t> r, g, b;
  GradientNoisePlanes(int w, int h) : width(w), height(h), r(size_t(w) * size_t(h)), g(r.size()), b(r.size()) {
    std::mt19937 rng(11);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        const int n = int(rng() % 24);
        r[i] = uint8_t((x * 255 / w + n) & 255);
        g[i] = uint8_t((y * 255 / h + n) & 255);
        b[i] = uint8_t(((x + y) / 40 + n) & 255);
      }
  }
  QImage ToImage() const {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < width; ++x) {
        const size_t i = size_t(y) * size_t(width) + size_t(x);
        row[x] = qRgb(r[i], g[i], b[i]);
      }
    }
    return img;
  }
};

// A small JPEG carrying compatibleWithAdobeRGB1998 written into Dir; its
// path, or an empty string when the profile is not installed.
inline QString WriteAdobeRgbJpeg(const QTemporaryDir& dir) {
  QFile pf("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  if (!pf.open(QIODevice::ReadOnly)) return {};
  const QByteArray profile = pf.readAll();
  QImage small(8, 8, QImage::Format_RGB32);
  small.fill(0xFF808080u);
  const QString path = dir.filePath("a.jpg");
  small.save(path, "JPEG");
  QFile jf(path);
  jf.open(QIODevice::ReadOnly);
  QByteArray jpeg = jf.readAll();
  jf.close();
  QByteArray chunk("ICC_PROFILE", 12);
  chunk.append(char(1)).append(char(1)).append(profile);
  QByteArray seg;
  seg.append(char(0xFF))
      .append(char(0xE2))
      .append(char((chunk.size() + 2) >> 8))
      .append(char((chunk.size() + 2) & 255));
  jpeg.insert(2, seg + chunk);
  QFile out(path);
  out.open(QIODevice::WriteOnly | QIODevice::Truncate);
  out.write(jpeg);
  out.close();
  return path;
}

// Cms's display transform for that picture shown on sRGB (rebuilt with
// Properties, then the picture loaded through it). Nothing changes when the
// profile is not installed.
inline void PrepareAdobeRgbDisplay(vz::TmyCMS& cms, const QTemporaryDir& dir,
                                   const vz::TICCProfileProperties& properties = {}) {
  const QString path = WriteAdobeRgbJpeg(dir);
  if (path.isEmpty()) return;
  cms.RebuildDisplayTransform(properties);
  QImage loaded;
  cms.LoadImageWithCMS(path, loaded);
}

}  // namespace vzbench
