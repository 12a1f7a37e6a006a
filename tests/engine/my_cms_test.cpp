// The colour manager with real ICC profiles: defaults, the three RGB
// policies, CMYK conversion, the display transform with intents and
// soft-proofing, the disabled state and lcms failures.

#include "engine/my_cms.h"

#include <Magick++.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <omp.h>

#include <QFile>
#include <QTemporaryDir>

#include "engine/picture_decoder.h"
#include "support/picture_fixtures.h"
#include "support/scoped_threads.h"

namespace vz {
namespace {

using testing::Bytes;

// Names are appended straight to this string, so the trailing slash is needed; a name may itself
// hold a subdirectory, as ghostscript/default_cmyk.icc does.
const char* const kIccDir = "/usr/share/color/icc/";

// A profile shipped by a Debian package; the test fails naming the package
// when it is missing.
QString ProfilePath(const char* name, const char* package) {
  const QString path = QString::fromLatin1(kIccDir) + QString::fromLatin1(name);
  // EXPECT is used because ASSERT cannot leave a function that returns a value. The path is
  // returned even when the file is missing, and the test goes on with the failure recorded.
  EXPECT_TRUE(QFile::exists(path)) << path.toStdString() << " is missing: install the Debian package " << package
                                   << " (scripts/setup)";
  return path;
}
QString Srgb() { return ProfilePath("sRGB.icc", "icc-profiles-free"); }
QString Adobe() { return ProfilePath("compatibleWithAdobeRGB1998.icc", "icc-profiles-free"); }
QString Gray() { return ProfilePath("Gray.icc", "icc-profiles-free"); }
QString Cmyk() { return ProfilePath("ghostscript/default_cmyk.icc", "libgs-common"); }

// Returns an empty array when the file cannot be opened, without failing the test itself; for the
// shipped profiles ProfilePath has by then reported the missing file.
QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
Bytes FileVector(const QString& path) { return testing::ToBytes(FileBytes(path)); }

// Saturated colours and greys, 97 x 61 (big enough for the thread pool).
QImage Colourful() {
  QImage img(97, 61, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      // Bands are 12 pixels wide and repeat after 96, so column 96 is green again (96 / 12 = 8, 8
      // % 8 = 0). The mixed band covers columns 48 to 59, so x * 2 stays within 96 to 118 and y *
      // 4 reaches at most 240, both valid channel values.
      const int band = (x / 12) % 8;
      const QRgb c[8] = {qRgb(0, 255, 0),        qRgb(255, 0, 0),     qRgb(0, 0, 255),    qRgb(0, 200, 255),
                         qRgb(x * 2, y * 4, 90), qRgb(128, 128, 128), qRgb(250, 240, 10), qRgb(30, 30, 30)};
      img.setPixel(x, y, c[band]);
    }
  return img;
}

// A row of BGRA pixels covering saturated primaries and a few mixtures.
std::vector<uint8_t> TestRow() {
  std::vector<uint8_t> row;
  // Each triple is in blue, green, red order, so the second entry is red, not blue. Pure green
  // comes first because the proofing test looks at the first pixel alone. Nine colours give a row
  // of 36 bytes.
  const int colours[][3] = {{0, 255, 0},     {0, 0, 255},     {255, 0, 0}, {0, 128, 255}, {200, 10, 200},
                            {128, 128, 128}, {255, 255, 255}, {0, 0, 0},   {40, 220, 90}};
  for (const auto& c : colours)
    row.insert(row.end(), {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]), 0xFF});
  return row;
}

// A direct lcms2 BGRA transform between two profile files.
std::vector<uint8_t> DirectTransform(const QString& in, const QString& out, const std::vector<uint8_t>& row,
                                     cmsUInt32Number intent, cmsUInt32Number flags, const QString& proof = {}) {
  const QByteArray a = FileBytes(in), b = FileBytes(out), p = proof.isEmpty() ? QByteArray() : FileBytes(proof);
  cmsHPROFILE hi = cmsOpenProfileFromMem(a.constData(), static_cast<cmsUInt32Number>(a.size()));
  cmsHPROFILE ho = cmsOpenProfileFromMem(b.constData(), static_cast<cmsUInt32Number>(b.size()));
  cmsHPROFILE hp = p.isEmpty() ? nullptr : cmsOpenProfileFromMem(p.constData(), static_cast<cmsUInt32Number>(p.size()));
  // Without the soft-proofing flag lcms builds an ordinary transform from hi to ho and ignores
  // both the proof profile and the proofing intent, so one call serves the plain and the proofed
  // comparisons.
  cmsHTRANSFORM t = cmsCreateProofingTransform(hi, TYPE_BGRA_8, ho, TYPE_BGRA_8, hp, intent,
                                               INTENT_ABSOLUTE_COLORIMETRIC, flags | (hp ? cmsFLAGS_SOFTPROOFING : 0));
  // The result starts as a copy of the input because lcms does not write the extra fourth channel
  // unless asked to. The copy keeps alpha at 0xFF, which the byte comparisons with Displayed need.
  std::vector<uint8_t> res = row;
  EXPECT_NE(t, nullptr);
  if (t) cmsDoTransform(t, row.data(), res.data(), static_cast<cmsUInt32Number>(row.size() / 4));
  if (t) cmsDeleteTransform(t);
  if (hp) cmsCloseProfile(hp);
  cmsCloseProfile(hi);
  cmsCloseProfile(ho);
  return res;
}

// The row is taken by value and converted in place, so the caller's row stays usable as the
// reference. The count passed on is in pixels, not bytes: 36 bytes are 9 pixels.
std::vector<uint8_t> Displayed(const TmyCMS& cms, std::vector<uint8_t> row) {
  cms.TransformForDisplay(row.data(), row.data(), static_cast<int32_t>(row.size() / 4));
  return row;
}

// Compares line by line, since scan lines need not follow each other without padding. It reads
// four bytes per pixel, so it suits 32-bit formats only, and the fourth byte has to match as well.
bool SamePixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.format() != b.format()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.width()) * 4) != 0) return false;
  return true;
}

// Gives each test a fresh manager, a temporary directory for its pictures and a list of the
// messages raised. Tests check the list's size to tell a silent fallback from a reported failure.
class ColourManager : public ::testing::Test {
 protected:
  void SetUp() override {
    cms_.SetMessageCallback([this](const QString& m) { messages_.push_back(m); });
  }
  QString Write(const QString& name, const Bytes& b) {
    const QString path = dir_.filePath(name);
    EXPECT_TRUE(testing::WriteFileBytes(path, b));
    return path;
  }
  // A JPEG of Colourful() carrying `profile` in three APP2 chunks, stored 2, 1, 3.
  QString JpegWithProfile(const QString& name, const Bytes& profile) {
    const Bytes jpeg = testing::EncodeImage(Colourful(), "JPEG", 95);
    // Storing the chunks out of order makes the loader join them by their sequence numbers;
    // joining them as found would give bytes other than the profile. An empty profile writes the
    // JPEG as encoded, with nothing embedded.
    return Write(name,
                 profile.empty() ? jpeg : testing::SpliceAfterSoi(jpeg, testing::IccChunks(profile, 3, {2, 1, 3})));
  }
  // Loads the picture through a separate disabled manager, which leaves the state of cms_ alone.
  // JPEG is lossy, so the unconverted pixels have to come from decoding the same file and not from
  // Colourful().
  QImage PlainLoad(const QString& path) {
    TmyCMS off;
    off.SetEnabled(false);
    QImage img;
    EXPECT_TRUE(off.LoadImageWithCMS(path, img));
    return img;
  }
  // The fields not set here keep their defaults: intent 0, black point compensation on and no
  // proofing. Direct transforms compared with these settings therefore need the perceptual intent
  // and the compensation flag.
  TICCProfileProperties Props(int policy) {
    TICCProfileProperties p;
    p.WorkingSpaceProfile = Srgb();
    p.MonitorProfile = Srgb();
    p.RGBPolicy = policy;
    return p;
  }

  QTemporaryDir dir_;
  TmyCMS cms_;
  std::vector<QString> messages_;
};

TEST_F(ColourManager, NewInstanceDefaults) {
  TICCProfileProperties p;
  cms_.GetProperties(p);
  // This equality would hold for whatever defaults the struct has, so the values themselves are
  // pinned one by one below.
  EXPECT_EQ(p, TICCProfileProperties{});
  EXPECT_TRUE(p.ImageFile.isEmpty() && p.RGBInputProfile.isEmpty() && p.CMYKInputProfile.isEmpty() &&
              p.WorkingSpaceProfile.isEmpty() && p.MonitorProfile.isEmpty() && p.ProofProfile.isEmpty());
  EXPECT_EQ(p.RGBPolicy, 0);
  EXPECT_TRUE(p.BlackPointCompensation);
  EXPECT_FALSE(p.UseProof);
  EXPECT_EQ(p.Intent, 0u);
  EXPECT_EQ(p.ImageColourKind, 2);
  EXPECT_EQ(p.DisplayFormat, 2);
  EXPECT_EQ(p.ProofSelector, 0);
  EXPECT_TRUE(cms_.GetEnabled());
  EXPECT_TRUE(cms_.GetEmbedToFile());
  cms_.SetEmbedOnSave(false);
  EXPECT_FALSE(cms_.GetEmbedToFile());
  // A display transform exists before any settings are applied or picture loaded.
  EXPECT_TRUE(cms_.HasDisplayTransform());
  const std::vector<uint8_t> row = TestRow();
  EXPECT_EQ(Displayed(cms_, row), row);  // sRGB to sRGB
  EXPECT_TRUE(messages_.empty());

  // Without a hook the dialog call returns false. With one it returns the hook's own result, which
  // here is true only if the hook was handed this very instance.
  EXPECT_FALSE(cms_.ShowSettingsDialog());
  int calls = 0;
  cms_.SetSettingsDialogHook([&](TmyCMS& c) {
    ++calls;
    return &c == &cms_;
  });
  EXPECT_TRUE(cms_.ShowSettingsDialog());
  EXPECT_EQ(calls, 1);

  EXPECT_EQ(LcmsIntentOfIndex(0), 0u);
  // Index and lcms number differ for the middle two: index 1 is saturation (lcms 2) and index 2 is
  // relative colorimetric (lcms 1). Passing the index straight to lcms would swap them.
  EXPECT_EQ(LcmsIntentOfIndex(1), 2u);
  EXPECT_EQ(LcmsIntentOfIndex(2), 1u);
  EXPECT_EQ(LcmsIntentOfIndex(3), 3u);

  TmyCMS other;
  SetGlobalCMS(&other);
  EXPECT_EQ(&GlobalCMS(), &other);
  // The global refers to the local object itself, so it has to be reset before that object goes
  // out of scope. After the reset GlobalCMS still returns a usable reference, to another instance.
  SetGlobalCMS(nullptr);
  EXPECT_NE(&GlobalCMS(), &other);
}

// Loads one file under each policy in turn. The policy acts at load time, so every step applies
// the settings first and loads afterwards. EmbeddedProfile follows the policy and describes the
// pixels as they now are, while PictureProfile keeps the bytes found in the file.
TEST_F(ColourManager, RgbPoliciesWithEmbeddedAdobeProfile) {
  const Bytes adobe = FileVector(Adobe());
  const QString path = JpegWithProfile("adobe.jpg", adobe);
  const QImage plain = PlainLoad(path);

  // Policy 0 keeps the pixels; the stream holds the embedded bytes.
  cms_.RebuildDisplayTransform(Props(0));
  QImage img;
  ASSERT_TRUE(cms_.LoadImageWithCMS(path, img));
  EXPECT_TRUE(SamePixels(img, plain));
  EXPECT_EQ(testing::ToBytes(cms_.EmbeddedProfile()), adobe);
  EXPECT_EQ(testing::ToBytes(cms_.PictureProfile()), adobe);
  EXPECT_FALSE(cms_.GetForceReload());
  TICCProfileProperties p;
  cms_.GetProperties(p);
  EXPECT_EQ(p.ImageFile, path);
  // The load writes its findings back into the record: the path, the colour kind, which moves from
  // the default 2 to 1, and the proof selector, which moves from 0 to 2.
  EXPECT_EQ(p.ImageColourKind, 1);
  EXPECT_EQ(p.ProofSelector, 2);
  EXPECT_EQ(p.DisplayFormat, 2);
  const std::vector<uint8_t> row = TestRow();
  // The flags have to match those the manager uses, because the results are compared byte for byte
  // and precalculation alters rounding.
  const uint32_t flags = cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION;
  EXPECT_EQ(Displayed(cms_, row), DirectTransform(Adobe(), Srgb(), row, INTENT_PERCEPTUAL, flags));
  // Shows that the equality above is not met by two transforms that both do nothing.
  EXPECT_NE(Displayed(cms_, row), row);

  // Policy 1 converts into the working space, equal to a direct 24-bit
  // conversion; the pool and one thread agree.
  cms_.RebuildDisplayTransform(Props(1));
  ASSERT_TRUE(cms_.LoadImageWithCMS(path, img));
  EXPECT_EQ(cms_.EmbeddedProfile(), FileBytes(Srgb()));
  EXPECT_EQ(testing::ToBytes(cms_.PictureProfile()), adobe);
  {
    const QByteArray a = FileBytes(Adobe()), s = FileBytes(Srgb());
    cmsHPROFILE hi = cmsOpenProfileFromMem(a.constData(), static_cast<cmsUInt32Number>(a.size()));
    cmsHPROFILE ho = cmsOpenProfileFromMem(s.constData(), static_cast<cmsUInt32Number>(s.size()));
    cmsHTRANSFORM t = cmsCreateTransform(hi, TYPE_BGR_8, ho, TYPE_BGR_8, INTENT_PERCEPTUAL, flags);
    ASSERT_NE(t, nullptr);
    // Starting from the loaded picture keeps its fourth bytes, which SamePixels also compares;
    // only the three colour bytes of each pixel are replaced below.
    QImage expected = plain;
    int differing = 0;
    for (int y = 0; y < plain.height(); ++y) {
      std::vector<uint8_t> bgr(static_cast<size_t>(plain.width()) * 3), out(bgr.size());
      // A 32-bit pixel lies in memory as blue, green, red and a fourth byte on little-endian
      // machines, so its first three bytes are already a TYPE_BGR_8 pixel.
      for (int x = 0; x < plain.width(); ++x)
        std::memcpy(&bgr[3 * static_cast<size_t>(x)], plain.constScanLine(y) + 4 * x, 3);
      cmsDoTransform(t, bgr.data(), out.data(), static_cast<cmsUInt32Number>(plain.width()));
      for (int x = 0; x < plain.width(); ++x) {
        std::memcpy(expected.scanLine(y) + 4 * x, &out[3 * static_cast<size_t>(x)], 3);
        differing += std::memcmp(&out[3 * static_cast<size_t>(x)], plain.constScanLine(y) + 4 * x, 3) != 0;
      }
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(hi);
    cmsCloseProfile(ho);
    EXPECT_TRUE(SamePixels(img, expected));
    // The picture has 97 x 61 = 5917 pixels. Requiring over 1000 changed ones proves that a
    // conversion took place and that the match is not between two untouched pictures.
    EXPECT_GT(differing, 1000);
  }
  QImage single;
  {
    testing::ScopedThreads one(1);
    ASSERT_TRUE(cms_.LoadImageWithCMS(path, single));
  }
  EXPECT_TRUE(SamePixels(img, single));

  // Policy 2 keeps the pixels, takes the working space and forces a reload.
  cms_.RebuildDisplayTransform(Props(2));
  ASSERT_TRUE(cms_.LoadImageWithCMS(path, img));
  EXPECT_TRUE(SamePixels(img, plain));
  EXPECT_EQ(cms_.EmbeddedProfile(), FileBytes(Srgb()));
  EXPECT_TRUE(cms_.GetForceReload());
  // The next settings change reopens the RGB input profile.
  TICCProfileProperties q = Props(2);
  q.RGBInputProfile = Adobe();
  // This takes effect without a load only because the policy 2 load left the force-reload flag
  // set. The picture's own profile bytes are not touched by it.
  cms_.RebuildDisplayTransform(q);
  EXPECT_EQ(cms_.EmbeddedProfile(), FileBytes(Adobe()));
  EXPECT_EQ(testing::ToBytes(cms_.PictureProfile()), adobe);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ColourManager, UnusableEmbeddedProfileFallsBack) {
  // A grey profile is well formed but does not fit an RGB picture, so it is passed over without a
  // message. The RGB input profile is tried next, and with none set the image profile becomes
  // sRGB.
  const QString grey = JpegWithProfile("grey-profile.jpg", FileVector(Gray()));
  TICCProfileProperties p = Props(0);
  p.RGBInputProfile = Adobe();
  cms_.RebuildDisplayTransform(p);
  QImage img;
  ASSERT_TRUE(cms_.LoadImageWithCMS(grey, img));
  EXPECT_EQ(cms_.EmbeddedProfile(), FileBytes(Adobe()));
  p.RGBInputProfile.clear();
  cms_.RebuildDisplayTransform(p);
  ASSERT_TRUE(cms_.LoadImageWithCMS(grey, img));
  EXPECT_TRUE(cms_.EmbeddedProfile().isEmpty());
  EXPECT_EQ(cms_.EmbeddedProfileSize(), 0);
  // The sRGB fallback counts as an image profile although it has no bytes to report, so an empty
  // EmbeddedProfile does not mean that there is no profile.
  EXPECT_TRUE(cms_.HasImageProfile());
  const std::vector<uint8_t> row = TestRow();
  EXPECT_EQ(Displayed(cms_, row), row);  // sRGB image profile to sRGB monitor
  EXPECT_TRUE(messages_.empty());

  // Garbage where the profile should be: one message, then sRGB.
  Bytes junk(400);
  // An ICC header carries the signature "acsp" at offset 36. Here byte 36 is 36 * 13 = 468, or 212
  // after the cut to eight bits, so lcms refuses the data.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 13);
  const QString bad = JpegWithProfile("junk-profile.jpg", junk);
  ASSERT_TRUE(cms_.LoadImageWithCMS(bad, img));
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(cms_.EmbeddedProfile().isEmpty());
  EXPECT_EQ(Displayed(cms_, row), row);
}

// The image profile comes from a picture load (a settings change alone keeps
// the current one unless a reload is forced).
void LoadAdobePicture(TmyCMS& cms, const QString& path) {
  // Reading the current record back and changing only the policy leaves the manager's other
  // settings as they were.
  TICCProfileProperties p;
  cms.GetProperties(p);
  p.RGBPolicy = 0;
  cms.RebuildDisplayTransform(p);
  QImage img;
  // ASSERT leaves only this helper, so a failed load is recorded but the calling test continues.
  ASSERT_TRUE(cms.LoadImageWithCMS(path, img));
}

TEST_F(ColourManager, IntentIndexOneIsSaturation) {
  LoadAdobePicture(cms_, JpegWithProfile("adobe.jpg", FileVector(Adobe())));
  TICCProfileProperties p = Props(0);
  p.Intent = 1;
  p.BlackPointCompensation = false;
  // The image profile is still the Adobe one from the load, since Props names no RGB input profile
  // and no reload is forced.
  cms_.RebuildDisplayTransform(p);
  const std::vector<uint8_t> row = TestRow();
  EXPECT_EQ(Displayed(cms_, row), DirectTransform(Adobe(), Srgb(), row, INTENT_SATURATION, cmsFLAGS_HIGHRESPRECALC));
}

TEST_F(ColourManager, ProofColourChangesOutOfGamutRows) {
  LoadAdobePicture(cms_, JpegWithProfile("adobe.jpg", FileVector(Adobe())));
  TICCProfileProperties p = Props(0);
  // Naming a proof profile is not enough: until UseProof is set, the output equals the transform
  // without proofing.
  p.ProofProfile = Cmyk();
  cms_.RebuildDisplayTransform(p);
  const std::vector<uint8_t> row = TestRow();
  const std::vector<uint8_t> plain = Displayed(cms_, row);
  const uint32_t flags = cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION;
  EXPECT_EQ(plain, DirectTransform(Adobe(), Srgb(), row, INTENT_PERCEPTUAL, flags));

  p.UseProof = true;
  cms_.RebuildDisplayTransform(p);
  const std::vector<uint8_t> proofed = Displayed(cms_, row);
  EXPECT_NE(proofed, plain);
  EXPECT_EQ(proofed, DirectTransform(Adobe(), Srgb(), row, INTENT_PERCEPTUAL, flags, Cmyk()));
  // Saturated green (first pixel) leaves the press gamut.
  EXPECT_NE(std::vector<uint8_t>(proofed.begin(), proofed.begin() + 3),
            std::vector<uint8_t>(plain.begin(), plain.begin() + 3));

  // Selector 3 switches proofing off even though UseProof is true and a proof profile is set.
  // Selector 0, in force until here, lets it through.
  p.ProofSelector = 3;
  cms_.RebuildDisplayTransform(p);
  EXPECT_EQ(Displayed(cms_, row), plain);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ColourManager, DisabledKeepsTheRecordAndLeavesRowsAlone) {
  cms_.SetEnabled(false);
  // Embedding is on by default, yet this reads false, so the answer depends on the enabled state
  // as well as on the embed setting.
  EXPECT_FALSE(cms_.GetEmbedToFile());
  TICCProfileProperties p = Props(1);
  p.RGBInputProfile = Adobe();
  p.ProofProfile = Cmyk();
  p.UseProof = true;
  p.Intent = 2;
  // While disabled, the call stores the record and opens no profile, which is why EmbeddedProfile
  // stays empty although an RGB input profile is named.
  cms_.RebuildDisplayTransform(p);
  TICCProfileProperties got;
  cms_.GetProperties(got);
  EXPECT_EQ(got, p);
  EXPECT_TRUE(cms_.EmbeddedProfile().isEmpty());
  const std::vector<uint8_t> row = TestRow();
  EXPECT_EQ(Displayed(cms_, row), row);

  // A load while disabled converts nothing and keeps the record.
  const QString path = JpegWithProfile("adobe.jpg", FileVector(Adobe()));
  QImage img;
  ASSERT_TRUE(cms_.LoadImageWithCMS(path, img));
  EXPECT_TRUE(SamePixels(img, PlainLoad(path)));
  // An enabled load would have written the path, colour kind and proof selector into the record;
  // comparing the whole struct shows that none of them moved.
  cms_.GetProperties(got);
  EXPECT_EQ(got, p);

  // Enabling builds from the stored record.
  cms_.SetEnabled(true);
  EXPECT_EQ(cms_.EmbeddedProfile(), FileBytes(Adobe()));
  // Intent index 2 in the record becomes lcms intent 1, relative colorimetric. The row also has to
  // show the stored proof profile and compensation, so settings made while disabled are not lost.
  EXPECT_EQ(Displayed(cms_, row), DirectTransform(Adobe(), Srgb(), row, INTENT_RELATIVE_COLORIMETRIC,
                                                  cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION, Cmyk()));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ColourManager, LcmsFailuresShowOneMessageEach) {
  Bytes junk(700);
  // Byte 37 should be the "c" of the ICC signature "acsp", code 99, but is 37 * 31 + 5 = 1152, or
  // 128 after the cut to eight bits, so lcms cannot open the file.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 31 + 5);
  const QString badMonitor = Write("bad-monitor.icc", junk);
  TICCProfileProperties p = Props(0);
  p.MonitorProfile = badMonitor;
  cms_.RebuildDisplayTransform(p);
  EXPECT_EQ(messages_.size(), 1u);
  // Stops the test before the first message is read from an empty list.
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_[0], QString("Error in color management, program will diable color management for this setting."));
  EXPECT_TRUE(cms_.HasDisplayTransform());  // sRGB monitor instead
  const std::vector<uint8_t> row = TestRow();
  EXPECT_EQ(Displayed(cms_, row), row);

  // A grey image profile cannot feed a BGRA transform: one message, no
  // transform, rows untouched.
  messages_.clear();
  TICCProfileProperties g = Props(0);
  g.RGBInputProfile = Gray();
  TmyCMS fresh;
  fresh.SetMessageCallback([this](const QString& m) { messages_.push_back(m); });
  fresh.RebuildDisplayTransform(g);
  EXPECT_TRUE(messages_.empty());  // the image profile stays sRGB until a load
  QImage img;
  // The JPEG has no profile, so the load takes the grey RGB input profile as it is. An embedded
  // grey profile would be skipped in silence, but this one reaches the transform creation and
  // fails there.
  ASSERT_TRUE(fresh.LoadImageWithCMS(JpegWithProfile("plain.jpg", {}), img));
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_FALSE(fresh.HasDisplayTransform());
  std::vector<uint8_t> r2 = row;
  fresh.TransformForDisplay(r2.data(), r2.data(), static_cast<int32_t>(r2.size() / 4));
  EXPECT_EQ(r2, row);
}

TEST_F(ColourManager, CmykConvertsThroughTheCmykProfile) {
  InitPictureDecoders();
  // Full cyan ink on the left, no ink on the right (255 = full ink for the writer).
  Bytes px;
  // Four bytes per pixel in cyan, magenta, yellow, black order; columns 0 to 19 carry the ink, 20
  // to 39 none.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) px.insert(px.end(), {static_cast<uint8_t>(x < 20 ? 255 : 0), 0, 0, 0});
  auto encode = [&](const std::string& format) {
    Magick::Image img;
    img.read(40, 24, "CMYK", Magick::CharPixel, px.data());
    img.magick(format);
    Magick::Blob blob;
    img.write(&blob);
    const auto* d = static_cast<const uint8_t*>(blob.data());
    // The blob owns its memory and ends with the lambda, so the bytes are copied out before
    // returning.
    return Bytes(d, d + blob.length());
  };
  const Bytes cmykProfile = FileVector(Cmyk());
  const Bytes jpeg = encode("JPEG");
  const QString withInputProfile[] = {Write("c.jpg", jpeg), Write("c.tif", encode("TIFF")),
                                      Write("c.psd", encode("PSD"))};
  TICCProfileProperties p = Props(0);
  // The three files carry no profile added by the test, so the input profile named here tells the
  // manager how to read their inks.
  p.CMYKInputProfile = Cmyk();
  cms_.RebuildDisplayTransform(p);
  for (const QString& path : withInputProfile) {
    QImage img;
    ASSERT_TRUE(cms_.LoadImageWithCMS(path, img)) << path.toStdString();
    EXPECT_EQ(img.size(), QSize(40, 24));
    const uint8_t* cyan = img.constScanLine(0);
    // The limits are loose because the exact values depend on the installed profile and on JPEG
    // loss. They still require a cyan: little red, much green and blue.
    EXPECT_LT(cyan[2], 80) << path.toStdString();   // red
    EXPECT_GT(cyan[1], 140) << path.toStdString();  // green
    EXPECT_GT(cyan[0], 200) << path.toStdString();  // blue
    EXPECT_EQ(cyan[3], 0xFF);
    // The last pixel of the last row lies 19 columns from the ink edge, so JPEG ringing around
    // that edge does not reach it.
    const uint8_t* paper = img.constScanLine(23) + 4 * 39;
    EXPECT_GT(paper[0], 235);
    EXPECT_GT(paper[1], 235);
    EXPECT_GT(paper[2], 235);
    TICCProfileProperties got;
    cms_.GetProperties(got);
    EXPECT_EQ(got.ImageColourKind, 3);
    EXPECT_EQ(got.ProofSelector, 2);
    // Policy 0 keeps RGB pixels as they are, but CMYK pixels have to be converted; the result is
    // in the working space, and that is the profile reported.
    EXPECT_EQ(cms_.EmbeddedProfile(), FileBytes(Srgb()));  // the working space
  }
  // The embedded CMYK profile serves without an input profile.
  p.CMYKInputProfile.clear();
  cms_.RebuildDisplayTransform(p);
  const QString embedded =
      Write("embedded.jpg", testing::SpliceAfterSoi(jpeg, testing::IccChunks(cmykProfile, 4, {1, 2, 3, 4})));
  QImage img;
  ASSERT_TRUE(cms_.LoadImageWithCMS(embedded, img));
  EXPECT_LT(img.constScanLine(0)[2], 80);
  EXPECT_EQ(testing::ToBytes(cms_.PictureProfile()), cmykProfile);
  EXPECT_EQ(cms_.EmbeddedProfile(), FileBytes(Srgb()));
  // No CMYK profile at all: the naive route still loads.
  ASSERT_TRUE(cms_.LoadImageWithCMS(withInputProfile[0], img));
  EXPECT_LT(img.constScanLine(0)[2], 80);
  EXPECT_TRUE(messages_.empty());
}

}  // namespace
}  // namespace vz
