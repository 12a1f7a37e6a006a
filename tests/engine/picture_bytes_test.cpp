// The structure readers: ICC chunk joining, the TIFF directory walk, EXIF
// orientation and resolution, and hostile inputs that must end cleanly.

#include "engine/picture_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "support/picture_fixtures.h"

namespace vz {
namespace {

using testing::Bytes;

// Feeds byte buffers built in memory to the JPEG, TIFF and ICC readers and compares what they
// report with values known beforehand. Fixtures build a well-formed buffer, a test reorders, cuts
// or patches it, and the reader gets a pointer and a length. TIFF reading takes two steps:
// ReadTiffDirectory lists the entries, then the profile, orientation or resolution is taken from
// that list, with the buffer passed again where a value may lie outside its entry. The tests share
// no state. Profile data follows i * 7 + 3 modulo 256, which repeats only after 256 bytes, so
// misplaced bytes show up.
Bytes Profile(size_t n) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}

// The data of an APP2 segment built by IccChunk (length field dropped).
Bytes Data(const Bytes& segment) { return Bytes(segment.begin() + 4, segment.end()); }

// Sequence and count are passed through unchecked, so a test can also build numberings that no
// valid file has. Dropping four bytes removes the marker and the length, and what is left starts
// at the ICC signature.
Bytes ChunkData(int seq, int count, const Bytes& payload) { return Data(testing::IccChunk(seq, count, payload)); }

// The chunks come in the order 2, 1, 3, so joining them by position instead of by sequence number
// would give different bytes.
TEST(IccChunks, JoinInSequenceOrder) {
  const Bytes profile = Profile(600);
  std::vector<Bytes> segs;
  for (const Bytes& s : testing::IccChunks(profile, 3, {2, 1, 3})) segs.push_back(Data(s));
  EXPECT_EQ(JoinIccChunks(segs), profile);
}

TEST(IccChunks, InvalidSetsGiveNoProfile) {
  // Each payload is under 128 bytes, but together they make 190. The two-chunk sets therefore pass
  // the minimum size, and a refusal must come from their numbering.
  const Bytes a = Profile(100), b = Profile(90);
  const Bytes big = Profile(300);
  // Twelve bytes of signature without the sequence and count bytes that should follow. The same
  // segment is harmless after a complete set and spoils the result when it comes first.
  const Bytes sig = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  struct Case {
    const char* name;
    std::vector<Bytes> segs;
    // Whether a non-empty profile is expected; the joined bytes themselves are not compared in
    // this table.
    bool ok;
  };
  const std::vector<Case> cases = {
      {"two whole chunks", {ChunkData(1, 2, a), ChunkData(2, 2, b)}, true},
      {"sequence 0", {ChunkData(0, 2, a), ChunkData(2, 2, b)}, false},
      {"sequence above count", {ChunkData(1, 2, a), ChunkData(3, 2, b)}, false},
      {"missing chunk", {ChunkData(1, 3, a), ChunkData(3, 3, b)}, false},
      {"duplicate", {ChunkData(1, 2, a), ChunkData(1, 2, b), ChunkData(2, 2, b)}, false},
      {"mixed counts", {ChunkData(1, 2, a), ChunkData(2, 3, b)}, false},
      {"short segment", {ChunkData(1, 1, big), sig}, true},  // joined already when the short one comes
      {"short segment first", {sig, ChunkData(1, 1, big)}, false},
      {"count 0", {ChunkData(1, 0, big)}, false},
      {"under 128 bytes", {ChunkData(1, 1, Profile(127))}, false},
      {"exactly 128 bytes", {ChunkData(1, 1, Profile(128))}, true},
      {"other APP2 data ignored", {Bytes{'M', 'P', 'F', 0}, ChunkData(1, 1, big)}, true},
      {"none", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(!JoinIccChunks(c.segs).empty(), c.ok) << c.name;
}

TEST(JpegScan, ReadsSplicedChunksExifAndFrame) {
  // Neither side is a multiple of 8, so a size rounded up to whole JPEG blocks would not match the
  // frame size expected below.
  QImage img = testing::TwoHalves(37, 23, qRgb(200, 10, 10), qRgb(10, 10, 200));
  img.setDotsPerMeterX(11811);  // 300 dpi
  img.setDotsPerMeterY(11811);
  const Bytes jpeg = testing::EncodeImage(img, "JPEG");
  const Bytes profile = Profile(1000);
  std::vector<Bytes> segs = testing::IccChunks(profile, 3, {2, 1, 3});
  // The EXIF segment goes in after the shuffled ICC chunks, so the scan has to tell APP1 from APP2
  // and carry on past both.
  segs.push_back(testing::ExifSegment({testing::Short(274, {6})}, true));
  const Bytes file = testing::SpliceAfterSoi(jpeg, segs);
  const JpegScanInfo info = ScanJpeg(file.data(), file.size());
  ASSERT_TRUE(info.valid);
  EXPECT_EQ(info.width, 37);
  EXPECT_EQ(info.height, 23);
  EXPECT_EQ(info.components, 3);
  EXPECT_EQ(info.iccProfile, profile);
  EXPECT_FALSE(info.dataEndsEarly);
  EXPECT_TRUE(info.hasJfif);
  // Unit 1 is dots per inch. The image stores 11811 dots per metre, and 11811 x 0.0254 = 299.9994
  // is written as 300.
  EXPECT_EQ(info.jfifUnits, 1);
  EXPECT_EQ(info.jfifXDensity, 300);
  // The EXIF bytes are read as a TIFF from offset 0, so the scan must hand them over without the
  // "Exif" prefix; with it, the byte order mark would not be found.
  const TiffDirectory exif = ReadTiffDirectory(info.exif.data(), info.exif.size());
  EXPECT_EQ(TiffOrientation(exif), 6);  // big-endian SHORT in the first two field bytes

  // Cut short: still a frame, no EOI after the scan.
  const Bytes cut(file.begin(), file.end() - 40);
  // The frame header lies before the scan, so losing 40 bytes at the end leaves the size readable
  // and takes away the end marker.
  const JpegScanInfo cutInfo = ScanJpeg(cut.data(), cut.size());
  EXPECT_TRUE(cutInfo.valid);
  EXPECT_TRUE(cutInfo.dataEndsEarly);
}

TEST(TiffProfile, FirstDirectoryOnlyAndBounds) {
  const Bytes profile = Profile(300);
  // Both byte orders run through the same checks; the reader has to learn the order from the
  // header, as it is not told.
  for (bool be : {false, true}) {
    testing::TiffOptions opt;
    opt.bigEndian = be;
    const Bytes first = testing::BuildTiff(
        {{testing::Short(256, {1}), testing::Undefined(34675, profile)}, {testing::Short(256, {1})}}, {}, opt);
    TiffDirectory d = ReadTiffDirectory(first.data(), first.size());
    ASSERT_TRUE(d.valid);
    EXPECT_EQ(d.bigEndian, be);
    EXPECT_EQ(d.directoryCount, 2);
    EXPECT_EQ(ReadTiffProfileBytes(d, first.data(), first.size()), profile) << be;

    // The profile now sits in the second directory. The walk still passes over it, but the lookup
    // must come back empty, because only the first directory describes the picture being opened.
    const Bytes second = testing::BuildTiff(
        {{testing::Short(256, {1})}, {testing::Short(256, {1}), testing::Undefined(34675, profile)}}, {}, opt);
    d = ReadTiffDirectory(second.data(), second.size());
    EXPECT_TRUE(ReadTiffProfileBytes(d, second.data(), second.size()).empty()) << be;
  }
  // Two directories pointing at each other end the walk.
  testing::TiffOptions cyc;
  cyc.cycle = true;
  const Bytes cycle = testing::BuildTiff({{testing::Undefined(34675, profile)}, {testing::Short(256, {1})}}, {}, cyc);
  const TiffDirectory dc = ReadTiffDirectory(cycle.data(), cycle.size());
  // The links never end, yet a directory seen before is not counted again, so the count stays at
  // 2.
  EXPECT_EQ(dc.directoryCount, 2);
  EXPECT_TRUE(dc.looped);
  // A loop further down the chain does not cost the first directory its profile.
  EXPECT_EQ(ReadTiffProfileBytes(dc, cycle.data(), cycle.size()), profile);
  // One directory pointing at itself loops too; a plain chain does not.
  const Bytes self = testing::BuildTiff({{testing::Short(256, {1})}}, {}, cyc);
  EXPECT_TRUE(ReadTiffDirectory(self.data(), self.size()).looped);
  const Bytes plain = testing::BuildTiff({{testing::Short(256, {1})}, {testing::Short(256, {1})}}, {});
  EXPECT_FALSE(ReadTiffDirectory(plain.data(), plain.size()).looped);

  // Count under 128, count beyond the file, bad header.
  const Bytes small = testing::BuildTiff({{testing::Undefined(34675, Profile(127))}}, {});
  const TiffDirectory ds = ReadTiffDirectory(small.data(), small.size());
  EXPECT_TRUE(ReadTiffProfileBytes(ds, small.data(), small.size()).empty());
  Bytes cut = testing::BuildTiff({{testing::Undefined(34675, profile)}}, {});
  const TiffDirectory dcut = ReadTiffDirectory(cut.data(), cut.size());
  const TiffEntry* e = dcut.Find(34675);
  ASSERT_NE(e, nullptr);
  Bytes lying = cut;
  // This is 4294967040 bytes, far more than the buffer holds.
  const uint32_t bigCount = 0xFFFFFF00u;
  // Patch the entry's count in place: find the entry bytes by scanning for the tag.
  for (size_t i = 8; i + 12 <= lying.size(); ++i) {
    // Tag 34675 is 0x8773, stored low byte first, followed by type 7. Neighbouring profile bytes
    // differ by 7 modulo 256, so 0x73 is followed by 0x7A there and the profile cannot match by
    // accident.
    if (lying[i] == 0x73 && lying[i + 1] == 0x87 && lying[i + 2] == 7) {
      // The count follows the two-byte tag and the two-byte type. The copy uses the host's byte
      // order, which equals the file's on a little-endian machine.
      std::memcpy(lying.data() + i + 4, &bigCount, 4);
      break;
    }
  }
  const TiffDirectory dl = ReadTiffDirectory(lying.data(), lying.size());
  ASSERT_NE(dl.Find(34675), nullptr);
  // The directory reports the count as stored, without clamping; the bounds check belongs to the
  // step that fetches the value.
  EXPECT_EQ(dl.Find(34675)->count, bigCount);
  EXPECT_TRUE(ReadTiffProfileBytes(dl, lying.data(), lying.size()).empty());
  Bytes bad = cut;
  bad[0] = 'X';
  EXPECT_FALSE(ReadTiffDirectory(bad.data(), bad.size()).valid);
}

TEST(TiffValues, OrientationAndResolutionBothByteOrders) {
  for (bool be : {false, true}) {
    testing::TiffOptions opt;
    opt.bigEndian = be;
    // 0 stands for a file without the tag and 9 for a value outside the valid range 1 to 8; both
    // must come back as 0.
    for (uint32_t o = 0; o <= 9; ++o) {
      std::vector<testing::TiffField> f = {testing::Short(256, {1})};
      if (o != 0) f.push_back(testing::Short(274, {o}));
      const Bytes t = testing::BuildTiff({f}, {}, opt);
      const TiffDirectory d = ReadTiffDirectory(t.data(), t.size());
      EXPECT_EQ(TiffOrientation(d), (o >= 1 && o <= 8) ? static_cast<int32_t>(o) : 0) << be << " " << o;
    }
    struct Res {
      std::vector<testing::TiffField> f;
      bool ok;
      // Compared only when ok is set.
      double dpi;
    };
    // A missing unit counts as inches, and unit 3 is centimetres: 100 x 2.54 = 254. Unit 1 gives
    // no absolute size and a zero denominator no number, so both are refused.
    const std::vector<Res> table = {
        {{testing::Rational(282, {{300, 1}})}, true, 300},
        {{testing::Rational(282, {{300, 1}}), testing::Short(296, {2})}, true, 300},
        {{testing::Rational(282, {{100, 1}}), testing::Short(296, {3})}, true, 254},
        {{testing::Rational(282, {{300, 1}}), testing::Short(296, {1})}, false, 0},
        {{testing::Rational(282, {{300, 0}})}, false, 0},
        {{}, false, 0},
    };
    for (const Res& r : table) {
      const Bytes t = testing::BuildTiff({r.f}, {}, opt);
      const TiffDirectory d = ReadTiffDirectory(t.data(), t.size());
      double dpi = 0;
      EXPECT_EQ(TiffResolutionDpi(d, t.data(), t.size(), dpi), r.ok);
      if (r.ok) {
        EXPECT_DOUBLE_EQ(dpi, r.dpi);
      }
    }
  }
}

TEST(HostileInputs, EveryPrefixAndLyingLengthsEndCleanly) {
  QImage img = testing::TwoHalves(16, 8, qRgb(1, 2, 3), qRgb(4, 5, 6));
  const Bytes jpeg =
      testing::SpliceAfterSoi(testing::EncodeImage(img, "JPEG"), testing::IccChunks(Profile(400), 2, {1, 2}));
  const Bytes tiff = testing::BuildRgbTiff(4, 4, Bytes(48, 9), 3, {testing::Undefined(34675, Profile(200))});
  // Every prefix of a well-formed JPEG: each part is reported once its
  // segment is whole, with the values of the whole file, and never before.
  // The segment ends come from a walk of the whole file's segments.
  size_t iccEnd = 0, jfifEnd = 0, frameEnd = 0, scanEnd = 0;
  // The walk begins behind the two-byte start marker and stops at the scan header, since the
  // compressed data after it carries no length to step over.
  for (size_t pos = 2; pos + 4 <= jpeg.size() && scanEnd == 0;) {
    const uint8_t marker = jpeg[pos + 1];
    // The length counts its own two bytes but not the marker. A segment at 2 with the length bytes
    // 00 10 ends at 2 + 2 + 16 = 20.
    const size_t end = pos + 2 + ((size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3]);
    if (marker == 0xE2) iccEnd = end;  // the second of the two chunks is the last APP2
    if (marker == 0xE0 && jfifEnd == 0) jfifEnd = end;
    if (marker == 0xC0) frameEnd = end;
    if (marker == 0xDA) scanEnd = end;
    pos = end;
  }
  ASSERT_TRUE(iccEnd > 0 && jfifEnd > 0 && frameEnd > 0 && scanEnd > frameEnd);
  const JpegScanInfo whole = ScanJpeg(jpeg.data(), jpeg.size());
  ASSERT_TRUE(whole.valid && whole.sawScan && !whole.dataEndsEarly);
  ASSERT_EQ(whole.iccProfile, Profile(400));
  // The buffer stays whole and only the length passed shrinks. A read beyond n therefore shows up
  // as a value reported too early, not as a crash.
  for (size_t n = 0; n <= jpeg.size(); ++n) {
    const JpegScanInfo info = ScanJpeg(jpeg.data(), n);
    ASSERT_EQ(info.valid, n >= frameEnd) << n;
    EXPECT_EQ(info.width, n >= frameEnd ? 16 : 0) << n;
    EXPECT_EQ(info.height, n >= frameEnd ? 8 : 0) << n;
    EXPECT_EQ(info.iccProfile, n >= iccEnd ? whole.iccProfile : Bytes()) << n;
    EXPECT_EQ(info.hasJfif, n >= jfifEnd) << n;
    EXPECT_EQ(info.sawScan, n >= scanEnd) << n;
    // The flag needs a scan that has begun: a prefix ending before that is not flagged, while one
    // missing just the last byte is.
    EXPECT_EQ(info.dataEndsEarly, n >= scanEnd && n < jpeg.size()) << n;
  }
  // Every prefix of a well-formed TIFF (header, pixels, values, then the
  // directory at the end): no directory until its count is present, then
  // its whole entries as the whole file has them; the profile (the last
  // entry, by tag order) once every entry is whole.
  const size_t dirAt = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | size_t(tiff[7]) << 24;
  const size_t entryCount = tiff[dirAt] | tiff[dirAt + 1] << 8;
  const TiffDirectory full = ReadTiffDirectory(tiff.data(), tiff.size());
  ASSERT_TRUE(full.valid);
  ASSERT_EQ(full.entries.size(), entryCount);
  ASSERT_EQ(ReadTiffProfileBytes(full, tiff.data(), tiff.size()), Profile(200));
  for (size_t n = 0; n <= tiff.size(); ++n) {
    const TiffDirectory d = ReadTiffDirectory(tiff.data(), n);
    ASSERT_EQ(d.valid, n >= dirAt + 2) << n;
    // Only whole entries count: with 30 bytes present after the two-byte count, 30 / 12 gives 2.
    // The condition in front keeps the unsigned subtraction from wrapping for short prefixes.
    const size_t entries = n >= dirAt + 2 ? std::min(entryCount, (n - dirAt - 2) / 12) : 0;
    ASSERT_EQ(d.entries.size(), entries) << n;
    for (size_t i = 0; i < entries; ++i) {
      EXPECT_EQ(d.entries[i].tag, full.entries[i].tag) << n;
      EXPECT_EQ(d.entries[i].count, full.entries[i].count) << n;
      EXPECT_EQ(d.entries[i].value, full.entries[i].value) << n;
    }
    // The profile bytes lie before the directory, so they are present once its last entry is. The
    // link to the next directory may still be cut off.
    EXPECT_EQ(ReadTiffProfileBytes(d, tiff.data(), n), entries == entryCount ? Profile(200) : Bytes()) << n;
    double dpi = 0;
    EXPECT_FALSE(TiffResolutionDpi(d, tiff.data(), n, dpi)) << n;  // the file has no resolution
  }
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Lengths 0 and 1 are less than the length field itself takes. In the scan case FF 00 is a data
  // byte, not a marker, and the last FF has nothing after it. The EXIF case has length 8, which is
  // the field plus the six prefix bytes, so its TIFF part is empty.
  const std::vector<Case> jpegs = {
      {"segment length 0", {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x00}},
      {"segment length 1", {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x01, 0x00}},
      {"segment past the end", {0xFF, 0xD8, 0xFF, 0xE2, 0xFF, 0xFF, 'I', 'C', 'C'}},
      {"SOF too short", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x04, 0x08, 0x00}},
      {"only fill bytes", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"scan without end", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0xFF}},
      {"APP1 Exif header only", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0}},
  };
  for (const Case& c : jpegs) {
    const JpegScanInfo info = ScanJpeg(c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(info.iccProfile.empty()) << c.name;
  }
  // The entry count case announces 65535 entries and holds one, whose value claims an offset and a
  // size close to 4 GB. The self-linking case has no entries at all, so nothing but loop detection
  // ends its walk.
  const std::vector<Case> tiffs = {
      {"offset 0", {'I', 'I', 42, 0, 0, 0, 0, 0}},
      {"offset beyond file", {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"offset below 8", {'M', 'M', 0, 42, 0, 0, 0, 4, 0, 0}},
      {"huge entry count",
       {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x73, 0x87, 7, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF}},
      {"next points to itself", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 8, 0, 0, 0}},
      {"short header", {'I', 'I', 42}},
  };
  for (const Case& c : tiffs) {
    const TiffDirectory d = ReadTiffDirectory(c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(ReadTiffProfileBytes(d, c.bytes.data(), c.bytes.size()).empty()) << c.name;
    EXPECT_EQ(TiffOrientation(d), 0) << c.name;
  }
  // A rational whose offset lies past the end.
  const Bytes t = testing::BuildTiff({{testing::Rational(282, {{72, 1}})}}, {});
  Bytes cut(t.begin(), t.end());
  const TiffDirectory d = ReadTiffDirectory(cut.data(), cut.size());
  double dpi = 0;
  // The directory was read from the whole buffer, but the fetch is told 12 bytes. Header and
  // rational take 8 bytes each, so the value cannot lie inside, and the length given here must
  // decide.
  EXPECT_FALSE(TiffResolutionDpi(d, cut.data(), 12, dpi));
}

TEST(Sniffing, FirstBytesDecide) {
  struct Case {
    Bytes b;
    PictureFormat f;
  };
  // Two bytes of a JPEG are not enough to name it. The empty case passes length 0 with a pointer
  // that may be null, so the length has to be tested before any byte is read.
  const std::vector<Case> cases = {
      {{0xFF, 0xD8, 0xFF, 0xE0}, PictureFormat::Jpeg},
      {{'I', 'I', '*', 0}, PictureFormat::Tiff},
      {{'M', 'M', 0, '*'}, PictureFormat::Tiff},
      {{'B', 'M', 0, 0}, PictureFormat::Bmp},
      {{'8', 'B', 'P', 'S'}, PictureFormat::Psd},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, PictureFormat::Png},
      {{'h', 'e', 'l', 'l', 'o'}, PictureFormat::Unknown},
      {{0xFF, 0xD8}, PictureFormat::Unknown},
      {{}, PictureFormat::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(SniffPictureFormat(c.b.data(), c.b.size()), c.f);
}

}  // namespace
}  // namespace vz
