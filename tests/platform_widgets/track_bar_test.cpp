#include "platform/widgets/track_bar.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace vz {
namespace {

struct JumpCase {
  int min, max, width, trackWidth, x;
  std::optional<int> expected;
};

// Min + Round((Max - Min) * (x - tw) / (width - 2 tw)), half to even, clamped.
TEST(TrackBar, DefaultJumpRoundsHalfToEvenAndClamps) {
  const JumpCase cases[] = {
      // (10 * (13 - 8)) / 20 = 2.5 -> 2 ; (10 * (19 - 8)) / 20 = 5.5 -> 6
      {0, 10, 36, 8, 13, 2},
      {0, 10, 36, 8, 19, 6},
      // (4 * 6.5 ...) with min offset: 100 + Round(10 * 3 / 20) = 100 + Round(1.5) = 102
      {100, 110, 36, 8, 11, 102},
      // negative range: -255 + Round(510 * 5 / 20) = -255 + Round(127.5) = -255 + 128
      {-255, 255, 36, 8, 13, -127},
      // left of the groove clamps to min, right of it to max
      {0, 10, 36, 8, 0, 0},
      {0, 10, 36, 8, 200, 10},
      // no groove: no jump
      {0, 10, 16, 8, 5, std::nullopt},
      {0, 10, 10, 8, 5, std::nullopt},
  };
  for (const JumpCase& c : cases) {
    TrackBar bar;
    bar.setRange(c.min, c.max);
    bar.setTrackWidth(c.trackWidth);
    bar.resize(c.width, 20);
    EXPECT_EQ(bar.JumpTarget(c.x), c.expected) << "x=" << c.x << " width=" << c.width;
  }
}

TEST(TrackBar, FixedMarginFormula) {
  TrackBar bar;
  bar.setRange(0, 254);
  bar.resize(118, 20);  // denominator 100
  bar.setJumpFormula(TrackBar::FixedMarginJump());
  // 254 * (57 - 7) / 100 = 127 exactly; 254 * 9 / 100 = 22.86 -> 23
  EXPECT_EQ(bar.JumpTarget(57), 127);
  EXPECT_EQ(bar.JumpTarget(16), 23);
}

TEST(TrackBar, ChangedFiresOnlyOnRealChangesWhoeverMakesThem) {
  TrackBar bar;
  bar.setRange(0, 100);
  bar.resize(116, 20);
  QSignalSpy spy(&bar, &TrackBar::changed);
  bar.setPosition(0);  // already there
  EXPECT_EQ(spy.count(), 0);
  bar.setPosition(50);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 50);
  bar.setPosition(500);  // clamped to 100
  EXPECT_EQ(bar.position(), 100);
  EXPECT_EQ(spy.count(), 2);
  bar.setRange(0, 80);  // a range change that clamps reports it
  EXPECT_EQ(bar.position(), 80);
  EXPECT_EQ(spy.count(), 3);
  bar.setRange(0, 90);  // no clamp, no change
  EXPECT_EQ(spy.count(), 3);
  QTest::keyClick(&bar, Qt::Key_Left);
  EXPECT_EQ(bar.position(), 79);
  EXPECT_EQ(spy.count(), 4);
}

TEST(TrackBar, PressEmitsMouseDownBeforeJumpingAndReleaseAlwaysReportsMouseUp) {
  TrackBar bar;
  bar.setRange(0, 100);
  bar.resize(116, 20);  // groove 8..108, denominator 100
  std::vector<std::string> order;
  int positionAtMouseDown = -1;
  QObject::connect(&bar, &TrackBar::mouseDown, [&](int, int, Qt::MouseButton, Qt::KeyboardModifiers) {
    order.push_back("down");
    positionAtMouseDown = bar.position();
  });
  QObject::connect(&bar, &TrackBar::changed, [&](int) { order.push_back("changed"); });
  QSignalSpy up(&bar, &TrackBar::mouseUp);
  QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(33, 10));
  EXPECT_EQ(bar.position(), 25);
  EXPECT_EQ(positionAtMouseDown, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"down", "changed"}));
  ASSERT_EQ(up.count(), 1);  // a plain click without a drag
  EXPECT_EQ(up.at(0).at(0).toInt(), 33);
  // A second click on the same place changes nothing but still reports.
  QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(33, 10));
  EXPECT_EQ(up.count(), 2);
  EXPECT_EQ(order.size(), 3u);
}

TEST(TrackBar, VetoRefusesChangesWithoutSignal) {
  TrackBar bar;
  bar.setRange(0, 255);
  bar.setPosition(100);
  bar.setVeto([](int p) { return p <= 200; });
  QSignalSpy spy(&bar, &TrackBar::changed);
  bar.setPosition(230);
  EXPECT_EQ(bar.position(), 100);
  EXPECT_EQ(spy.count(), 0);
  bar.setPosition(150);
  EXPECT_EQ(bar.position(), 150);
  EXPECT_EQ(spy.count(), 1);
}

TEST(TrackBar, OwnFormulaReplacesTheDefault) {
  TrackBar bar;
  bar.setRange(0, 10);
  bar.resize(116, 20);
  // Round((X - TrackWidth) * 11 / (Width - 2 * TrackWidth)), limited by the bar.
  bar.setJumpFormula([](const TrackBar& b, int x) -> std::optional<int> {
    const int d = b.width() - 2 * b.trackWidth();
    if (d <= 0) return std::nullopt;
    return static_cast<int>(std::nearbyint(11.0 * (x - b.trackWidth()) / d));
  });
  EXPECT_EQ(bar.JumpTarget(108), 10);  // 11 clamps to 10
  EXPECT_EQ(bar.JumpTarget(58), 6);    // 5.5 -> 6
}

}  // namespace
}  // namespace vz
