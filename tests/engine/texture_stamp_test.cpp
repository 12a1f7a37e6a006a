// The skin texture (factor, resampling, tiling, the once-only reports) and
// the eyebrow and eyelash template stamps of the document.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/my_filter.h"
#include "engine/stored_pictures.h"
#include "engine/texture_store.h"
#include "engine_fixture.h"
#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "platform/folders.h"
#include "support/picture_fixtures.h"
#include "support/scoped_threads.h"
#include "tools/stored_images/template_writer.h"

namespace vz {
namespace {

// Documents whose history keeps every event.
std::unique_ptr<TMyFilter> MakeDoc(int32_t w, int32_t h, uint32_t seed = 1) {
  auto f = test::MakeDoc(w, h, seed);
  f->MemoryBudget = int64_t(1) << 40;
  return f;
}

// ---- Texture -----------------------------------------------------------------

TEST(Texture, FactorFollowsTheFaceWidthOrTheSelection) {
  auto f = MakeDoc(64, 48);
  struct Case {
    int32_t fwidth;
    bool selection;
    double expected;
  };
  const Case cases[] = {
      {800, false, 800.0 / 300},
      {500, false, 2.0},
      {200, false, 1.0},
      {100, false, 100 / (300 - 700.0 / 6)},
      {1, false, 1 / (300 - 799.0 / 6)},
      {2000, false, 2000.0 / 300},
      {0, true, 30.0 / 300},  // SEL's bounds are 30 wide
      {0, false, 1.0},        // an empty SEL gives a negative width: clamped to 1
      {-5, false, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fwidth);
    TRetouchParams p;
    p.prFwidth = c.fwidth;
    f->SetRetouchParams(p);
    TKelSelect& sel = f->GetSelection();
    sel.Clear();
    if (c.selection) {
      for (int x = 10; x < 40; ++x) (*sel.HardMask())[size_t(x)][20] = 1;
      sel.HasSelection = true;
    }
    EXPECT_DOUBLE_EQ(f->TextureFactor(), c.expected);
  }
}

// The resampler exactly as written, per pixel, for the comparison.
QImage ReferenceScale(const QImage& src, double factor) {
  const int W = src.width(), H = src.height();
  const double p = 1 / factor;
  const int w2 = std::max(1, int(std::trunc(factor * W + 0.5))), h2 = std::max(1, int(std::trunc(H * factor + 0.5)));
  QImage out(w2, h2, QImage::Format_RGB32);
  auto ch = [&](int x, int y, int k) { return int(src.constScanLine(y)[4 * x + k]); };
  double q = 0;
  for (int j = 0; j < h2; ++j) {
    double c = 0;
    for (int i = 0; i < w2; ++i) {
      uint8_t* d = out.scanLine(j) + 4 * i;
      d[3] = 255;
      if (factor > 1) {
        const int r0 = int(std::trunc(q)), c0 = int(std::trunc(c));
        const double fy = q - r0, fx = c - c0;
        for (int k = 0; k < 3; ++k) {
          if (c0 < W - 1 && r0 < H - 1) {
            const double u =
                ch(c0, r0, k) == ch(c0 + 1, r0, k) ? ch(c0, r0, k) : (1 - fx) * ch(c0, r0, k) + fx * ch(c0 + 1, r0, k);
            const double l = ch(c0, r0 + 1, k) == ch(c0 + 1, r0 + 1, k)
                                 ? ch(c0, r0 + 1, k)
                                 : (1 - fx) * ch(c0, r0 + 1, k) + fx * ch(c0 + 1, r0 + 1, k);
            d[k] = uint8_t(u == l ? std::nearbyint(u) : std::nearbyint(u * (1 - fy) + l * fy));
          } else {
            d[k] = uint8_t(ch(c0, r0, k));
          }
        }
      } else {
        long sum[3] = {0, 0, 0}, n = 0;
        for (long y = long(std::trunc(q)); y <= long(std::nearbyint((j + 1) * p)) - 1; ++y)
          for (long x = long(std::trunc(c)); x <= long(std::nearbyint(c + p)) - 1; ++x) {
            if (x < 0 || y < 0 || x >= W || y >= H) continue;
            for (int k = 0; k < 3; ++k) sum[k] += ch(int(x), int(y), k);
            ++n;
          }
        for (int k = 0; k < 3; ++k) d[k] = n == 0 ? 255 : uint8_t(std::nearbyint(double(sum[k]) / double(n)));
      }
      c += p;
    }
    q += p;
  }
  return out;
}

QImage Seeded(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Gradients with noise and flat runs, so that equal neighbours occur.
      const int v = (x * 7 + y * 3) % 256;
      img.setPixel(x, y, rng() % 3 == 0 ? qRgb(v, v, 200) : qRgb(int(rng() % 256), v, int(rng() % 256)));
    }
  return img;
}

TEST(Texture, ScaleTextureBitmapMatchesThePlainLoop) {
  for (double factor : {0.3, 0.5, 1.0, 1.7, 8.0 / 3, 6.67, 0.05}) {
    for (auto [w, h] : {std::pair{23, 17}, std::pair{1, 9}, std::pair{8, 1}}) {
      SCOPED_TRACE(factor);
      SCOPED_TRACE(w);
      const QImage src = Seeded(w, h, uint32_t(w * 31 + h));
      QImage ours = src;
      TMyFilter::ScaleTextureBitmap(ours, factor);
      const QImage ref = ReferenceScale(src, factor);
      ASSERT_EQ(ours.size(), ref.size());
      for (int y = 0; y < ref.height(); ++y)
        for (int x = 0; x < ref.width(); ++x) ASSERT_EQ(ours.pixel(x, y), ref.pixel(x, y)) << x << "," << y;
    }
  }
}

TEST(Texture, ScaleTextureBitmapEdgeCases) {
  // Factor 1 keeps the picture.
  const QImage src = Seeded(13, 7, 2);
  QImage same = src;
  TMyFilter::ScaleTextureBitmap(same, 1.0);
  EXPECT_EQ(same, src);
  // 0.5 averages 2 x 2 boxes; the last box of an odd size only its pixels inside.
  QImage small(3, 1, QImage::Format_RGB32);
  small.setPixel(0, 0, qRgb(10, 0, 0)), small.setPixel(1, 0, qRgb(13, 0, 0)), small.setPixel(2, 0, qRgb(100, 0, 0));
  TMyFilter::ScaleTextureBitmap(small, 0.5);
  ASSERT_EQ(small.width(), 2);             // Trunc(1.5 + 0.5)
  EXPECT_EQ(qRed(small.pixel(0, 0)), 12);  // Round(11.5) = 12, half to even
  EXPECT_EQ(qRed(small.pixel(1, 0)), 100);
  // Enlarging keeps equal neighbours exactly; the last column copies its source.
  QImage two(2, 2, QImage::Format_RGB32);
  two.fill(qRgb(77, 77, 77));
  two.setPixel(1, 1, qRgb(77, 77, 0));
  TMyFilter::ScaleTextureBitmap(two, 3.0);
  EXPECT_EQ(two.pixel(1, 0), qRgb(77, 77, 77));
  EXPECT_EQ(two.pixel(5, 0), qRgb(77, 77, 77));
  EXPECT_EQ(two.pixel(5, 5), qRgb(77, 77, 0));
}

struct RecordingMessages final : IMessageTarget {
  std::vector<std::string> texts;
  void ShowError(const std::string& text) override { texts.push_back(text); }
  RecordingMessages() { SetMessageTarget(this); }
  ~RecordingMessages() override { SetMessageTarget(nullptr); }
};

class TextureFile : public ::testing::Test {
 protected:
  void SetUp() override { TextureStore::Shared().Forget(); }
  void TearDown() override {
    TextureStore::Shared().SetPath(ProgramPath("StoredImages/Patterns/Texture.ptx"));
    TextureStore::Shared().Forget();
  }
};

TEST_F(TextureFile, TilesTheScaledTextureFromTheLayersCorner) {
  auto f = MakeDoc(64, 48);
  TRetouchParams p;
  p.prFwidth = 800;
  f->SetRetouchParams(p);
  TKelLayer layer = test::RandomLayer(300, 290, 3, true);
  layer.SetOffset(13, 7);
  ASSERT_TRUE(f->FillSkinTexture(layer));
  EXPECT_FALSE(layer.HasAlpha());
  QImage tile = LoadStoredPicture(QString::fromStdString(TextureStore::Shared().Path())).Bitmap;
  TMyFilter::ScaleTextureBitmap(tile, 800.0 / 300);
  const int tw = tile.width(), th = tile.height();
  ASSERT_EQ(tw, 683);  // Trunc(256 x 8/3 + 0.5)
  auto tiled = [&](const TKelLayer& l) {
    for (int x = 0; x < l.Width(); ++x)
      for (int y = 0; y < l.Height(); ++y) {
        const QRgb t = tile.pixel(x % tw, y % th);
        if (l.R.GetPixel(x + l.X(), y + l.Y()) != qRed(t) || l.G.GetPixel(x + l.X(), y + l.Y()) != qGreen(t) ||
            l.B.GetPixel(x + l.X(), y + l.Y()) != qBlue(t))
          return ::testing::AssertionFailure() << "pixel " << x << "," << y;
      }
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(tiled(layer));
  // A face 200 wide uses the texture at its stored size: the tile repeats every 256.
  p.prFwidth = 200;
  f->SetRetouchParams(p);
  TKelLayer big(600, 20);
  ASSERT_TRUE(f->FillSkinTexture(big));
  for (int x = 0; x < 256; ++x) ASSERT_EQ(big.G.GetPixel(x, 3), big.G.GetPixel(x + 256, 3));
  // Back to the first width: the store's kept columns follow the tile, and a
  // second fill of another size tiles from the same corner rule.
  p.prFwidth = 800;
  f->SetRetouchParams(p);
  TKelLayer again = test::RandomLayer(700, 1400, 4, false);
  again.SetOffset(-5, 2);
  ASSERT_TRUE(f->FillSkinTexture(again));
  EXPECT_TRUE(tiled(again));
  ASSERT_TRUE(f->FillSkinTexture(layer));
  EXPECT_TRUE(tiled(layer));
}

TEST_F(TextureFile, MissingOrUnreadableTextureIsReportedOnceAndLeavesTheLayer) {
  QTemporaryDir dir;
  RecordingMessages messages;
  auto f = MakeDoc(64, 48);
  const std::string missing = dir.path().toStdString() + "/Texture.ptx";
  TextureStore::Shared().SetPath(missing);
  TKelLayer layer = test::RandomLayer(20, 10, 1);
  const test::LayerSnap before = test::Snap(&layer);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(f->FillSkinTexture(layer));
  EXPECT_EQ(test::Snap(&layer), before);
  EXPECT_EQ(messages.texts, (std::vector<std::string>{"Texture file, Texture.ptx, does not exist"}));
  // Another engine shares the store: no second report.
  auto g = MakeDoc(8, 8);
  EXPECT_FALSE(g->FillSkinTexture(layer));
  EXPECT_EQ(messages.texts.size(), 1u);
  // A file that does not decode: reported once when it appears.
  ASSERT_TRUE(testing::WriteFileBytes(QString::fromStdString(missing), testing::Bytes(64, 'x')));
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(f->FillSkinTexture(layer));
  EXPECT_EQ(messages.texts,
            (std::vector<std::string>{"Texture file, Texture.ptx, does not exist", "File format is not supported"}));
  EXPECT_EQ(test::Snap(&layer), before);
}

TEST_F(TextureFile, WithoutAMessageTargetTheReportIsALogLine) {
  struct Memo final : ILog {
    std::vector<std::string> lines;
    void AddLine(const std::string& t) override { lines.push_back(t); }
  } memo;
  SetProgressTargets(nullptr, &memo);
  TextureStore::Shared().SetPath("/nonexistent/Texture.ptx");
  auto f = MakeDoc(8, 8);
  TKelLayer layer(4, 4);
  EXPECT_FALSE(f->FillSkinTexture(layer));
  SetProgressTargets(nullptr, nullptr);
  EXPECT_EQ(memo.lines, (std::vector<std::string>{"Texture file, Texture.ptx, does not exist"}));
}

// ---- Stamps ------------------------------------------------------------------

std::string Stored(const std::string& name) { return ProgramPath("StoredImages/eyebrows/" + name + ".vxt"); }

// The default key points of the eyebrow and eyelash tool for two clicks.
struct KeyPoints {
  TPoint A, B, C, D, E, F, G, H;
};
KeyPoints Defaults(TPoint p1, TPoint p2, bool eyelash) {
  const int dx = p2.X - p1.X, dy = p2.Y - p1.Y, x1 = p1.X, y1 = p1.Y;
  KeyPoints k;
  if (eyelash) {
    k.A = {x1 + 3 * dx / 10, y1 + 3 * dy / 10};
    k.B = {x1 + (3 * dx + 2 * dy) / 20, y1 + (3 * dy - 2 * dx) / 20};
    k.C = p1;
    k.D = {RoundToInt(0.15 * dx - 0.12 * dy + x1), RoundToInt(0.15 * dy + 0.12 * dx + y1)};
    k.E = {x1 + 7 * dx / 10, y1 + 7 * dy / 10};
    k.F = {x1 + (17 * dx + 2 * dy) / 20, y1 + (17 * dy - 2 * dx) / 20};
    k.G = p2;
    k.H = {x1 + RoundToInt(0.85 * dx - 0.12 * dy), y1 + RoundToInt(0.85 * dy + 0.12 * dx)};
  } else {
    k.A = {x1 + 2 * dx / 5, y1 + 2 * dy / 5};
    k.B = {x1 + (dx + dy) / 10, y1 + (dy - dx) / 10};
    k.C = p1;
    k.D = {x1 + (dx - dy) / 10, y1 + (dy + dx) / 10};
    k.E = {x1 + 3 * dx / 5, y1 + 3 * dy / 5};
    k.F = {x1 + (9 * dx + dy) / 10, y1 + (9 * dy - dx) / 10};
    k.G = p2;
    k.H = {x1 + (9 * dx - dy) / 10, y1 + (9 * dy + dx) / 10};
  }
  return k;
}

TMyFilter::TStampSide BrowSide(TPoint anchor, TPoint bend, TPoint end, uint8_t opacity) {
  return {anchor.X, anchor.Y, bend.X, bend.Y, end.X, end.Y, opacity};
}

// Uniform skin-coloured document.
std::unique_ptr<TMyFilter> Skin(int32_t w, int32_t h) {
  const size_t n = size_t(w) * size_t(h);
  std::vector<uint8_t> r(n, 224), g(n, 172), b(n, 140);
  auto f = TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
  f->MemoryBudget = int64_t(1) << 40;
  return f;
}

std::vector<uint8_t> Changed(const test::LayerSnap& a, const test::LayerSnap& b) {
  std::vector<uint8_t> m(a.r.size());
  for (size_t i = 0; i < m.size(); ++i) m[i] = a.r[i] != b.r[i] || a.g[i] != b.g[i] || a.b[i] != b.b[i];
  return m;
}

// Every changed pixel (x outer, column height H) lies inside one of the rectangles.
bool Covered(const std::vector<uint8_t>& changed, int32_t h, const std::vector<TRect>& rects) {
  for (size_t i = 0; i < changed.size(); ++i) {
    if (!changed[i]) continue;
    const int32_t x = int32_t(i / size_t(h)), y = int32_t(i % size_t(h));
    bool in = false;
    for (const TRect& r : rects) in = in || (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom);
    if (!in) return false;
  }
  return true;
}

TEST(Stamps, LoadFillsTheStampsWithExactColoursAndAlpha) {
  auto f = MakeDoc(16, 16);
  f->LoadEyelashStamps(Stored("EyeULeft"), Stored("EyeURight"), Stored("EyeLLeft"), Stored("EyeLRight"));
  const char* names[4] = {"EyeULeft", "EyeURight", "EyeLLeft", "EyeLRight"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    const TKelLayer* s = f->StampLayer(i + 1);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->HasAlpha());
    const QImage img = LoadStoredPicture(QString::fromStdString(Stored(names[i]))).Bitmap;
    ASSERT_EQ(s->Width(), img.width());
    for (int x = 0; x < img.width(); x += 3)
      for (int y = 0; y < img.height(); y += 2) {
        const QRgb c = img.pixel(x, y);
        ASSERT_EQ(s->Alpha()->GetPixel(x, y), qAlpha(c));
        ASSERT_EQ(s->R.GetPixel(x, y), qRed(c));
        ASSERT_EQ(s->B.GetPixel(x, y), qBlue(c));
      }
  }
  f->FreeStampLayers();
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(f->StampLayer(i), nullptr);
}

TEST(Stamps, LoadFailuresRaiseAndLeaveThatStampEmpty) {
  QTemporaryDir dir;
  auto f = MakeDoc(16, 16);
  const std::string missing = dir.path().toStdString() + "/none.vxt";
  try {
    f->LoadEyelashStamps(Stored("EyeULeft"), Stored("EyeURight"), Stored("EyeLLeft"), missing);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
  }
  EXPECT_NE(f->StampLayer(3), nullptr);
  EXPECT_EQ(f->StampLayer(4), nullptr);

  // Refused templates: a marker missing, red and green in one column.
  std::vector<uint8_t> rgba(20 * 12 * 4, 0);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &rgba[(size_t(y) * 20 + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  put(3, 6, 255, 0, 0);
  put(15, 6, 0, 255, 0);
  const std::string noBlue = dir.path().toStdString() + "/noblue.vxt";
  ASSERT_TRUE(testing::WriteFileBytes(QString::fromStdString(noBlue), stored::WriteTemplate(rgba, 20, 12)));
  put(6, 2, 0, 0, 255);
  put(15, 9, 255, 0, 0);  // the last red is now in green's column
  const std::string sameColumn = dir.path().toStdString() + "/column.vxt";
  ASSERT_TRUE(testing::WriteFileBytes(QString::fromStdString(sameColumn), stored::WriteTemplate(rgba, 20, 12)));
  for (const std::string& bad : {noBlue, sameColumn}) {
    try {
      f->LoadEyebrowStamps(Stored("m001l"), bad);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid template file: \"" + bad + "\"");
    }
    EXPECT_NE(f->StampLayer(1), nullptr);
    EXPECT_EQ(f->StampLayer(2), nullptr);
  }
}

TEST(Stamps, ApplyAndUndoRestoreEveryPixelAndPreviewsCoverTheirChanges) {
  const TPoint p1{60, 90}, p2{300, 84};
  for (bool eyelash : {false, true}) {
    SCOPED_TRACE(eyelash);
    auto f = Skin(360, 160);
    const KeyPoints k = Defaults(p1, p2, eyelash);
    auto load = [&] {
      if (eyelash)
        f->LoadEyelashStamps(Stored("EL006_LU"), Stored("EL006_RU"), Stored("EL006_LL"), Stored("EL006_RL"));
      else
        f->LoadEyebrowStamps(Stored("w004l"), Stored("w004r"));
    };
    const TMyFilter::TEyeSide left{k.A.X, k.A.Y, k.B.X, k.B.Y, k.C.X, k.C.Y, k.D.X, k.D.Y, 200};
    const TMyFilter::TEyeSide right{k.E.X, k.E.Y, k.F.X, k.F.Y, k.G.X, k.G.Y, k.H.X, k.H.Y, 200};
    const test::DocSnap start = test::SnapDoc(*f);

    // Preview: the rectangles cover every change, and nothing is recorded.
    load();
    f->BeginEffect(1);
    TRect lr, rr;
    if (eyelash)
      f->PreviewEyelashes(left, right, true, 0x203040, 0.9, lr, rr);
    else
      f->PreviewEyebrows(BrowSide(k.A, k.B, k.C, 200), BrowSide(k.E, k.F, k.G, 200), false, 0, 1.0, lr, rr);
    const std::vector<uint8_t> previewed = Changed(start.output, test::Snap(&f->Output()));
    EXPECT_GT(std::count(previewed.begin(), previewed.end(), 1), 200);
    EXPECT_TRUE(Covered(previewed, 160, {lr, rr}));
    EXPECT_TRUE(f->HistoryRect().IsEmpty());
    EXPECT_TRUE(f->PendingRect().IsEmpty());
    f->RestoreEffectTarget();
    f->FreeEffectBackup();
    EXPECT_EQ(test::SnapDoc(*f), start);

    // Apply for good, then Undo.
    {
      HistoryTransaction tx(*f, 1);
      if (eyelash)
        f->ApplyEyelashes(left, right, false, 0, 1.0, 1.0);
      else
        f->ApplyEyebrows(BrowSide(k.A, k.B, k.C, 200), BrowSide(k.E, k.F, k.G, 200), false, 0, 1.0, 1.0);
      const std::vector<uint8_t> applied = Changed(start.output, test::Snap(&f->Output()));
      EXPECT_TRUE(Covered(applied, 160, {f->HistoryRect()}));
      tx.Commit("stamp", 2);
    }
    f->FreeStampLayers();
    ASSERT_NE(test::SnapDoc(*f), start);
    f->Undo(1);
    EXPECT_EQ(test::SnapDoc(*f), start);
    // Empty stamps draw nothing.
    HistoryTransaction tx(*f, 1);
    f->ApplyEyelashes(left, right, false, 0, 1.0, 1.0);
    EXPECT_TRUE(f->HistoryRect().IsEmpty());
    tx.Cancel();
    EXPECT_EQ(test::SnapDoc(*f), start);
  }
}

// The final drawing writes the prepared layer in place (no whole copy) when
// only the history's before-copy shares its planes, and keeps the bytes
// before the edit of its rectangles aside: every step of the history then
// holds exactly what the whole copy gives. Twin documents, one of whose
// output planes has one more holder (so it copies as before), go through the
// same steps: two stamp kinds in one step, a plain stamp step, an abort, and
// a reader of the before-copy (a warp of a zero field, which puts the
// before-copy back over the whole picture) after an in-place drawing.
TEST(Stamps, ApplyInPlaceRecordsTheSameStepsAsTheWholeCopy) {
  const TPoint p1{60, 90}, p2{300, 84};
  const KeyPoints brow = Defaults(p1, p2, false), lash = Defaults({70, 95}, {290, 80}, true);
  const TMyFilter::TEyeSide left{lash.A.X, lash.A.Y, lash.B.X, lash.B.Y, lash.C.X, lash.C.Y, lash.D.X, lash.D.Y, 230};
  const TMyFilter::TEyeSide right{lash.E.X, lash.E.Y, lash.F.X, lash.F.Y, lash.G.X, lash.G.Y, lash.H.X, lash.H.Y, 230};
  auto inPlace = MakeDoc(360, 160, 7), copied = MakeDoc(360, 160, 7);
  // A first step detaches the output from the original in both.
  for (TMyFilter* f : {inPlace.get(), copied.get()}) {
    f->LoadEyebrowStamps(Stored("w004l"), Stored("w004r"));
    HistoryTransaction tx(*f, 1);
    f->ApplyEyebrows(BrowSide(brow.A, brow.B, brow.C, 120), BrowSide(brow.E, brow.F, brow.G, 120), false, 0, 1.0, 1.0);
    tx.Commit("stamp", 2);
  }
  std::vector<test::DocSnap> states{test::SnapDoc(*inPlace)};
  ASSERT_EQ(test::SnapDoc(*copied), states.back());
  auto step = [&](int kind) {
    SCOPED_TRACE(kind);
    const uint8_t* own = inPlace->Output().R.Data();
    const TPixelArray extraHolder = copied->Output().G.Pixels();
    int i = 0;
    for (TMyFilter* f : {inPlace.get(), copied.get()}) {
      HistoryTransaction tx(*f, 1);
      if (kind == 0 || kind == 2) {
        f->LoadEyelashStamps(Stored("EL006_LU"), Stored("EL006_RU"), Stored("EL006_LL"), Stored("EL006_RL"));
        f->ApplyEyelashes(left, right, kind == 2, 0x302010, 0.8, 1.0);
      }
      if (kind == 0 || kind == 1) {
        f->LoadEyebrowStamps(Stored("m003l"), Stored("m003r"));
        f->ApplyEyebrows(BrowSide(brow.A, brow.B, brow.C, 255), BrowSide(brow.E, brow.F, brow.G, 200), kind == 1,
                         0x405060, 1.2, 0.0);
      }
      if (kind == 3) {
        f->LoadEyebrowStamps(Stored("w004l"), Stored("w004r"));
        f->ApplyEyebrows(BrowSide(brow.A, brow.B, brow.C, 255), BrowSide(brow.E, brow.F, brow.G, 255), false, 0, 1.0,
                         1.0);
        f->ApplyWarp(TKelWVector(360, 160), TRect{0, 0, 360, 160}, 0, 0, 1.0, false);
      }
      if (i == 0) {
        EXPECT_EQ(f->Output().R.Data(), own);  // no whole copy
      } else {
        EXPECT_NE(f->Output().G.Data(), extraHolder.Data());  // the twin copied
      }
      if (kind == 2)
        f->AbortHistoryEvent(1);
      else
        tx.Commit("stamp", 2);
      ++i;
    }
    if (kind == 3) {
      EXPECT_EQ(test::Snap(&inPlace->Output()), states.back().output);  // the before-copy put back whole
    }
    if (kind != 2) states.push_back(test::SnapDoc(*inPlace));
    EXPECT_EQ(test::SnapDoc(*copied), test::SnapDoc(*inPlace));
  };
  for (int kind : {0, 1, 2, 3}) step(kind);
  EXPECT_NE(states[1], states[0]);
  EXPECT_NE(states[2], states[1]);
  for (int n = int(states.size()) - 2; n >= 0; --n) {
    inPlace->Undo(1);
    copied->Undo(1);
    EXPECT_EQ(test::SnapDoc(*inPlace), states[size_t(n)]) << n;
    EXPECT_EQ(test::SnapDoc(*copied), states[size_t(n)]) << n;
  }
  for (size_t n = 1; n < states.size(); ++n) {
    inPlace->Redo(1);
    copied->Redo(1);
    EXPECT_EQ(test::SnapDoc(*inPlace), states[n]) << n;
    EXPECT_EQ(test::SnapDoc(*copied), states[n]) << n;
  }
}

// Handle moves (restore, then preview) restore only what the previews
// changed, yet leave exactly the bytes of the whole restore (the backup):
// over a run of moves with both kinds of template, two previews without a
// restore between them, a restore without a preview, and writes by others
// between a preview and the restore, which must fall back to the whole
// restore. While only previews write, the output keeps its own arrays.
TEST(Stamps, PreviewRestoreGivesBackExactlyTheBackup) {
  const TPoint p1{60, 90}, p2{300, 84};
  auto f = Skin(360, 160);
  const test::LayerSnap start = test::Snap(&f->Output());
  f->LoadEyelashStamps(Stored("EL006_LU"), Stored("EL006_RU"), Stored("EL006_LL"), Stored("EL006_RL"));
  f->BeginEffect(1);
  TRect lr, rr;
  const uint8_t* own = nullptr;
  for (int move = 0; move < 12; ++move) {
    SCOPED_TRACE(move);
    f->RestoreEffectTarget();
    ASSERT_EQ(test::Snap(&f->Output()), start);
    if (move >= 2) {
      EXPECT_EQ(f->Output().R.Data(), own);  // no whole copy
    }
    const TPoint q1{p1.X + 3 * move, p1.Y + (move % 3) - 1}, q2{p2.X - 2 * move, p2.Y + (move % 2)};
    const KeyPoints k = Defaults(q1, q2, move < 6);
    if (move < 6) {
      const TMyFilter::TEyeSide left{k.A.X, k.A.Y, k.B.X, k.B.Y, k.C.X, k.C.Y, k.D.X, k.D.Y, 200};
      const TMyFilter::TEyeSide right{k.E.X, k.E.Y, k.F.X, k.F.Y, k.G.X, k.G.Y, k.H.X, k.H.Y, 200};
      f->PreviewEyelashes(left, right, move % 2 == 0, 0x203040, 0.9, lr, rr);
      if (move == 3) f->PreviewEyelashes(left, right, false, 0, 1.0, lr, rr);  // twice without a restore
    } else {
      if (move == 6) f->LoadEyebrowStamps(Stored("w004l"), Stored("w004r"));
      f->PreviewEyebrows(BrowSide(k.A, k.B, k.C, 200), BrowSide(k.E, k.F, k.G, 200), move % 2 == 1, 0x102030, 1.0, lr,
                         rr);
    }
    ASSERT_NE(test::Snap(&f->Output()), start);
    if (move == 1) own = f->Output().R.Data();
    if (move == 8) f->RestoreEffectTarget();  // a restore without a preview after it
  }
  // Another writer between a preview and the restore: outside the previews'
  // rectangles, and inside them.
  for (const TPoint at : {TPoint{0, 0}, TPoint{(lr.Left + lr.Right) / 2, (lr.Top + lr.Bottom) / 2}}) {
    f->RestoreEffectTarget();
    const KeyPoints k = Defaults(p1, p2, false);
    f->PreviewEyebrows(BrowSide(k.A, k.B, k.C, 200), BrowSide(k.E, k.F, k.G, 200), false, 0, 1.0, lr, rr);
    f->Output().G.SetPixel(at.X, at.Y, static_cast<uint8_t>(f->Output().G.GetPixel(at.X, at.Y) ^ 0x55));
    f->RestoreEffectTarget();
    EXPECT_EQ(test::Snap(&f->Output()), start) << at.X << ", " << at.Y;
  }
  f->FreeEffectBackup();
}

// A stamp at the picture's right and bottom edge: the inclusive rectangle's
// last column and row are marked, so Undo leaves no strip.
TEST(Stamps, UndoLeavesNoStripAtTheLastColumnAndRow) {
  auto f = Skin(200, 60);
  f->LoadEyebrowStamps(Stored("m003l"), Stored("m003r"));
  const test::DocSnap start = test::SnapDoc(*f);
  {
    HistoryTransaction tx(*f, 1);
    f->ApplyEyebrows(BrowSide({60, 50}, {20, 20}, {10, 55}, 255), BrowSide({150, 52}, {190, 25}, {199, 59}, 255), false,
                     0, 1.0, 1.0);
    const std::vector<uint8_t> applied = Changed(start.output, test::Snap(&f->Output()));
    ASSERT_TRUE(applied[size_t(199) * 60 + 59] || applied[size_t(199) * 60 + 58] || applied[size_t(198) * 60 + 59]);
    EXPECT_EQ(f->HistoryRect().Right, 200);
    tx.Commit("stamp", 2);
  }
  f->Undo(1);
  EXPECT_EQ(test::SnapDoc(*f), start);
}

// A shipped pair stamped from symmetric clicks changes mirrored areas.
TEST(Stamps, ShippedPairStampsSymmetrically) {
  for (bool eyelash : {false, true}) {
    SCOPED_TRACE(eyelash);
    const int32_t w = 400, h = 200;
    auto f = Skin(w, h);
    const KeyPoints k = Defaults({60, 120}, {339, 120}, eyelash);
    const test::LayerSnap before = test::Snap(&f->Output());
    HistoryTransaction tx(*f, 1);
    if (eyelash) {
      f->LoadEyelashStamps(Stored("n006ULeft"), Stored("n006URight"), Stored("n006LLeft"), Stored("n006LRight"));
      f->ApplyEyelashes({k.A.X, k.A.Y, k.B.X, k.B.Y, k.C.X, k.C.Y, k.D.X, k.D.Y, 255},
                        {k.E.X, k.E.Y, k.F.X, k.F.Y, k.G.X, k.G.Y, k.H.X, k.H.Y, 255}, false, 0, 1.0, 1.0);
    } else {
      f->LoadEyebrowStamps(Stored("m007l"), Stored("m007r"));
      f->ApplyEyebrows(BrowSide(k.A, k.B, k.C, 255), BrowSide(k.E, k.F, k.G, 255), false, 0, 1.0, 1.0);
    }
    tx.Commit("stamp", 2);
    const std::vector<uint8_t> changed = Changed(before, test::Snap(&f->Output()));
    // Every changed pixel has a changed pixel near its mirror image about the
    // clicks' middle column (the default key points round by up to a pixel).
    auto at = [&](int32_t x, int32_t y) {
      return x >= 0 && x < w && y >= 0 && y < h && changed[size_t(x) * h + size_t(y)];
    };
    int64_t total = 0, unmatched = 0;
    for (int32_t x = 0; x < w; ++x)
      for (int32_t y = 0; y < h; ++y) {
        if (!at(x, y)) continue;
        ++total;
        bool near = false;
        for (int32_t dx = -2; dx <= 2 && !near; ++dx)
          for (int32_t dy = -2; dy <= 2 && !near; ++dy) near = at(60 + 339 - x + dx, y + dy);
        unmatched += !near;
      }
    ASSERT_GT(total, 1000);
    EXPECT_LT(double(unmatched) / double(total), 0.03) << unmatched << " of " << total;
  }
}

// The direct forms of the stamp routines (the preview's template pixel by
// quotients without a division per pixel where that is exact, the final
// drawing sampled, sharpened and blended column band by column band) give
// the pixel-by-pixel reference's bytes with the shipped templates, turned
// all round, shrunk and enlarged (k from about 0.37 to 1.9), bent both ways
// and straight, at one and at eight threads.
TEST(Stamps, ShippedTemplatesMatchThePixelByPixelReferenceAtManyTurnsAndScales) {
  const char* names[] = {"m001l", "EyeULeft", "w004r", "EyeLRight"};
  std::mt19937 rng(11);
  TKelLayer base(900, 900);
  for (TChannel* p : {&base.R, &base.G, &base.B})
    for (int x = 0; x < 900; ++x)
      for (int y = 0; y < 900; ++y) p->SetPixel(x, y, uint8_t(rng()));
  int drawn = 0;
  for (int n = 0; n < 4; ++n) {
    const StoredPicture picture = LoadStoredPicture(QString::fromStdString(Stored(names[n])));
    TKelLayer stored;
    stored.LoadFromBitmap(picture.Rows());
    const TKelLayer::TStampMarkers markers = TKelLayer::FindStampMarkers(stored);
    const bool left = n % 2 == 0;
    for (int turn = 0; turn < 8; ++turn)
      for (const double chord : {150.0, 421.0, 760.0}) {
        if (chord > 700 && turn % 4 != n) continue;  // the largest only now and then
        const double t = turn * std::numbers::pi / 4 + 0.13 * (turn % 3);
        const int32_t x1 = 450 - RoundToInt(std::cos(t) * chord / 2), y1 = 450 - RoundToInt(std::sin(t) * chord / 2);
        const int32_t x2 = 450 + RoundToInt(std::cos(t) * chord / 2), y2 = 450 + RoundToInt(std::sin(t) * chord / 2);
        // The bend point: on the chord, or off it to either side.
        const int32_t off = (turn + int(chord)) % 3 - 1;
        const int32_t x3 = (3 * x1 + x2) / 4 - RoundToInt(off * std::sin(t) * chord / 5);
        const int32_t y3 = (3 * y1 + y2) / 4 + RoundToInt(off * std::cos(t) * chord / 5);
        const bool final = (turn + n) % 2 == 0;
        const int threads = turn == 2 ? 8 : 1;
        SCOPED_TRACE(::testing::Message() << names[n] << " turn " << turn << " chord " << chord << " bend " << off
                                          << (final ? " final" : " preview") << " threads " << threads);
        vz::testing::ScopedThreads scope(threads);
        TKelLayer fast = base, ref = base;
        TKelLayer s1 = stored, s2 = stored;
        TInclusiveRect r1{0, 0, -1, -1}, r2{0, 0, -1, -1};
        const auto draw = [&](TKelLayer& target, TKelLayer& s, TInclusiveRect& r, const TKelLayer::TStampMarkers* m) {
          if (final)
            target.DrawEyebrowStamp(s, x2, y2, x3, y3, x1, y1, 230, r, left, false, 0, 1.0, 1.0);
          else
            target.RedrawEyebrowStamp(s, x2, y2, x3, y3, x1, y1, 230, r, left, false, 0, 1.0, m);
        };
        draw(fast, s1, r1, &markers);
        TKelLayer::SetStampReference(true);
        draw(ref, s2, r2, nullptr);
        TKelLayer::SetStampReference(false);
        ASSERT_FALSE(r1.IsEmpty());
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(test::Snap(&fast), test::Snap(&ref));
        EXPECT_NE(test::Snap(&fast), test::Snap(&base));
        ++drawn;
      }
  }
  EXPECT_EQ(drawn, 72);
}

// For looking at the shipped set: every combo item stamped at the default key
// points from clicks 200 and 1000 px apart, plain and recoloured, onto a
// synthetic face, and the textured retouch of a skin patch at face widths 200,
// 800 and 2000. Run with --gtest_also_run_disabled_tests; the PNGs go to
// VZ_RENDER_DIR (default /tmp/vz-renders).
TEST(Stamps, DISABLED_RenderItemsForLooking) {
  const char* env = std::getenv("VZ_RENDER_DIR");
  const QString out = env ? QString::fromLocal8Bit(env) : QStringLiteral("/tmp/vz-renders");
  QDir().mkpath(out);
  auto save = [&](TMyFilter& f, const QString& name) {
    const TKelLayer& l = f.Output();
    QImage img(l.Width(), l.Height(), QImage::Format_RGB32);
    for (int y = 0; y < l.Height(); ++y)
      for (int x = 0; x < l.Width(); ++x)
        img.setPixel(x, y, qRgb(l.R.GetPixel(x, y), l.G.GetPixel(x, y), l.B.GetPixel(x, y)));
    img.save(out + "/" + name, "PNG");
  };
  std::vector<std::vector<std::string>> items;
  const char* lashes[8][4] = {{"EyeU", "EyeU", "EyeL", "EyeL"},
                              {"n006U", "n006U", "n006L", "n006L"},
                              {"n007U", "n007U", "n007L", "n007L"},
                              {"EyeH", "EyeH", "EyeL", "EyeL"}};
  for (int i = 0; i < 4; ++i)
    items.push_back({std::string(lashes[i][0]) + "Left", std::string(lashes[i][1]) + "Right",
                     std::string(lashes[i][2]) + "Left", std::string(lashes[i][3]) + "Right"});
  for (int s = 5; s <= 8; ++s) {
    const std::string n = "EL00" + std::to_string(s);
    items.push_back({n + "_LU", n + "_RU", n + "_LL", n + "_RL"});
  }
  char l[16], r[16];
  for (int k = 1; k <= 13; ++k)
    std::snprintf(l, 16, "m%03dl", k), std::snprintf(r, 16, "m%03dr", k), items.push_back({l, r});
  for (int k = 1; k <= 11; ++k)
    std::snprintf(l, 16, "w%03dl", k), std::snprintf(r, 16, "w%03dr", k), items.push_back({l, r});
  items.push_back({"w011l", "w011r"});
  for (int spread : {200, 1000}) {
    const int w = spread + 400, h = spread / 2 + 300;
    for (size_t i = 0; i < items.size(); ++i)
      for (bool recolour : {false, true}) {
        auto f = Skin(w, h);
        // A darker band for the eye line and a lighter forehead: a plain synthetic face.
        for (int x = 0; x < w; ++x)
          for (int y = 0; y < h; ++y) {
            const int shade = y < h / 3 ? 12 : 0;
            f->Output().R.SetPixel(x, y, uint8_t(224 + shade / 2)), f->Output().G.SetPixel(x, y, uint8_t(172 + shade));
          }
        const bool eyelash = items[i].size() == 4;
        const TPoint p1{200, h / 2}, p2{200 + spread, h / 2};
        const KeyPoints k = Defaults(p1, p2, eyelash);
        const TColor colour = 0x183048;  // R 0x48, G 0x30, B 0x18
        if (eyelash) {
          f->LoadEyelashStamps(Stored(items[i][0]), Stored(items[i][1]), Stored(items[i][2]), Stored(items[i][3]));
          f->ApplyEyelashes({k.A.X, k.A.Y, k.B.X, k.B.Y, k.C.X, k.C.Y, k.D.X, k.D.Y, 178},
                            {k.E.X, k.E.Y, k.F.X, k.F.Y, k.G.X, k.G.Y, k.H.X, k.H.Y, 178}, recolour, colour, 1.0, 1.0);
        } else {
          f->LoadEyebrowStamps(Stored(items[i][0]), Stored(items[i][1]));
          f->ApplyEyebrows(BrowSide(k.A, k.B, k.C, 153), BrowSide(k.E, k.F, k.G, 153), recolour, colour, 1.0, 1.0);
        }
        save(*f, QString::asprintf("item%02d-%d%s.png", int(i), spread, recolour ? "-recoloured" : ""));
      }
  }
  for (int fw : {200, 800, 2000}) {
    auto f = Skin(600, 400);
    TRetouchParams p;
    p.prLR = 2.0, p.prPostCutOutR = 2.0, p.prBWidth = 2, p.prBR = 3, p.prBThreshold = 20, p.prRwidth = 30;
    p.prHPType = 2;
    p.prFwidth = fw;
    f->SetRetouchParams(p);
    f->GetSelection().SelectAll();
    f->ApplyRetouch();
    save(*f, QString::asprintf("textured-retouch-%d.png", fw));
  }
}

}  // namespace
}  // namespace vz
