// Face detection and automatic skin selection of the document: the detector
// protocol with a scripted fake, the skin logic on synthetic faces, and the
// OpenCV detector on a real portrait and on missing or damaged cascades.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/effect_errors.h"
#include "engine/face_detector.h"
#include "engine/my_filter.h"
#include "engine/picture_decoder.h"
#include "engine_fixture.h"
#include "platform/folders.h"
#include "raster/colour_models.h"

namespace vz {
namespace {

// The two horizontal edges come before the two vertical ones, in the order detectface writes them
// to its output span. Face{450, 550, 2450, 2550} therefore covers x 450 to 550 and y 2450 to 2550.
struct Face {
  int32_t L, R, T, B;
};

// Records every call and answers from a script: each answer is the count it
// returns and the faces it offers (written up to the room given).
class FakeDetector final : public IFaceDetector {
 public:
  struct Call {
    int width, height, bits;
    // A copy, because the span handed to detectface belongs to the caller and tests look at the
    // pixels after the call has returned.
    std::vector<uint8_t> pixels;
    std::string path;
    // Counted in integers, four to a face: 400 means room for 100 faces.
    std::size_t room;
    bool zeroFilled;
  };
  // The count and the list are independent, so a script can claim 101 faces while offering none,
  // or report a negative count as a failure.
  struct Answer {
    int count;
    std::vector<Face> faces;
  };
  // Logs the call, runs the hook, then writes the scripted faces and returns the scripted count.
  // Logging comes first so that a call whose hook throws is still on record.
  int detectface(int Width, int Height, int BitsPerPixel, std::span<const std::uint8_t> Pixels,
                 const std::string& CascadePath, std::span<std::int32_t> Rects) override {
    // Has to be worked out before the faces are written below, or the fake would be inspecting its
    // own output.
    bool zero = true;
    for (int32_t v : Rects) zero = zero && v == 0;
    calls.push_back(Call{Width, Height, BitsPerPixel, std::vector<uint8_t>(Pixels.begin(), Pixels.end()), CascadePath,
                         Rects.size(), zero});
    if (onCall) onCall();
    // The current call is already in the list, so call n takes answer n - 1. A call beyond the end
    // of the script reports zero faces, which makes a fake without answers a detector that finds
    // nothing.
    const Answer a = calls.size() <= answers.size() ? answers[calls.size() - 1] : Answer{0, {}};
    // A face is written only if its four values fit. With room 400 the last index is 99, since 4 x
    // 99 + 3 = 399; with room 404 it is 100.
    for (std::size_t i = 0; i < a.faces.size() && 4 * i + 3 < Rects.size(); ++i) {
      Rects[4 * i] = a.faces[i].L, Rects[4 * i + 1] = a.faces[i].R;
      Rects[4 * i + 2] = a.faces[i].T, Rects[4 * i + 3] = a.faces[i].B;
    }
    // Returned as scripted even when fewer faces were written, which is how a real detector would
    // say that the room was too small.
    return a.count;
  }
  std::vector<Answer> answers;
  std::vector<Call> calls;
  // Empty unless a test sets it. A hook that throws leaves detectface before a rectangle is
  // written.
  std::function<void()> onCall;
};

// Neutral grey (never skin) with coloured ellipses painted by the caller.
struct Picture {
  int32_t w, h;
  // Three planes of equal size, stored row by row: pixel (x, y) is at y x w + x.
  std::vector<uint8_t> r, g, b;
  Picture(int32_t width, int32_t height) : w(width), h(height) {
    const size_t n = size_t(w) * size_t(h);
    r.assign(n, 128), g.assign(n, 128), b.assign(n, 128);
  }
  // Points outside the picture are dropped, so shapes may overlap the border without a check by
  // the caller.
  void Set(int32_t x, int32_t y, uint8_t R, uint8_t G, uint8_t B) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const size_t i = size_t(y) * size_t(w) + size_t(x);
    r[i] = R, g[i] = G, b[i] = B;
  }
  // Paints a filled ellipse with hard edges over whatever is there, so the order of calls matters:
  // eyes and mouth have to follow the skin they lie on.
  void Ellipse(double cx, double cy, double rx, double ry, uint8_t R, uint8_t G, uint8_t B) {
    // The bounds are truncated to integers and widened by one pixel so that no edge pixel is lost.
    // For cy 175 and ry 5 the rows tried are 169 to 181, and the distance test below keeps 170 to
    // 180.
    for (int32_t y = int32_t(cy - ry) - 1; y <= int32_t(cy + ry) + 1; ++y)
      for (int32_t x = int32_t(cx - rx) - 1; x <= int32_t(cx + rx) + 1; ++x) {
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        if (dx * dx + dy * dy <= 1.0) Set(x, y, R, G, B);
      }
  }
  // The planes live as long as this Picture, and TallPortrait().Doc() calls this on a temporary
  // one, so the tests depend on the document not needing them once Create has returned.
  std::unique_ptr<TMyFilter> Doc() const { return TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr); }
};

constexpr uint8_t kSkin[3] = {224, 172, 140};

// The rounded skin chroma the skin routines estimate for a uniform colour.
void Centre(uint8_t R, uint8_t G, uint8_t B, int32_t& cb, int32_t& cr) {
  double y, fcb, fcr;
  RgbBytesToYCbCr(R, G, B, y, fcb, fcr);
  // Takes the luma as well as both chroma values, so it has to stand between the conversion and
  // the rounding.
  SkinChromaNormalize(y, fcb, fcr);
  // Under the default rounding mode a half goes to the even neighbour: 112.5 gives 112 and 113.5
  // gives 114. The colour search further down compares these integers exactly.
  cb = int32_t(std::nearbyint(fcb));
  cr = int32_t(std::nearbyint(fcr));
}

// What a failed detection has to leave alone. Both width fields are kept because the document
// holds the face width in two places that are expected to agree.
struct DocState {
  test::DocSnap doc;
  int32_t fwidth;
  TPoint fpos;
  int32_t prFwidth;
  TRect history, paint, pending;
};

// The values are listed in the field order of DocState. The three rectangles share one type, as do
// the two widths, so swapping a pair would still compile and would compare the wrong things.
DocState StateOf(TMyFilter& f) {
  return DocState{test::SnapDoc(f), f.fwidth,      f.fpos,         f.RetouchParams().prFwidth,
                  f.HistoryRect(),  f.PaintRect(), f.PendingRect()};
}

// Uses non-fatal checks, so one run reports each field that differs instead of stopping at the
// first.
void ExpectSameState(TMyFilter& f, const DocState& s) {
  EXPECT_EQ(test::SnapDoc(f), s.doc);
  EXPECT_EQ(f.fwidth, s.fwidth);
  EXPECT_EQ(f.fpos.X, s.fpos.X);
  EXPECT_EQ(f.fpos.Y, s.fpos.Y);
  EXPECT_EQ(f.RetouchParams().prFwidth, s.prFwidth);
  EXPECT_EQ(f.HistoryRect(), s.history);
  EXPECT_EQ(f.PaintRect(), s.paint);
  EXPECT_EQ(f.PendingRect(), s.pending);
}

// The rule is a strict threshold: 127 is outside the hard mask and 128 inside. A fatal failure in
// here ends this helper but not the test that called it.
void ExpectHardMaskIsMaskAbove127(TMyFilter& f) {
  const TKelSelect& sel = f.GetSelection();
  ASSERT_NE(sel.HardMask(), nullptr);
  // Sampling every third column and row keeps large documents quick: 1001 x 3000 needs 334 x 1000
  // checks rather than three million.
  for (int32_t x = 0; x < f.GetWidth(); x += 3)
    for (int32_t y = 0; y < f.GetHeight(); y += 3)
      ASSERT_EQ(sel.HardMaskAt(x, y), sel.Mask.GetPixel(x, y) > 127) << x << "," << y;
}

// The expected sizes agree with a shorter side reduced to 1000 and the longer one following: 3000
// x 2000 is halved, and 1001 x 3000 gives 3000 x 1000 / 1001 = 2997. The 900 of 1200 x 900 is
// already below 1000, so that picture goes through unscaled.
TEST(FaceDetection, ProxySizeAndPackedPixels) {
  struct Case {
    int32_t w, h, pw, ph;
  };
  for (const Case c : {Case{3000, 2000, 1500, 1000}, Case{1001, 3000, 1000, 2997}, Case{1200, 900, 1200, 900},
                       Case{6000, 4000, 1500, 1000}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto f = test::MakeDoc(c.w, c.h, 11);
    FakeDetector fake;
    // Declared after the fake, so it is destroyed first and the detector outlives its
    // registration.
    ScopedFaceDetector scoped(fake);
    f->DetectFacesAndSelectSkin();
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(fake.calls.size(), 1u);
    const FakeDetector::Call& call = fake.calls[0];
    EXPECT_EQ(call.width, c.pw);
    EXPECT_EQ(call.height, c.ph);
    EXPECT_EQ(call.bits, 24);
    EXPECT_EQ(call.path, ProgramPath("HaarCascade/haarcascade_frontalface_alt.xml"));
    EXPECT_TRUE(QDir::isAbsolutePath(QString::fromStdString(call.path)));
    EXPECT_EQ(call.room, 400u);
    EXPECT_TRUE(call.zeroFilled);
    // Rows follow each other without padding, three bytes a pixel: 1500 x 1000 gives 4,500,000
    // bytes. The check is fatal since the offsets below rely on that length.
    ASSERT_EQ(call.pixels.size(), size_t(c.pw) * size_t(c.ph) * 3);
    TKelLayer proxy(c.pw, c.ph);
    proxy.ResampleFromRect(f->Output(), TRect{0, 0, c.w, c.h});
    // Both far corners and an inner point are compared, so a wrong row length shows up even if the
    // first pixel is right.
    for (const TPoint p : {TPoint{0, 0}, TPoint{c.pw - 1, c.ph - 1}, TPoint{c.pw / 2, c.ph / 3}}) {
      // In a 1500 x 1000 proxy the last pixel gives (999 x 1500 + 1499) x 3 = 4499997, the start
      // of the final triple.
      const size_t at = (size_t(p.Y) * size_t(c.pw) + size_t(p.X)) * 3;
      // Blue comes first, then green and red, the byte order OpenCV uses for colour images.
      EXPECT_EQ(call.pixels[at], proxy.B.GetPixel(p.X, p.Y));
      EXPECT_EQ(call.pixels[at + 1], proxy.G.GetPixel(p.X, p.Y));
      EXPECT_EQ(call.pixels[at + 2], proxy.R.GetPixel(p.X, p.Y));
    }
  }
}

TEST(FaceDetection, MoreThanAHundredFacesAskASecondTimeAndTheCountIsClamped) {
  auto f = test::MakeDoc(300, 200, 4);
  FakeDetector fake;
  std::vector<Face> many(150, Face{10, 20, 10, 20});
  // The first count, 101, exceeds the 100 faces that fit, which triggers the second call. That one
  // claims 150 but has room for 101, so 101 is what must be kept.
  fake.answers = {{101, many}, {150, many}};
  ScopedFaceDetector scoped(fake);
  f->DetectFacesInSelection();  // keeps every face: the face results count them
  ASSERT_EQ(fake.calls.size(), 2u);
  // Room for exactly the reported count: 101 x 4.
  EXPECT_EQ(fake.calls[1].room, 404u);
  // The fake filled the first buffer with faces, so zeros here mean that nothing of that answer is
  // carried over.
  EXPECT_TRUE(fake.calls[1].zeroFilled);
  EXPECT_EQ(fake.calls[1].pixels, fake.calls[0].pixels);
  EXPECT_EQ(fake.calls[1].path, fake.calls[0].path);
  EXPECT_EQ(fake.calls[1].width, 300);
  EXPECT_EQ(fake.calls[1].height, 200);
  EXPECT_EQ(fake.calls[1].bits, 24);
  // The scripted faces are identical, so this also shows that duplicates are counted separately
  // rather than merged.
  EXPECT_EQ(f->FaceEyes1().size(), 101u);
  EXPECT_EQ(f->FaceMouths().size(), 101u);
}

// A 1001 x 3000 portrait: one skin ellipse around the face the fake reports
// at proxy (450..550, 2450..2550).
Picture TallPortrait() {
  Picture p(1001, 3000);
  // Factors from proxy to document pixels. They differ slightly, 1.001 across and about 1.001001
  // down, because the proxy height was rounded.
  const double sx = 1001.0 / 1000.0, sy = 3000.0 / 2997.0;
  // Centred 20 proxy pixels below the middle of the face and slightly wider than it (52 against
  // 50), so skin covers the face and runs on below it.
  p.Ellipse(500 * sx, 2520 * sy, 52 * sx, 85 * sy, kSkin[0], kSkin[1], kSkin[2]);
  return p;
}

TEST(FaceDetection, TallPictureFaceWidthAndCentre) {
  auto f = TallPortrait().Doc();
  // A position no face would give, so the checks below show that it was really moved.
  f->fpos = TPoint{7, 7};
  FakeDetector fake;
  fake.answers = {{1, {Face{450, 550, 2450, 2550}}}};
  ScopedFaceDetector scoped(fake);
  f->DetectFacesAndSelectSkin();
  EXPECT_EQ(fake.calls[0].width, 1000);
  EXPECT_EQ(fake.calls[0].height, 2997);
  // Four fifths of the face width in document pixels: 100 x 1.001 x 0.8 = 80.08, rounded to 80.
  EXPECT_EQ(f->fwidth, 80);
  EXPECT_EQ(f->RetouchParams().prFwidth, 80);
  EXPECT_EQ(f->fpos.X, 500);   // Round(500.5), half to even
  EXPECT_EQ(f->fpos.Y, 2502);  // Round(2500 x 1001 / 1000): W / pw on both axes
  EXPECT_TRUE(f->GetSelection().HasSelection);
  EXPECT_EQ(f->GetSelection().Mask.GetPixel(500, 2500), 255);
  EXPECT_EQ(f->GetSelection().Mask.GetPixel(100, 100), 0);
  ExpectHardMaskIsMaskAbove127(*f);
  const TRect h = f->HistoryRect();
  // The whole document has to be undoable. Inequalities are used because the rectangle may reach
  // past the borders.
  EXPECT_TRUE(h.Left <= 0 && h.Top <= 0 && h.Right >= 1001 && h.Bottom >= 3000);
  EXPECT_TRUE(f->PendingRect().IsEmpty());
}

TEST(FaceDetection, ReversedRectanglesAreNormalised) {
  FakeDetector straight, reversed;
  straight.answers = {{1, {Face{450, 550, 2450, 2550}}}};
  // Both pairs are swapped. Taken as they stand, they would give a width of -100.
  reversed.answers = {{1, {Face{550, 450, 2550, 2450}}}};
  auto a = TallPortrait().Doc();
  auto b = TallPortrait().Doc();
  {
    // The block ends this registration before the next one begins, so the two fakes are not
    // installed together.
    ScopedFaceDetector scoped(straight);
    a->DetectFacesAndSelectSkin();
  }
  {
    ScopedFaceDetector scoped(reversed);
    b->DetectFacesAndSelectSkin();
  }
  // Checked against the number as well, since two documents that both found nothing would also be
  // equal.
  EXPECT_EQ(b->fwidth, 80);
  EXPECT_EQ(test::SnapDoc(*b), test::SnapDoc(*a));
  EXPECT_EQ(b->fpos.X, a->fpos.X);
  EXPECT_EQ(b->fpos.Y, a->fpos.Y);
}

TEST(FaceDetection, NoFaceLeavesAnEmptyActiveSelection) {
  auto f = TallPortrait().Doc();
  f->fpos = TPoint{3, 4};
  f->fwidth = 55;
  // Starts from a full selection, so the zeros read below can only come from the command replacing
  // it.
  f->GetSelection().SelectAll();
  FakeDetector fake;
  ScopedFaceDetector scoped(fake);
  f->DetectFacesAndSelectSkin();
  EXPECT_TRUE(f->GetSelection().HasSelection);
  // Accepts both forms of an empty rectangle, one that reports itself empty and one whose left
  // edge is not before its right.
  EXPECT_EQ(f->GetSelectionBounds().IsEmpty() || f->GetSelectionBounds().Left >= f->GetSelectionBounds().Right, true);
  for (int32_t x = 0; x < 1001; x += 50)
    for (int32_t y = 0; y < 3000; y += 50) ASSERT_EQ(f->GetSelection().Mask.GetPixel(x, y), 0);
  // Without a face the width is reset from 55 to 0 while the position stays where it was.
  EXPECT_EQ(f->fwidth, 0);
  EXPECT_EQ(f->RetouchParams().prFwidth, 0);
  EXPECT_EQ(f->fpos.X, 3);
  EXPECT_EQ(f->fpos.Y, 4);
}

// Detection has to finish before the document is touched. Three ways of failing are tried on both
// entry points, and an exception of the detector has to arrive with its own text.
TEST(FaceDetection, FailingDetectorChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(FakeDetector&)> script;
    std::string message;
  };
  const Case cases[] = {
      {"throws", [](FakeDetector& d) { d.onCall = [] { throw std::runtime_error("boom"); }; }, "boom"},
      {"negative",
       [](FakeDetector& d) {
         d.answers = {{-1, {}}};
       },
       kErrFaceDetectionFailed},
      {"negative second",
       [](FakeDetector& d) {
         // A count of 101 asks for the larger buffer, so the failure comes on the second call,
         // when one result has already been received.
         d.answers = {{101, {}}, {-5, {}}};
       },
       kErrFaceDetectionFailed},
  };
  for (const Case& c : cases) {
    for (bool inSelection : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << inSelection);
      auto f = TallPortrait().Doc();
      f->fpos = TPoint{9, 8};
      f->fwidth = 31;
      f->AddDirtyRect(5, 5, 9, 9);
      // Taken after the position, width and dirty rectangle were given unusual values, so a reset
      // to defaults would be noticed too.
      const DocState before = StateOf(*f);
      FakeDetector fake;
      c.script(fake);
      ScopedFaceDetector scoped(fake);
      try {
        inSelection ? f->DetectFacesInSelection() : f->DetectFacesAndSelectSkin();
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
      ExpectSameState(*f, before);
    }
  }
}

// A 200 x 200 picture; the fake face is (100, 140, 100, 140), so the search
// rect is (100, 90, 140, 160): 40 x 70 pixels, a quarter of which is 700.
TEST(FaceDetection, AcceptanceNeedsMoreThanAQuarterOfSkin) {
  for (int32_t skin : {700, 701}) {
    SCOPED_TRACE(skin);
    Picture p(200, 200);
    // Fills the search rectangle row by row, 40 pixels to a row. 700 pixels make 17 full rows and
    // 20 more; the 701st lands on (120, 107).
    for (int32_t k = 0; k < skin; ++k) p.Set(100 + k % 40, 90 + k / 40, kSkin[0], kSkin[1], kSkin[2]);
    auto f = p.Doc();
    FakeDetector fake;
    fake.answers = {{1, {Face{100, 140, 100, 140}}}};
    ScopedFaceDetector scoped(fake);
    f->DetectFacesAndSelectSkin();
    // An accepted face is 40 wide and gives 40 x 0.8 = 32. Exactly a quarter of skin is still
    // refused.
    EXPECT_EQ(f->fwidth, skin > 700 ? 32 : 0);
  }
}

// Two skin faces (no eye blobs) and a large patch of a skin colour 8 above the
// first face in Cb and in Cr (their sum, 16, lies outside the band of 15): a
// matching pair (Cb 2 and Cr 1 apart) centres the whole-image pass on the
// first face, so the patch stays out; a pair 3 apart makes the pass estimate
// its own centre, which the large patch pulls within reach of the patch.
TEST(FaceDetection, InSelectionPairMatchingChoosesTheFirstFacesCentre) {
  int32_t cb0, cr0;
  Centre(kSkin[0], kSkin[1], kSkin[2], cb0, cr0);
  // Searches the colours in a fixed order for the first whose rounded chroma lies at the given
  // distance from the first face. A plain RGB offset would not do, because the normalised chroma
  // depends on all three channels.
  auto find = [&](int32_t dcb, int32_t dcr, int32_t tolerance) {
    // The counters are 32 bits wide because an 8-bit one could not reach 256 and would loop
    // forever.
    for (int32_t R = 150; R < 256; ++R)
      for (int32_t G = 90; G < 220; ++G)
        for (int32_t B = 60; B < 200; B += 1) {
          int32_t cb, cr;
          Centre(uint8_t(R), uint8_t(G), uint8_t(B), cb, cr);
          if (std::abs(cb - cb0 - dcb) <= tolerance && std::abs(cr - cr0 - dcr) <= tolerance &&
              (tolerance > 0 || (cb - cb0 == dcb && cr - cr0 == dcr)))
            return std::array<uint8_t, 3>{uint8_t(R), uint8_t(G), uint8_t(B)};
        }
    // Marks a failed search. It cannot be mistaken for a result, since a found red is at least
    // 150.
    return std::array<uint8_t, 3>{0, 0, 0};
  };
  const auto near = find(2, 1, 0);
  // Differs from the matching colour by one step in Cb and keeps its Cr, so the limit of 2 is what
  // separates the two runs.
  const auto apart = find(3, 1, 0);
  const auto patch = find(8, 8, 0);
  ASSERT_NE(near[0], 0);
  ASSERT_NE(apart[0], 0);
  ASSERT_NE(patch[0], 0);
  for (bool matching : {true, false}) {
    SCOPED_TRACE(matching);
    const auto second = matching ? near : apart;
    Picture p(400, 300);
    // The patch has 40000 pixels against roughly 3770 in each ellipse, enough to dominate a centre
    // estimated over the whole image.
    for (int32_t x = 0; x < 400; ++x)
      for (int32_t y = 200; y < 300; ++y) p.Set(x, y, patch[0], patch[1], patch[2]);
    p.Ellipse(80, 80, 30, 40, kSkin[0], kSkin[1], kSkin[2]);
    p.Ellipse(300, 80, 30, 40, second[0], second[1], second[2]);
    auto f = p.Doc();
    FakeDetector fake;
    fake.answers = {{2, {Face{55, 105, 50, 100}, Face{275, 325, 50, 100}}}};
    ScopedFaceDetector scoped(fake);
    f->DetectFacesInSelection();
    EXPECT_EQ(f->FaceEyes1().size(), 2u);
    EXPECT_EQ(f->GetSelection().Mask.GetPixel(80, 60), 255);
    // The one result that depends on the pair: the patch is left out when the first face gives the
    // centre and selected when the pass finds its own.
    EXPECT_EQ(f->GetSelection().Mask.GetPixel(200, 260), matching ? 0 : 255);
  }
}

// A face with dark eye blobs and a red mouth band: DetectFacesInSelection
// keeps the user's selection, cuts the eye and mouth holes (SEL's mask is not
// majority-filtered, since the working copy of SEL has a hard mask), and
// fills rows up to the strict edge of the eye boxes.
TEST(FaceDetection, InSelectionKeepsTheUserSelectionAndTheHoles) {
  Picture p(400, 400);
  p.Ellipse(200, 200, 80, 110, kSkin[0], kSkin[1], kSkin[2]);
  p.Ellipse(170, 175, 9, 5, 30, 25, 25);
  p.Ellipse(230, 175, 9, 5, 30, 25, 25);
  p.Ellipse(200, 245, 18, 5, 170, 40, 50);
  auto f = p.Doc();
  f->GetSelection().Clear();
  f->GetSelection().Mask.SetPixel(5, 5, 255);  // the user's selection, far from the face
  FakeDetector fake;
  const Face face{120, 280, 110, 290};  // w = 160: eye boxes a = 21, b = 9
  fake.answers = {{1, {face}}};
  ScopedFaceDetector scoped(fake);
  f->DetectFacesInSelection();
  ASSERT_EQ(f->FaceEyes1().size(), 1u);
  const TKelSelect& sel = f->GetSelection();
  EXPECT_EQ(sel.Mask.GetPixel(5, 5), 255) << "the user's selection is kept";
  EXPECT_EQ(f->fwidth, 128);
  for (const auto* list : {&f->FaceEyes1(), &f->FaceEyes2(), &f->FaceMouths()}) {
    const TMyFilter::TFaceFeature& e = list->front();
    EXPECT_GT(e.X, face.L);
    EXPECT_LT(e.X, face.R);
    // Integer division throughout: 160 / 12 = 13, so the radius is 14 across, and 14 / 3 + 1 = 5
    // down.
    EXPECT_EQ(e.RadiusX, 160 / 12 + 1);
    EXPECT_EQ(e.RadiusY, (160 / 12 + 1) / 3 + 1);
    EXPECT_EQ(sel.Mask.GetPixel(e.X, e.Y), 0) << "hole at " << e.X << "," << e.Y;
  }
  // Strict eye box: the pixel a = w div 8 + 1 beside an eye is filled even
  // when it is not skin; the one inside the box is not.
  const TMyFilter::TFaceFeature eye = f->FaceEyes1().front();
  Picture q = p;
  // With w = 160 the box distance is 160 / 8 + 1 = 21. This grey pixel lies on the edge and must
  // be filled; the one at 20 is inside and must stay a hole.
  q.Set(eye.X + 21, eye.Y, 128, 128, 128);
  q.Set(eye.X + 20, eye.Y, 128, 128, 128);
  auto g = q.Doc();
  g->GetSelection().Clear();
  FakeDetector fake2;
  fake2.answers = {{1, {face}}};
  ScopedFaceDetector scoped2(fake2);
  g->DetectFacesInSelection();
  // The two grey pixels must not shift the detected eye, or the offsets 20 and 21 would refer to
  // another box.
  ASSERT_EQ(g->FaceEyes1().front().X, eye.X);
  ASSERT_EQ(g->FaceEyes1().front().Y, eye.Y);
  EXPECT_EQ(g->GetSelection().Mask.GetPixel(eye.X + 21, eye.Y), 255);
  EXPECT_EQ(g->GetSelection().Mask.GetPixel(eye.X + 20, eye.Y), 0);
}

TEST(FaceDetection, SelectColorRangeTable) {
  Picture p(300, 300);
  p.Ellipse(150, 150, 60, 80, kSkin[0], kSkin[1], kSkin[2]);
  struct Case {
    const char* name;
    TRect rect;
    int32_t fixed;
    int32_t fwidth;
    bool selects;
  };
  // A fixed width of 250 gives 250 x 0.8 = 200, and 0 gives 0 but still selects. Without skin the
  // width becomes 0 whatever was fixed, and the selection is left alone.
  const Case cases[] = {
      {"fixed 250", TRect{120, 120, 180, 180}, 250, 200, true},
      {"fixed 0", TRect{120, 120, 180, 180}, 0, 0, true},
      {"right to left", TRect{180, 180, 120, 120}, 250, 200, true},
      {"no skin", TRect{0, 0, 40, 40}, 250, 0, false},
  };
  // Takes the mask of the first selecting case. The later ones must equal it, so neither the fixed
  // width nor the drag direction may influence what is selected.
  std::vector<uint8_t> leftToRight;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = p.Doc();
    f->fpos = TPoint{1, 2};
    // An existing active selection gives the case without skin something to preserve.
    f->GetSelection().Mask.SetPixel(3, 3, 200);
    f->GetSelection().HasSelection = true;
    const DocState before = StateOf(*f);
    f->FixedFaceWidth = c.fixed;
    f->SelectColorRange(c.rect);
    EXPECT_EQ(f->fwidth, c.fwidth);
    EXPECT_EQ(f->RetouchParams().prFwidth, c.fwidth);
    EXPECT_EQ(f->fpos.X, 1);
    EXPECT_EQ(f->fpos.Y, 2);
    if (!c.selects) {
      EXPECT_EQ(test::SnapDoc(*f), before.doc);
      EXPECT_EQ(f->HistoryRect(), before.history);
      EXPECT_EQ(f->PendingRect(), before.pending);
      continue;
    }
    const TKelSelect& sel = f->GetSelection();
    EXPECT_TRUE(sel.HasSelection);
    EXPECT_EQ(sel.Mask.GetPixel(150, 150), 255);
    EXPECT_EQ(sel.Mask.GetPixel(20, 280), 0);
    ExpectHardMaskIsMaskAbove127(*f);
    EXPECT_TRUE(f->PendingRect().IsEmpty());
    const std::vector<uint8_t> mask = test::PlaneBytes(sel.Mask);
    if (leftToRight.empty())
      leftToRight = mask;
    else
      EXPECT_EQ(mask, leftToRight);
  }
}

// ---- The OpenCV detector ----

std::string AstronautPath() { return "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"; }

// astronaut.png of Debian's python3-skimage, through the picture decoding layer.
QImage LoadAstronaut() {
  QByteArray bytes;
  const QString name = QString::fromStdString(AstronautPath());
  // The stages depend on each other: the bytes are read, inspected to fill the info, then decoded
  // with it. A failure at one of them returns a null image, which the test reports.
  if (!ReadPictureBytes(name, bytes)) return {};
  PictureFileInfo info;
  if (!InspectPicture(name, bytes, info)) return {};
  QImage img;
  if (!DecodePictureRgb(bytes, info, img)) return {};
  return img;
}

std::vector<int32_t> DetectAstronaut(const QImage& img) {
  std::vector<uint8_t> r, g, b;
  SplitBitmapToPlanes(img, r, g, b);
  std::vector<uint8_t> bgr(r.size() * 3);
  // Weaves the planes into blue, green, red triples, the layout the document tests expect from the
  // engine as well.
  for (size_t i = 0; i < r.size(); ++i) bgr[3 * i] = b[i], bgr[3 * i + 1] = g[i], bgr[3 * i + 2] = r[i];
  std::vector<int32_t> rects(400, 0);
  const int n = OpenCvFaceDetector().detectface(img.width(), img.height(), 24, bgr, FaceCascadePath(), rects);
  // Cuts the list to four values a face. The clamp keeps a negative count from turning into an
  // enormous size.
  rects.resize(size_t(std::max(n, 0)) * 4);
  return rects;
}

TEST(OpenCvFaceDetector, FindsTheAstronautsFaceTheSameWayEveryTime) {
  const QImage img = LoadAstronaut();
  ASSERT_FALSE(img.isNull()) << "astronaut.png not found at " << AstronautPath()
                             << ": install the Debian package python3-skimage (scripts/setup)";
  ASSERT_EQ(img.width(), 512);
  const std::vector<int32_t> first = DetectAstronaut(img);
  ASSERT_EQ(first.size(), 4u) << "exactly one face";
  // Tests that the box contains the point (225, 115) instead of fixing its edges.
  EXPECT_TRUE(first[0] <= 225 && 225 < first[1] && first[2] <= 115 && 115 < first[3])
      << first[0] << " " << first[1] << " " << first[2] << " " << first[3];
  std::cout << "astronaut face (L, R, T, B): " << first[0] << ", " << first[1] << ", " << first[2] << ", " << first[3]
            << "\n";
  EXPECT_EQ(DetectAstronaut(img), first);
  EXPECT_EQ(DetectAstronaut(img), first);
  // The thread count is a setting of the whole process, so it is saved here and put back after the
  // comparisons.
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  EXPECT_EQ(DetectAstronaut(img), first);
  // The standard allows hardware_concurrency to return 0, and a single core gives 1; the maximum
  // ensures two threads in both cases.
  cv::setNumThreads(int(std::max(2u, std::thread::hardware_concurrency())));
  EXPECT_EQ(DetectAstronaut(img), first);
  cv::setNumThreads(threads);

  std::vector<uint8_t> r, g, b;
  SplitBitmapToPlanes(img, r, g, b);
  auto f = TMyFilter::Create(r.data(), g.data(), b.data(), img.width(), img.height(), nullptr);
  // No fake is installed in this test, so the document runs its regular detector from end to end.
  f->DetectFacesAndSelectSkin();
  EXPECT_GT(f->fwidth, 0);
  f->GetSelection().HasSelection = true;
  const TRect bounds = f->GetSelectionBounds();
  EXPECT_FALSE(bounds.IsEmpty());
  std::cout << "astronaut fwidth " << f->fwidth << " fpos (" << f->fpos.X << ", " << f->fpos.Y << ") SEL bounds ("
            << bounds.Left << ", " << bounds.Top << ", " << bounds.Right << ", " << bounds.Bottom << ")\n";
}

TEST(OpenCvFaceDetector, MissingOrDamagedCascadeIsAnError) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/";
  const std::string real = FaceCascadePath();
  const std::vector<uint8_t> cascade = test::ReadAll(real);
  // Fatal, because the truncated copy below takes the first 4000 bytes and needs a cascade at
  // least that long.
  ASSERT_FALSE(cascade.empty()) << "the program folder holds no cascade at " << real;
  test::WriteAll(folder + "empty.xml", {});
  test::WriteAll(folder + "truncated.xml", std::vector<uint8_t>(cascade.begin(), cascade.begin() + 4000));
  test::WriteText(folder + "text.xml", "this is not a cascade\n");
  struct Case {
    std::string path;
    std::string message;
  };
  // A missing file has its own message, while the three damaged ones share another. Both end with
  // the full path.
  const Case cases[] = {
      {folder + "missing.xml", std::string(kErrFaceDataNotFound) + folder + "missing.xml"},
      {folder + "empty.xml", std::string(kErrFaceDataUnreadable) + folder + "empty.xml"},
      {folder + "truncated.xml", std::string(kErrFaceDataUnreadable) + folder + "truncated.xml"},
      {folder + "text.xml", std::string(kErrFaceDataUnreadable) + folder + "text.xml"},
  };
  for (const Case& c : cases) {
    ScopedFaceCascadePath path(c.path);
    for (bool inSelection : {false, true}) {
      SCOPED_TRACE(c.path + (inSelection ? " in selection" : ""));
      Picture p(120, 90);
      auto f = p.Doc();
      f->fpos = TPoint{4, 5};
      f->GetSelection().Mask.SetPixel(2, 2, 90);
      const DocState before = StateOf(*f);
      try {
        inSelection ? f->DetectFacesInSelection() : f->DetectFacesAndSelectSkin();
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
      ExpectSameState(*f, before);
    }
  }
  // A file installed after a failed load is used.
  ScopedFaceCascadePath path(folder + "later.xml");
  QImage blank(40, 40, QImage::Format_RGB32);
  blank.fill(Qt::gray);
  // The file does not exist yet, so this first load has to fail.
  EXPECT_THROW(DetectAstronaut(blank), std::runtime_error);
  test::WriteAll(folder + "later.xml", cascade);
  // The same path has to work now, so a failed load must not be remembered.
  EXPECT_NO_THROW(DetectAstronaut(blank));
}

// The buffer holds 10 x 10 x 3 = 300 bytes. A depth of 32 is refused, as is a height of 11, which
// would need 330. These are caller errors and so have a different exception type from the cascade
// failures.
TEST(OpenCvFaceDetector, RejectsAWrongPixelBuffer) {
  std::vector<uint8_t> px(10 * 10 * 3);
  std::vector<int32_t> rects(400);
  EXPECT_THROW(OpenCvFaceDetector().detectface(10, 10, 32, px, FaceCascadePath(), rects), std::invalid_argument);
  EXPECT_THROW(OpenCvFaceDetector().detectface(10, 11, 24, px, FaceCascadePath(), rects), std::invalid_argument);
}

}  // namespace
}  // namespace vz
