/*
 * Tests TKelSelect by three means: small pictures with results worked out by hand, slow reference
 * loops, and sequences of plane operations whose bytes must match. Mask pixels are addressed in
 * absolute coordinates that include the selection's offset, while the hard mask is addressed from
 * the selection's own corner, and the helpers convert between the two. Random cases use fixed
 * seeds and start both sides from equal copies, so a failure can be repeated. Feathering is also
 * checked through its progress lines, and the reference result has to be computed before the
 * feather call, which changes the selection in place.
 */
#include "raster/kel_select.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/numbers.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"
#include "tests/support/rect_text.h"

namespace vz {
namespace {

// An inside-out rectangle: folding a first pixel into it with min and max yields exactly that
// pixel. The fills return it unchanged when they refuse the seed, so a caller can tell "nothing
// filled" from any real rectangle.
constexpr TRect kSentinel{2147483647, 2147483647, -2147483647, -2147483647};

// Collects progress lines for as long as the object lives: the constructor installs it as the log
// target and the destructor sets both targets to null. It does not restore an earlier target, so
// two of these must not overlap in time.
class CaptureLog final : public ILog {
 public:
  CaptureLog() { SetProgressTargets(nullptr, this); }
  ~CaptureLog() override { SetProgressTargets(nullptr, nullptr); }
  void AddLine(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// Comparing rectangles as text makes a failed check print readable corners.
std::string Describe(const TRect& r) { return testing::RectText(r); }

// Takes absolute coordinates, like Mask.GetPixel, and subtracts the offset because HardMaskAt
// counts from the selection's corner.
bool HardAt(const TKelSelect& s, int x, int y) { return s.HardMaskAt(x - s.X(), y - s.Y()); }

// Takes absolute coordinates. The selection must have a hard mask, since the pointer is
// dereferenced before anything is checked.
void SetHard(TKelSelect& s, int x, int y, bool v) {
  TBoolArray& hm = *s.HardMask();
  const int px = x - s.X(), py = y - s.Y();
  // The test uses the hard mask's own size, which can differ from the selection's after a resize.
  // Positions outside it are dropped. The first index is the column.
  if (px >= 0 && py >= 0 && px < hm.Width() && py < hm.Height()) hm[px][py] = v ? 1 : 0;
}

// Compares sizes before contents so that the loops below stay inside both planes. Position and
// FeatherAmount are not compared. A failed ASSERT leaves this helper but not the calling test.
void ExpectSameSelection(const TKelSelect& a, const TKelSelect& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  ASSERT_EQ(a.Mask.Width(), b.Mask.Width());
  ASSERT_EQ(a.Mask.Height(), b.Mask.Height());
  for (int x = 0; x < a.Mask.Width(); ++x)
    for (int y = 0; y < a.Mask.Height(); ++y)
      ASSERT_EQ(a.Mask.Column(x)[y], b.Mask.Column(x)[y]) << "mask at " << x << "," << y;
  ASSERT_EQ(a.HasHardMask(), b.HasHardMask());
  if (a.HasHardMask()) {
    const TBoolArray& ha = *a.HardMask();
    const TBoolArray& hb = *b.HardMask();
    ASSERT_EQ(ha.Width(), hb.Width());
    ASSERT_EQ(ha.Height(), hb.Height());
    for (int x = 0; x < ha.Width(); ++x)
      for (int y = 0; y < ha.Height(); ++y) ASSERT_EQ(ha[x][y], hb[x][y]) << "hard mask at " << x << "," << y;
  }
  EXPECT_EQ(a.HasSelection, b.HasSelection);
}

// ---- Reference loops written from the definitions ----

void RefBrushAt(TKelSelect& s, int cx, int cy) {
  // Set before any clipping, so even a dab that lies wholly outside the area makes the selection
  // active.
  s.HasSelection = true;
  const TBrushTables& t = s.BrushTables();
  const int r = t.Radius;
  const TRect a = s.Area();
  for (int x = cx - r; x <= cx + r; ++x)
    for (int y = cy - r; y <= cy + r; ++y) {
      if (x < a.Left || x >= a.Right || y < a.Top || y >= a.Bottom) continue;
      // The brush tables cover the square around the dab, so their indexes start at its top left
      // corner and the centre sits at [r][r].
      const int i = x - (cx - r), j = y - (cy - r);
      // The table value is compared with the squared radius, so the rim belongs to the disk: with
      // r = 10 an entry of 100 is painted and 101 is not. The product is taken in 64 bits so that
      // a large radius cannot overflow.
      if (t.DistanceTable[i][j] > int64_t(r) * r) continue;
      // Any hardness other than 0 selects the hard brush, which replaces the pixel instead of
      // blending. Opacity 0 therefore erases, and it clears the hard mask at the same place.
      if (s.GetHardness() != 0) {
        s.Mask.SetPixel(x, y, static_cast<uint8_t>(s.GetOpacity()));
        if (s.HasHardMask()) SetHard(s, x, y, s.GetOpacity() != 0);
      } else {
        const int g = static_cast<int>(Round(t.SoftMask[i][j] * 255));
        const int m = s.Mask.GetPixel(x, y);
        // The shift divides by 256 although the weights add up to 255, so results come out
        // slightly low. Full weight and opacity 255 over 0 give 65025 >> 8 = 254, and weight 0
        // over 255 also gives 254. The fast brush must reproduce this rounding.
        s.Mask.SetPixel(x, y, static_cast<uint8_t>((m * (255 - g) + g * s.GetOpacity()) >> 8));
      }
    }
}

// Accepts the area plus a border one pixel wide. Right and Bottom are exclusive, so x == Right is
// already the border column: for columns 0 to 5 the accepted x runs from -1 to 6. The 64-bit
// arithmetic keeps Left - 1 from overflowing.
bool NearArea(const TRect& a, int64_t x, int64_t y) {
  return x >= int64_t(a.Left) - 1 && x <= a.Right && y >= int64_t(a.Top) - 1 && y <= a.Bottom;
}

// Breadth-first fill of pixels equal to 0 with 255, returning the bounds of what was visited with
// exclusive right and bottom edges.
TRect RefFloodFill(TKelSelect& s, int sx, int sy) {
  s.HasSelection = true;
  TRect rect = kSentinel;
  const TRect a = s.Area();
  // A seed in the one-pixel border passes this test and is queued like any other, so it widens the
  // returned rectangle even though it lies outside the area.
  if (!NearArea(a, sx, sy) || s.Mask.GetPixel(sx, sy) != 0) return rect;
  std::deque<std::pair<int, int>> q;
  // Pixels are written when queued, not when taken out. The non-zero value doubles as the visited
  // mark, so a pixel reached from two sides enters the queue once.
  s.Mask.SetPixel(sx, sy, 255);
  q.push_back({sx, sy});
  while (!q.empty()) {
    const auto [x, y] = q.front();
    q.pop_front();
    rect.Left = std::min(rect.Left, x);
    rect.Top = std::min(rect.Top, y);
    rect.Right = std::max(rect.Right, x);
    rect.Bottom = std::max(rect.Bottom, y);
    // Four neighbours only, so the fill does not slip through a diagonal gap.
    for (const TOffset& o : NeighbourOffsets4) {
      const int nx = x + o.dx, ny = y + o.dy;
      if (nx < a.Left || nx >= a.Right || ny < a.Top || ny >= a.Bottom) continue;
      if (s.Mask.GetPixel(nx, ny) != 0) continue;
      s.Mask.SetPixel(nx, ny, 255);
      q.push_back({nx, ny});
    }
  }
  // The loop gathered the last visited column and row; adding one makes them exclusive. A single
  // pixel at (5, 5) gives 5, 5, 6, 6.
  ++rect.Right;
  ++rect.Bottom;
  return rect;
}

// Fills the 8-connected region of pixels whose value lies outside lo..hi, both ends being inside
// the band. If lo is greater than hi the band is empty and every pixel of the area qualifies.
TRect RefLabelFill(TKelSelect& s, int sx, int sy, int value, int lo, int hi) {
  s.HasSelection = true;
  TRect rect = kSentinel;
  const TRect a = s.Area();
  auto inBand = [&](int v) { return lo <= v && v <= hi; };
  if (!NearArea(a, sx, sy) || inBand(s.Mask.GetPixel(sx, sy))) return rect;
  // The written value cannot serve as the visited mark here, because it may itself lie outside the
  // band. With value 7 and band 100..200 a filled pixel would still qualify, and the queue would
  // never run dry.
  std::vector<char> visited(static_cast<std::size_t>(s.Width()) * s.Height(), 0);
  auto vis = [&](int x, int y) -> char& {
    // Stored column by column. It is valid only for positions inside the area, since nothing
    // checks the index.
    return visited[static_cast<std::size_t>(x - a.Left) * s.Height() + (y - a.Top)];
  };
  std::deque<std::pair<int, int>> q;
  s.Mask.SetPixel(sx, sy, static_cast<uint8_t>(value));
  // A seed in the border has no cell in visited. It needs none, because neighbours outside the
  // area are skipped and so it cannot be queued again.
  if (sx >= a.Left && sx < a.Right && sy >= a.Top && sy < a.Bottom) vis(sx, sy) = 1;
  q.push_back({sx, sy});
  while (!q.empty()) {
    const auto [x, y] = q.front();
    q.pop_front();
    rect.Left = std::min(rect.Left, x);
    rect.Top = std::min(rect.Top, y);
    rect.Right = std::max(rect.Right, x);
    rect.Bottom = std::max(rect.Bottom, y);
    for (const TOffset& o : NeighbourOffsets8) {
      const int nx = x + o.dx, ny = y + o.dy;
      if (nx < a.Left || nx >= a.Right || ny < a.Top || ny >= a.Bottom || vis(nx, ny)) continue;
      if (inBand(s.Mask.GetPixel(nx, ny))) continue;
      s.Mask.SetPixel(nx, ny, static_cast<uint8_t>(value));
      vis(nx, ny) = 1;
      q.push_back({nx, ny});
    }
  }
  ++rect.Right;
  ++rect.Bottom;
  return rect;
}

// Plain (2K+1)^2 window count over the selection, clipped.
std::vector<uint8_t> RefMajority(const TKelSelect& s, int k) {
  const int w = s.Width(), h = s.Height();
  // Takes positions relative to the selection. The hard mask decides when there is one; otherwise
  // any non-zero mask value counts as set.
  auto isSet = [&](int x, int y) {
    return s.HasHardMask() ? s.HardMaskAt(x, y) : s.Mask.GetPixel(x + s.X(), y + s.Y()) != 0;
  };
  // The result goes to a separate array so that every window counts the unfiltered input.
  std::vector<uint8_t> out(static_cast<std::size_t>(w) * h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      int set = 0, unset = 0;
      // Near the edge the window shrinks and the missing pixels count for neither side: with k = 1
      // a corner pixel of a larger plane has a window of 4, not 9.
      for (int u = std::max(0, x - k); u <= std::min(w - 1, x + k); ++u)
        for (int v = std::max(0, y - k); v <= std::min(h - 1, y + k); ++v) (isSet(u, v) ? set : unset)++;
      // A tie turns the pixel on, so 2 set out of 4 gives 1.
      out[static_cast<std::size_t>(x) * h + y] = set >= unset;
    }
  return out;
}

// Builds a mask with about 60% zeros, 30% full values and 10% partial values from 91 to 100. The
// hard mask is drawn separately, so the two planes disagree in many places and code that reads the
// wrong one shows up.
TKelSelect RandomSelection(std::mt19937& rng, int w, int h, int x, int y, bool hard) {
  TKelSelect s(w, h, x, y, hard);
  std::uniform_int_distribution<int> pick(0, 99);
  for (int i = 0; i < w; ++i)
    for (int j = 0; j < h; ++j) {
      const int p = pick(rng);
      s.Mask.SetPixel(x + i, y + j, p < 60 ? 0 : (p < 90 ? 255 : static_cast<uint8_t>(1 + p)));
      if (hard) SetHard(s, x + i, y + j, pick(rng) < 50);
    }
  return s;
}

// ---- Life cycle, flags and loading ----

TEST(SelectionBasics, CreateClearSelectAll) {
  TKelSelect s = TKelSelect::CreateAt(4, 3, 10, 20, true);
  // The arguments are width, height, x and y, and the far edges are exclusive: 10 + 4 = 14 and 20
  // + 3 = 23.
  EXPECT_EQ(s.Area(), (TRect{10, 20, 14, 23}));
  EXPECT_EQ(s.Mask.Bounds(), s.Area());
  EXPECT_FALSE(s.HasSelection);
  EXPECT_EQ(s.FeatherAmount, 0.0);
  ASSERT_TRUE(s.HasHardMask());
  EXPECT_EQ(s.HardMask()->Width(), 4);
  s.SelectAll();
  EXPECT_TRUE(s.HasSelection);
  EXPECT_EQ(s.Mask.GetPixel(13, 22), 255);
  EXPECT_TRUE(HardAt(s, 13, 22));
  s.Clear();
  EXPECT_FALSE(s.HasSelection);
  EXPECT_EQ(s.Mask.GetPixel(13, 22), 0);
  EXPECT_FALSE(HardAt(s, 13, 22));
  EXPECT_FALSE(TKelSelect::Create(2, 2, false).HasHardMask());
  s.SetHasSelection(true);
  EXPECT_TRUE(s.HasSelection);
}

TEST(SelectionBasics, HardMaskReadsOutsideAreFalse) {
  TKelSelect s(3, 3, true);
  s.SelectAll();
  EXPECT_TRUE(s.HardMaskAt(2, 2));
  EXPECT_FALSE(s.HardMaskAt(3, 0));
  EXPECT_FALSE(s.HardMaskAt(-1, 0));
  EXPECT_FALSE(TKelSelect(3, 3, false).HardMaskAt(0, 0));
}

TEST(SelectionLoad, FromBytesAndFromDecodedPictures) {
  TKelSelect s(3, 2, false);
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  // Bytes are taken row by row: with width 3 the third byte lands at (2, 0) and the fourth at (0,
  // 1).
  s.LoadFromBytes(bytes, 6, 3, 2);
  EXPECT_EQ(s.Mask.GetPixel(2, 0), 3);
  EXPECT_EQ(s.Mask.GetPixel(0, 1), 4);
  // A 3 x 2 mask needs 6 bytes, so a length of 5 is refused.
  EXPECT_THROW(s.LoadFromBytes(bytes, 5, 3, 2), std::invalid_argument);

  DecodedImage pic;
  pic.Width = 2;
  pic.Height = 2;
  // Four pixels in row order. The reds 10, 20, 30, 40 become the mask and the greens 0, 9, 0, 1
  // the hard mask. The third pixel has blue 1 and green 0, which shows that blue does not count.
  pic.Rgb = {10, 0, 0, 20, 9, 0, 30, 0, 1, 40, 1, 1};
  s.HasSelection = true;
  s.LoadFromIEBitmap(pic, true);
  // Loading takes on the picture's size; the selection was 3 x 2 before.
  EXPECT_EQ(s.Width(), 2);
  EXPECT_EQ(s.Mask.Width(), 2);
  EXPECT_EQ(s.Mask.GetPixel(1, 0), 20);
  EXPECT_EQ(s.Mask.GetPixel(0, 1), 30);
  ASSERT_TRUE(s.HasHardMask());
  EXPECT_FALSE(s.HardMaskAt(0, 0));
  EXPECT_TRUE(s.HardMaskAt(1, 0));
  EXPECT_FALSE(s.HardMaskAt(0, 1));
  EXPECT_TRUE(s.HardMaskAt(1, 1));
  EXPECT_TRUE(s.HasSelection);  // left as it was
  // Loading without a hard mask removes the one made by the previous load.
  s.LoadFromIEBitmap(pic, false);
  EXPECT_FALSE(s.HasHardMask());

  // Leaves 11 bytes where 2 x 2 pixels need 12.
  pic.Rgb.pop_back();
  EXPECT_THROW(s.LoadFromIEBitmap(pic, false), std::invalid_argument);
  // Restores the length first, so the next refusal is due to the negative width.
  pic.Rgb.push_back(0);
  pic.Width = -1;
  EXPECT_THROW(s.LoadFromIEBitmap(pic, false), std::invalid_argument);
}

// Sizes across the 16 x 16 tiles and the 256-row strips of the load, against
// a plain per-pixel loop: the mask is the red byte, the hard mask green != 0.
TEST(SelectionLoad, DecodedPictureEqualsAPlainLoop) {
  // The sizes sit just past the block edges: 17 = 16 + 1, 33 = 2 * 16 + 1 and 513 = 2 * 256 + 1,
  // while 300 leaves a partial second strip. The first is a single pixel.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {17, 300}, {300, 17}, {33, 513}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    DecodedImage pic;
    pic.Width = w;
    pic.Height = h;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    pic.Rgb.resize(n * 3);
    // Every seventh byte is forced to 0. As 7 and 3 share no factor, the zeros move through red,
    // green and blue in turn (bytes 1, 8 and 15 are green, blue and red), so the hard mask gets
    // both values in the larger pictures.
    for (std::size_t i = 0; i < n * 3; ++i)
      pic.Rgb[i] = static_cast<uint8_t>((i % 7 == 1) ? 0 : (i * 11 + i / 3) & 0xFF);
    TKelSelect s(1, 1, false);
    s.LoadFromIEBitmap(pic, true);
    ASSERT_TRUE(s.HasHardMask());
    // Ends both loops at the first difference, so a broken load reports one position instead of
    // thousands.
    bool same = true;
    for (int y = 0; y < h && same; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        if (s.Mask.GetPixel(x, y) != pic.Rgb[i * 3] || s.HardMaskAt(x, y) != (pic.Rgb[i * 3 + 1] != 0)) {
          ADD_FAILURE() << "first difference at (" << x << ", " << y << ")";
          same = false;
          break;
        }
      }
  }
}

TEST(SelectionLoad, HardMaskFromChannelIsStrictlyAboveTheThreshold) {
  TChannel plane(3, 1);
  plane.SetPixel(0, 0, 99);
  plane.SetPixel(1, 0, 100);
  plane.SetPixel(2, 0, 101);
  TKelSelect s(3, 1, false);
  // The selection was created without a hard mask, so this call has to make one.
  s.HardMaskFromChannel(plane, 100);
  ASSERT_TRUE(s.HasHardMask());
  EXPECT_FALSE(s.HardMaskAt(0, 0));
  EXPECT_FALSE(s.HardMaskAt(1, 0));
  EXPECT_TRUE(s.HardMaskAt(2, 0));
}

// ---- Brushes ----

TEST(SelectionBrush, SoftDabOverAnEmptyMaskGives254WhereTheWeightIsOne) {
  TKelSelect s(5, 5, true);
  s.SetOpacity(255);
  // Neither radius nor hardness is set, so the dab uses the values of a new selection.
  s.BrushAt(2, 2);  // radius 0: the soft mask is 1.0
  EXPECT_EQ(s.Mask.GetPixel(2, 2), 254);
  EXPECT_FALSE(s.HardMaskAt(2, 2));  // the soft brush leaves the hard mask alone
  EXPECT_TRUE(s.HasSelection);
}

TEST(SelectionBrush, HardDabStoresOpacityOverTheFullDisk) {
  TKelSelect s(60, 60, true);
  s.SetHardness(255);
  s.SetRadius(10);
  s.SetOpacity(200);
  s.BrushAt(30, 30);
  // (40, 30) is 10 columns from the centre and lies exactly on the rim, while (41, 30) has a
  // squared distance of 121.
  EXPECT_EQ(s.Mask.GetPixel(40, 30), 200);  // r² = 100, not the 2/3 disk
  EXPECT_EQ(s.Mask.GetPixel(41, 30), 0);
  EXPECT_EQ(s.Mask.GetPixel(37, 37), 200);  // 98
  EXPECT_EQ(s.Mask.GetPixel(38, 37), 0);    // 113
  EXPECT_TRUE(HardAt(s, 40, 30));
  // Opacity 0 with a non-zero hardness erases: the same disk returns to 0 in both planes. The low
  // hardness of 30 shows that the value does not scale the result.
  s.SetOpacity(0);
  s.SetHardness(30);
  s.BrushAt(30, 30);
  EXPECT_EQ(s.Mask.GetPixel(40, 30), 0);
  EXPECT_FALSE(HardAt(s, 40, 30));
}

TEST(SelectionBrush, DabsMatchThePlainLoopAtEdgesAndOffsets) {
  std::mt19937 rng(7);
  // Seeds the random source that the platform code draws from for as long as this object lives, so
  // the same numbers come up in each run.
  ScopedRandomSource seeded(std::make_unique<MtRandomSource>(99));
  for (int hardness : {0, 255, 128}) {
    for (int radius : {0, 1, 6, 17}) {
      TKelSelect fast = RandomSelection(rng, 31, 23, 5, -4, true);
      fast.SetHardness(hardness);
      fast.SetRadius(radius);
      // The third hardness paints with opacity 0, so erasing is compared as well as painting.
      fast.SetOpacity(hardness == 128 ? 0 : 180);
      TKelSelect ref = fast;  // same tables, same grain
      // The area spans columns 5 to 35 and rows -4 to 18. The centres reach far enough beyond it
      // that some dabs are cut by an edge and others miss altogether, where only the flag may
      // change.
      std::uniform_int_distribution<int> px(-15, 50), py(-25, 35);
      for (int n = 0; n < 25; ++n) {
        const int x = px(rng), y = py(rng);
        fast.BrushAt(x, y);
        RefBrushAt(ref, x, y);
      }
      SCOPED_TRACE(::testing::Message() << "hardness " << hardness << " radius " << radius);
      ExpectSameSelection(fast, ref);
    }
  }
}

TEST(SelectionBrush, WithinHonoursTheOtherSelection) {
  // The left half, columns 0 to 19, holds the value 1: any non-zero value lets the brush through.
  TKelSelect other(40, 40, false);
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 40; ++y) other.Mask.SetPixel(x, y, 1);
  TKelSelect s(40, 40, true);
  s.SetHardness(255);
  s.SetRadius(8);
  s.SetOpacity(255);

  other.HasSelection = true;
  // The disk covers columns 12 to 28, and only 12 to 19 are selected in the other selection. The
  // centre, in column 20, therefore stays 0.
  s.BrushAtWithin(20, 20, other);
  EXPECT_EQ(s.Mask.GetPixel(19, 20), 255);
  EXPECT_TRUE(HardAt(s, 12, 20));
  EXPECT_EQ(s.Mask.GetPixel(20, 20), 0);
  EXPECT_FALSE(HardAt(s, 28, 20));
  EXPECT_EQ(s.Mask.GetPixel(20, 12), 0);

  other.HasSelection = false;  // inactive: the whole disk
  s.BrushAtWithin(20, 20, other);
  EXPECT_EQ(s.Mask.GetPixel(28, 20), 255);
  EXPECT_EQ(s.Mask.GetPixel(29, 20), 0);
  EXPECT_EQ(s.Mask.GetPixel(20, 12), 255);

  // Removing within itself: only where it is selected, which is everywhere here.
  s.SetOpacity(0);
  s.HasSelection = true;
  // The selection is both the limit and the target, so each pixel must be tested before it is
  // erased.
  s.BrushAtWithin(20, 20, s);
  EXPECT_EQ(s.Mask.GetPixel(28, 20), 0);
  EXPECT_FALSE(HardAt(s, 28, 20));

  TKelSelect soft(10, 10, false);
  soft.SetOpacity(255);
  soft.SetRadius(3);
  // A soft brush used through this call marks the selection active but leaves the centre at 0,
  // even though the other selection is inactive and sets no limit.
  soft.BrushAtWithin(5, 5, other);
  EXPECT_TRUE(soft.HasSelection);
  EXPECT_EQ(soft.Mask.GetPixel(5, 5), 0);
}

// ---- Fills ----

TEST(SelectionFill, RingDiagonalGapPartialValuesAndSentinel) {
  // A ring of 255 around (5..9, 5..9); a second ring whose corner pixel is
  // missing, so only a diagonal gap leads outside.
  TKelSelect s(30, 20, false);
  // The ring runs along columns and rows 4 and 10, leaving 5 to 9 inside, hence the exclusive
  // corner (10, 10) in the result.
  for (int i = 4; i <= 10; ++i) {
    s.Mask.SetPixel(i, 4, 255);
    s.Mask.SetPixel(i, 10, 255);
    s.Mask.SetPixel(4, i, 255);
    s.Mask.SetPixel(10, i, 255);
  }
  s.Mask.SetPixel(7, 7, 100);  // partly selected: never filled
  TRect r = s.FloodFill(6, 6);
  EXPECT_EQ(r, (TRect{5, 5, 10, 10}));
  EXPECT_EQ(s.Mask.GetPixel(9, 9), 255);
  EXPECT_EQ(s.Mask.GetPixel(7, 7), 100);
  EXPECT_EQ(s.Mask.GetPixel(3, 3), 0);
  EXPECT_TRUE(s.HasSelection);

  // The second ring spans columns 16 to 22; i - 12 maps those to rows 4 to 10.
  for (int i = 16; i <= 22; ++i) {
    s.Mask.SetPixel(i, 4, 255);
    s.Mask.SetPixel(i, 10, 255);
    s.Mask.SetPixel(16, i - 12, 255);
    s.Mask.SetPixel(22, i - 12, 255);
  }
  s.Mask.SetPixel(16, 4, 0);  // an open corner: the inside pixel (17, 5) meets it only diagonally
  r = s.FloodFill(18, 7);
  EXPECT_EQ(r, (TRect{17, 5, 22, 10}));
  EXPECT_EQ(s.Mask.GetPixel(16, 4), 0);
  EXPECT_EQ(s.Mask.GetPixel(25, 2), 0);

  // Reset so that the check below proves a refused seed still sets the flag.
  s.HasSelection = false;
  EXPECT_EQ(s.FloodFill(5, 4), kSentinel);  // seed on a selected pixel
  EXPECT_TRUE(s.HasSelection);
}

TEST(SelectionFill, SeedsBesideAndFarOutsideTheArea) {
  TKelSelect s(6, 4, false);
  // One pixel left of the area: the seed takes part and its neighbour fills the region.
  TRect r = s.FloodFill(-1, 2);
  // Left is -1 because the seed itself counts towards the rectangle. The remaining edges are those
  // of the 6 x 4 area.
  EXPECT_EQ(r, (TRect{-1, 0, 6, 4}));
  EXPECT_EQ(s.Mask.GetPixel(5, 3), 255);
  s.Clear();
  // Two pixels away is too far: the seed is refused, and the mask stays empty after the Clear
  // above.
  EXPECT_EQ(s.FloodFill(-2, 2), kSentinel);
  EXPECT_EQ(s.FloodFill(3, 9), kSentinel);
  EXPECT_EQ(s.Mask.GetPixel(3, 3), 0);
  EXPECT_EQ(s.LabelFill(-5, 0, 9, 100, 200), kSentinel);
  EXPECT_TRUE(s.HasSelection);
}

TEST(SelectionFill, LabelFillTakesTheEightConnectedComponentOutsideTheBand) {
  TKelSelect s(8, 8, false);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) s.Mask.SetPixel(x, y, 150);
  // A diagonal chain of dark pixels plus one detached pixel; 100 and 200 are in the band.
  for (int i = 1; i <= 4; ++i) s.Mask.SetPixel(i, i, 20);
  // This pixel and the 201 at (0, 7) are outside the band but touch no pixel of the chain, so they
  // must keep their values. The 100 at (5, 5) touches the chain but is in the band, since its ends
  // are included.
  s.Mask.SetPixel(6, 1, 30);
  s.Mask.SetPixel(5, 5, 100);
  s.Mask.SetPixel(0, 7, 201);
  const TRect r = s.LabelFill(1, 1, 7, 100, 200);
  EXPECT_EQ(r, (TRect{1, 1, 5, 5}));
  EXPECT_EQ(s.Mask.GetPixel(4, 4), 7);
  EXPECT_EQ(s.Mask.GetPixel(5, 5), 100);
  EXPECT_EQ(s.Mask.GetPixel(6, 1), 30);
  EXPECT_EQ(s.LabelFill(3, 3, 7, 0, 255), kSentinel);  // every value is in the band
  // The first fill left 7 here, so the band 7..7 contains the seed and nothing is written.
  EXPECT_EQ(s.LabelFill(2, 2, 9, 7, 7), kSentinel);
}

TEST(SelectionFill, SpanFillsMatchTheQueueFillOnRandomMasks) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 200; ++round) {
    const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
    const int ox = static_cast<int>(rng() % 7) - 3, oy = static_cast<int>(rng() % 7) - 3;
    TKelSelect fast = RandomSelection(rng, w, h, ox, oy, false);
    TKelSelect ref = fast;
    // Seeds range from two pixels before the area to one past its exclusive edge. This covers
    // inside seeds, border seeds that take part and distant seeds that are refused.
    const int sx = ox - 2 + static_cast<int>(rng() % (w + 4));
    const int sy = oy - 2 + static_cast<int>(rng() % (h + 4));
    SCOPED_TRACE(::testing::Message() << "round " << round << " seed " << sx << "," << sy);
    if (round % 2 == 0) {
      EXPECT_EQ(Describe(fast.FloodFill(sx, sy)), Describe(RefFloodFill(ref, sx, sy)));
    } else {
      // The limits are drawn independently, so lo can exceed hi. That is the empty band, in which
      // no value stops the fill.
      const int lo = static_cast<int>(rng() % 256), hi = static_cast<int>(rng() % 256);
      const int value = static_cast<int>(rng() % 256);
      EXPECT_EQ(Describe(fast.LabelFill(sx, sy, static_cast<uint8_t>(value), static_cast<uint8_t>(lo),
                                        static_cast<uint8_t>(hi))),
                Describe(RefLabelFill(ref, sx, sy, value, lo, hi)));
    }
    // The rectangle alone would not reveal a wrongly filled pixel inside it, so the masks are
    // compared too.
    ExpectSameSelection(fast, ref);
  }
}

// ---- Copy, geometry and bounds ----

TEST(SelectionCopy, OverlapHardMaskAndSelf) {
  // The source covers 5 to 14 in both directions and the target 0 to 9, so they share 5 to 9.
  // Pixels are matched by absolute position, and the target keeps what lies outside that part,
  // such as the 9 at (2, 2).
  TKelSelect src(10, 10, 5, 5, true);
  src.SelectAll();
  src.HasSelection = true;
  TKelSelect dst(10, 10, false);
  dst.Mask.SetPixel(2, 2, 9);
  dst.CopyFrom(src);
  EXPECT_TRUE(dst.HasSelection);
  ASSERT_TRUE(dst.HasHardMask());
  // The target had no hard mask and gains one of its own size.
  EXPECT_EQ(dst.HardMask()->Width(), 10);
  EXPECT_EQ(dst.Mask.GetPixel(5, 5), 255);
  EXPECT_EQ(dst.Mask.GetPixel(9, 9), 255);
  EXPECT_EQ(dst.Mask.GetPixel(4, 9), 0);
  EXPECT_EQ(dst.Mask.GetPixel(2, 2), 9);
  EXPECT_TRUE(dst.HardMaskAt(5, 5));
  EXPECT_FALSE(dst.HardMaskAt(4, 5));

  TKelSelect before = dst;
  // Copying onto itself must change nothing.
  dst.CopyFrom(dst);
  ExpectSameSelection(dst, before);

  // A hard mask smaller than the area (left by a resize) is read and written only inside.
  TKelSelect big(20, 20, true);
  big.SelectAll();
  // Resize changes the area to 40 x 40 but leaves the hard mask at 20 x 20.
  big.Resize(40, 40);
  dst.CopyFrom(big);
  EXPECT_TRUE(dst.HardMaskAt(9, 9));

  // A copy of the whole mask between selections of one geometry: a later
  // write to either leaves the other as it was.
  TKelSelect same(10, 10, 5, 5, false);
  same.Mask.SetPixel(7, 8, 3);
  same.CopyFrom(src);
  EXPECT_EQ(same.Mask.GetPixel(7, 8), 255);
  src.Mask.SetPixel(7, 8, 11);
  EXPECT_EQ(same.Mask.GetPixel(7, 8), 255);
  same.Mask.SetPixel(6, 6, 12);
  EXPECT_EQ(src.Mask.GetPixel(6, 6), 255);
  EXPECT_EQ(src.Mask.GetPixel(7, 8), 11);
}

TEST(SelectionGeometry, QuarterTurnsOfMaskAndHardMask) {
  TKelSelect s(3, 2, true);
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 2; ++y) {
      // Gives each pixel its own value, from 0 to 21, so any misplaced pixel is noticed.
      s.Mask.SetPixel(x, y, static_cast<uint8_t>(10 * x + y));
      SetHard(s, x, y, (x + 2 * y) % 3 == 0);
    }
  const TKelSelect old = s;
  s.Rotate90(true);
  ASSERT_EQ(s.Width(), 2);
  ASSERT_EQ(s.Height(), 3);
  ASSERT_EQ(s.HardMask()->Width(), 2);
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 3; ++y) {
      // With true the turn is counter-clockwise: the new (0, 0) comes from the old (2, 0), the top
      // right corner.
      EXPECT_EQ(s.Mask.GetPixel(x, y), old.Mask.GetPixel(3 - 1 - y, x));
      EXPECT_EQ(s.HardMaskAt(x, y), old.HardMaskAt(3 - 1 - y, x));
    }
  TKelSelect cw = old;
  cw.Rotate90(false);
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 3; ++y) {
      // With false the turn is clockwise: the new (0, 0) comes from the old (0, 1), the bottom
      // left corner. The opposite turn afterwards must restore both planes.
      EXPECT_EQ(cw.Mask.GetPixel(x, y), old.Mask.GetPixel(y, 2 - 1 - x));
      EXPECT_EQ(cw.HardMaskAt(x, y), old.HardMaskAt(y, 2 - 1 - x));
    }
  cw.Rotate90(true);
  ExpectSameSelection(cw, old);
}

TEST(SelectionGeometry, ResizeKeepsTheHardMaskAndResizeToWidthRoundsTheHeight) {
  TKelSelect s(10, 1000, true);
  s.ResizeToWidth(7);
  EXPECT_EQ(s.Width(), 7);
  EXPECT_EQ(s.Height(), 700);
  EXPECT_EQ(s.Mask.Height(), 700);
  // Width and height scale by 7 / 10, but the hard mask keeps its 1000 rows. Code that reads it
  // after a resize must go by its own size.
  EXPECT_EQ(s.HardMask()->Height(), 1000);
  TKelSelect t(1000, 801, false);
  t.ResizeToWidth(200);  // 160.2
  EXPECT_EQ(t.Height(), 160);
  TKelSelect u(8, 5, false);
  // 5 * 4 / 8 lies exactly between 2 and 3, and the tie goes to the even number.
  u.ResizeToWidth(4);  // 2.5 goes to 2
  EXPECT_EQ(u.Height(), 2);
}

TEST(SelectionBounds, EmptyAndFilled) {
  TKelSelect s(50, 40, false);
  s.HasSelection = true;
  // With nothing set the bounds stay inside out: Left and Top hold the far edges, Right and Bottom
  // the near ones. GetBounds also updates HasSelection from what it finds, so it is not a plain
  // read.
  EXPECT_EQ(s.GetBounds(), (TRect{50, 40, 0, 0}));
  EXPECT_FALSE(s.HasSelection);
  s.Mask.SetPixel(7, 30, 1);
  s.Mask.SetPixel(20, 3, 255);
  EXPECT_EQ(s.GetBounds(), (TRect{7, 3, 21, 31}));
  EXPECT_TRUE(s.HasSelection);
  TKelSelect o(5, 5, 100, 200, false);
  // The inside-out rectangle includes the offset: 100 + 5 and 200 + 5, then 100 and 200.
  EXPECT_EQ(o.GetBounds(), (TRect{105, 205, 100, 200}));
}

// ---- Feathering ----

// The 1000 x 800 selection with a hard mask on columns 100..899, rows 100..699.
TKelSelect FeatherFixture() {
  // Only the hard mask is filled and the mask stays 0, so a feather that started from the mask
  // would find nothing. The flag is set by hand because Feather does nothing on an inactive
  // selection.
  TKelSelect s(1000, 800, true);
  TBoolArray& hm = *s.HardMask();
  for (int x = 100; x < 900; ++x)
    for (int y = 100; y < 700; ++y) hm[x][y] = 1;
  s.HasSelection = true;
  return s;
}

// Feather written out with the plane operations in their order.
TChannel ReferenceFeather(const TKelSelect& s, double a) {
  // Works on a copy, leaving the selection ready for the real call. It writes without an offset,
  // so it suits selections at (0, 0) only.
  TChannel m = s.Mask;
  const int w = s.Width(), h = s.Height();
  TRect r{w, h, 0, 0};
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      const bool on = s.HardMaskAt(x, y);
      m.SetPixel(x, y, on ? 255 : 0);
      if (on) {
        r.Left = std::min(r.Left, x);
        r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x + 1);
        r.Bottom = std::max(r.Bottom, y + 1);
      }
    }
  // The blur gets a margin of three times the amount, clipped to the plane. For a = 15 that is 45,
  // so columns 100 to 900 grow to 55 to 945.
  const int c = static_cast<int>(Round(3 * a));
  r = TRect{std::max(r.Left - c, 0), std::max(r.Top - c, 0), std::min(r.Right + c, w), std::min(r.Bottom + c, h)};
  if (a < 10) {
    m.EdgeBlurRect(r, a);
    return m;
  }
  // Larger amounts are blurred on a reduced plane, by 4, 5 or 8. At scale 4 the height is a
  // whole-number division; at the others it follows the ratio of the new width to the old,
  // rounded.
  const int sc = a < 20 ? 4 : (a < 30 ? 5 : 8);
  const int nw = w / sc;
  const int nh = sc == 4 ? h / 4 : static_cast<int>(Round(h * (static_cast<double>(nw) / w)));
  m.Resize(nw, nh);
  // Both the rectangle and the blur amount shrink with the plane. For a = 15 the edges 55 and 945
  // become 13 and 236, the numbers in the expected log line, and the amount becomes 3.75.
  m.EdgeBlurRect(TRect{r.Left / sc, r.Top / sc, r.Right / sc, r.Bottom / sc}, a / sc);
  m.Resize(w, h);
  return m;
}

TEST(SelectionFeather, LogLinesSizesAndPixelsAtEachScale) {
  struct Case {
    double a;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {15,
       {" - feather find Rect - pass", " - resize selection rect(13,13,236,186) chanel(0,0,250,200)",
        " - feather generate (15.00) - pass"}},
      {25,
       {" - feather find Rect - pass", " - resize selection rect(5,5,195,155) chanel(0,0,200,160)",
        " - feather generate (25.00) - pass"}},
      {35,
       {" - feather find Rect - pass", " - resize selection rect(0,0,125,100) chanel(0,0,125,100)",
        " - feather generate (35.00) - pass"}},
      {4.5, {" - feather find Rect - pass", " - feather generate (4.50) - pass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    TKelSelect s = FeatherFixture();
    // Computed before the log is attached, so the captured lines come from Feather alone.
    const TChannel expected = ReferenceFeather(s, c.a);
    CaptureLog log;
    s.Feather(c.a);
    EXPECT_EQ(log.lines, c.lines);
    EXPECT_EQ(s.Width(), 1000);
    EXPECT_EQ(s.Height(), 800);
    EXPECT_EQ(s.FeatherAmount, c.a);
    EXPECT_TRUE(s.HasSelection);
    ASSERT_EQ(s.Mask.Width(), 1000);
    ASSERT_EQ(s.Mask.Height(), 800);
    EXPECT_EQ(std::memcmp(s.Mask.Data(), expected.Data(), s.Mask.Pixels().Size()), 0);
    // Feathering again starts from the hard mask, not from the blurred mask.
    s.Feather(c.a);
    EXPECT_EQ(std::memcmp(s.Mask.Data(), expected.Data(), s.Mask.Pixels().Size()), 0);
  }
}

TEST(SelectionFeather, ZeroRebuildsFromTheHardMaskOnly) {
  TKelSelect s = FeatherFixture();
  s.FeatherAmount = 3;
  // A stray value outside the hard mask; the rebuild must wipe it.
  s.Mask.SetPixel(5, 5, 77);
  CaptureLog log;
  s.Feather(0);
  EXPECT_EQ(log.lines, std::vector<std::string>{" - feather find Rect - pass"});
  EXPECT_EQ(s.Mask.GetPixel(5, 5), 0);
  EXPECT_EQ(s.Mask.GetPixel(100, 100), 255);
  EXPECT_EQ(s.Mask.GetPixel(900, 100), 0);
  // Amount 0 does not overwrite the stored amount.
  EXPECT_EQ(s.FeatherAmount, 3);
  EXPECT_TRUE(s.HasSelection);
  // With an empty hard mask the rebuild finds nothing and switches the selection off.
  s.HardMask()->Fill(0);
  s.Feather(0);
  EXPECT_FALSE(s.HasSelection);
  log.lines.clear();
  s.Feather(20);  // inactive: nothing at all
  EXPECT_TRUE(log.lines.empty());
}

TEST(SelectionFeather, TinySelectionBlursAtFullSize) {
  TKelSelect s(3, 3, true);
  s.SelectAll();
  (*s.HardMask())[0][0] = 0;
  TChannel ref = s.Mask;
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) ref.SetPixel(x, y, s.HardMaskAt(x, y) ? 255 : 0);
  // Reducing 3 columns by 8 would leave none, so the blur runs at full size with the full amount.
  // The margin of 120 is clipped to the whole plane, and no resize line is logged.
  ref.EdgeBlurRect(TRect{0, 0, 3, 3}, 40);
  CaptureLog log;
  s.Feather(40);
  EXPECT_EQ(log.lines, (std::vector<std::string>{" - feather find Rect - pass", " - feather generate (40.00) - pass"}));
  EXPECT_EQ(s.Width(), 3);
  EXPECT_EQ(s.Mask.Width(), 3);
  EXPECT_EQ(std::memcmp(s.Mask.Data(), ref.Data(), 9), 0);
  EXPECT_EQ(s.FeatherAmount, 40);
}

TEST(SelectionFeather, FromAnotherSelectionAndFromItself) {
  // Source: a block; FeatherFrom copies it, reduces by 4 (a = 12), blurs with 3.
  TKelSelect src(400, 300, false);
  for (int x = 120; x < 260; ++x)
    for (int y = 90; y < 200; ++y) src.Mask.SetPixel(x, y, 255);
  src.HasSelection = true;

  TChannel ref = src.Mask;
  // The block's bounds widened by 3 * 12 = 36. Divided by 4 they become 21, 13, 74 and 59, as in
  // the log line below.
  TRect r{120 - 36, 90 - 36, 260 + 36, 200 + 36};
  ref.Resize(100, 75);
  ref.EdgeBlurRect(TRect{r.Left / 4, r.Top / 4, r.Right / 4, r.Bottom / 4}, 3.0);
  ref.Resize(400, 300);

  TKelSelect dst(400, 300, false);
  {
    // The inner scope detaches the log before the later feather calls.
    CaptureLog log;
    dst.FeatherFrom(src, 12);
    EXPECT_EQ(log.lines, (std::vector<std::string>{" - feather find Rect - pass",
                                                   " - resize selection rect(21,13,74,59) chanel(0,0,100,75)",
                                                   " - feather generate (12) - pass"}));
  }
  EXPECT_TRUE(dst.HasSelection);
  // Unlike Feather, FeatherFrom does not record the amount. Its last log line also prints it as a
  // whole number, without decimals.
  EXPECT_EQ(dst.FeatherAmount, 0.0);
  EXPECT_EQ(std::memcmp(dst.Mask.Data(), ref.Data(), ref.Pixels().Size()), 0);

  TKelSelect self = src;
  // Source and target are the same object, and the result must equal that of a separate source.
  self.FeatherFrom(self, 12);
  EXPECT_EQ(std::memcmp(self.Mask.Data(), ref.Data(), ref.Pixels().Size()), 0);
  EXPECT_EQ(self.Width(), 400);

  // Below 10: full size with sigma a; an inactive source clears the flag.
  TKelSelect small(400, 300, false);
  TChannel ref5 = src.Mask;
  // The margin is 3 * 5 = 15 on each side: 120 - 15 = 105 and 260 + 15 = 275.
  ref5.EdgeBlurRect(TRect{105, 75, 275, 215}, 5.0);
  small.FeatherFrom(src, 5);
  EXPECT_EQ(std::memcmp(small.Mask.Data(), ref5.Data(), ref5.Pixels().Size()), 0);
  src.HasSelection = false;
  small.FeatherFrom(src, 5);
  EXPECT_FALSE(small.HasSelection);
}

// Feathering written out with the plane operations in their order, for a
// selection at any offset and a hard mask of any size: the mask rebuilt from
// the hard mask over the area and its bounds, then the reduction, the edge
// blur and the enlargement; with the lines it logs.
struct FeatherOutcome {
  TChannel mask;
  bool active = false;
  std::vector<std::string> lines;
};

std::string Fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Takes the plane as position and size but prints it as four edges, like the rectangle. The text
// must match the log character for character.
std::string ResizeLine(const TRect& r, int x, int y, int w, int h) {
  return " - resize selection rect(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," +
         std::to_string(r.Right) + "," + std::to_string(r.Bottom) + ") chanel(" + std::to_string(x) + "," +
         std::to_string(y) + "," + std::to_string(x + w) + "," + std::to_string(y + h) + ")";
}

FeatherOutcome ReferenceFeatherAnywhere(const TKelSelect& s, double a) {
  FeatherOutcome o;
  o.mask = s.Mask;
  const int X = s.X(), Y = s.Y(), w = s.Width(), h = s.Height();
  // Starts inside out in absolute coordinates, so it still has Left >= Right if no pixel is on.
  TRect r{X + w, Y + h, X, Y};
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      // Read relative to the selection and written below with the offset added. Where the hard
      // mask is smaller than the area the read gives false, so those pixels become 0.
      const bool on = s.HardMaskAt(x, y);
      o.mask.SetPixel(X + x, Y + y, on ? 255 : 0);
      if (on)
        r = TRect{std::min(r.Left, X + x), std::min(r.Top, Y + y), std::max(r.Right, X + x + 1),
                  std::max(r.Bottom, Y + y + 1)};
    }
  o.active = r.Left < r.Right;
  const int c = static_cast<int>(Round(3 * a));
  r = TRect{std::max(r.Left - c, X), std::max(r.Top - c, Y), std::min(r.Right + c, X + w),
            std::min(r.Bottom + c, Y + h)};
  o.lines.push_back(" - feather find Rect - pass");
  // With nothing set the outcome is an all-zero mask, an inactive selection and the first log line
  // only.
  if (!o.active) return o;
  const int sc = a < 20 ? 4 : (a < 30 ? 5 : 8);
  const int nw = w / sc;
  const int nh = sc == 4 ? h / 4 : static_cast<int>(Round(h * (static_cast<double>(nw) / w)));
  // A reduction that would leave no column or no row is skipped, and the blur runs at full size
  // instead.
  if (a < 10 || nw < 1 || nh < 1) {
    o.mask.EdgeBlurRect(r, a);
  } else {
    o.mask.Resize(nw, nh);
    // The plane keeps its origin when it shrinks, so only the distance from the origin is divided.
    // With X = 7, Left = 27 and scale 4 this gives 20 / 4 + 7 = 12; dividing 27 directly would
    // give 6, left of the plane.
    const TRect q{(r.Left - X) / sc + X, (r.Top - Y) / sc + Y, (r.Right - X) / sc + X, (r.Bottom - Y) / sc + Y};
    o.lines.push_back(ResizeLine(q, X, Y, nw, nh));
    // 0.25 and 0.125 are exact in binary, so these products equal a / 4 and a / 8. For scale 5,
    // dividing and multiplying by 0.2 could differ in the last bit, and the results are compared
    // byte for byte.
    o.mask.EdgeBlurRect(q, sc == 4 ? a * 0.25 : (sc == 8 ? a * 0.125 : a / 5));
    o.mask.Resize(w, h);
  }
  o.lines.push_back(" - feather generate (" + Fixed2(a) + ") - pass");
  return o;
}

// Random mid values and a previous feather in the mask, which feathering
// must not read.
void ScribbleMask(TKelSelect& s, std::mt19937& rng) {
  for (int x = 0; x < s.Width(); x += 3)
    for (int y = static_cast<int>(rng() % 5); y < s.Height(); y += 7)
      s.Mask.SetPixel(s.X() + x, s.Y() + y, rng() % 256);
}

TEST(SelectionFeather, InPlaceMatchesThePlaneOperationsAtAnyOffsetSizeAndThreadCount) {
  struct Case {
    const char* what;
    int w, h, x, y;
    int pattern;  // 0 ellipse with edge pixels, 1 block, 2 nothing, 3 ellipse of value 7, 4 hard mask of another size
    std::vector<double> amounts;
  };
  const Case cases[] = {
      {"odd, offset", 203, 157, 7, -5, 0, {4.5, 12, 15.5, 22, 35}},
      {"tall", 61, 300, 0, 0, 1, {12, 25, 31}},
      {"tiny", 9, 7, 2, 3, 0, {12, 35}},
      {"no True", 120, 90, -3, 4, 2, {15, 25}},
      {"bytes of 7", 150, 111, 1, 1, 3, {15, 25, 40}},
      {"other-size hard mask", 130, 97, -6, 2, 4, {15, 25}},
      {"threaded", 1203, 905, -11, 6, 0, {15, 25, 40}},
  };
  std::mt19937 rng(41);
  for (const Case& c : cases) {
    for (double a : c.amounts) {
      // One thread and eight must both match the serial reference. The generator runs on between
      // them, so each run has its own picture and its own reference.
      for (int threads : {1, 8}) {
        SCOPED_TRACE(std::string(c.what) + " a " + std::to_string(a) + " threads " + std::to_string(threads));
        omp_set_num_threads(threads);
        TKelSelect s(c.w, c.h, c.x, c.y, true);
        // Three columns too few and two rows too many, so the feather must cope with reads beyond
        // the hard mask and ignore its extra rows.
        if (c.pattern == 4) *s.HardMask() = TBoolArray(c.w - 3, c.h + 2);
        TBoolArray& hm = *s.HardMask();
        for (int x = 0; x < hm.Width(); ++x)
          for (int y = 0; y < hm.Height(); ++y) {
            const double u = (x - c.w / 2.0) / (c.w / 3.0), v = (y - c.h / 2.0) / (c.h / 3.0);
            bool on = false;
            if (c.pattern == 1) on = x >= c.w / 4 && x < c.w - 5 && y >= 30 && y < c.h - 40;
            // The generator is called only for pixels outside the ellipse, where about 1 in 97 is
            // switched on. These strays push the bounds well beyond the ellipse.
            if (c.pattern == 0 || c.pattern == 3 || c.pattern == 4) on = u * u + v * v <= 1.0 || rng() % 97 == 0;
            // Any non-zero byte counts as on, so 7 must give the same result as 1.
            hm[x][y] = on ? (c.pattern == 3 ? 7 : 1) : 0;
          }
        if (c.pattern == 0) {  // True in the first and last column and row
          hm[0][c.h / 2] = 1;
          hm[c.w - 1][1] = 1;
          hm[c.w / 3][c.h - 1] = 1;
        }
        ScribbleMask(s, rng);
        s.HasSelection = true;
        // Must come before Feather, which overwrites the mask and may change the flag.
        const FeatherOutcome want = ReferenceFeatherAnywhere(s, a);
        CaptureLog log;
        s.Feather(a);
        EXPECT_EQ(log.lines, want.lines);
        EXPECT_EQ(s.HasSelection, want.active);
        ASSERT_EQ(s.Width(), c.w);
        ASSERT_EQ(s.Height(), c.h);
        // Guards the byte comparison below, which would read past the end if the planes differed
        // in size.
        ASSERT_TRUE(s.Mask.SameGeometry(want.mask));
        ASSERT_EQ(std::memcmp(s.Mask.Data(), want.mask.Data(), want.mask.Pixels().Size()), 0);
      }
    }
  }
  // The thread count is a setting that outlasts the test, so it goes back to the number of
  // processors.
  omp_set_num_threads(omp_get_num_procs());
}

TEST(SelectionFeather, FromAnotherSelectionMatchesThePlaneOperationsAtAnyOffsetAndThreadCount) {
  struct Case {
    const char* what;
    int w, h, x, y;
    int dx, dy;  // the source's offset from this selection's
    bool self, empty;
    std::vector<int> amounts;
  };
  const Case cases[] = {
      {"same area", 403, 301, 5, 9, 0, 0, false, false, {5, 12, 25, 31}},
      {"itself", 403, 301, -5, 2, 0, 0, true, false, {12, 31}},
      {"source elsewhere", 203, 157, 0, 0, 6, -4, false, false, {12, 25}},
      {"empty source mask", 120, 90, 3, 3, 0, 0, false, true, {15}},
      {"threaded", 1203, 905, -11, 6, 0, 0, false, false, {15, 25, 40}},
  };
  std::mt19937 rng(43);
  for (const Case& c : cases) {
    for (int a : c.amounts) {
      for (int threads : {1, 8}) {
        SCOPED_TRACE(std::string(c.what) + " a " + std::to_string(a) + " threads " + std::to_string(threads));
        omp_set_num_threads(threads);
        TKelSelect src(c.w, c.h, c.x + c.dx, c.y + c.dy, true);
        if (!c.empty) {
          for (int x = 0; x < c.w; ++x)
            for (int y = 0; y < c.h; ++y) {
              const double u = (x - c.w / 2.0) / (c.w / 3.0), v = (y - c.h / 2.0) / (c.h / 4.0);
              // About 1 pixel in 151 outside the ellipse gets a random value, so the mask holds
              // partial values as well as 255.
              const uint8_t m = u * u + v * v <= 1.0 ? 255 : (rng() % 151 == 0 ? rng() % 256 : 0);
              src.Mask.SetPixel(src.X() + x, src.Y() + y, m);
              (*src.HardMask())[x][y] = m != 0;
            }
          src.Mask.SetPixel(src.X() + c.w - 1, src.Y(), 3);  // the last column, first row
        }
        src.HasSelection = true;
        TKelSelect dst(c.w, c.h, c.x, c.y, false);
        // Leftover content in the target shows whether old pixels are replaced where the source
        // covers them.
        ScribbleMask(dst, rng);
        dst.HasSelection = true;
        // In the self case the call reads and writes the same selection.
        TKelSelect& target = c.self ? src : dst;

        // The expected selection and log.
        TKelSelect want = target;
        std::vector<std::string> lines = {" - feather find Rect - pass"};
        // Bounds are searched over the target's area, reading the source at the same absolute
        // positions. A shifted source therefore counts only where the two overlap.
        const TRect area = want.Area();
        TRect r{c.w, c.h, 0, 0};
        for (int x = area.Left; x < area.Right; ++x)
          for (int y = area.Top; y < area.Bottom; ++y)
            if (src.Mask.GetPixel(x, y) != 0)
              r = TRect{std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1)};
        // With an empty source only the flag changes: the target keeps its earlier pixels, and no
        // line follows the first.
        want.HasSelection = r.Left < r.Right;
        r = TRect{std::max(r.Left - 3 * a, area.Left), std::max(r.Top - 3 * a, area.Top),
                  std::min(r.Right + 3 * a, area.Right), std::min(r.Bottom + 3 * a, area.Bottom)};
        if (want.HasSelection) {
          // CopyFrom also brings the hard mask and leaves target pixels outside the overlap alone,
          // so those take part in the blur when the source is shifted.
          want.CopyFrom(src);
          const int sc = a < 20 ? 4 : (a < 30 ? 5 : 8);
          // Here the height follows the width ratio at scale 4 too, unlike in Feather. For 61 x
          // 300 this rule gives 74 rows, while h / 4 gives 75.
          const int nw = c.w / sc, nh = static_cast<int>(Round(c.h * (static_cast<double>(nw) / c.w)));
          if (a > 9) {
            // The edges are divided with the offset included, which differs from the in-place
            // reference: Left = 27 at scale 4 becomes 6 whatever the origin.
            const TRect q{r.Left / sc, r.Top / sc, r.Right / sc, r.Bottom / sc};
            want.Mask.Resize(nw, nh);
            lines.push_back(ResizeLine(q, area.Left, area.Top, nw, nh));
            want.Mask.EdgeBlurRect(q, static_cast<double>(a) / sc);
            want.Mask.Resize(c.w, c.h);
          } else {
            want.Mask.EdgeBlurRect(r, a);
          }
          lines.push_back(" - feather generate (" + std::to_string(a) + ") - pass");
        }

        CaptureLog log;
        target.FeatherFrom(src, a);
        EXPECT_EQ(log.lines, lines);
        ExpectSameSelection(target, want);
      }
    }
  }
  omp_set_num_threads(omp_get_num_procs());
}

// ---- Majority filter ----

TEST(SelectionMajority, HoleIsolatedPixelAndBorderTie) {
  TKelSelect s(7, 7, false);
  // Columns 0 to 3 are set. Their value of 200 comes out as 255, because the filter writes only 0
  // or 255.
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 7; ++y) s.Mask.SetPixel(x, y, 200);
  s.Mask.SetPixel(2, 3, 0);  // hole
  s.Mask.SetPixel(6, 6, 9);  // isolated pixel in the corner: 1 of 4
  s.Mask.SetPixel(6, 0, 9);  // corner pair: 2 of 4 is a tie
  s.Mask.SetPixel(5, 0, 9);
  s.MajorityFilter(1);
  // Eight of the nine pixels around the hole are set, so it closes.
  EXPECT_EQ(s.Mask.GetPixel(2, 3), 255);
  EXPECT_EQ(s.Mask.GetPixel(6, 6), 0);
  EXPECT_EQ(s.Mask.GetPixel(6, 0), 255);
  EXPECT_EQ(s.Mask.GetPixel(0, 0), 255);
  EXPECT_EQ(s.Mask.GetPixel(4, 3), 0);  // 3 of 9 set
}

TEST(SelectionMajority, SlidingCountsMatchTheWindowCountForAnyRect) {
  std::mt19937 rng(5);
  for (int round = 0; round < 12; ++round) {
    const bool hard = round % 2 == 1;
    // Together with the parity above, masks alone get k = 0 and 2, and hard masks get 1 and 3.
    // With k = 0 the window is the pixel itself, so its state must not change.
    const int k = round % 4;
    const int w = 1 + static_cast<int>(rng() % 30), h = 1 + static_cast<int>(rng() % 30);
    TKelSelect s = RandomSelection(rng, w, h, 2, 3, hard);
    // Taken before filtering, because the filter works in place.
    const std::vector<uint8_t> expected = RefMajority(s, k);
    TKelSelect other = s;
    s.MajorityFilterRect(k, s.Area());
    other.MajorityFilterRect(k, TRect{3, 4, 5, 6});  // a small box filters the whole selection too
    ExpectSameSelection(s, other);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        const bool set = expected[static_cast<std::size_t>(x) * h + y] != 0;
        if (hard)
          ASSERT_EQ(s.HardMaskAt(x, y), set) << x << "," << y;
        else
          ASSERT_EQ(s.Mask.GetPixel(x + 2, y + 3), set ? 255 : 0) << x << "," << y;
      }
  }
}

// ---- Growing marks ----

TEST(SelectionGrowMarks, PlusBecomesAFiveByFiveWithoutCornersAtTheStrength) {
  TKelSelect s(12, 10, false);
  for (const auto& [x, y] : {std::pair{5, 4}, {4, 4}, {6, 4}, {5, 3}, {5, 5}}) s.Mask.SetPixel(x, y, 61);
  TChannel strength(12, 10);
  for (int x = 0; x < 12; ++x)
    for (int y = 0; y < 10; ++y) strength.SetPixel(x, y, static_cast<uint8_t>(x == 6 ? 200 : 255));
  // Copied before either call, so both growths start from the same plus.
  TKelSelect full = s;
  full.GrowMarks(s.Area(), nullptr);
  s.GrowMarks(s.Area(), &strength);
  for (int x = 0; x < 12; ++x)
    for (int y = 0; y < 10; ++y) {
      const int dx = std::abs(x - 5), dy = std::abs(y - 4);
      // A 3 x 3 window around a corner of the 5 x 5 square touches no pixel of the plus, so the
      // corners stay 0.
      const bool grown = dx <= 2 && dy <= 2 && !(dx == 2 && dy == 2);
      EXPECT_EQ(full.Mask.GetPixel(x, y), grown ? 255 : 0) << x << "," << y;
      // Column 6 has strength 200: column 7 sees only the marked (6, 4).
      EXPECT_EQ(s.Mask.GetPixel(x, y), !grown ? 0 : (x == 7 ? 200 : 255)) << x << "," << y;
    }
}

// Against a plain loop: random masks at an offset, rectangles inside, across
// and outside the plane; outside the rectangle nothing is written.
TEST(SelectionGrowMarks, MatchesThePlainRuleForAnyRect) {
  std::mt19937 rng(9);
  for (int round = 0; round < 16; ++round) {
    const int w = 1 + static_cast<int>(rng() % 20), h = 1 + static_cast<int>(rng() % 20);
    TKelSelect s = RandomSelection(rng, w, h, 3, 2, false);
    // Clears about two pixels in three, so that many windows hold few marks or none and the growth
    // stays visible.
    for (int i = 0; i < w; ++i)
      for (int j = 0; j < h; ++j)
        if (rng() % 3 != 0) s.Mask.SetPixel(3 + i, 2 + j, 0);
    TChannel strength = TChannel::CreateAt(w, h, 3, 2);
    for (int i = 0; i < w; ++i)
      for (int j = 0; j < h; ++j) strength.SetPixel(3 + i, 2 + j, static_cast<uint8_t>(rng() % 256));
    // Corners start between -5 and 24 and sizes run from 0 to 24, so some rectangles are empty and
    // some miss the plane.
    const int l = static_cast<int>(rng() % 30) - 5, t = static_cast<int>(rng() % 30) - 5;
    const TRect rect{l, t, l + static_cast<int>(rng() % 25), t + static_cast<int>(rng() % 25)};
    const bool useStrength = round % 2 == 0;
    // The loop reads s and writes this copy, so a freshly grown pixel does not act as a mark for
    // the next one.
    TKelSelect expected = s;
    for (int x = 3; x < 3 + w; ++x)
      for (int y = 2; y < 2 + h; ++y) {
        if (x < rect.Left || x >= rect.Right || y < rect.Top || y >= rect.Bottom) continue;
        // The pixel gets the greatest strength among the marked pixels of its 3 x 3 window, itself
        // included. Without a mark it is set to 0, and marks of strength 0 also give 0, so an
        // existing mark can vanish.
        int v = 0;
        for (int a = x - 1; a <= x + 1; ++a)
          for (int b = y - 1; b <= y + 1; ++b)
            if (s.Mask.GetPixel(a, b) != 0) v = std::max<int>(v, useStrength ? strength.GetPixel(a, b) : 255);
        expected.Mask.SetPixel(x, y, static_cast<uint8_t>(v));
      }
    s.GrowMarks(rect, useStrength ? &strength : nullptr);
    SCOPED_TRACE(Describe(rect));
    ExpectSameSelection(s, expected);
  }
}

}  // namespace
}  // namespace vz
