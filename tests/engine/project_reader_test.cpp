// The project reader: the header table, the layer names, missing parts, the
// saved mask, and hostile files that must fail with the message and no
// engine.

#include "engine/project_reader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "engine_fixture.h"
#include "platform/core/progress.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"
#include "support/project_fixtures.h"

namespace vz {
namespace {

using testing::BuildPsd;
using testing::LePayload;
using testing::ProjectHeaderWriter;
using testing::ProjectLayerSpec;

// Writes small project files, a tagged header followed directly by a PSD, opens them through
// TMyFilter::CreateFromProjectFile and compares the engine with what was written. Layer specs
// serve both as input to BuildPsd and as the expected pixels. The fixture registers a message
// target before a file is opened, so a failed open shows up as a null filter plus a recorded text.
// The header table skips files and calls ReadProjectHeader on bytes directly.
class RecordingMessages final : public IMessageTarget {
 public:
  RecordingMessages() { SetMessageTarget(this); }
  // The target is a plain pointer to this object, so it must be cleared before the object goes.
  // Two recorders at once would not work: the first to go clears the target for both.
  ~RecordingMessages() override { SetMessageTarget(nullptr); }
  void ShowError(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// The lambda copies the colour, so the spec stays valid after the arguments are gone.
ProjectLayerSpec Solid(const std::string& name, int w, int h, int left, int top, uint8_t r, uint8_t g, uint8_t b,
                       uint8_t a = 255) {
  return {name, w, h, left, top, [=](int, int) { return std::array<uint8_t, 4>{r, g, b, a}; }};
}

// Returned without the end marker so that callers can append tags; leaving out End() is itself one
// of the hostile cases.
ProjectHeaderWriter BasicHeader(int w, int h, int step = 1, int prevstep = 0) {
  ProjectHeaderWriter hw;
  hw.Tag(1, LePayload<int32_t, int32_t>(w, h));
  hw.Tag(3, LePayload<int32_t, int32_t>(step, prevstep));
  return hw;
}

class ProjectTest : public ::testing::Test {
 protected:
  // Header and PSD are joined with nothing between them, so the reader must find the PSD right
  // after the end marker. Repeated calls reuse one path: Truncate removes the tail of a longer
  // earlier file, and closing flushes the bytes before they are read back.
  std::unique_ptr<TMyFilter> Open(const QByteArray& header, const QByteArray& psd) {
    const QString path = dir.filePath(QStringLiteral("p.vxf"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(header + psd);
    f.close();
    return TMyFilter::CreateFromProjectFile(path);
  }
  QTemporaryDir dir;
  RecordingMessages messages;
};

TEST(ProjectHeader, Table) {
  struct Case {
    const char* name;
    QByteArray bytes;
    bool ended;
    std::function<void(const TMyFilterParams&)> check;
  };
  const Case cases[] = {
      {"tag 1 with length 12 desynchronises",
       ProjectHeaderWriter()
           .TagWithLength(1, 12, LePayload<int32_t, int32_t>(30, 20))
           .Tag(15, LePayload<uint32_t>(300))
           .End()
           .bytes,
       true,
       [](const TMyFilterParams& p) {
         EXPECT_EQ(p.width, 30);
         EXPECT_EQ(p.height, 20);
         // Tag 1 declares 12 bytes but 8 follow. Skipping by the declared length would swallow the
         // first 4 bytes of tag 15, so 300 arrives only if the reader advances by the two int32
         // values it takes.
         EXPECT_EQ(p.dpi, 300u);
       }},
      {"unknown tag 5 skipped",
       ProjectHeaderWriter().Tag(5, QByteArray(20, 'x')).Tag(1, LePayload<int32_t, int32_t>(4, 3)).End().bytes, true,
       [](const TMyFilterParams& p) { EXPECT_EQ(p.width, 4); }},
      {"no end marker", ProjectHeaderWriter().Tag(1, LePayload<int32_t, int32_t>(4, 3)).bytes, false,
       [](const TMyFilterParams& p) { EXPECT_TRUE(p.hasSize); }},
      {"tag 4 sets prFwidth", ProjectHeaderWriter().Tag(4, LePayload<int32_t, int32_t, int32_t>(321, 5, 6)).End().bytes,
       true,
       [](const TMyFilterParams& p) {
         EXPECT_EQ(p.fwidth, 321);
         // One stored value feeds two fields, the view's width and the retouch parameter.
         EXPECT_EQ(p.retouch.prFwidth, 321);
         EXPECT_EQ(p.fposY, 6);
       }},
      {"retouch parameters",
       ProjectHeaderWriter()
           .Tag(6, LePayload<uint32_t, uint32_t, double, double>(1, 2, 1.5, 2.5))
           .Tag(9, LePayload<uint8_t, int32_t>(7, 99))
           .Tag(10, LePayload<int32_t, uint8_t>(12, 40))
           .Tag(11, LePayload<double, int32_t>(3.25, 2))
           .Tag(12, LePayload<int32_t>(1000))
           .Tag(13, LePayload<uint8_t>(1))
           .Tag(14, LePayload<int32_t>(3))
           .Tag(17, QByteArray("icc"))
           .Tag(18, QByteArray())
           .End()
           .bytes,
       true,
       [](const TMyFilterParams& p) {
         EXPECT_EQ(p.retouch.prCutOut, 2u);
         EXPECT_DOUBLE_EQ(p.retouch.prPostCutOutR, 2.5);
         // The flag is stored as the byte 7: any value other than zero has to read as true.
         EXPECT_TRUE(p.retouch.prUseHContrast);
         EXPECT_EQ(p.retouch.prHCOpacity, 99);
         EXPECT_EQ(p.retouch.prBThreshold, 40);
         EXPECT_DOUBLE_EQ(p.retouch.prLR, 3.25);
         EXPECT_EQ(p.retouch.prHPType, 2);
         EXPECT_EQ(p.retouch.prRwidth, 1000);
         EXPECT_TRUE(p.retouch.pruseHLClip);
         EXPECT_EQ(p.retouch.prlighttype, 3);
         EXPECT_EQ(p.profile, QByteArray("icc"));
         // An empty mask payload is accepted by the header reader and leaves the mask empty.
         EXPECT_TRUE(p.mask.isEmpty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New parameters for each row, so no value carries over from the row before.
    TMyFilterParams p;
    std::size_t pos = 0;
    EXPECT_EQ(ReadProjectHeader(c.bytes, pos, p), c.ended);
    c.check(p);
  }
  // Lengths that do not fit the bytes present.
  for (const QByteArray& bad : {ProjectHeaderWriter().TagWithLength(5, -1, {}).End().bytes,
                                ProjectHeaderWriter().TagWithLength(17, 1000, QByteArray(4, 'x')).End().bytes,
                                ProjectHeaderWriter().TagWithLength(0, 0x7FFFFFFF, {}).bytes}) {
    // A negative length, 1000 bytes declared over a payload of 4, and the largest int32 with
    // nothing behind it: each must throw instead of moving the position outside the buffer.
    TMyFilterParams p;
    std::size_t pos = 0;
    EXPECT_THROW(ReadProjectHeader(bad, pos, p), ProjectFormatError);
  }
}

TEST_F(ProjectTest, LayersByNameWithOffsetsAndPixels) {
  // "or" and "whatever" are decoys filled with 9: names are case-sensitive, so the original must
  // still read 200. The selection's name carries its settings after commas, the hard mask flag and
  // then the feather.
  const QByteArray psd = BuildPsd(12, 10,
                                  {Solid("OR", 12, 10, 0, 0, 200, 100, 50), Solid("OP", 12, 10, 0, 0, 10, 20, 30),
                                   Solid("LM", 5, 4, -3, 1, 1, 2, 3), Solid("SEL,true,2.5", 6, 5, 2, 3, 255, 255, 255),
                                   Solid("or", 3, 3, 0, 0, 9, 9, 9), Solid("whatever", 3, 3, 0, 0, 9, 9, 9)});
  ProjectHeaderWriter hw = BasicHeader(12, 10, 3, -2);
  hw.Tag(4, LePayload<int32_t, int32_t, int32_t>(80, 6, 5)).Tag(15, LePayload<uint32_t>(240)).End();
  auto f = Open(hw.bytes, psd);
  ASSERT_TRUE(f) << (messages.texts.empty() ? "" : messages.texts[0]);
  EXPECT_EQ(f->GetWidth(), 12);
  EXPECT_EQ(f->GetStep(), 3);
  // The header holds -2: the size of the number is kept, and the sign becomes the answer of
  // CanGoBackToStep1.
  EXPECT_EQ(f->prevstep, 2);
  EXPECT_FALSE(f->CanGoBackToStep1());
  EXPECT_EQ(f->fwidth, 80);
  EXPECT_EQ(f->dpi, 240u);
  EXPECT_EQ(f->Original().R.GetPixel(4, 4), 200);
  EXPECT_EQ(f->Output().B.GetPixel(4, 4), 30);
  EXPECT_EQ(f->Base().X(), -3);
  EXPECT_EQ(f->Base().Y(), 1);
  EXPECT_EQ(f->Base().Width(), 5);
  // Pixels are addressed in document coordinates, so (-3, 1) is this layer's top left corner.
  EXPECT_EQ(f->Base().G.GetPixel(-3, 1), 2);
  EXPECT_TRUE(f->GetSelection().HasHardMask());
  EXPECT_DOUBLE_EQ(f->GetSelection().FeatherAmount, 2.5);
  EXPECT_EQ(f->Detail().Width(), 1);  // missing: 1 x 1
  EXPECT_TRUE(messages.texts.empty());
}

// Channels decoded straight into the document's planes, strip by strip:
// every pixel of every layer, the selection's mask and hard mask, with raw
// and PackBits channels, layers taller than one strip, offsets, alpha, runs
// and noise; a second selection and an unknown layer are left out.
TEST_F(ProjectTest, LayersDecodeIntoThePlanesPixelForPixel) {
  // Makes a pixel function that depends on nothing but seed, x and y, so the expected values are
  // computed again later instead of being stored. The arithmetic is unsigned, where overflow wraps
  // by definition.
  const auto pixel = [](int seed, bool alpha) {
    return [seed, alpha](int x, int y) {
      uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                   static_cast<uint32_t>(seed) * 83492791u;
      v ^= v >> 13;
      v *= 0x5bd1e995u;
      v ^= v >> 15;
      // Columns 0 to 4 are zero, 5 to 14 noise, 15 to 19 zero again, so PackBits meets both
      // repeats and literals within a row.
      const uint8_t g = (x / 5) % 3 == 0 ? 0 : static_cast<uint8_t>(v >> 8);  // zeros and runs
      const uint8_t b = static_cast<uint8_t>(y * 3 + seed);                   // one value a row
      // Runs from 128 to 255 and starts over: x + y = 127 gives 255, 128 gives 128.
      const uint8_t a = alpha ? static_cast<uint8_t>(128 + ((x + y) & 127)) : 255;
      return std::array<uint8_t, 4>{static_cast<uint8_t>(v), g, b, a};
    };
  };
  const int w = 300, h = 530;
  // The order matters: entries 0 to 3 are matched to the layers by index below, and entry 4 is the
  // selection that must win.
  const std::vector<ProjectLayerSpec> specs = {
      {"OR", w, h, 0, 0, pixel(1, true)},
      {"OP", w, h, 0, 0, pixel(2, false)},
      {"LM", 37, 290, -3, 260, pixel(3, false)},
      {"HP", 19, 17, 5, -2, pixel(4, true)},
      {"SEL,true,1.5", w, h, 0, 0, pixel(5, false)},
      {"SEL,false", w, h, 0, 0, pixel(6, false)},
      {"whatever", 3, 3, 0, 0, pixel(7, false)},
  };
  for (const auto& [compression, word] : {std::pair{Magick::RLECompression, 1}, std::pair{Magick::NoCompression, 0}}) {
    SCOPED_TRACE(word == 1 ? "PackBits" : "raw");
    messages.texts.clear();
    const QByteArray psd = BuildPsd(w, h, specs, compression);
    // The records point into psd, which therefore has to stay alive and unchanged while they are
    // used.
    const std::vector<PsdLayerRecord> records =
        ReadPsdLayerRecords(reinterpret_cast<const uint8_t*>(psd.constData()), static_cast<std::size_t>(psd.size()));
    ASSERT_EQ(records.size(), specs.size());
    // The two bytes read next must exist; at() throws if the layer has no channels.
    ASSERT_GE(records[0].channels.at(0).length, 2u);
    // A channel starts with a big-endian compression word, 1 for PackBits and 0 for raw. Checking
    // it proves that the two passes really exercise different decoders.
    EXPECT_EQ(records[0].channels[0].data[0] * 256 + records[0].channels[0].data[1], word);
    // Step 3, because at step 1 base and detail are cut to one pixel and could not be compared.
    auto f = Open(BasicHeader(w, h, 3, 1).End().bytes, psd);
    ASSERT_TRUE(f) << (messages.texts.empty() ? "" : messages.texts[0]);
    const std::pair<const TKelLayer*, int> layers[] = {
        {&f->Original(), 0}, {&f->Output(), 1}, {&f->Base(), 2}, {&f->Detail(), 3}};
    for (const auto& [layer, i] : layers) {
      const ProjectLayerSpec& spec = specs[static_cast<std::size_t>(i)];
      SCOPED_TRACE(spec.name);
      // Fatal on purpose: the loop below reads at coordinates taken from the spec, which must lie
      // inside the layer.
      ASSERT_EQ(layer->Area(), (TRect{spec.left, spec.top, spec.left + spec.width, spec.top + spec.height}));
      ASSERT_TRUE(layer->HasAlpha());  // the writer gives every layer a transparency channel
      // Mismatches are counted, not reported singly: a full layer has 300 x 530 = 159000 pixels.
      int wrong = 0;
      for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
          const auto p = spec.pixel(x, y);
          // From layer to document coordinates: the first pixel of "LM" lies at (-3, 260).
          const int ix = spec.left + x, iy = spec.top + y;
          if (layer->R.GetPixel(ix, iy) != p[0] || layer->G.GetPixel(ix, iy) != p[1] ||
              layer->B.GetPixel(ix, iy) != p[2] || (layer->HasAlpha() && layer->Alpha()->GetPixel(ix, iy) != p[3]))
            ++wrong;
        }
      EXPECT_EQ(wrong, 0);
    }
    // Two selections are in the file. Feather 1.5 and the hard mask belong to the first, so the
    // later "SEL,false" has not replaced it.
    const TKelSelect& sel = f->GetSelection();
    ASSERT_TRUE(sel.HasHardMask());
    EXPECT_DOUBLE_EQ(sel.FeatherAmount, 1.5);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto p = specs[4].pixel(x, y);
        // Red carries the soft mask, and green the hard mask, where any nonzero value means
        // selected. Green's zero columns thus give unselected stripes.
        if (sel.Mask.GetPixel(x, y) != p[0] || sel.HardMaskAt(x, y) != (p[1] != 0)) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(messages.texts.empty());
    // Raw channels have no row byte counts to damage, so this runs for PackBits only.
    if (word == 1) {
      // A damaged channel fails the read even in a layer that no part takes.
      QByteArray bad = psd;
      // Taken as an offset because the record points into psd, while the damage goes into bad.
      // Writing to bad detaches it from the shared data and leaves psd as it was. The count
      // follows the two bytes of the compression word.
      const qsizetype at = records.back().channels[0].data - reinterpret_cast<const uint8_t*>(psd.constData());
      bad[at + 2] = bad[at + 3] = char(0xFF);  // the first row's byte count runs past the block
      EXPECT_FALSE(Open(BasicHeader(w, h, 3, 1).End().bytes, bad));
      ASSERT_EQ(messages.texts.size(), 1u);
      EXPECT_EQ(messages.texts[0].rfind(kProjectFormatError, 0), 0u) << messages.texts[0];
    }
  }
}

TEST_F(ProjectTest, PrevstepSignAndMissingParts) {
  struct Case {
    int prevstep, expected;
    bool back;
  };
  // Only a positive previous step allows going back: -2 is kept as 2 but blocks it, 3 allows it,
  // and 0 has no step to return to.
  for (const Case c : {Case{-2, 2, false}, Case{3, 3, true}, Case{0, 0, false}}) {
    ProjectHeaderWriter hw = BasicHeader(4, 3, 2, c.prevstep);
    auto f = Open(hw.End().bytes, BuildPsd(4, 3, {Solid("SEL,false", 4, 3, 0, 0, 255, 255, 255)}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->prevstep, c.expected);
    EXPECT_EQ(f->CanGoBackToStep1(), c.back);
    // Without "OR" the original is blank and the output a copy of it.
    EXPECT_EQ(f->Original().R.GetPixel(1, 1), 0);
    EXPECT_EQ(f->Output().R.GetPixel(1, 1), 0);
    // The layer's green is 255 throughout, yet "false" in the name means no hard mask is taken
    // from it.
    EXPECT_FALSE(f->GetSelection().HasHardMask());
    EXPECT_EQ(f->MaskSource, 1);
  }
}

// The file does hold full-size "LM" and "HP" layers; at step 1 they must still be left aside.
TEST_F(ProjectTest, StepOneGetsOnePixelBaseAndDetail) {
  ProjectHeaderWriter hw = BasicHeader(500, 4, 1, 0);
  auto f =
      Open(hw.End().bytes, BuildPsd(500, 4, {Solid("LM", 500, 4, 0, 0, 1, 2, 3), Solid("HP", 500, 4, 0, 0, 1, 2, 3)}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Base().Width(), 1);
  EXPECT_EQ(f->Detail().Width(), 1);
}

TEST_F(ProjectTest, SavedMaskBits) {
  ProjectHeaderWriter mask;
  // Left, top, right and bottom, then the feather. The rectangle from 1 to 4 is 3 x 3, so 9 bits
  // follow, packed without padding at the row ends, which takes two bytes.
  mask.Le<int32_t>(1).Le<int32_t>(1).Le<int32_t>(4).Le<int32_t>(4).Le<double>(1.5);
  mask.Le<uint8_t>(0b10100000).Le<uint8_t>(0b10000000);  // 9 bits: 1 0 1 / 0 0 0 / 0 0 1
  ProjectHeaderWriter hw = BasicHeader(6, 6, 3, 1);
  hw.Tag(18, mask.bytes).End();
  auto f = Open(hw.bytes, BuildPsd(6, 6, {}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->SavedMaskRect(), (TRect{1, 1, 4, 4}));
  EXPECT_DOUBLE_EQ(f->SavedMaskFeather(), 1.5);
  const TBoolArray& m = f->SavedMask();
  EXPECT_TRUE(m[0][0]);
  EXPECT_FALSE(m[1][0]);
  // Fixes the index order as [x][y]: the third bit is x = 2, y = 0. With the indices swapped this
  // would be the seventh bit, which is 0.
  EXPECT_TRUE(m[2][0]);
  EXPECT_FALSE(m[0][2]);
  EXPECT_TRUE(m[2][2]);  // the ninth bit: the top bit of the second byte
}

TEST_F(ProjectTest, HostileFilesFailWithTheMessageAndNoEngine) {
  const QByteArray psd = BuildPsd(4, 3, {Solid("OR", 4, 3, 0, 0, 1, 2, 3)});
  // Claims 100 x 100 = 10000 bits, or 1250 bytes, but supplies one.
  ProjectHeaderWriter longMask;
  longMask.Le<int32_t>(0).Le<int32_t>(0).Le<int32_t>(100).Le<int32_t>(100).Le<double>(0).Le<uint8_t>(1);
  QByteArray jpegBody = QByteArray::fromHex("FFD8FFE000104A46494600");
  // Rows start from valid pieces and spoil one thing, so a failure points at one check. The huge
  // size stands for 10^12 pixels and must be refused, not allocated.
  const std::pair<const char*, QByteArray> cases[] = {
      {"negative length", BasicHeader(4, 3).TagWithLength(5, -4, {}).End().bytes + psd},
      {"huge size", ProjectHeaderWriter().Tag(1, LePayload<int32_t, int32_t>(1000000, 1000000)).End().bytes + psd},
      {"no size", ProjectHeaderWriter().Tag(3, LePayload<int32_t, int32_t>(1, 0)).End().bytes + psd},
      {"zero size", ProjectHeaderWriter().Tag(1, LePayload<int32_t, int32_t>(0, 3)).End().bytes + psd},
      {"mask longer than its payload", BasicHeader(4, 3).Tag(18, longMask.bytes).End().bytes + psd},
      {"no end marker", BasicHeader(4, 3).bytes},
      {"JPEG body", BasicHeader(4, 3).End().bytes + jpegBody},
      {"SEL with one item", BasicHeader(4, 3).End().bytes + BuildPsd(4, 3, {Solid("SEL", 4, 3, 0, 0, 1, 1, 1)})},
      {"PSD cut inside the layers", BasicHeader(4, 3).End().bytes + psd.left(psd.size() / 2)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    messages.texts.clear();
    // The rows already contain the body, so the PSD argument stays empty.
    auto f = Open(bytes, {});
    EXPECT_FALSE(f);
    // Exactly one message: the failure may be neither silent nor reported twice.
    ASSERT_EQ(messages.texts.size(), 1u);
    // rfind from position 0 tests for a prefix, so the text may go on with details.
    EXPECT_EQ(messages.texts[0].rfind(kProjectFormatError, 0), 0u) << messages.texts[0];
  }
  messages.texts.clear();
  EXPECT_FALSE(TMyFilter::CreateFromProjectFile(dir.filePath(QStringLiteral("missing.vxf"))));
  // Only the count is checked, since a file that is not there is not a format error.
  ASSERT_EQ(messages.texts.size(), 1u);
}

TEST_F(ProjectTest, ProfileBecomesTheImageProfile) {
  QFile icc(QStringLiteral("/usr/share/color/icc/sRGB.icc"));
  // Comes before the global CMS is set, so a skipped test leaves nothing installed.
  if (!icc.open(QIODevice::ReadOnly)) GTEST_SKIP() << "icc-profiles-free is not installed";
  const QByteArray srgb = icc.readAll();
  TmyCMS cms;
  // Must be in place before the file is opened, because opening it is what hands over the profile.
  SetGlobalCMS(&cms);
  ProjectHeaderWriter hw = BasicHeader(4, 3);
  hw.Tag(17, srgb).End();
  auto f = Open(hw.bytes, BuildPsd(4, 3, {}));
  ASSERT_TRUE(f);
  // Both getters must return the bytes of tag 17 unchanged.
  EXPECT_EQ(cms.PixelProfile(), srgb);
  EXPECT_EQ(cms.EmbeddedProfile(), srgb);
  EXPECT_TRUE(cms.HasImageProfile());
  // The global pointer refers to a local object, so it is reset before cms is destroyed.
  SetGlobalCMS(nullptr);
}

}  // namespace
}  // namespace vz
