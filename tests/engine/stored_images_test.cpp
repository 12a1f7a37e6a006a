// The stored images the build lays out in the program folder: the 78 stamp
// templates, the skin texture and the combo pictures.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/stored_pictures.h"
#include "platform/folders.h"

namespace vz {
namespace {

// Selects where the blue marker is expected between and around the other two; see the control
// point check in the template test.
enum class Family { Brow, UpperLashes, LowerLashes };

// File names without extension. The right picture is the mirror image of the left one.
struct Pair {
  std::string left, right;
  Family family;
};

// Lists 7 named pairs, 4 x 2 lash pairs from the first loop, 13 "m" pairs and 11 "w" pairs: 39
// pairs, or 78 files. A new template has to be added here, or the count of the files in the folder
// no longer matches.
std::vector<Pair> ShippedPairs() {
  std::vector<Pair> p = {
      {"EyeULeft", "EyeURight", Family::UpperLashes},   {"EyeLLeft", "EyeLRight", Family::LowerLashes},
      {"EyeHLeft", "EyeHRight", Family::UpperLashes},   {"n006ULeft", "n006URight", Family::UpperLashes},
      {"n006LLeft", "n006LRight", Family::LowerLashes}, {"n007ULeft", "n007URight", Family::UpperLashes},
      {"n007LLeft", "n007LRight", Family::LowerLashes}};
  for (int s = 5; s <= 8; ++s) {
    const std::string n = "EL00" + std::to_string(s);
    p.push_back({n + "_LU", n + "_RU", Family::UpperLashes});
    p.push_back({n + "_LL", n + "_RL", Family::LowerLashes});
  }
  char l[16], r[16];
  for (int k = 1; k <= 13; ++k) {
    std::snprintf(l, sizeof l, "m%03dl", k), std::snprintf(r, sizeof r, "m%03dr", k);
    p.push_back({l, r, Family::Brow});
  }
  for (int k = 1; k <= 11; ++k) {
    std::snprintf(l, sizeof l, "w%03dl", k), std::snprintf(r, sizeof r, "w%03dr", k);
    p.push_back({l, r, Family::Brow});
  }
  return p;
}

QString Eyebrows(const std::string& name) {
  return QString::fromStdString(ProgramPath("StoredImages/eyebrows/" + name + ".vxt"));
}

// Index 0 is red, 1 green and 2 blue. A position is that of the last match in scan order, so it is
// meaningful only when the count is 1.
struct Markers {
  int count[3] = {0, 0, 0};
  int x[3] = {0, 0, 0}, y[3] = {0, 0, 0};
};

// Matches the pure opaque colours exactly. A drawn pixel that happens to have one of them is
// counted as a marker too, which the caller's check for a count of 1 reports.
Markers FindMarkers(const QImage& img) {
  static const QRgb kM[3] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255)};
  Markers m;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      for (int k = 0; k < 3; ++k)
        if (img.pixel(x, y) == kM[k]) ++m.count[k], m.x[k] = x, m.y[k] = y;
  return m;
}

TEST(StoredImages, TemplatesMeetTheMarkerDirectionMirrorAndMarginRules) {
  const std::vector<Pair> pairs = ShippedPairs();
  ASSERT_EQ(pairs.size() * 2, 78u);
  QDir dir(QString::fromStdString(ProgramPath("StoredImages/eyebrows")));
  // Counts what is really in the folder, so a stray template that the list does not name fails as
  // well.
  EXPECT_EQ(dir.entryList({"*.vxt"}, QDir::Files).size(), 78);
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.left);
    const StoredPicture left = LoadStoredPicture(Eyebrows(p.left));
    const StoredPicture right = LoadStoredPicture(Eyebrows(p.right));
    ASSERT_TRUE(left.HasAlpha);
    ASSERT_TRUE(right.HasAlpha);
    const QImage& a = left.Bitmap;
    const QImage& b = right.Bitmap;
    ASSERT_EQ(a.size(), b.size());
    // Mirror, column for column.
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) ASSERT_EQ(a.pixel(x, y), b.pixel(a.width() - 1 - x, y)) << x << "," << y;
    // The mirror check above covers every pixel, so from here on it is enough to examine the left
    // picture.
    const Markers m = FindMarkers(a);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(m.count[k], 1) << "marker " << k;
    // Red (outer) left of green (inner) on the same row, apart from each other and from blue.
    EXPECT_EQ(m.y[0], m.y[1]);
    EXPECT_LE(m.x[0] + 2, m.x[1]);
    // The larger of the two axis distances must be at least 2, which means that the markers do not
    // touch even at a corner.
    for (int k : {0, 1}) EXPECT_GE(std::max(std::abs(m.x[k] - m.x[2]), std::abs(m.y[k] - m.y[2])), 2);
    // Markers at least 8 px from the border, in a transparent margin.
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(m.x[k], 8);
      EXPECT_GE(m.y[k], 8);
      EXPECT_LT(m.x[k], a.width() - 8);
      EXPECT_LT(m.y[k], a.height() - 8);
    }
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (x < 8 || y < 8 || x >= a.width() - 8 || y >= a.height() - 8) {
          ASSERT_EQ(qAlpha(a.pixel(x, y)), 0);
        }
    // Blue at the default control point.
    const double chord = m.x[1] - m.x[0];
    // The point for upper lashes, which the two lines below change for the other families. With
    // red at (20, 50) and a chord of 40, upper lashes give (40, 36.7), brows (30, 40) and lower
    // lashes (40, 66). Rows grow downwards, so only the lower lashes have the point beneath the
    // chord.
    double bx = m.x[0] + chord / 2, by = m.y[0] - chord / 3;
    if (p.family == Family::Brow) bx = m.x[0] + chord / 4, by = m.y[0] - chord / 4;
    if (p.family == Family::LowerLashes) by = m.y[0] + 0.4 * chord;
    // A marker sits on a whole pixel while the computed point may be fractional, hence the
    // tolerance of one pixel.
    EXPECT_LE(std::abs(m.x[2] - bx), 1.0);
    EXPECT_LE(std::abs(m.y[2] - by), 1.0);
    // Something is drawn, and no transparent pixel is white (light halos).
    int opaque = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QRgb c = a.pixel(x, y);
        opaque += qAlpha(c) > 128;
        if (qAlpha(c) == 0) {
          // Colour under zero alpha still counts, since it can bleed into the edge when a picture
          // is scaled. The limit is a channel average below 200.
          ASSERT_LT(qRed(c) + qGreen(c) + qBlue(c), 3 * 200) << x << "," << y;
        }
      }
    EXPECT_GT(opaque, 300);
  }
}

TEST(StoredImages, TextureIsAGreySeamlessTileAroundMidGrey) {
  const StoredPicture t = LoadStoredPicture(QString::fromStdString(ProgramPath("StoredImages/Patterns/Texture.ptx")));
  ASSERT_EQ(t.Bitmap.width(), 256);
  ASSERT_EQ(t.Bitmap.height(), 256);
  double sum = 0;
  int lo = 255, hi = 0;
  std::vector<int> v(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const QRgb c = t.Bitmap.pixel(x, y);
      ASSERT_EQ(qRed(c), qGreen(c));
      ASSERT_EQ(qRed(c), qBlue(c));
      v[y * 256 + x] = qRed(c);
      sum += qRed(c), lo = std::min(lo, qRed(c)), hi = std::max(hi, qRed(c));
    }
  EXPECT_NEAR(sum / 65536, 128.0, 0.5);
  EXPECT_GE(lo, 128 - 42);
  EXPECT_LE(hi, 128 + 42);
  // Mean absolute difference between neighbouring columns (and rows); the wrap
  // seam lies within the range of the interior ones.
  auto columnDiff = [&](int a, int b) {
    double s = 0;
    for (int y = 0; y < 256; ++y) s += std::abs(v[y * 256 + a] - v[y * 256 + b]);
    return s / 256;
  };
  auto rowDiff = [&](int a, int b) {
    double s = 0;
    for (int x = 0; x < 256; ++x) s += std::abs(v[a * 256 + x] - v[b * 256 + x]);
    return s / 256;
  };
  // The starting values lie outside the possible range of 0 to 255, so the first pair replaces
  // both the minimum and the maximum.
  double cmin = 1e9, cmax = 0, rmin = 1e9, rmax = 0;
  // Stops at the pair 254, 255. The pair 255, 0 is the seam and stays out of the range it is
  // measured against.
  for (int i = 0; i < 255; ++i) {
    cmin = std::min(cmin, columnDiff(i, i + 1)), cmax = std::max(cmax, columnDiff(i, i + 1));
    rmin = std::min(rmin, rowDiff(i, i + 1)), rmax = std::max(rmax, rowDiff(i, i + 1));
  }
  EXPECT_GE(columnDiff(255, 0), cmin);
  EXPECT_LE(columnDiff(255, 0), cmax);
  EXPECT_GE(rowDiff(255, 0), rmin);
  EXPECT_LE(rowDiff(255, 0), rmax);
}

TEST(StoredImages, ComboPicturesAreLaidOut) {
  for (int i = 0; i <= 25; ++i) {
    const QString path =
        QString::fromStdString(ProgramPath("StoredImages/Pictures/")) + QString::asprintf("cmbEBselect%02d.png", i);
    QImage img(path);
    ASSERT_FALSE(img.isNull()) << path.toStdString();
    EXPECT_EQ(img.size(), QSize(64, 24));
    EXPECT_TRUE(img.hasAlphaChannel());
  }
}

// Runs the image tool as a child process on the folder out and returns the files it wrote, keyed
// by their path below that folder. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::map<QString, QByteArray> RunGenerator(const QString& out) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A leak report at exit would otherwise give a sanitizer build a non-zero exit code and fail the
  // check below.
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  // Lets the tool run on a machine without a display.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(VZ_STORED_IMAGES_TOOL, {out});
  EXPECT_TRUE(p.waitForFinished(300000));
  EXPECT_EQ(p.exitCode(), 0);
  std::map<QString, QByteArray> files;
  QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString f = it.next();
    QFile file(f);
    file.open(QIODevice::ReadOnly);
    // Cutting off the folder makes the keys of two runs in different directories comparable. The
    // slash after the folder name stays at the front of the key.
    files[f.mid(out.size())] = file.readAll();
  }
  return files;
}

TEST(StoredImages, GeneratorGivesIdenticalBytesOnEveryRun) {
  QTemporaryDir a, b;
  const auto first = RunGenerator(a.path());
  const auto second = RunGenerator(b.path());
  // 78 templates, one texture and 26 combo pictures.
  EXPECT_EQ(first.size(), 78u + 1u + 26u);
  EXPECT_TRUE(first == second);
  // The build's program folder holds the same files.
  for (const auto& [name, bytes] : first) {
    // Drops the slash that RunGenerator leaves at the start of each name.
    QFile f(QString::fromStdString(ProgramPath("")) + name.mid(1));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    EXPECT_TRUE(f.readAll() == bytes) << name.toStdString();
  }
}

}  // namespace
}  // namespace vz
