// The nesting window-disable guard, the panel jump formulas and the real
// message box opened while the main window is disabled.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"
#include "platform/widgets/window_disable.h"

namespace vz {
namespace {

TEST(WindowDisableGuard, OnlyTheOutermostScopeEnablesAlsoOnExceptions) {
  QWidget window;
  {
    WindowDisableGuard outer(&window);
    EXPECT_FALSE(window.isEnabled());
    try {
      WindowDisableGuard inner(&window);
      EXPECT_EQ(WindowDisableGuard::Depth(&window), 2);
      throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(window.isEnabled());  // the inner scope ended, the outer has not
    EXPECT_EQ(WindowDisableGuard::Depth(&window), 1);
  }
  EXPECT_TRUE(window.isEnabled());
  EXPECT_EQ(WindowDisableGuard::Depth(&window), 0);
  WindowDisableGuard early(&window);
  early.Release();
  EXPECT_TRUE(window.isEnabled());
}

TEST(WindowDisableGuard, AnEditDisabledUnderTheFocusReportsNoExitAndGetsTheFocusBack) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new NumericEdit(&window);
  auto* other = new QLineEdit(&window);
  layout->addWidget(edit);
  layout->addWidget(other);
  window.show();
  QApplication::setActiveWindow(&window);
  edit->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 2000));
  int exits = 0;
  QObject::connect(edit, &NumericEdit::exited, [&] { ++exits; });
  {
    WindowDisableGuard busy(&window);
    QCoreApplication::processEvents();
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(exits, 0);
  EXPECT_TRUE(edit->hasFocus());
  other->setFocus();  // a real move to another control is an exit
  QCoreApplication::processEvents();
  EXPECT_EQ(exits, 1);
}

TEST(TrackBar, PanelJumpFormulas) {
  using T = TrackBar;
  struct Case {
    T::JumpMargins margins;
    T::JumpSpan span;
    std::optional<int> offset;
    T::JumpOffset when;
    int min, max, width, x;
    std::optional<int> expected;
  };
  // Width 36, track width 8: denominator 20. Fixed margins: x - 7 over 18.
  const Case cases[] = {
      // Max - Min = 10: 10 (13 - 8) / 20 = 2.5 -> 2, + Min 100
      {T::JumpMargins::TrackWidth, T::JumpSpan::MaxMinusMin, std::nullopt, T::JumpOffset::AfterRounding, 100, 110, 36,
       13, 102},
      // a constant offset before rounding: Round(2.5 + 101) = 104 (103.5 to even)
      {T::JumpMargins::TrackWidth, T::JumpSpan::MaxMinusMin, 101, T::JumpOffset::BeforeRounding, 100, 110, 36, 13, 104},
      // span Max (255), offset -255 after rounding: Round(255 x 5 / 20) =
      // Round(63.75) = 64, - 255
      {T::JumpMargins::TrackWidth, T::JumpSpan::Max, -255, T::JumpOffset::AfterRounding, -255, 255, 36, 13, -191},
      // the same before rounding: Round(63.75 - 255) = Round(-191.25) = -191
      {T::JumpMargins::TrackWidth, T::JumpSpan::Max, -255, T::JumpOffset::BeforeRounding, -255, 255, 36, 13, -191},
      // a half: span Max 10, x 13: 2.5; after: 0 + 2 = 2; before with 1: Round(3.5) = 4
      {T::JumpMargins::TrackWidth, T::JumpSpan::Max, 0, T::JumpOffset::AfterRounding, 0, 10, 36, 13, 2},
      {T::JumpMargins::TrackWidth, T::JumpSpan::Max, 1, T::JumpOffset::BeforeRounding, 0, 10, 36, 13, 4},
      // fixed margins: Round(10 (16 - 7) / 18) = 5, + Min 5
      {T::JumpMargins::Fixed, T::JumpSpan::MaxMinusMin, std::nullopt, T::JumpOffset::AfterRounding, 5, 15, 36, 16, 10},
      // no groove: no jump
      {T::JumpMargins::Fixed, T::JumpSpan::Max, 0, T::JumpOffset::AfterRounding, 0, 10, 18, 5, std::nullopt},
      {T::JumpMargins::TrackWidth, T::JumpSpan::Max, 0, T::JumpOffset::AfterRounding, 0, 10, 16, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    TrackBar bar;
    bar.setRange(c.min, c.max);
    bar.setTrackWidth(8);
    bar.resize(c.width, 20);
    bar.setJumpFormula(T::MakeJump(c.margins, c.span, c.offset, c.when));
    EXPECT_EQ(bar.JumpTarget(c.x), c.expected) << "x=" << c.x << " min=" << c.min;
  }
}

// A box opened while the main window is disabled gets no parent, so it can
// be clicked.
TEST(MessageBoxSeam, ABoxOpenedUnderADisabledWindowCanBeClicked) {
  SetMessageBoxes(nullptr);  // the real boxes
  QWidget window;
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 2000));
  WindowDisableGuard busy(&window);
  bool enabled = false, clicked = false;
  QTimer::singleShot(50, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    enabled = box->isEnabled();
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      QTest::mouseClick(ok, Qt::LeftButton);
      clicked = true;
    }
  });
  ShowMessage(QStringLiteral("Cannot Detect Face Area."));
  EXPECT_TRUE(enabled);
  EXPECT_TRUE(clicked);
}

}  // namespace
}  // namespace vz
