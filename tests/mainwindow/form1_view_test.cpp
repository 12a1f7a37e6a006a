// The main window's views on the real window (offscreen): the fit of a new
// picture, scrolls against a full repaint, the zoom buttons and their timer,
// the zoom combo, the hand pan with real drags, the second view, the
// original while a button is held, the view radios, the timers and resize.

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <cstring>
#include <vector>

#include "engine/my_filter.h"
#include "form1_fixture.h"
#include "mainwindow/selection_border.h"
#include "mainwindow/view_scroll.h"
#include "platform/core/numbers.h"
#include "platform/widgets/numeric_edit.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz::testing {
namespace {

class Form1ViewTest : public Form1Test {
 protected:
  void SetUp() override {
    Form1Test::SetUp();
    Start();
    // A view large enough for the cases below, whatever the screen.
    form->setWindowState(Qt::WindowNoState);
    form->resize(1700, 1100);
    QCoreApplication::processEvents();
    form->Panel1->layout()->activate();
  }

  // A picture of w x h with varied content, opened the way the open command
  // leaves the window: workspace of step 1, then the view reset.
  void Open(int32_t w, int32_t h) {
    std::vector<uint8_t> r(size_t(w) * h), g(r.size()), b(r.size());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        r[i] = uint8_t(x * 7 + y);
        g[i] = uint8_t(y * 5 + x / 3);
        b[i] = uint8_t((x ^ y) * 3);
      }
    form->filter = TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
    form->EnableWorkspace(1);
    form->EnableFileButtons(true);
    form->ResetViewForNewImage();
  }
  int CW() const { return form->Image1->width(); }
  int CH() const { return form->Image1->height(); }

  // A full repaint of the current view into a copy of the bitmap.
  QImage FullRepaint(int code = -1) {
    QImage t = form->Image1->Bitmap().copy();
    form->filter->SetCheckerboard(form->zoomPercent);
    form->filter->PaintView(t, {}, form->zoomPercent, form->viewOrigin, TRect{0, 0, CW(), CH()}, false,
                            form->chkNoiseFix->isChecked(), code, true);
    return t;
  }
  bool ClientEquals(const QImage& a, const QImage& b) {
    for (int y = 0; y < CH(); ++y)
      if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(CW()) * 4) != 0) return false;
    return true;
  }
};

TEST_F(Form1ViewTest, OpeningFitsTheView) {
  // Five view widths by four view heights: f = min(0.2, 0.25) x 0.985 = 0.197
  // gives 20 %, the picture exactly as wide as the view and 0.8 as high.
  const int cw = CW(), ch = CH();
  ASSERT_GT(cw, 100);
  Open(cw * 5, ch * 4);
  EXPECT_EQ(form->zoomPercent, 20);
  EXPECT_EQ(form->cmbZoom->currentText(), QStringLiteral("20%"));
  const int64_t shownH = int64_t(ch) * 4 * 20 / 100;
  EXPECT_EQ(form->viewOrigin, (TPoint{0, int32_t((ch - shownH) / 2)}));
  EXPECT_TRUE(form->tmrUpdateImage->isActive());
  EXPECT_TRUE(form->tmrUpdateUI->isActive());
  EXPECT_TRUE(form->chkShowSelection->isChecked());
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint()));

  // A small picture opens at 100 %, centred.
  Open(300, 200);
  EXPECT_EQ(form->zoomPercent, 100);
  EXPECT_EQ(form->viewOrigin, (TPoint{(cw - 300) / 2, (ch - 200) / 2}));
  // Fit again after a zoom.
  form->SetZoom(400, 0, 0);
  QTest::mouseClick(form->ToolZoomFit, Qt::LeftButton);
  EXPECT_EQ(form->zoomPercent, 100);
  EXPECT_FALSE(form->viewSettling);
  EXPECT_TRUE(form->btnHand->isPressed());
}

TEST_F(Form1ViewTest, WithoutAPictureTheZoomButtonsDoNothing) {
  form->EnableFileButtons(true);
  for (QToolButton* b : {form->ToolZoomIn, form->ToolZoomOut, form->ToolZoomFit}) QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(form->zoomPercent, 100);
  EXPECT_FALSE(form->tmrZoomKey->isActive());
  // Without a picture a resize fills the view white.
  form->Image1->Bitmap().fill(0xFF102030u);
  form->FormResize();
  EXPECT_EQ(form->Image1->Bitmap().pixel(5, 5), 0xFFFFFFFFu);
  // Once the window closes a resize paints nothing.
  form->Image1->Bitmap().fill(0xFF102030u);
  Shell().MainFormClosing = true;
  form->FormResize();
  EXPECT_EQ(form->Image1->Bitmap().pixel(5, 5), 0xFF102030u);
  Shell().MainFormClosing = false;
}

TEST_F(Form1ViewTest, ScrollsMoveThePixelsAndRepaintOnlyTheStrips) {
  Open(CW() * 3, CH() * 3);
  form->SetZoom(100, 0, 0);
  int x = -CW(), y = -CH();
  form->ScrollImageTo(x, y);
  ASSERT_EQ(form->viewOrigin, (TPoint{-CW(), -CH()}));
  const QImage& bitmap = form->Image1->Bitmap();
  // Outside the client the bitmap keeps a mark.
  ASSERT_GT(bitmap.width(), CW());
  form->Image1->Bitmap().setPixel(CW(), 0, 0xFF010203u);
  // The picture moved 30 pixels to the right: the old pixels moved with it,
  // and only the 30-pixel strip at the left edge was painted.
  const QImage before = bitmap.copy();
  x = -CW() + 30;
  form->ScrollImageTo(x, y);
  EXPECT_EQ(x, -CW() + 30);
  for (int row : {0, CH() / 2, CH() - 1})
    EXPECT_EQ(std::memcmp(bitmap.constScanLine(row) + 30 * 4, before.constScanLine(row), size_t(CW() - 30) * 4), 0);
  EXPECT_TRUE(ClientEquals(bitmap, FullRepaint()));
  // Far scrolls, diagonal and clamped ones.
  for (const TPoint m : {TPoint{-5000, 0}, TPoint{7, -9}, TPoint{CW() + 3, CH() + 2}, TPoint{-3, 4000}}) {
    x = form->viewOrigin.X + m.X;
    y = form->viewOrigin.Y + m.Y;
    form->ScrollImageTo(x, y);
    EXPECT_EQ(form->viewOrigin, ClampViewOrigin({x, y}, CW() * 3, CH() * 3, 100, CW(), CH()));
    ASSERT_TRUE(ClientEquals(bitmap, FullRepaint())) << m.X << "," << m.Y;
  }
  EXPECT_EQ(bitmap.pixel(CW(), 0), 0xFF010203u);
  // A smaller picture stays centred whatever is asked.
  Open(100, 80);
  x = -50, y = 700;
  form->ScrollImageTo(x, y);
  EXPECT_EQ((TPoint{x, y}), (TPoint{(CW() - 100) / 2, (CH() - 80) / 2}));
}

TEST_F(Form1ViewTest, TwoZoomClicksStepTwiceAndRepaintOnceKeepingTheOrigin) {
  Open(CW() * 3, CH() * 3);
  form->SetZoom(100, CW() / 2 + 37, CH() / 2 + 21);
  const TPoint origin = form->viewOrigin;
  ASSERT_EQ(origin, (TPoint{-37, -21}));
  const QImage shown = form->Image1->Bitmap().copy();
  QTest::mouseClick(form->ToolZoomIn, Qt::LeftButton);
  QTest::mouseClick(form->ToolZoomIn, Qt::LeftButton);
  EXPECT_EQ(form->zoomPercent, 200);
  EXPECT_EQ(form->cmbZoom->currentText(), QStringLiteral("200%"));
  EXPECT_TRUE(form->tmrZoomKey->isActive());
  EXPECT_EQ(form->Image1->Bitmap(), shown);  // nothing repainted yet
  form->tmrZoomKeyTimer();
  EXPECT_FALSE(form->tmrZoomKey->isActive());
  // The point rule: Trunc((W div 2 + 37) x 100 / 200), then x 200 / 100.
  const int px = int((CW() / 2 + 37) * 100 / 200), py = int((CH() / 2 + 21) * 100 / 200);
  EXPECT_EQ(form->viewOrigin, (TPoint{CW() / 2 - 2 * px, CH() / 2 - 2 * py}));
  EXPECT_LE(std::abs(form->viewOrigin.X - origin.X), 1);
  EXPECT_LE(std::abs(form->viewOrigin.Y - origin.Y), 1);
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint()));
  EXPECT_TRUE(form->viewSettling);
  EXPECT_TRUE(form->TimerCheck->isActive());
  // While the view settles the buttons do nothing.
  QTest::mouseClick(form->ToolZoomOut, Qt::LeftButton);
  EXPECT_EQ(form->zoomPercent, 200);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form->viewSettling; }, 5000));
  QTest::mouseClick(form->ToolZoomOut, Qt::LeftButton);
  EXPECT_EQ(form->zoomPercent, 150);
}

TEST_F(Form1ViewTest, ZoomComboTable) {
  Open(CW() * 2, CH() * 2);
  form->SetZoom(100, CW() / 2 + 101, CH() / 2 + 57);
  QLineEdit* edit = form->cmbZoom->lineEdit();
  ASSERT_NE(edit, nullptr);
  const int items = form->cmbZoom->count();
  struct Case {
    const char* typed;
    int zoom;
    const char* shown;
  } const cases[] = {
      {"250%", 250, "250%"},    {"250", 250, "250%"}, {"abc%", 250, "250%"},       {"0%", 1, "1%"},
      {"5000%", 1600, "1600%"}, {"75", 75, "75%"},    {"99999999999%", 75, "75%"}, {"100%", 100, "100%"},
  };
  for (const Case& c : cases) {
    const TPoint centre = ImagePointAtViewCentre(form->viewOrigin, form->zoomPercent, CW(), CH());
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromLatin1(c.typed));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(form->zoomPercent, c.zoom) << c.typed;
    EXPECT_EQ(form->cmbZoom->currentText(), QString::fromLatin1(c.shown)) << c.typed;
    // The image point at the view centre stays within a pixel (unless the
    // picture is centred or clamped at that zoom).
    const int64_t shownW = int64_t(CW()) * 2 * form->zoomPercent / 100;
    const TPoint after = ImagePointAtViewCentre(form->viewOrigin, form->zoomPercent, CW(), CH());
    if (form->viewOrigin.X < 0 && form->viewOrigin.X + shownW > CW()) {
      EXPECT_LE(std::abs(after.X - centre.X), 1) << c.typed;
    }
  }
  EXPECT_EQ(form->cmbZoom->count(), items);
  // Leaving the combo applies it too; the list never grows.
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("50"));
  QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(edit, &leave);
  EXPECT_EQ(form->zoomPercent, 50);
  EXPECT_EQ(form->cmbZoom->currentText(), QStringLiteral("50%"));
  EXPECT_EQ(form->cmbZoom->count(), items);
  // Choosing an item from the list.
  const int index = form->cmbZoom->findText(QStringLiteral("400%"));
  ASSERT_GE(index, 0);
  form->cmbZoom->setCurrentIndex(index);
  emit form->cmbZoom->activated(index);
  EXPECT_EQ(form->zoomPercent, 400);
}

TEST_F(Form1ViewTest, HandDragPansOnEveryTickAndSettlesOnRelease) {
  Open(CW() * 3, CH() * 3);
  form->SetZoom(100, CW(), CH());
  form->SetTwoWindows(true);
  ASSERT_EQ(form->currentTool, 7);
  form->timersIgnoreActivity = true;
  const TPoint start = form->viewOrigin;
  const QPoint from(CW() / 2, CH() / 2);
  QTest::mousePress(form->Image1, Qt::LeftButton, {}, from);
  EXPECT_TRUE(form->handDragging);
  QTest::mouseMove(form->Image1, from + QPoint(40, 25));
  EXPECT_EQ(form->viewOrigin, start);  // the tick moves the picture
  form->tmrUpdateUITimer();
  EXPECT_EQ(form->viewOrigin, (TPoint{start.X + 40, start.Y + 25}));
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint()));
  QTest::mouseMove(form->Image1, from + QPoint(-15, 30));
  form->tmrUpdateUITimer();
  EXPECT_EQ(form->viewOrigin, (TPoint{start.X - 15, start.Y + 30}));
  form->Image2->Bitmap().fill(0xFF000000u);
  QTest::mouseRelease(form->Image1, Qt::LeftButton, {}, from + QPoint(-20, 33));
  EXPECT_FALSE(form->handDragging);
  EXPECT_EQ(form->viewOrigin, (TPoint{start.X - 20, start.Y + 33}));
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint()));
  // The second view was repainted at the new origin, the hand tool is taken
  // again and the settling ends 100 ms later.
  QImage second = form->Image2->Bitmap().copy();
  form->filter->PaintView(second, {}, form->zoomPercent, form->viewOrigin, TRect{0, 0, CW(), CH()}, false,
                          form->chkNoiseFix->isChecked(), 13, true);
  EXPECT_EQ(form->Image2->Bitmap(), second);
  EXPECT_TRUE(form->btnHand->isPressed());
  EXPECT_TRUE(form->viewSettling);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form->viewSettling; }, 5000));

  // A press on Image2 with the hand tool pans too; with another tool nothing.
  QTest::mousePress(form->Image2, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(form->handDragging);
  QTest::mouseRelease(form->Image2, Qt::LeftButton, {}, QPoint(30, 20));
  EXPECT_FALSE(form->handDragging);
  EXPECT_EQ(form->viewOrigin.X, start.X - 10);
  form->btnZoom->setPressed(true);
  form->UpdateToolFromButtons();
  ASSERT_EQ(form->currentTool, 5);
  const TPoint o = form->viewOrigin;
  QTest::mousePress(form->Image2, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(form->handDragging);
  QTest::mouseRelease(form->Image2, Qt::LeftButton, {}, QPoint(60, 20));
  EXPECT_EQ(form->viewOrigin, o);
  EXPECT_EQ(form->zoomPercent, 100);
}

TEST_F(Form1ViewTest, TwoViewsShowTheAsOpenedPictureBeside) {
  Open(CW() * 2, CH() * 2);
  // The output differs from the as-opened copy.
  form->filter->Output().R.Clear();
  form->SetZoom(100, CW() / 2 + 13, CH() / 2 + 9);
  const int panel1 = form->Panel1->width();
  QTest::mouseClick(form->ToolTwoWindow, Qt::LeftButton);
  EXPECT_TRUE(form->Panel2->isVisible());
  EXPECT_EQ(form->Panel2->width(), RoundToInt(panel1 / 2.0) - 120);
  EXPECT_TRUE(form->mnuTwoWindows->isChecked());
  EXPECT_FALSE(form->mnuOneWindow->isChecked());
  EXPECT_TRUE(form->ToolTwoWindow->isPressed());
  EXPECT_FALSE(form->ToolOneWindow->isPressed());
  EXPECT_EQ(form->Image2->Bitmap().size(), form->Image1->size());
  QImage second = form->Image2->Bitmap().copy();
  form->filter->PaintView(second, {}, form->zoomPercent, form->viewOrigin, TRect{0, 0, CW(), CH()}, false,
                          form->chkNoiseFix->isChecked(), 13, true);
  EXPECT_EQ(form->Image2->Bitmap(), second);
  EXPECT_NE(form->Image2->Bitmap(), form->Image1->Bitmap().copy(0, 0, CW(), CH()));
  EXPECT_EQ(form->filter->ViewMode, 1);  // the engine's view mode is unchanged
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint()));
  QTest::mouseClick(form->ToolOneWindow, Qt::LeftButton);
  EXPECT_FALSE(form->Panel2->isVisible());
  EXPECT_TRUE(form->mnuOneWindow->isChecked());
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint()));
  // Panel2's width rule: Round(width / 2) - 120, half to even.
  EXPECT_EQ(RoundToInt(1001 / 2.0) - 120, 380);
  EXPECT_EQ(RoundToInt(1000 / 2.0) - 120, 380);
}

TEST_F(Form1ViewTest, ViewOriginalRestoresTheBitmapAndTheModeInSelectMode) {
  Open(120, 90);
  TKelSelect& sel = form->filter->GetSelection();
  for (int x = 10; x < 60; ++x)
    for (int y = 10; y < 50; ++y) sel.Mask.SetPixel(x, y, 255);
  sel.HasSelection = true;
  form->filter->Output().G.Clear();
  form->SetSelectMode(true);
  ASSERT_EQ(form->filter->ViewMode, 3);
  form->RedrawImage(false);
  // Outline pixels drawn over the tinted view are part of what comes back.
  form->SyncSelectionBorder();
  form->showSelection = true;
  form->RedrawSelectionBorder(true);
  const QImage shown = form->Image1->Bitmap().copy();
  QTest::mousePress(form->btnShowtmp_Orig, Qt::LeftButton);
  EXPECT_TRUE(form->showOriginalHeld);
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint(13)));
  QTest::mouseRelease(form->btnShowtmp_Orig, Qt::LeftButton);
  EXPECT_FALSE(form->showOriginalHeld);
  EXPECT_EQ(form->Image1->Bitmap(), shown);
  EXPECT_EQ(form->filter->ViewMode, 3);
  form->RedrawImage(false);
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint(3)));  // the tint stays

  // The "Original" button: mode 2 while held, the press's mode after.
  form->btnShowOrigMouseDown();
  EXPECT_EQ(form->filter->ViewMode, 2);
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint(2)));
  form->btnShowOrigMouseUp();
  EXPECT_EQ(form->filter->ViewMode, 3);
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint(3)));
}

TEST_F(Form1ViewTest, ViewRadiosPickTheModeAndRedraw) {
  Open(64, 48);
  struct Case {
    QRadioButton* radio;
    int mode;
  } const cases[] = {{form->RadioButton6, 0},
                     {form->RadioButton7, 4},
                     {form->RadioButton4, 2},
                     {form->RadioButton5, 3},
                     {form->RadioButton1, 1}};
  for (const Case& c : cases) {
    form->Image1->Bitmap().fill(0xFF000000u);
    c.radio->setChecked(true);
    EXPECT_EQ(form->filter->ViewMode, c.mode);
    EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint(c.mode)));
  }
}

TEST_F(Form1ViewTest, TimersWriteTheMemoryTextAndRecentreAfterAStateReload) {
  Open(CW() * 2, CH() / 2);
  form->tmrUpdateImageTimer();
  const QRegularExpression memory(QStringLiteral("^Memory: \\d+\\.\\d/\\d+\\.\\d MB$"));
  EXPECT_TRUE(memory.match(form->StatusPanel1->text()).hasMatch()) << form->StatusPanel1->text().toStdString();

  // A state reload: the shorter axis is centred, the longer one goes to 0
  // when it was positive and stays otherwise.
  form->SetZoom(100, 0, 0);
  form->viewOrigin = {25, 3};
  form->filter->StateReloaded = true;
  form->timersIgnoreActivity = true;
  form->tmrUpdateUITimer();
  EXPECT_FALSE(form->filter->StateReloaded);
  EXPECT_EQ(form->viewOrigin, (TPoint{0, (CH() - CH() / 2) / 2}));
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint()));
  form->viewOrigin = {-40, 3};
  form->filter->StateReloaded = true;
  form->tmrUpdateUITimer();
  EXPECT_EQ(form->viewOrigin.X, -40);
  // Retouch parameters reloaded by a whole-state undo reach the controls.
  TRetouchParams params = form->filter->RetouchParams();
  params.prBWidth = 37;
  form->filter->SetRetouchParams(params);
  form->filter->RetouchParamsReloaded = true;
  form->tmrUpdateUITimer();
  EXPECT_FALSE(form->filter->RetouchParamsReloaded);
  EXPECT_EQ(form->edtFeather->intValue(), 37);
  // Without activity the UI timer does nothing.
  form->timersIgnoreActivity = false;
  form->filter->StateReloaded = true;
  if (!form->isActiveWindow()) {
    form->tmrUpdateUITimer();
    EXPECT_TRUE(form->filter->StateReloaded);
  }
}

TEST_F(Form1ViewTest, ResizeReclampsAndRepaints) {
  const int wide = CW();
  Open(wide * 2, CH() * 2);
  form->SetZoom(100, 0, 0);
  form->SetTwoWindows(true);
  const int narrow = CW();
  ASSERT_LT(narrow, wide);
  // Scrolled to the far right edge of the narrow view.
  int x = -100000, y = -CH();
  form->ScrollImageTo(x, y);
  ASSERT_EQ(form->viewOrigin.X, narrow - wide * 2);
  // The wider view would show past the picture's edge: re-clamped, repainted.
  form->SetTwoWindows(false);
  ASSERT_EQ(CW(), wide);
  EXPECT_EQ(form->viewOrigin.X, -wide);
  EXPECT_TRUE(ClientEquals(form->Image1->Bitmap(), FullRepaint()));
}

}  // namespace
}  // namespace vz::testing
