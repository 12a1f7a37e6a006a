// Speed buttons, the screen cursor, the image view, the action link and
// the error guard.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "platform/widgets/action_link.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/speed_button.h"
#include "support/recording_message_boxes.h"

namespace vz {
namespace {

TEST(SpeedButton, PressingRaisesTheGroupUnderTheSameParentOnly) {
  QWidget parent, other;
  auto* a = new SpeedButton(&parent, 1, true);
  auto* b = new SpeedButton(&parent, 1, true);
  auto* c = new SpeedButton(&parent, 2, true);
  auto* d = new SpeedButton(&other, 1, true);
  QSignalSpy clicked(b, &QAbstractButton::clicked);
  a->setPressed(true);
  c->setPressed(true);
  d->setPressed(true);
  b->setPressed(true);  // by code: raises a, nothing fires
  EXPECT_FALSE(a->isPressed());
  EXPECT_TRUE(b->isPressed());
  EXPECT_TRUE(c->isPressed());
  EXPECT_TRUE(d->isPressed());
  EXPECT_EQ(clicked.count(), 0);
  QTest::mouseClick(a, Qt::LeftButton);
  EXPECT_TRUE(a->isPressed());
  EXPECT_FALSE(b->isPressed());
  // All up allowed: a click on the pressed button raises it.
  QTest::mouseClick(a, Qt::LeftButton);
  EXPECT_FALSE(a->isPressed());
}

TEST(SpeedButton, WithoutAllUpAClickKeepsItDown) {
  QWidget parent;
  auto* one = new SpeedButton(&parent, 2, false);
  one->setPressed(true);
  QSignalSpy clicked(one, &QAbstractButton::clicked);
  QTest::mouseClick(one, Qt::LeftButton);
  EXPECT_TRUE(one->isPressed());
  EXPECT_EQ(clicked.count(), 1);
  auto* loose = new SpeedButton(&parent, 0, true);
  loose->setPressed(true);  // outside any group nothing stays down
  EXPECT_FALSE(loose->isPressed());
}

TEST(ScreenCursor, KeepsOneOverrideAndTheGuardRestoresOnExceptions) {
  EXPECT_FALSE(ScreenCursor::Current().has_value());
  try {
    const ScreenCursorGuard busy(QCursor(Qt::WaitCursor));
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    {
      const ScreenCursorGuard cross(QCursor(Qt::CrossCursor));
      EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
      throw std::runtime_error("x");
    }
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(ScreenCursor::Current().has_value());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(OwnState, FlagsIgnoreTheAncestors) {
  QWidget top;
  auto* panel = new QWidget(&top);
  auto* child = new QWidget(panel);
  panel->setEnabled(false);
  EXPECT_FALSE(child->isEnabled());
  EXPECT_TRUE(isEnabledFlag(child));
  child->setEnabled(false);
  EXPECT_FALSE(isEnabledFlag(child));
  EXPECT_FALSE(child->isVisible());  // the window is not shown
  EXPECT_TRUE(isShownFlag(child));
  child->hide();
  EXPECT_FALSE(isShownFlag(child));
}

TEST(ImageView, NewBitmapIsWhiteAndADoubleClickArrivesAsPressThenDoubleClick) {
  ImageView view;
  view.resize(40, 30);
  view.SetBitmapSize(8, 6);
  EXPECT_EQ(view.Bitmap().format(), QImage::Format_RGB32);
  EXPECT_EQ(view.Bitmap().pixel(7, 5), 0xFFFFFFFFu);
  std::vector<std::string> events;
  QObject::connect(&view, &ImageView::mousePressed, [&](Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    events.push_back("press " + std::to_string(x) + "," + std::to_string(y));
  });
  QObject::connect(&view, &ImageView::doubleClicked,
                   [&](Qt::MouseButton, Qt::KeyboardModifiers, int, int) { events.push_back("double"); });
  QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(3, 4));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "press 3,4");
  EXPECT_EQ(events.back(), "double");
  EXPECT_TRUE(view.hasMouseTracking());
}

// With bands set, the view copies its rows straight into the window's
// backing store: the same bytes as the painter's drawing, only where the
// repaint asked (a partial update leaves the rest as painted before), the
// part outside the bitmap filled; a sibling that covers part of the view
// keeps its pixels.
TEST(ImageView, DirectCopyIntoTheBackingStoreEqualsThePaintersDrawing) {
  struct Run {
    QImage store;
    int bands = 0;
  };
  const auto run = [](bool direct) {
    Run out;
    QWidget top;
    top.resize(90, 70);
    auto* view = new ImageView(&top);
    view->setGeometry(7, 5, 60, 50);
    view->SetBitmapSize(50, 40);  // the rest of the widget is filled
    auto* cover = new QWidget(&top);
    cover->setAutoFillBackground(true);
    cover->setStyleSheet("background: rgb(10, 200, 30)");
    cover->setGeometry(40, 30, 12, 9);
    if (direct)
      view->SetBands([&out](int64_t count, int64_t, const std::function<void(int64_t, int64_t)>& body) {
        ++out.bands;
        body(0, count / 2);  // two bands, as threads would run them
        body(count / 2, count);
      });
    const auto pattern = [&](uint32_t salt) {
      QImage& b = view->Bitmap();
      for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
          b.setPixel(x, y, 0xFF000000u | ((x * 5 + y * 3 + salt) * 0x010203u & 0xFFFFFFu));
    };
    pattern(1);
    top.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    pattern(77);
    // A partial repaint of two separate rectangles over the new pixels: the
    // sibling lies between them, inside their bounding box, and is not
    // repainted itself.
    view->update(QRect(2, 2, 10, 8));
    view->update(QRect(46, 36, 3, 3));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QPaintDevice* device = top.backingStore() ? top.backingStore()->paintDevice() : nullptr;
    if (device && device->devType() == QInternal::Image) out.store = static_cast<QImage*>(device)->copy();
    return out;
  };
  const Run painter = run(false), direct = run(true);
  ASSERT_FALSE(painter.store.isNull());
  EXPECT_GT(direct.bands, 0);
  EXPECT_EQ(painter.bands, 0);
  ASSERT_EQ(direct.store.size(), painter.store.size());
  EXPECT_TRUE(direct.store == painter.store);
  // The partial repaint showed the new pixels inside its rectangles only;
  // the sibling between them kept its colour.
  const auto at = [&](int x, int y) { return direct.store.pixel(7 + x, 5 + y) & 0xFFFFFFu; };
  const auto want = [](int x, int y, uint32_t salt) { return (x * 5 + y * 3 + salt) * 0x010203u & 0xFFFFFFu; };
  EXPECT_EQ(at(3, 4), want(3, 4, 77));
  EXPECT_EQ(at(47, 37), want(47, 37, 77));
  EXPECT_EQ(at(20, 15), want(20, 15, 1));
  EXPECT_EQ(at(35, 27), 0x0AC81Eu);
}

TEST(ActionLink, FollowsEnabledCaptionAndHintButKeepsThePressedState) {
  QWidget parent;
  QAction action(QStringLiteral("Brush Tool"), &parent);
  ApplyHint(&action, QStringLiteral("Save As|Saves the active file with a new name"));
  EXPECT_EQ(action.toolTip(), QStringLiteral("Save As"));
  EXPECT_EQ(action.statusTip(), QStringLiteral("Saves the active file with a new name"));
  auto* button = new SpeedButton(&parent, 1, true);
  LinkButtonToAction(button, &action);
  EXPECT_EQ(button->text(), QStringLiteral("Brush Tool"));
  button->setPressed(true);
  action.setEnabled(false);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(button->isPressed());
  action.setEnabled(true);
  EXPECT_TRUE(button->isPressed());
  QSignalSpy triggered(&action, &QAction::triggered);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(triggered.count(), 1);
}

TEST(ErrorGuard, AThrowingHandlerShowsOneBoxAndTheLoopGoesOn) {
  testing::RecordingMessageBoxes boxes;
  QPushButton button;
  QObject::connect(&button, &QPushButton::clicked, &button,
                   Guard([] { throw std::runtime_error("Cannot create /tmp/Vx/"); }));
  bool nextRan = false;
  QTest::mouseClick(&button, Qt::LeftButton);
  QTimer::singleShot(0, [&] { nextRan = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return nextRan; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.errors.size() == 1; }, 5000));
  EXPECT_EQ(boxes.errors.first(), QStringLiteral("Cannot create /tmp/Vx/"));
}

TEST(ErrorGuard, TextsOfTheExceptionKindsAndNoRepeatWhileOpen) {
  testing::RecordingMessageBoxes boxes;
  Guarded([] { throw std::bad_alloc(); });
  Guarded([] { throw 42; });
  Guarded([] { throw std::runtime_error("\xC3\xA9t\xC3\xA9"); });
  Guarded([] { throw std::runtime_error("\xC3\xA9t\xC3\xA9"); });  // already waiting
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.errors.size() >= 3; }, 5000));
  // Everything queued before this marker has run when it runs.
  bool drained = false;
  QTimer::singleShot(0, [&] { drained = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, 5000));
  EXPECT_EQ(boxes.errors, (QStringList{QStringLiteral("Out of memory."), QStringLiteral("Unknown error."),
                                       QString::fromUtf8("\xC3\xA9t\xC3\xA9")}));
}

TEST(ErrorGuard, WhatNotifyLetsThroughIsShownAndCountsAsNotHandled) {
  testing::RecordingMessageBoxes boxes;
  EXPECT_TRUE(GuardedApplication::DeliverGuarded([] { return true; }));
  EXPECT_FALSE(GuardedApplication::DeliverGuarded([]() -> bool { throw std::runtime_error("from an event"); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.errors.size() == 1; }, 5000));
  EXPECT_EQ(boxes.errors.first(), QStringLiteral("from an event"));
}

}  // namespace
}  // namespace vz
