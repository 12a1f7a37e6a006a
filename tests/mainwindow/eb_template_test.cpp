// The eyebrow tool's arithmetic and the move tool's frame geometry, without a
// window: hand-computed cases.

#include "mainwindow/eb_template.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mainwindow/frame_drag.h"

namespace vz::testing {
namespace {

using eb::KeyPoints;

struct KeyCase {
  TPoint c1, c2;
  bool eyelash;
  std::array<TPoint, 4> left, right;
};

TEST(EyebrowKeyPoints, HandComputedCases) {
  const KeyCase cases[] = {
      // The two worked examples, both directions.
      {{100, 200},
       {300, 200},
       true,
       {{{160, 200}, {130, 180}, {100, 200}, {130, 224}}},
       {{{240, 200}, {270, 180}, {300, 200}, {270, 224}}}},
      {{300, 200},
       {100, 200},
       true,
       {{{160, 200}, {130, 180}, {100, 200}, {130, 224}}},
       {{{240, 200}, {270, 180}, {300, 200}, {270, 224}}}},
      {{100, 200},
       {300, 200},
       false,
       {{{180, 200}, {120, 180}, {100, 200}, {120, 220}}},
       {{{220, 200}, {280, 180}, {300, 200}, {280, 220}}}},
      {{300, 200},
       {100, 200},
       false,
       {{{180, 200}, {120, 180}, {100, 200}, {120, 220}}},
       {{{220, 200}, {280, 180}, {300, 200}, {280, 220}}}},
      // div truncates toward zero: A.y = -9 div 10 = 0 (floor would give -1).
      // B = (0 + (21 - 6) div 20, 0 + (-9 - 14) div 20) = (0, -1);
      // D = (Round(1.05 + 0.36), Round(-0.45 + 0.84)) = (1, 0);
      // E = (49 div 10, -21 div 10) = (4, -2); F = ((119 - 6) div 20, (-51 - 14) div 20) = (5, -3);
      // H = (Round(5.95 + 0.36), Round(-2.55 + 0.84)) = (6, -2).
      {{0, 0}, {7, -3}, true, {{{2, 0}, {0, -1}, {0, 0}, {1, 0}}}, {{{4, -2}, {5, -3}, {7, -3}, {6, -2}}}},
      // Round half to even: D.x = Round(4.5 + 100) = 104 (qRound gives 105),
      // D.y = Round(3.6 + 200) = 204; H = (100 + Round(25.5), 200 + Round(3.6)) = (126, 204).
      {{100, 200},
       {130, 200},
       true,
       {{{109, 200}, {104, 197}, {100, 200}, {104, 204}}},
       {{{121, 200}, {125, 197}, {130, 200}, {126, 204}}}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.c1.X << "," << c.c1.Y << " -> " << c.c2.X << "," << c.c2.Y);
    const KeyPoints k = eb::DeriveKeyPoints(c.c1, c.c2, c.eyelash);
    EXPECT_EQ(k.left, c.left);
    EXPECT_EQ(k.right, c.right);
  }
  // On equal x the second click is the left end (C).
  const KeyPoints k = eb::DeriveKeyPoints({50, 10}, {50, 90}, false);
  EXPECT_EQ(k.left[2], (TPoint{50, 90}));
  EXPECT_EQ(k.right[2], (TPoint{50, 10}));
}

TEST(EyebrowItems, FilesAndErrorNumbers) {
  struct Row {
    int item;
    std::vector<std::string> files;
    int error;
  };
  const Row rows[] = {
      {0, {"EyeULeft.vxt", "EyeURight.vxt", "EyeLLeft.vxt", "EyeLRight.vxt"}, 32},
      {1, {"n006ULeft.vxt", "n006URight.vxt", "n006LLeft.vxt", "n006LRight.vxt"}, 33},
      {2, {"n007ULeft.vxt", "n007URight.vxt", "n007LLeft.vxt", "n007LRight.vxt"}, 33},
      {3, {"EyeHLeft.vxt", "EyeHRight.vxt", "EyeLLeft.vxt", "EyeLRight.vxt"}, 34},
      {7, {"EL008_LU.vxt", "EL008_RU.vxt", "EL008_LL.vxt", "EL008_RL.vxt"}, 38},
      {8, {"m001l.vxt", "m001r.vxt"}, 39},
      {20, {"m013l.vxt", "m013r.vxt"}, 51},
      {21, {"w001l.vxt", "w001r.vxt"}, 52},
      {31, {"w011l.vxt", "w011r.vxt"}, 62},
      {32, {"w011l.vxt", "w011r.vxt"}, 63},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.item);
    const eb::TemplateItem t = eb::TemplateItemOf(r.item);
    EXPECT_EQ(t.files, r.files);
    EXPECT_EQ(t.errorNumber, r.error);
    EXPECT_EQ(t.eyelash, r.item <= 7);
  }
  EXPECT_EQ(eb::MissingTemplateMessage("/p/m001l.vxt", "/p/m001r.vxt", 39),
            "Error: file- '/p/m001l.vxt' and '/p/m001r.vxt' are missing. : error 39");
}

TEST(EyebrowControls, OpacityGammaSwatchAndModes) {
  EXPECT_EQ(eb::DefaultOpacity(true, 255), 178);
  EXPECT_EQ(eb::DefaultOpacity(false, 255), 153);
  // Truncating percent and back: 178 shows 69; 69 % gives 175; 60 % gives 153.
  EXPECT_EQ(eb::OpacityPercent(178), 69);
  EXPECT_EQ(eb::OpacityPercent(153), 60);
  EXPECT_EQ(eb::OpacityPosition(69), 175);
  EXPECT_EQ(eb::OpacityPosition(60), 153);
  EXPECT_EQ(eb::OpacityPosition(100), 255);
  EXPECT_NEAR(eb::GammaOf(-64), 1.1889, 5e-5);
  EXPECT_NEAR(eb::GammaOf(64), 0.8411, 5e-5);
  EXPECT_EQ(eb::GammaOf(0), 1.0);
  EXPECT_DOUBLE_EQ(eb::GammaOf(64), 1.0 / eb::GammaOf(-64));
  // Hue 15/360, saturation 80/255, lightness 0.5: q = 0.65686, p = 0.34314;
  // R = q, G = p + (q - p) x 6 x 15/360, B = p; x 255 truncated: 167, 107, 87.
  EXPECT_EQ(eb::SwatchColour(15, 360, 80, 255), 167u + 107u * 256u + 87u * 65536u);
  const int modes[12] = {0, 1, 2, 3, 6, 4, 7, 5, 8, 9, 10, 0};
  for (int hit = 0; hit <= 11; ++hit) EXPECT_EQ(eb::HandleModeOf(hit), modes[hit]) << hit;
  EXPECT_EQ(eb::HandleModeOf(-1), 0);

  // Dragging moves only the mode's points, from the press copies.
  const std::array<TPoint, 4> c1{{{10, 10}, {20, 5}, {0, 10}, {20, 15}}};
  const std::array<TPoint, 4> c2{{{40, 10}, {50, 5}, {60, 10}, {50, 15}}};
  std::array<TPoint, 4> a = c1, b = c2;
  eb::DragCurves(4, c1, c2, {20, 5}, {23, 1}, a, b);  // B
  EXPECT_EQ(a[1], (TPoint{23, 1}));
  EXPECT_EQ(a[0], c1[0]);
  EXPECT_EQ(b, c2);
  a = c1;
  eb::DragCurves(2, c1, c2, {45, 10}, {40, 12}, a, b);  // the second box: all four
  EXPECT_EQ(a, c1);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(b[i], (TPoint{c2[i].X - 5, c2[i].Y + 2}));
}

// ---- the move tool's frame ---------------------------------------------------------------------
frame::Frame TestFrame() { return {{{0, 0}, {100, 0}, {0, 50}, {100, 50}, {50, 25}}}; }

frame::Drag DragFrom(int hit, bool shift, TPoint press) {
  const frame::Frame f = TestFrame();
  const frame::ModeChoice c = frame::FrameModeOf(hit, shift, f);
  return frame::Drag{c.mode, c.anchor, f, press, press, press};
}

TEST(FrameDrag, HandComputedCases) {
  struct Case {
    const char* name;
    int hit;
    bool shift;
    TPoint press, to;
    frame::Frame expected;
  };
  const Case cases[] = {
      // C1 without Shift: uniform scale about C2 by (150 - 0) / (100 - 0) = 1.5;
      // the centre (50, 25) -> (75, 12.5) -> 12 (half to even).
      {"corner C1", 3, false, {100, 0}, {150, -20}, {{{0, -25}, {150, -25}, {0, 50}, {150, 50}, {75, 12}}}},
      // The right midpoint: t = ((130, 15) . (100, 0)) / 100^2 = 1.3.
      {"right side", 7, false, {100, 25}, {130, 40}, {{{0, 0}, {130, 0}, {0, 50}, {130, 50}, {65, 25}}}},
      // Shift on C0: C1 slides to (100, -20), C2 to (-10, 50); centre 180/4, 60/4.
      {"C0 with Shift", 2, true, {0, 0}, {-10, -20}, {{{-10, -20}, {100, -20}, {-10, 50}, {100, 50}, {45, 15}}}},
      // The top side: t = ((m - M(bottom)) . (M(top) - M(bottom))) / |C0 - C2|^2 = (-60 x -50) / 2500 = 1.2.
      {"top side", 6, false, {50, 0}, {70, -10}, {{{0, -10}, {100, -10}, {0, 50}, {100, 50}, {50, 20}}}},
      // Move: everything by (5, -3).
      {"move", 0, false, {30, 30}, {35, 27}, {{{5, -3}, {105, -3}, {5, 47}, {105, 47}, {55, 22}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame::Drag d = DragFrom(c.hit, c.shift, c.press);
    frame::Frame f = TestFrame();
    EXPECT_TRUE(frame::DragFrame(d, f, c.to));
    EXPECT_EQ(f, c.expected);
  }
  // Mode 0 advances the start; a second step moves from there.
  frame::Drag d = DragFrom(0, false, {30, 30});
  frame::Frame f = TestFrame();
  ASSERT_TRUE(frame::DragFrame(d, f, {35, 27}));
  EXPECT_EQ(d.start, (TPoint{35, 27}));
  ASSERT_TRUE(frame::DragFrame(d, f, {36, 27}));
  EXPECT_EQ(f[0], (TPoint{6, -3}));
}

TEST(FrameDrag, DegenerateFramesStayUnchanged) {
  // Zero height: the top side's projection divides by |C0 - C2|^2 = 0, and a
  // corner with Shift projects on a zero-length side.
  const frame::Frame flat{{{0, 0}, {100, 0}, {0, 0}, {100, 0}, {50, 0}}};
  for (const auto& [hit, shift] : {std::pair{6, false}, std::pair{9, false}, std::pair{2, true}}) {
    const frame::ModeChoice c = frame::FrameModeOf(hit, shift, flat);
    frame::Drag d{c.mode, c.anchor, flat, {50, 0}, {50, 0}, {50, 0}};
    frame::Frame f = flat;
    EXPECT_FALSE(frame::DragFrame(d, f, {60, 20})) << hit;
    EXPECT_EQ(f, flat) << hit;
  }
  // A uniform scale whose reference lies on the anchor's axis divides by 0.
  const frame::Frame f0 = TestFrame();
  frame::Drag d{2, f0[2], f0, {0, 50}, {0, 50}, {0, 50}};
  frame::Frame f = f0;
  EXPECT_FALSE(frame::DragFrame(d, f, {0, 60}));
  EXPECT_EQ(f, f0);
}

TEST(FrameDrag, SpacingAngleAndCoarseness) {
  EXPECT_FALSE(frame::RepeatStepReached(2499));
  EXPECT_TRUE(frame::RepeatStepReached(2500));
  // A quarter circle clockwise on screen (y downwards) is +90 degrees.
  EXPECT_NEAR(frame::TurnDegrees({150, 50}, {50, 150}, {50, 50}), 90.0, 1e-12);
  EXPECT_NEAR(frame::TurnDegrees({50, 150}, {150, 50}, {50, 50}), -90.0, 1e-12);
  for (const auto& [zoom, coarse] :
       {std::pair{25, 3}, std::pair{26, 2}, std::pair{50, 2}, std::pair{51, 1}, std::pair{100, 1}, std::pair{101, 0}})
    EXPECT_EQ(frame::TransformCoarseness(zoom), coarse) << zoom;
  const frame::TransformState t = frame::TransformOf(TestFrame(), std::atan2(50.0, 0.0), 50.0, 100.0);
  EXPECT_EQ(t.angle, 0.0);
  EXPECT_EQ(t.scaleX, 1.0);
  EXPECT_EQ(t.scaleY, 1.0);
}

}  // namespace
}  // namespace vz::testing
