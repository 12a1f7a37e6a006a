// The canvas tool tables and arithmetic, checked against hand-computed cases.

#include "mainwindow/tool_rules.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>

namespace vz::testing {
namespace {

// Checks the functions that turn buttons, modifiers, mouse points and sizes into tool behaviour.
// Most tests loop over a table of inputs and expected results and print the row's name or inputs
// on failure. The integer tool code ties them together: DeriveToolCode yields it, and the spacing,
// circle, caption, options, slot and cursor functions take it as their argument. Several of those
// return an optional, where empty is a different answer from 0, false or -1. The tests share no
// state, so their order does not matter.
struct StepCase {
  int32_t value;
  bool up;
  int32_t expected;
};

TEST(ToolRules, BrushSizeStepWalksTheTable) {
  // A size between two entries moves to the neighbour on the asked side: 61 goes up to 70 and down
  // to 60. The ends differ: 0 steps up to the first entry, 1, but 2000 steps down to 800, as if it
  // had first been pulled back to the last entry, 1000.
  const StepCase cases[] = {{1000, true, 1000}, {1, false, 1},      {60, true, 70},    {60, false, 50},
                            {61, true, 70},     {61, false, 60},    {100, true, 125},  {100, false, 90},
                            {2000, true, 1000}, {2000, false, 800}, {0, true, 1},      {0, false, 1},
                            {1, true, 3},       {3, false, 1},      {999, true, 1000}, {999, false, 800}};
  for (const StepCase& c : cases)
    EXPECT_EQ(BrushSizeStep(c.value, c.up), c.expected) << c.value << (c.up ? " up" : " down");
}

TEST(ToolRules, ZoomAndWarpStepsStopAtTheirEnds) {
  // The same end rule as for the brush: 5000 steps down to 1200, the entry below 1600, and not to
  // 1600 itself.
  const StepCase zoom[] = {{100, true, 150}, {101, false, 100}, {101, true, 150}, {1600, true, 1600},
                           {1, false, 1},    {1, true, 2},      {7, true, 8},     {5000, false, 1200}};
  for (const StepCase& c : zoom) EXPECT_EQ(ZoomStep(c.value, c.up), c.expected) << c.value;
  const StepCase warp[] = {{400, true, 400},  {350, true, 400},  {500, true, 400},
                           {500, false, 350}, {400, false, 350}, {1, false, 1}};
  for (const StepCase& c : warp) EXPECT_EQ(WarpBrushSizeStep(c.value, c.up), c.expected) << c.value;
}

struct DeriveCase {
  const char* name;
  // The array behind this list lives as long as the DeriveCase it initialises in the table. A copy
  // of the struct would share that array without extending its life, so the loop takes rows by
  // reference.
  std::initializer_list<ToolButton> pressed;
  // A pressed button overrides this: the first row starts from 7 and expects 2. With no button and
  // no modifier it comes back unchanged, as 35 does.
  int32_t current;
  bool alt, ctrl, space;
  // The first flag makes the iron button give 165 without alt; the second makes it give 160 and
  // sets hideIronGuide.
  bool ironFirst, ironDefined;
  int32_t code;
  bool hideIron;
};

TEST(ToolRules, ToolCodeFromButtonsAndModifiers) {
  using B = ToolButton;
  // Space outranks the buttons, so even the preview pick, which ignores alt alone, yields 6 with
  // space and alt. Rows with two buttons fix the priority between them and name the winner second,
  // so a rule of first pressed wins would fail.
  const DeriveCase cases[] = {
      {"brush", {B::Brush}, 7, false, false, false, false, false, 2, false},
      {"brush+alt is the eyedropper", {B::Brush}, 2, true, false, false, false, false, 4, false},
      {"selection brush keeps 0 with alt", {B::Select}, 0, true, false, false, false, false, 0, false},
      {"selection eraser keeps 1 with alt", {B::ESelect}, 1, true, false, false, false, false, 1, false},
      {"stamp+alt picks the source", {B::Stamp}, 15, true, false, false, false, false, 16, false},
      {"heal+alt picks the source", {B::Heal}, 35, true, false, false, false, false, 36, false},
      {"zoom+alt zooms out", {B::Zoom}, 5, true, false, false, false, false, 6, false},
      {"iron+alt defines the line", {B::Iron}, 160, true, false, false, false, false, 165, false},
      {"iron with the second end pending", {B::Iron}, 160, false, false, false, true, false, 165, false},
      {"iron with its line", {B::Iron}, 165, false, false, false, false, true, 160, true},
      {"preview pick ignores alt", {B::PreviewPick}, 12, true, false, false, false, false, 12, false},
      {"space gives the hand", {B::Brush}, 2, false, false, true, false, false, 7, false},
      {"space+ctrl zooms in", {B::Stamp}, 15, false, true, true, false, false, 5, false},
      {"space+alt zooms out", {B::PreviewPick}, 12, true, false, true, false, false, 6, false},
      {"selection brush before the brush", {B::Brush, B::Select}, 2, false, false, false, false, false, 0, false},
      {"preview pick first of all", {B::Pimple, B::PreviewPick}, 2, false, false, false, false, false, 12, false},
      {"hand before the stamp", {B::Stamp, B::Hand}, 2, false, false, false, false, false, 7, false},
      {"burn before dodge", {B::Dodge, B::Burn}, 2, false, false, false, false, false, 25, false},
      {"no button keeps the tool", {}, 35, false, false, false, false, false, 35, false},
      {"no button with alt", {}, 35, true, false, false, false, false, 4, false},
      {"eyebrow mode", {B::EBAdding}, 2, false, false, false, false, false, 41, false},
      {"warp mask eraser", {B::MDeselect}, 2, false, false, false, false, false, 164, false},
  };
  for (const DeriveCase& c : cases) {
    // Built anew for each row because Press adds to the set of buttons; a shared object would
    // carry earlier presses into later rows.
    ToolInputs in;
    for (ToolButton b : c.pressed) in.Press(b);
    in.currentTool = c.current;
    in.alt = c.alt;
    in.ctrl = c.ctrl;
    in.space = c.space;
    in.ironFirstPointSet = c.ironFirst;
    in.ironLineDefined = c.ironDefined;
    const ToolDerivation d = DeriveToolCode(in);
    EXPECT_EQ(d.code, c.code) << c.name;
    EXPECT_EQ(d.hideIronGuide, c.hideIron) << c.name;
  }
}

TEST(ToolRules, ImagePointTruncatesTowardZero) {
  struct Case {
    int32_t x, y;
    TPoint origin;
    int32_t zoom;
    TPoint expected;
  };
  // Each coordinate is (screen - origin) * 100 / zoom with the fraction dropped. For the first
  // row, (9 - 10) * 100 / 200 = -0.5 gives 0 and (7 - 10) * 100 / 200 = -1.5 gives -1, where
  // flooring would give -1 and -2. So a point slightly left of or above the origin also maps to 0,
  // and a result of 0 does not prove that the point is inside the picture.
  const Case cases[] = {
      {9, 7, {10, 10}, 200, {0, -1}},              // -0.5 and -1.5
      {30, 10, {10, 10}, 200, {10, 0}},            //
      {0, -60, {-50, -20}, 33, {151, -121}},       // 151.51, -121.2
      {-60, 0, {-50, -20}, 33, {-30, 60}},         // -30.3, 60.6
      {5, -1017, {-1000, -1000}, 1600, {62, -1}},  // 62.8125, -1.0625
      {-1001, 0, {-1000, 0}, 1600, {0, 0}},        // -0.0625
  };
  for (const Case& c : cases) {
    const TPoint p = ImagePointOf(c.x, c.y, c.origin, c.zoom);
    EXPECT_EQ(p, c.expected) << c.x << "," << c.y << " at " << c.zoom;
  }
}

TEST(ToolRules, SpacingByCodeAndRadius) {
  struct Case {
    int32_t code, radius, selRadius, warpRadius;
    double r;
  };
  // The three radii mostly differ so that reading the wrong one shows: code 2 uses the brush
  // radius, 0 and 50 the selection radius, 152 and 163 the warp radius. Code 20 changes its factor
  // with size, and the rows sit on both sides of each break: 59 * 0.07 = 4.13, 60 * 0.1 = 6, 149 *
  // 0.1 = 14.9, 150 * 0.4 = 60. Code 32 gives 50 even at radius 1.
  const Case cases[] = {{2, 100, 7, 9, 10.0},      {40, 50, 7, 9, 5.0},      {0, 100, 30, 9, 3.0},
                        {50, 100, 30, 9, 3.0},     {3, 100, 7, 9, 20.0},     {20, 59, 7, 9, 4.13},
                        {20, 60, 7, 9, 6.0},       {20, 149, 7, 9, 14.9},    {20, 150, 7, 9, 60.0},
                        {23, 100, 7, 9, 5.0},      {27, 100, 7, 9, 40.0},    {4, 100, 7, 9, 5.0},
                        {32, 1, 1, 1, 50.0},       {152, 1, 1, 40, 20.0},    {163, 1, 1, 40, 4.0},
                        {164, 100, 100, 100, 0.0}, {52, 100, 100, 100, 0.0}, {7, 100, 100, 100, 0.0}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(SpacingStep(c.code, c.radius, c.selRadius, c.warpRadius), c.r) << c.code << " r " << c.radius;

  struct Pass {
    int32_t code;
    double r;
    TPoint last, p;
    bool passes;
  };
  // Stands for a stroke with no earlier point. One unset coordinate is enough to let the next
  // point through, whatever the distance.
  const TPoint unset{UnsetCoord, UnsetCoord};
  // The squared distance is compared with r squared, strictly greater except for codes 32 and 33,
  // where equal passes. With r = 0 a move of one pixel passes but a repeated point does not. In
  // the row with 2147483647 and -2147483647 the difference is 4294967294, too wide for 32 bits,
  // and its square exceeds a signed 64-bit integer. The last row has dx = -7 and dy = 6, so 85 <
  // 100 fails, which also shows that extreme coordinates are not taken for unset ones.
  const Pass passes[] = {
      {2, SpacingStep(2, 100, 0, 0), {0, 0}, {10, 0}, false},  // exactly 10 does not apply
      {2, SpacingStep(2, 100, 0, 0), {0, 0}, {11, 0}, true},
      {2, SpacingStep(2, 100, 0, 0), {0, 0}, {6, 8}, false},  // 6² + 8² = 10²
      {2, SpacingStep(2, 100, 0, 0), {0, 0}, {-7, -8}, true},
      {20, SpacingStep(20, 59, 0, 0), {0, 0}, {4, 0}, false},  // 16 < 17.0569
      {20, SpacingStep(20, 59, 0, 0), {0, 0}, {3, 3}, true},   // 18
      {164, 0.0, {5, 5}, {5, 5}, false},
      {164, 0.0, {5, 5}, {5, 6}, true},
      {32, 50.0, {0, 0}, {30, 40}, true},  // at least r²
      {33, 50.0, {0, 0}, {30, 39}, false},
      {2, 10.0, unset, {0, 0}, true},
      {2, 10.0, {UnsetCoord, 0}, {0, 0}, true},
      {2, 10.0, {2147483647, 0}, {-2147483647, 0}, true},
      {2, 10.0, {2147483647, -2147483646}, {2147483640, -2147483640}, false},
  };
  for (const Pass& c : passes)
    EXPECT_EQ(SpacingPasses(c.code, c.last, c.p, c.r), c.passes)
        << c.code << " (" << c.last.X << "," << c.last.Y << ") -> (" << c.p.X << "," << c.p.Y << ")";
}

TEST(ToolRules, CircleCursorSizes) {
  struct Case {
    int32_t code, brush, sel, zoom;
    std::optional<int32_t> d;
    int32_t s;
  };
  // Codes 2 and 35 draw 0.6 of the brush size, so 14 gives 8.4 and then 8; 0 and 1 take the
  // selection size, 17 the full brush size, and 50 is fixed at 1. The screen size never drops
  // below 1: a diameter of 1 at 50 % is 0.5, which rounds to 0 and is raised to 1.
  const Case cases[] = {
      {2, 14, 0, 100, 8, 8},    {2, 15, 0, 100, 9, 9},    {35, 100, 0, 25, 60, 15},  {0, 50, 30, 100, 30, 30},
      {1, 50, 30, 200, 30, 60}, {17, 51, 0, 100, 51, 51}, {50, 500, 500, 100, 1, 1}, {50, 500, 500, 50, 1, 1},
      {52, 1, 0, 100, 1, 1},    {15, 0, 0, 100, 0, 1},    {2, 25, 0, 33, 15, 5},
  };
  for (const Case& c : cases) {
    const std::optional<int32_t> d = CircleDiameter(c.code, c.brush, c.sel);
    // Must stop the test on a mismatch, since the next check dereferences d. Each row therefore
    // needs a diameter; codes without a circle belong in the separate loop below.
    ASSERT_EQ(d, c.d) << c.code;
    EXPECT_EQ(CircleScreenDiameter(*d, c.zoom), c.s) << c.code << " at " << c.zoom;
  }
  // Half to even at exact halves: d = 5 at 50 % is 2, d = 7 at 50 % is 4.
  EXPECT_EQ(CircleScreenDiameter(5, 50), 2);
  EXPECT_EQ(CircleScreenDiameter(7, 50), 4);
  EXPECT_EQ(CircleDiameter(2, 5, 0), 3);  // Round(3.0)
  EXPECT_EQ(CircleDiameter(2, 25, 0), 15);
  for (int32_t code : {4, 5, 6, 7, 8, 12, 41, 152, 160, 163, 164, 165}) EXPECT_FALSE(CircleDiameter(code, 100, 100));
  EXPECT_TRUE(CircleHidesCursor(2));
  EXPECT_TRUE(CircleHidesCursor(50));
  EXPECT_FALSE(CircleHidesCursor(7));
  // Halves go to the even neighbour here too: 2.5 becomes 2, while 1.5 and 3.5 become 2 and 4.
  // Truncation as in ImagePointOf would give 1 and 3 for the second pair.
  EXPECT_EQ(SourceCircleShift({5, -5}, 50), (TPoint{2, -2}));
  EXPECT_EQ(SourceCircleShift({3, 7}, 50), (TPoint{2, 4}));
  EXPECT_EQ(SourceCircleShift({-30, 10}, 100), (TPoint{-30, 10}));
}

TEST(ToolRules, StrokeCaptionsAndOptionKinds) {
  struct Case {
    int32_t code;
    const char* key;
    const char* text;
    int32_t layer;
    uint8_t kind;
  };
  // A null key marks a caption that has only its English text, as for code 29. The selection codes
  // 0, 1 and 8 expect layer 0 and size kind 0; the others expect kind 2.
  const Case cases[] = {
      {0, "act_Select", "Select Tool", 0, 0},
      {1, "act_Erase_Select", "Erase Selection Tool", 0, 0},
      {2, "act_Brush", "Brush Tool", -1, 2},
      {3, "act_HBrush", "History Brush Tool", -1, 2},
      {8, "act_Fill_Select", "Fill Selection Tool", 0, 0},
      {15, "act_stamp", "Stamp Tool", -1, 2},
      {17, "act_Retouch2", "Retouch2", 8, 2},
      {20, "act_Color_Brush", "Color Brush Tool", -1, 2},
      {24, "act_Dodge", "Dodge Tool", -1, 2},
      {25, "act_Burn", "Burn Tool", -1, 2},
      {27, "act_Sponge", "Sponge Tool", -1, 2},
      {29, nullptr, "test test", -1, 2},
      {30, "act_Multiply_Brush", "Multiply Color", -1, 2},
      {33, "Menu_Adjustments_Rotate", "Rotate Canvas", -1, 2},
      {35, "act_HealBrush", "Repair Brush", -1, 2},
      {40, "act_pencil", "Pencil", -1, 2},
      {52, "act_HealZit", "Blemish Removal", -1, 2},
  };
  for (const Case& c : cases) {
    const std::optional<HistoryCaption> h = StrokeCaption(c.code);
    ASSERT_TRUE(h) << c.code;
    // Keys compare without case.
    const QString key = h->key ? QString::fromLatin1(h->key->name) : QStringLiteral("<none>");
    // Both sides replace a null key with the same marker, so a missing key matches only a missing
    // key.
    EXPECT_EQ(key.compare(QString::fromLatin1(c.key ? c.key : "<none>"), Qt::CaseInsensitive), 0) << c.code;
    EXPECT_STREQ(h->englishDefault, c.text);
    EXPECT_EQ(h->layer, c.layer) << c.code;
    EXPECT_EQ(h->sizeKind, c.kind) << c.code;
  }
  for (int32_t code : {4, 5, 7, 12, 13, 16, 36, 41, 50, 152}) EXPECT_FALSE(StrokeCaption(code)) << code;

  // Kind 0 is a real answer, as for 13, while {} means the code has no kind. Code 30 shows that a
  // stroke can have a caption and still no kind.
  const std::pair<int32_t, std::optional<int32_t>> kinds[] = {
      {0, 2},   {1, 2},   {50, 2},  {2, 1},   {3, 1},   {15, 1},  {20, 1},   {24, 1},   {25, 1},
      {27, 1},  {40, 1},  {13, 0},  {17, 3},  {35, 4},  {52, 6},  {152, 0},  {153, 0},  {154, 0},
      {157, 0}, {160, 0}, {163, 3}, {164, 3}, {29, {}}, {30, {}}, {155, {}}, {156, {}}, {7, {}}};
  for (const auto& [code, kind] : kinds) EXPECT_EQ(OptionsWindowKind(code), kind) << code;
}

TEST(ToolRules, SlotsSelectModesAndCursors) {
  // Three outcomes are kept apart: a slot number, -1, and empty. Codes can share a slot, as 35, 36
  // and 52 do with 12, yet 16 gives -1 although 15 has slot 6.
  const std::pair<int32_t, std::optional<int32_t>> slotTable[] = {
      {0, 0},   {1, 1},   {2, 2},   {3, 5},  {4, {}},  {5, -1},  {13, 4},  {15, 6},
      {16, -1}, {17, 3},  {20, 7},  {24, 9}, {25, 10}, {27, 8},  {29, 2},  {30, 11},
      {35, 12}, {36, 12}, {40, 13}, {50, 0}, {52, 12}, {41, {}}, {45, {}}, {152, {}}};
  for (const auto& [code, slot] : slotTable) EXPECT_EQ(ToolSlot(code), slot) << code;
  EXPECT_EQ(ToolSelectMode(0), true);
  EXPECT_EQ(ToolSelectMode(8), true);
  // Comparing with false also proves that a value is present, since an empty optional is not equal
  // to false; a plain truth test would not tell 2 from 7.
  EXPECT_EQ(ToolSelectMode(2), false);
  EXPECT_EQ(ToolSelectMode(7), std::nullopt);
  EXPECT_EQ(ToolCursorFor(7).kind, ToolCursor::Table);
  EXPECT_EQ(ToolCursorFor(7).id, 3);
  EXPECT_EQ(ToolCursorFor(4).id, 5);
  // Agrees with CircleHidesCursor(2) above: the circle takes the pointer's place.
  EXPECT_EQ(ToolCursorFor(2).kind, ToolCursor::None);
  EXPECT_EQ(ToolCursorFor(16).kind, ToolCursor::Cross);
  EXPECT_EQ(ToolCursorFor(9).kind, ToolCursor::Unchanged);
}

TEST(ToolRules, StrokePointsSortByXThenY) {
  // The two points with x = 5 arrive in falling y to test the tie-break, and {3, 2} appears twice
  // because sorting must keep duplicates.
  std::vector<TPoint> points{{5, 1}, {3, 2}, {5, 0}, {3, 2}, {-1, 9}};
  SortStrokePoints(points);
  const std::vector<TPoint> expected{{-1, 9}, {3, 2}, {3, 2}, {5, 0}, {5, 1}};
  EXPECT_EQ(points, expected);
}

}  // namespace
}  // namespace vz::testing
