/*
 * Pins the byte format of layer and selection streams by saving small hand-built images, comparing
 * them with literal bytes, and loading those or altered bytes back. Most altered streams reuse a
 * prefix of a good one, so the byte offsets 14 and 22 used for cutting depend on the segment sizes
 * at the front. Streams that should load must give the expected image despite stray or unknown
 * content. Streams that should fail must throw StreamFormatError with a given text and leave the
 * target object as it was.
 */
#include "raster/kel_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz {
namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
}
// Writes the low byte first whatever the host byte order. The unsigned cast keeps the shifts well
// defined for negative values: 3 becomes 03 00 00 00 and -1 becomes FF FF FF FF.
void AppendI32(Bytes& b, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  Append(b, {int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF), int(u >> 24)});
}

// 2 x 1 layer at (3, -1); pixel 0 = (R 1, G 2, B 3), pixel 1 = (R 4, G 5, B 6).
TKelLayer SmallLayer(bool alpha) {
  TKelLayer l(2, 1);
  // The offset comes first because the pixel calls below use absolute coordinates: with left 3 and
  // width 2, valid x is 3 and 4, and the only row is -1.
  l.SetOffset(3, -1);
  l.R.SetPixel(3, -1, 1), l.G.SetPixel(3, -1, 2), l.B.SetPixel(3, -1, 3);
  l.R.SetPixel(4, -1, 4), l.G.SetPixel(4, -1, 5), l.B.SetPixel(4, -1, 6);
  if (alpha) {
    l.AddAlpha();
    l.Alpha()->SetPixel(3, -1, 7);
    l.Alpha()->SetPixel(4, -1, 8);
  }
  return l;
}

// Spells out by hand what SmallLayer must serialize to, so the two must be changed together. The
// start marker, A1 header and two offsets take 14 bytes, then come FF F2, width, height and a kind
// byte. Kind 1 stores each pixel as B, G, R and kind 2 as B, G, R, alpha, so the first pixel reads
// 3, 2, 1 and then 7 when alpha is present.
Bytes GoldenLayer(bool alpha) {
  Bytes b;
  Append(b, {0xFF, 0xF0, 0xFF, 0xA1, 8, 0});
  AppendI32(b, 3);
  AppendI32(b, -1);
  Append(b, {0xFF, 0xF2});
  AppendI32(b, 2);
  AppendI32(b, 1);
  if (alpha)
    Append(b, {2, 3, 2, 1, 7, 6, 5, 4, 8});
  else
    Append(b, {1, 3, 2, 1, 6, 5, 4});
  Append(b, {0xFF, 0xF3, 0xFF, 0xF1});
  return b;
}

// Every pixel, the size, the offset and the alpha presence.
void ExpectSameLayer(const TKelLayer& a, const TKelLayer& b) {
  // Sizes are asserted rather than expected because the memcmp calls below read n bytes from both
  // layers and would run past the smaller one. A failed ASSERT returns from this helper only; the
  // calling test continues.
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  EXPECT_EQ(a.X(), b.X());
  EXPECT_EQ(a.Y(), b.Y());
  // Fatal on a mismatch, since the alpha comparison at the end checks only the first layer before
  // dereferencing both alpha channels.
  ASSERT_EQ(a.HasAlpha(), b.HasAlpha());
  for (const TChannel* p : {&a.R, &a.G, &a.B}) EXPECT_EQ(p->Left(), a.X());
  const size_t n = size_t(a.Width()) * size_t(a.Height());
  EXPECT_EQ(0, std::memcmp(a.R.Data(), b.R.Data(), n));
  EXPECT_EQ(0, std::memcmp(a.G.Data(), b.G.Data(), n));
  EXPECT_EQ(0, std::memcmp(a.B.Data(), b.B.Data(), n));
  if (a.HasAlpha()) {
    EXPECT_EQ(0, std::memcmp(a.Alpha()->Data(), b.Alpha()->Data(), n));
  }
}

TEST(LayerStream, GoldenBytesWithoutAndWithAlpha) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    // Saving and loading are each checked against the literal bytes, so an error mirrored in
    // writer and reader cannot cancel out as it could in a plain round trip.
    Bytes out;
    SaveToStream(SmallLayer(alpha), out);
    EXPECT_EQ(out, GoldenLayer(alpha));

    TKelLayer read;
    const Bytes in = GoldenLayer(alpha);
    LoadFromStream(read, in.data(), in.size());
    ExpectSameLayer(read, SmallLayer(alpha));
  }
}

TEST(LayerStream, AlphaPresenceFollowsTheStream) {
  // A reading layer of the same size without alpha gains one; one with alpha
  // loses it for a stream without.
  TKelLayer same(2, 1);
  same.SetOffset(3, -1);
  Bytes in = GoldenLayer(true);
  LoadFromStream(same, in.data(), in.size());
  ASSERT_TRUE(same.HasAlpha());
  EXPECT_EQ(same.Alpha()->GetPixel(4, -1), 8);

  in = GoldenLayer(false);
  // Loads into the same object again, which now holds alpha from the first stream; leftover alpha
  // would show up here.
  LoadFromStream(same, in.data(), in.size());
  EXPECT_FALSE(same.HasAlpha());
  ExpectSameLayer(same, SmallLayer(false));
}

TEST(LayerStream, RoundTripThroughStdStreams) {
  // Unequal sides and a different formula per channel expose swapped axes or channels. Values wrap
  // at 256: x = 36, y = 18 gives R = 270, stored as 14.
  TKelLayer l(37, 19);
  for (int x = 0; x < 37; ++x)
    for (int y = 0; y < 19; ++y) {
      l.R.SetPixel(x, y, uint8_t(x * 7 + y));
      l.G.SetPixel(x, y, uint8_t(x + y * 13));
      l.B.SetPixel(x, y, uint8_t(x ^ y));
    }
  l.AddAlpha();
  l.Alpha()->SetPixel(5, 6, 9);
  // Moves the layer after its pixels were written at origin 0, so the stream has to carry a
  // nonzero offset along with the data.
  l.SetOffset(-4, 11);
  std::stringstream s;
  s << "prefix";
  SaveToStream(l, s);
  s << "tail";
  // Skips the six characters of "prefix", so loading starts in mid-stream. Reading "tail"
  // afterwards shows that the loader consumed nothing beyond its own end marker.
  s.seekg(6);
  TKelLayer read;
  LoadFromStream(read, s);
  ExpectSameLayer(read, l);
  std::string rest;
  s >> rest;
  EXPECT_EQ(rest, "tail");
}

TEST(LayerStream, TolerantReading) {
  const Bytes golden = GoldenLayer(false);
  const size_t f2 = 14;  // start of FF F2
  ASSERT_EQ(golden[f2], 0xFF);
  ASSERT_EQ(golden[f2 + 1], 0xF2);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  {
    Bytes b(golden.begin(), golden.begin() + f2);
    // The length 3 is a little-endian 16-bit value. If those three bytes were scanned instead of
    // skipped, the FF F2 among them would be taken for an image header.
    Append(b, {0xFF, 0xA0, 3, 0, 0xFF, 0xF2, 0xFF});  // skipped bytes look like markers
    b.insert(b.end(), golden.begin() + f2, golden.end());
    cases.push_back({"A0 skip of 3", b});
  }
  {
    Bytes b(golden.begin(), golden.begin() + f2);
    Append(b, {1, 2, 0x7F});
    b.insert(b.end(), golden.begin() + f2, golden.end());
    cases.push_back({"stray bytes", b});
  }
  {
    // Dropping the last two bytes leaves the image closed by FF F3, so reaching the end of input
    // there counts as a normal finish.
    Bytes b(golden.begin(), golden.end() - 2);
    cases.push_back({"no FF F1", b});
  }
  {
    Bytes b(golden.begin(), golden.begin() + f2);
    Append(b, {0xFF, 0xA2, 4, 0, 0x10, 0x20, 0x30, 0x40});  // not a layer segment: bytes skipped one by one
    b.insert(b.end(), golden.begin() + f2, golden.end());
    cases.push_back({"A2 in a layer stream", b});
  }
  {
    Bytes b(golden.begin(), golden.begin() + f2);
    Append(b, {0xFF, 0xF2});
    // The 5 x 5 size must not stick: the real 2 x 1 image follows and decides the result.
    AppendI32(b, 5);
    AppendI32(b, 5);
    Append(b, {9, 0xFF, 0xF3});  // unknown kind: no pixel data
    b.insert(b.end(), golden.begin() + f2, golden.end());
    cases.push_back({"unknown image kind", b});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKelLayer read;
    LoadFromStream(read, c.bytes.data(), c.bytes.size());
    ExpectSameLayer(read, SmallLayer(false));
  }
}

TEST(LayerStream, HostileInputsFailAndLeaveTheLayerUnchanged) {
  const Bytes golden = GoldenLayer(false);
  const size_t f2 = 14;
  // Builds a valid 14-byte start followed by an image header alone, without pixels or FF F3, so
  // each case can supply its own size and ending.
  auto header = [&](int32_t w, int32_t h, int kind) {
    Bytes b(golden.begin(), golden.begin() + f2);
    Append(b, {0xFF, 0xF2});
    AppendI32(b, w);
    AppendI32(b, h);
    b.push_back(uint8_t(kind));
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  };
  std::vector<Case> cases;
  cases.push_back({"no start", Bytes{0xFF, 0xF1}, kStreamFormatNotSupported});
  cases.push_back({"empty", Bytes{}, kStreamFormatNotSupported});
  cases.push_back({"width -1", header(-1, 1, 1), kStreamFormatNotSupported});
  cases.push_back({"height 0", header(1, 0, 1), kStreamFormatNotSupported});
  // At four bytes per pixel this claims 2^62 bytes, a product that wraps to 0 in 32 bits. The
  // expected error means the size is compared with the remaining input; a failed allocation would
  // throw a different type, which the catch below does not handle.
  cases.push_back({"2^30 x 2^30", header(1 << 30, 1 << 30, 2), kStreamUnexpectedEnd});
  {
    Bytes b = header(2, 1, 1);
    // A 2 x 1 image of kind 1 needs six bytes, so five leave it one short.
    Append(b, {1, 2, 3, 4, 5});
    cases.push_back({"truncated pixels", b, kStreamUnexpectedEnd});
  }
  {
    Bytes b(golden.begin(), golden.end() - 4);
    Append(b, {0xFF, 0xF1});
    cases.push_back({"F1 in place of F3", b, kStreamUnexpectedEnd});
  }
  {
    Bytes b(golden.begin(), golden.end() - 4);
    cases.push_back({"no F3", b, kStreamUnexpectedEnd});
  }
  {
    Bytes b(golden.begin(), golden.begin() + f2);
    // The length bytes FF 7F mean 32767, but only two bytes follow.
    Append(b, {0xFF, 0xA0, 0xFF, 0x7F, 1, 2});
    cases.push_back({"A0 past the end", b, kStreamFormatNotSupported});
  }
  {
    Bytes b = {0xFF, 0xF0, 0xFF, 0xA1, 8, 0};
    // The left edge 2147483647 plus the width 2 does not fit a signed 32-bit coordinate.
    AppendI32(b, 2147483647);
    AppendI32(b, 0);
    b.insert(b.end(), golden.begin() + f2, golden.end());
    cases.push_back({"offset + width past 32 bits", b, kStreamFormatNotSupported});
  }
  cases.push_back({"F2 header cut", Bytes{0xFF, 0xF0, 0xFF, 0xF2, 1, 0}, kStreamUnexpectedEnd});
  cases.push_back({"A1 cut", Bytes{0xFF, 0xF0, 0xFF, 0xA1, 8, 0, 1}, kStreamFormatNotSupported});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with alpha while the golden prefix belongs to a stream without it, so a loader that
    // changed the target before finishing its checks would be noticed.
    TKelLayer layer = SmallLayer(true);
    try {
      LoadFromStream(layer, c.bytes.data(), c.bytes.size());
      ADD_FAILURE() << "no error";
    } catch (const StreamFormatError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    ExpectSameLayer(layer, SmallLayer(true));
  }
}

TKelSelect SmallSelection() {
  TKelSelect s(3, 3, true);
  s.Mask.SetPixel(0, 0, 255);
  s.Mask.SetPixel(2, 1, 17);
  s.Mask.SetPixel(2, 2, 1);
  (*s.HardMask())[0][0] = 1;
  (*s.HardMask())[1][2] = 1;
  (*s.HardMask())[2][2] = 1;
  s.FeatherAmount = 2.5;
  return s;
}

TEST(SelectStream, GoldenBytesAndRoundTrip) {
  Bytes expect;
  Append(expect, {0xFF, 0xF0, 0xFF, 0xA1, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The feather amount is stored in hundredths, so 2.5 becomes 250.
  Append(expect, {0xFF, 0xA2, 4, 0, 250, 0, 0, 0});
  Append(expect, {0xFF, 0xF2, 3, 0, 0, 0, 3, 0, 0, 0, 3});
  Append(expect, {255, 0, 0, 0, 0, 17, 0, 0, 1, 0xFF, 0xF3});
  Append(expect, {0xFF, 0xF2, 3, 0, 0, 0, 3, 0, 0, 0, 4});
  // Bits row by row: 100 000 011 -> 1000 0001 | 1000 0000
  Append(expect, {0x81, 0x80, 0xFF, 0xF3, 0xFF, 0xF1});
  Bytes out;
  SaveToStream(SmallSelection(), out);
  EXPECT_EQ(out, expect);
  EXPECT_EQ(out[out.size() - 5] & 0x7F, 0);  // the low seven bits of the last hard-mask byte

  TKelSelect read;
  read.HasSelection = true;
  LoadFromStream(read, out.data(), out.size());
  EXPECT_TRUE(read.HasSelection);  // reading never touches it
  EXPECT_EQ(read.Width(), 3);
  EXPECT_EQ(read.Height(), 3);
  EXPECT_DOUBLE_EQ(read.FeatherAmount, 2.5);
  ASSERT_TRUE(read.HasHardMask());
  const TKelSelect ref = SmallSelection();
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(read.Mask.GetPixel(x, y), ref.Mask.GetPixel(x, y));
      EXPECT_EQ(read.HardMaskAt(x, y), ref.HardMaskAt(x, y));
    }
}

TEST(SelectStream, FeatherRoundsHalfToEvenAndOffsetMovesTheMask) {
  TKelSelect s(2, 2, 5, -3, false);
  s.Mask.SetPixel(6, -2, 99);
  // 0.125 is exact in binary, so the scaled value is a true tie; rounding half up would give 13.
  s.FeatherAmount = 0.125;  // 12.5 -> 12
  Bytes out;
  SaveToStream(s, out);
  // Index 18 is the low byte of the feather value: 14 bytes of start and offset, then FF A2 and a
  // two-byte length.
  EXPECT_EQ(out[18], 12);
  TKelSelect read;
  LoadFromStream(read, out.data(), out.size());
  EXPECT_EQ(read.X(), 5);
  EXPECT_EQ(read.Y(), -3);
  EXPECT_EQ(read.Mask.Left(), 5);
  EXPECT_EQ(read.Mask.GetPixel(6, -2), 99);
  EXPECT_FALSE(read.HasHardMask());
  EXPECT_DOUBLE_EQ(read.FeatherAmount, 0.12);
}

TEST(SelectStream, HostileInputsFailAndLeaveTheSelectionUnchanged) {
  Bytes good;
  SaveToStream(SmallSelection(), good);
  // Counts back from the end over FF F1, FF F3, two bytes of packed bits, the kind, both sizes and
  // the marker itself: 61 - 17 = 44.
  const size_t kind4 = good.size() - 2 - 2 - 2 - 1 - 8 - 2;  // FF F2 of the hard mask
  ASSERT_EQ(good[kind4 + 1], 0xF2);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  };
  std::vector<Case> cases;
  {
    Bytes b(good.begin(), good.begin() + kind4);
    // A width of 4 disagrees with the 3 x 3 mask read just before it.
    Append(b, {0xFF, 0xF2, 4, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xF3});
    cases.push_back({"hard mask of another size", b, kStreamFormatNotSupported});
  }
  {
    // Keeps the 11-byte image header and then one byte of bits, while nine pixels need two.
    Bytes b(good.begin(), good.begin() + kind4 + 11);
    Append(b, {0x81});
    cases.push_back({"truncated hard mask", b, kStreamUnexpectedEnd});
  }
  {
    // The first 22 bytes are the 14-byte start and the 8-byte feather segment, so the mask image
    // is cut off.
    Bytes b(good.begin(), good.begin() + 22);
    Append(b, {0xFF, 0xF2, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 3});
    cases.push_back({"2^30 x 2^30 mask", b, kStreamUnexpectedEnd});
  }
  {
    Bytes b(good.begin(), good.begin() + 22);
    Append(b, {0xFF, 0xA2, 4, 0, 1});
    cases.push_back({"A2 cut", b, kStreamFormatNotSupported});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKelSelect s = SmallSelection();
    try {
      LoadFromStream(s, c.bytes.data(), c.bytes.size());
      ADD_FAILURE() << "no error";
    } catch (const StreamFormatError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_EQ(s.Width(), 3);
    EXPECT_DOUBLE_EQ(s.FeatherAmount, 2.5);
    EXPECT_EQ(s.Mask.GetPixel(2, 1), 17);
    EXPECT_TRUE(s.HardMaskAt(1, 2));
  }
}

}  // namespace
}  // namespace vz
