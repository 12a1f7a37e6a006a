// Tool application specifics, the edit buttons, the brush options window of
// the right click, the page guard and the brush slots.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "dialogs/secondary_forms.h"
#include "mainwindow/canvas_fixture.h"
#include "platform/folders.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "raster/colour_models.h"

namespace vz::testing {
namespace {

using Calls = std::vector<std::string>;

// The same check runs after start-up and after a close, so closing a picture must bring back the
// whole start-up state, not just grey out one button. In between, opening a small picture proves
// that the buttons do switch on.
TEST_F(CanvasTest, OnlyOpenIsUsableWithoutAPictureAndDropsFollowIt) {
  Start();
  const auto check = [this](const char* when) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{form->btnUndo2, form->btnRedo2, form->btnClear, form->ToolRotateCW,
                                         form->ToolRotateCCW, form->ToolSave, form->btnResetHistory})
      EXPECT_FALSE(w->isEnabled()) << when << " " << w->objectName().toStdString();
    for (QAction* a : {form->Saveas1, form->N12}) EXPECT_FALSE(a->isEnabled()) << when;
    EXPECT_TRUE(form->ToolOpen->isEnabled()) << when;
    EXPECT_TRUE(form->Open1->isEnabled()) << when;
    EXPECT_EQ(form->acceptDrops(), form->ToolOpen->isEnabled()) << when;
  };
  check("after the start-up");
  const QString path = dir.filePath(QStringLiteral("small.bmp"));
  ASSERT_TRUE(TestPicture(40, 30).save(path, "BMP"));
  form->LoadImage(path);
  ASSERT_TRUE(form->filter);
  EXPECT_TRUE(isEnabledFlag(form->btnUndo2));
  EXPECT_TRUE(form->ToolSave->isEnabled());
  form->CloseImage();
  EXPECT_FALSE(form->btnUndo2->isEnabled());
  check("after a picture was closed");

  // No picture is loaded here, so these calls show that accepting drops follows the flag passed in
  // and not the presence of a picture. Zoom in stays usable even when the edit buttons are off.
  form->EnableEditButtons(false);
  EXPECT_FALSE(form->acceptDrops());
  EXPECT_TRUE(form->ToolZoomIn->isEnabled());
  form->EnableEditButtons(true);
  EXPECT_TRUE(form->acceptDrops());
}

TEST_F(CanvasTest, ToolbarModesAndWarpButtonStack) {
  Start();
  form->SetToolbarMode(0);
  // The panel height depends on the mode: 76 for mode 0, 170 for mode 1 and 380 for mode 2. Modes
  // 1 and 2 also swap btnSelect and btnIron, so each mode is checked for one shown and one hidden
  // button.
  EXPECT_EQ(form->PanelToolbar1->height(), 76);
  form->SetToolbarMode(2);
  EXPECT_EQ(form->PanelToolbar1->height(), 380);
  EXPECT_FALSE(form->ToolRotateCW->isEnabled());
  EXPECT_TRUE(isShownFlag(form->btnIron));
  EXPECT_FALSE(isShownFlag(form->btnSelect));
  // Listed in the expected order from top to bottom, because the loop compares each entry with the
  // one before it. With 5 pixels between neighbours, an entry at y 100 and 24 high puts the next
  // at 129. A button moved within the stack has to move here too.
  const QWidget* stack[] = {form->btnMove_iWarp, form->btnIron, form->btnShrink,  form->btnGrow,
                            form->btnRemove,     form->Bevel5,  form->btnMSelect, form->BtnMDeselect};
  EXPECT_EQ(stack[0]->y(), form->btnSetFaceWidth->y());
  for (size_t i = 1; i < std::size(stack); ++i)
    EXPECT_EQ(stack[i]->y(), stack[i - 1]->y() + stack[i - 1]->height() + 5) << i;
  form->SetToolbarMode(1);
  EXPECT_EQ(form->PanelToolbar1->height(), 170);
  EXPECT_TRUE(isShownFlag(form->btnSelect));
  EXPECT_FALSE(isShownFlag(form->btnIron));
}

TEST_F(CanvasTest, CircleCursorAndSlots) {
  Open();
  form->actBrushExecute();
  EXPECT_EQ(form->brushSlot, 2);
  EXPECT_EQ(form->edtBrushSize->intValue(), 200);
  EXPECT_EQ(form->trbBrushOpacity->position(), 64);
  const struct {
    int size;
    int circle;
    Qt::CursorShape cursor;
  } cases[] = {{14, 8, Qt::CrossCursor}, {15, 9, Qt::BlankCursor}, {100, 60, Qt::BlankCursor}};
  for (const auto& c : cases) {
    form->edtBrushSize->setValue(c.size);
    Hover({20, 20});
    EXPECT_EQ(form->CirCursor->width(), c.circle) << c.size;
    EXPECT_EQ(form->Image1->cursor().shape(), c.cursor) << c.size;
  }
  // The loop leaves 100 in the size edit. It has to reach slot 2 before the stamp tool loads slot
  // 6 and overwrites the edit with 200; the last check then finds 100 again.
  form->UpdateBrushParams();  // what the size edit's handler does
  form->actStampExecute();
  EXPECT_EQ(form->brushSlot, 6);
  EXPECT_EQ(form->edtBrushSize->intValue(), 200);
  EXPECT_EQ(form->trbStampBrushOpacity->position(), 255);
  // The brush slot kept its last size.
  form->actBrushExecute();
  EXPECT_EQ(form->edtBrushSize->intValue(), 100);
}

TEST_F(CanvasTest, RightClickTogglesTheBrushOptionsWindow) {
  Open();
  form->actBrushExecute();
  ASSERT_TRUE(frmBrushOptions);
  // Each right click flips the window between open and closed, so the clicks in this test depend
  // on the state the previous one left. The poll timer is expected to run just as long as the
  // window is open.
  RightClick(QPoint(30, 20));
  EXPECT_FALSE(frmBrushOptions->closed);
  EXPECT_EQ(frmBrushOptions->kind, 1);
  EXPECT_EQ(frmBrushOptions->brushSize, 200);
  EXPECT_EQ(frmBrushOptions->brushOpacity, 64);
  // The window's corner lands on the clicked point, measured from the top left of pnImage in
  // screen coordinates.
  EXPECT_EQ(frmBrushOptions->pos(), form->pnImage->mapToGlobal(QPoint(0, 0)) + QPoint(30, 20));
  EXPECT_TRUE(form->tmrOrigLevelPreview->isActive());
  RightClick(QPoint(30, 20));
  EXPECT_TRUE(frmBrushOptions->closed);
  EXPECT_FALSE(form->tmrOrigLevelPreview->isActive());

  RightClick(QPoint(30, 20));
  EXPECT_FALSE(frmBrushOptions->closed);
  // A left press on the picture also closes the options window, so painting does not go on beneath
  // it.
  Press({10, 10});
  Release({10, 10});
  EXPECT_TRUE(frmBrushOptions->closed);

  // Near the bottom the window's bottom meets the bottom of pnImage.
  const int y = form->pnImage->height() - 5;
  // The click is 5 pixels above the lower edge, so a window placed at the pointer would hang below
  // the panel. It is moved up instead, and the check uses the frame height so that the window's
  // border counts as well.
  RightClick(QPoint(40, y));
  const int bottom = form->pnImage->mapToGlobal(QPoint(0, form->pnImage->height())).y();
  EXPECT_EQ(frmBrushOptions->y() + frmBrushOptions->frameGeometry().height(), bottom);
  // Closes the window again; otherwise the next right click, meant to open it for the blemish
  // tool, would close it.
  RightClick(QPoint(40, y));

  // The blemish tool shows the sigma layout, the hand tool nothing.
  form->actHealZitExecute();
  RightClick(QPoint(30, 20));
  EXPECT_EQ(frmBrushOptions->kind, 6);
  EXPECT_EQ(frmBrushOptions->trbSigmaValue->position(), form->trbSigmaValue->position());
  RightClick(QPoint(30, 20));
  form->actHandExecute();
  RightClick(QPoint(30, 20));
  EXPECT_TRUE(frmBrushOptions->closed);
}

// The poll, driven tick by tick (the timer itself is stopped so that the
// event loop's own ticks do not interfere; it is restarted where the test
// checks that a tick stops it).
TEST_F(CanvasTest, OptionsPollCarriesTheValuesAndClosesOnceInactive) {
  Open();
  form->actBrushExecute();
  TfrmBrushOptions* w = frmBrushOptions;
  ASSERT_TRUE(w);
  const auto tick = [&] { form->tmrOrigLevelPreviewTimer(); };
  // A tool window reports itself active with its parent: wait for the
  // application's active window.
  const auto activate = [](QWidget* x) {
    // Yields false if the window is not active within 5 seconds, so callers assert on it before
    // they count ticks that depend on which window is active.
    x->activateWindow();
    return QTest::qWaitFor([x] { return QApplication::activeWindow() == x; }, 5000);
  };
  // Works as an opener only while the window is closed, since the right click is a toggle.
  // Stopping the timer afterwards leaves the manual ticks as the sole ones counted.
  const auto open = [&] {
    RightClick(QPoint(30, 20));
    form->tmrOrigLevelPreview->stop();
  };
  open();
  ASSERT_TRUE(w->isVisible());
  EXPECT_EQ(w->trbBrushSize->position(), form->brushSlots[size_t(form->brushSlot)].size);
  EXPECT_EQ(w->height(), 205);

  // Ticks before the window has been active leave it open.
  ASSERT_TRUE(activate(form.get()));
  // Twenty ticks is twice the number that closes the window later on, so staying open shows that
  // inactive ticks do not count until the window has been active once.
  for (int i = 0; i < 20; ++i) tick();
  EXPECT_TRUE(w->isVisible());

  // Active: a change reaches the side panel and the slot in one tick.
  ASSERT_TRUE(activate(w));
  // Made visible beforehand so that the check below proves the tick hid it.
  form->CirCursor->setVisible(true);
  w->SetBrushSize(120);
  w->SetBrushHardness(255);
  tick();
  EXPECT_EQ(form->trbBrushSize->position(), 120);
  // A hardness of 255 was set but 254 is stored, so the value is limited on its way to the slot.
  EXPECT_EQ(form->brushSlots[size_t(form->brushSlot)].hardness, 254);
  EXPECT_EQ(form->trbSigmaValue->position(), 30);  // the window's sigma, whatever the layout
  EXPECT_FALSE(w->valuesChanged);
  EXPECT_FALSE(form->CirCursor->isVisible());

  // The main window active again: the tenth inactive tick closes it.
  ASSERT_TRUE(activate(form.get()));
  for (int i = 0; i < 9; ++i) tick();
  EXPECT_TRUE(w->isVisible());
  // Restarted right before the closing tick, with no event processing in between, so the timer can
  // be seen to stop without adding a tick of its own.
  form->tmrOrigLevelPreview->start();
  tick();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->closed);
  EXPECT_FALSE(form->tmrOrigLevelPreview->isActive());

  // A right press within those ticks closes it and does not open it again.
  open();
  ASSERT_TRUE(activate(w));
  // This tick lets the poll see the window active, which starts the countdown. The three inactive
  // ticks that follow stay below ten, so it is the right click that closes the window.
  tick();
  ASSERT_TRUE(activate(form.get()));
  for (int i = 0; i < 3; ++i) tick();
  RightClick(QPoint(30, 20));
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->closed);

  // Esc and the title-bar close leave closed set; the next right click opens.
  open();
  ASSERT_TRUE(activate(w));
  // Sent to the window handle, so the key takes Qt's window-level route instead of going straight
  // to one widget.
  QTest::keyClick(w->windowHandle(), Qt::Key_Escape);
  EXPECT_TRUE(w->closed);
  open();
  EXPECT_TRUE(w->isVisible());
  w->close();
  EXPECT_TRUE(w->closed);
  open();
  EXPECT_TRUE(w->isVisible());
  RightClick(QPoint(30, 20));
  EXPECT_TRUE(w->closed);
}

TEST_F(CanvasTest, PageGuardAsksWhileAPreviewIsPending) {
  Open();
  std::vector<std::string> hooks;
  form->panelHookProbe = [&](const char* name) { hooks.emplace_back(name); };
  QTabBar* bar = form->PageControl1->tabBar();
  // Clicks the tab itself, as a user would, because the guard has to step in before the page
  // changes.
  const auto clickPage = [&](int index) { QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center()); };
  ASSERT_EQ(form->PageControl1->currentIndex(), 0);

  // Nothing pending: no question.
  clickPage(3);
  EXPECT_EQ(form->PageControl1->currentIndex(), 3);
  EXPECT_TRUE(boxes.questions.isEmpty());
  clickPage(0);

  // Sets up a pending preview: an entry in the tool list plus the active flag. Clearing the hooks
  // makes hooks.front() the first handler run by the next page click.
  const auto pend = [&] {
    form->lstTool->addItem(QStringLiteral("44"));
    form->previewActive = true;
    hooks.clear();
  };
  pend();
  // Cancel keeps the old page and runs no handler, so the preview stays pending.
  boxes.answer = MsgAnswer::Cancel;
  clickPage(1);
  EXPECT_EQ(form->PageControl1->currentIndex(), 0);
  ASSERT_EQ(boxes.questions.size(), 1);
  EXPECT_EQ(boxes.questions[0], QStringLiteral("Do you want to apply change?"));
  EXPECT_TRUE(hooks.empty());

  // Yes runs the apply handler, ends the preview, empties the tool list and then lets the page
  // change.
  boxes.answer = MsgAnswer::Yes;
  clickPage(1);
  EXPECT_EQ(form->PageControl1->currentIndex(), 1);
  EXPECT_EQ(hooks.front(), "btnRetouchOKClick");
  EXPECT_FALSE(form->previewActive);
  EXPECT_EQ(form->lstTool->count(), 0);

  pend();
  // The visible panel decides which handler runs. PanelLevels is hidden so that PanelAdjustColor
  // is the one found; the answer is still Yes, hence its OK handler.
  form->PanelLevels->setVisible(false);
  form->PanelAdjustColor->setVisible(true);
  clickPage(2);
  EXPECT_EQ(hooks.front(), "btnOkAdjustColorClick");

  pend();
  form->PanelSoftBlur->setVisible(true);
  // No runs the panel's cancel handler, yet the page still changes, unlike Cancel.
  boxes.answer = MsgAnswer::No;
  clickPage(0);
  EXPECT_EQ(form->PageControl1->currentIndex(), 0);
  EXPECT_EQ(hooks.front(), "btnCancelEffect3Click");
}

TEST_F(CanvasTest, EyedropperStoresTheSlotColourAndLogsCbCr) {
  Open();
  RecordingCanvasEngine& engine = Record();
  engine.pickColour = 0x102030;  // R 0x30, G 0x20, B 0x10
  form->actBrushExecute();
  form->actEyeDropExecute();
  ASSERT_EQ(form->currentTool, 4);
  form->Shape1->setBrushColor(QColor(1, 2, 3));

  // Outside the picture: no colour change, but the slot takes Shape1's.
  ASSERT_EQ(form->brushSlot, 2);
  // The nines differ from Shape1's 1, 2, 3, so a slot that was not written would show. The points
  // tried, x -1 and x equal to the width, are the nearest ones outside on the left and right.
  form->brushSlots[2] = TBrushSlot{9, 9, 9, 200, 64, 0};
  form->ApplyToolAt(4, -1, 5);
  EXPECT_EQ(form->brushSlots[2].R, 1);
  form->brushSlots[2] = TBrushSlot{9, 9, 9, 200, 64, 0};
  form->ApplyToolAt(4, form->filter->GetWidth(), 0);
  EXPECT_EQ(form->Shape1->brushColor(), QColor(1, 2, 3));
  EXPECT_EQ(form->brushSlots[2].R, 1);
  EXPECT_EQ(form->brushSlots[2].B, 3);

  // Inside, with the colour log on, under a German locale.
  const QString logPath = QString::fromStdString(WritableDataPath("cbcrdata.txt"));
  // Lines are added to the log, so one left from an earlier run would break the exact comparison
  // below.
  QFile::remove(logPath);
  const QLocale previous;
  // German writes a decimal comma, which would blur with the comma between the two values. The old
  // default is put back before the checks, so a failing one cannot leave German set for later
  // tests.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  form->CheckBox1->setChecked(true);
  Stroke({{5, 5}});
  form->ApplyToolAt(4, 6, 6);
  QLocale::setDefault(previous);
  EXPECT_EQ(form->Shape1->brushColor(), QColor(0x30, 0x20, 0x10));
  EXPECT_EQ(form->brushSlots[2].R, 0x30);
  double y = 0, cb = 0, cr = 0;
  RgbBytesToYCbCr(0x30, 0x20, 0x10, y, cb, cr);
  SkinChromaNormalize(y, cb, cr);
  char line[64];
  std::snprintf(line, sizeof line, "%.1f,%.1f\r\n", cb, cr);
  QFile log(logPath);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // Two equal lines: one from the whole click, so press and release together log once, and one
  // from the direct call. The file is opened without text mode, which keeps the \r\n visible.
  EXPECT_EQ(log.readAll(), QByteArray(line) + QByteArray(line));
}

TEST_F(CanvasTest, PixelInformationTexts) {
  Open();
  RecordingCanvasEngine& engine = Record();
  form->chkPixelinfo->setChecked(true);
  engine.pickColour = 0xFFFFFF;
  Hover({7, 9});
  EXPECT_EQ(form->Position->text(), QStringLiteral("Pos : (7, 9)"));
  EXPECT_EQ(form->RGBinfo->text(), QStringLiteral("RGB : 255, 255, 255"));
  EXPECT_EQ(form->HSLinfo->text(), QStringLiteral("HSL : 0  \u00B0, 0.00, 1.00 "));
  EXPECT_EQ(form->LumInfo->text(), QStringLiteral("Lum : 255.00"));
  EXPECT_EQ(form->Shape2->brushColor(), QColor(255, 255, 255));
  EXPECT_EQ(form->Selectinfo->text(), QStringLiteral("Selection : 0"));
  // Red is in the low byte, so this is pure red: saturation 1 and lightness (255 + 0) / 2 / 255 =
  // 0.50. The engine supplies the colour, whatever the picture holds at that point.
  engine.pickColour = 0x0000FF;
  Hover({8, 9});
  EXPECT_EQ(form->RGBinfo->text(), QStringLiteral("RGB : 255, 0, 0"));
  EXPECT_EQ(form->HSLinfo->text(), QStringLiteral("HSL : 0  \u00B0, 1.00, 0.50 "));
  EXPECT_TRUE(form->HSVinfo->text().startsWith(QStringLiteral("HSV : 0  \u00B0, 1.00, ")));
  // Outside the picture the labels keep their texts.
  Hover({-3, 9});
  EXPECT_EQ(form->Position->text(), QStringLiteral("Pos : (8, 9)"));
}

TEST_F(CanvasTest, ZoomClicksStepAndCentre) {
  Open(1200, 900);
  form->actZoomExecute();
  ASSERT_EQ(form->currentTool, 5);
  Stroke({{600, 450}});
  EXPECT_EQ(form->zoomPercent, 150);
  // Turns the middle of the view back into an image point to show that the clicked point was
  // centred. One pixel of tolerance covers whole-number rounding at 150 %.
  const TPoint centre = ImagePointOf(form->Image1->width() / 2, form->Image1->height() / 2, form->viewOrigin, 150);
  EXPECT_NEAR(centre.X, 600, 1);
  EXPECT_NEAR(centre.Y, 450, 1);

  // Holding Alt turns tool 5 into tool 6, which steps the zoom back down from 150 to 100.
  QTest::keyPress(form->Image1, Qt::Key_Alt);
  EXPECT_EQ(form->currentTool, 6);
  Stroke({{600, 450}});
  QTest::keyRelease(form->Image1, Qt::Key_Alt);
  EXPECT_EQ(form->zoomPercent, 100);

  // Outside the picture the zoom steps about the view centre.
  form->SetZoom(25, 150, 112);
  Stroke({{-20, -20}});
  EXPECT_EQ(form->zoomPercent, 33);

  // 1600 is the top step, so another zoom-in click leaves it unchanged.
  form->SetZoom(1600, 600 * 16, 450 * 16);
  Stroke({{600, 450}});
  EXPECT_EQ(form->zoomPercent, 1600);
}

TEST_F(CanvasTest, FaceWidthAndIronLine) {
  Open();
  RecordingCanvasEngine& engine = Record();
  form->btnSetFaceWidth->setPressed(true);
  form->UpdateToolFromButtons();
  ASSERT_EQ(form->currentTool, 51);
  Stroke({{10, 10}});
  EXPECT_TRUE(form->toolPoints.clickPointSet);
  // Drops the calls made by the first click, so the list below holds those of the second click
  // alone.
  engine.Clear();
  // The second end is at x 130, beyond the 120-pixel-wide picture, and is still accepted. The tool
  // then sends its width, resets it to 0, releases its button and falls back to tool 7.
  Stroke({{130, 12}});
  EXPECT_EQ(engine.CallsOf("SetFixedFaceWidth"), (Calls{"SetFixedFaceWidth(200)", "SetFixedFaceWidth(0)"}));
  EXPECT_FALSE(form->btnSetFaceWidth->isPressed());
  EXPECT_EQ(form->currentTool, 7);

  // The iron line: the first end turns it grey, the second red.
  form->ReleaseToolButtons();
  form->btnIron->setPressed(true);
  // Key presses wait until the view has settled after the hand tool's return.
  ASSERT_TRUE(QTest::qWaitFor([this] { return !form->viewSettling; }, 5000));
  QTest::keyPress(form->Image1, Qt::Key_Alt);
  ASSERT_EQ(form->currentTool, 165);
  // Alt stays down across both clicks, because tool 165 sets the ends of the line. Letting go
  // returns to tool 160 with the line kept as defined.
  Stroke({{10, 10}});
  EXPECT_EQ(form->RzLine2->lineColor(), QColor(0xA0, 0xA0, 0xA4));
  EXPECT_TRUE(form->ironFirstPointSet);
  Stroke({{40, 30}});
  EXPECT_EQ(form->RzLine2->lineColor(), QColor(255, 0, 0));
  EXPECT_TRUE(form->ironLineDefined);
  QTest::keyRelease(form->Image1, Qt::Key_Alt);
  EXPECT_EQ(form->currentTool, 160);
}

}  // namespace
}  // namespace vz::testing
