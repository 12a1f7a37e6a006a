// Start-up, the one-shot timer, EnableWorkspace, the side groups, closing.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/splash_screen.h"
#include "engine/my_filter.h"
#include "mainwindow/form1_fixture.h"
#include "platform/core/progress.h"
#include "platform/folders.h"
#include "platform/settings_keys.h"
#include "platform/update_folder.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "support/build_version.h"

namespace vz::testing {
namespace {

// Runs the real main window through its life and checks what the user would see in the widgets.
// Start() brings the window through its whole start-up, while Create() alone serves the tests that
// need a window before it is shown. The widgets' own flags are read where a disabled or hidden
// parent would hide the answer. Tests that need several fresh starts call TearDown() and SetUp()
// in their loop. Input such as arguments, settings and installer data goes through Shell() and the
// store before the step that uses it, and message boxes are collected in boxes.
TEST_F(Form1Test, AfterTheOneShotTimerOnlyOpenIsUsable) {
  Start();
  EXPECT_TRUE(form->ToolOpen->isEnabled());
  EXPECT_TRUE(form->Open1->isEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{form->ToolSave, form->ToolRotateCW, form->ToolRotateCCW,
                                                    form->ToolZoomIn, form->ToolZoomOut, form->ToolZoomFit})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_FALSE(form->Saveas1->isEnabled());
  EXPECT_FALSE(form->N12->isEnabled());
  EXPECT_EQ(form->zoomPercent, 100);
  EXPECT_EQ(form->workflowStep, 0);
  EXPECT_EQ(form->currentTool, -1);
  EXPECT_EQ(form->windowTitle(), BuildWindowTitle());
  EXPECT_TRUE(form->windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(boxes.messages.isEmpty());
  // "Path" is written at every start.
  EXPECT_EQ(store->ReadString(keys::kMain, keys::kPath), ExeFolderForTest());
}

// One start of the program: the text put in the settings beforehand, and whether the update timer
// must then fire.
struct AutoUpdateCase {
  const char* stored;  // nullptr: missing
  bool armed;
};

TEST_F(Form1Test, UpdateCheckIsArmedUnlessAutoUpdateIsZero) {
  // Of these values just the text "0" switches the check off. A missing value, another number and
  // text that is no number at all leave it on.
  const AutoUpdateCase cases[] = {{nullptr, true}, {"0", false}, {"7", true}, {"abc", true}};
  for (const AutoUpdateCase& c : cases) {
    // The framework has already called SetUp() for this test, so each round first takes that state
    // down. The last SetUp() is paired with the framework's own TearDown().
    TearDown();
    SetUp();
    if (c.stored) {
      store->WriteString(keys::kMain, keys::kAutoUpdate, c.stored);
      // Written out before the window exists, so start-up finds the value in place.
      store->Sync();
    }
    Create();
    // Attached between creation and showing, so a timeout that comes while the window settles is
    // counted too.
    QSignalSpy fired(form->tmrCheckUpdate, &QTimer::timeout);
    ShowAndSettle();
    if (c.armed) {
      // Runs the event loop until the first timeout, for at most 3 seconds.
      EXPECT_TRUE(QTest::qWaitFor([&] { return fired.count() > 0; }, 3000)) << (c.stored ? c.stored : "missing");
    } else {
      // An inactive timer with no timeout so far proves the check is off without having to wait
      // for something that must not happen.
      EXPECT_FALSE(form->tmrCheckUpdate->isActive()) << c.stored;
      EXPECT_EQ(fired.count(), 0);
      EXPECT_EQ(Shell().AutoUpdateSetting, 0);
    }
  }
}

// Each argument gets its own start, because the command line is handled during start-up. A folder
// exists on disk but is still reported as not found, since a picture file is wanted.
TEST_F(Form1Test, MissingFileOrFolderArgumentGivesError25) {
  const QString folder = dir.path();
  // The message quotes the argument as it was given: "missing.jpg" appears without a folder in
  // front.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("missing.jpg"), QStringLiteral("File \"missing.jpg\" not found. : error 25")},
      {folder, QStringLiteral("File \"") + folder + QStringLiteral("\" not found. : error 25")},
  };
  for (const auto& [argument, message] : cases) {
    TearDown();
    SetUp();
    boxes.messages.clear();
    // The second name does not exist either, so if it were used there would be a second message.
    // Exactly one message shows that it is ignored.
    Shell().Arguments = {argument, QStringLiteral("second-is-ignored.jpg")};
    Start();
    ASSERT_EQ(boxes.messages.size(), 1);
    EXPECT_EQ(boxes.messages.first(), message);
    EXPECT_EQ(form->workflowStep, 0);
  }
  // An existing file becomes the current file name and is opened; an empty
  // one cannot be read.
  TearDown();
  SetUp();
  boxes.messages.clear();
  // Opening for writing and closing again leaves a file of zero bytes. It passes the existence
  // check, so the failure comes from the reading step, with error 12 in place of 25.
  QFile file(dir.filePath(QStringLiteral("photo.jpg")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Shell().Arguments = {file.fileName()};
  Start();
  ASSERT_EQ(boxes.messages.size(), 1);
  EXPECT_EQ(boxes.messages.first(), QStringLiteral("Load from file failed.: ") + file.fileName() + " : error 12");
  // The name is kept although the load failed.
  EXPECT_EQ(Globals().CurrentFileName, file.fileName().toStdString());
}

// The command is reached in two ways, by a real double click on the panel and by a direct call of
// the handler. The count goes 1, 2 and then stays at 2.
TEST_F(Form1Test, DoubleClickOpensOnlyWithoutAPicture) {
  Start();
  QSignalSpy open(form->Open1, &QAction::triggered);
  QTest::mouseDClick(form->Panel1, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(open.count(), 1);
  form->FormDblClick();
  EXPECT_EQ(open.count(), 2);
  // Puts the window in the state with a picture without loading a file. From here both ways must
  // leave Open1 alone.
  form->EnableWorkspace(1);
  QTest::mouseDClick(form->Panel1, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  form->FormDblClick();
  EXPECT_EQ(open.count(), 2);
}

// The combo mixes three groups of names, and the item data holds the picture index. At the rows
// checked from 7 on, the index is the row minus 7: row 8 gives 1, row 20 gives 13, row 32 gives
// 25.
TEST_F(Form1Test, FormShowRunsOnceAndFillsTheTemplateCombo) {
  Start();
  ASSERT_EQ(form->cmbEBselect->count(), 33);
  // Row 8 is the first entry of the second group, so the preselected template is not the first row
  // of the list.
  EXPECT_EQ(form->cmbEBselect->currentIndex(), 8);
  EXPECT_EQ(form->cmbEBselect->itemText(0), QStringLiteral("ขนตา 1"));
  EXPECT_EQ(form->cmbEBselect->itemData(7).toInt(), 0);
  EXPECT_EQ(form->cmbEBselect->itemText(8), QStringLiteral("คิ้วชาย 1"));
  EXPECT_EQ(form->cmbEBselect->itemData(8).toInt(), 1);
  EXPECT_EQ(form->cmbEBselect->itemData(20).toInt(), 13);
  EXPECT_EQ(form->cmbEBselect->itemText(21), QStringLiteral("คิ้วหญิง 1"));
  EXPECT_EQ(form->cmbEBselect->itemData(32).toInt(), 25);
  // Every item shows the picture of its picture index.
  EXPECT_EQ(form->cmbEBselect->iconSize(), QSize(64, 24));
  for (int i = 0; i < 33; ++i) {
    const int picture = form->cmbEBselect->itemData(i).toInt();
    // The file name is built from the picture index in two digits, not from the row: row 8 has
    // index 1 and so needs cmbEBselect01.png.
    const QImage expected(QString::fromStdString(ProgramPath("StoredImages/Pictures/")) +
                          QString::asprintf("cmbEBselect%02d.png", picture));
    // Without this stop a missing file would give a null image, which could equal an equally empty
    // icon and let the comparison pass.
    ASSERT_FALSE(expected.isNull()) << i;
    const QImage shown = form->cmbEBselect->itemIcon(i).pixmap(QSize(64, 24)).toImage();
    // Images of different formats compare as unequal even with the same pixels, so both sides are
    // brought to one format first.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              expected.convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << i;
  }
  EXPECT_EQ(form->PanelToolbar1->height(), 170);
  // A second show (as after a restore from minimised) must not wipe the workspace.
  form->EnableWorkspace(1);
  // Hiding and showing sends a second show event. Had FormShow run its start-up part again, the
  // step would be back at 0.
  form->hide();
  form->show();
  EXPECT_FALSE(form->tmrOneShot->isActive());  // no second start-up round
  EXPECT_EQ(form->workflowStep, 1);
}

// The progress bar takes every value at once; it paints a value at once
// only after the operation's first tenth of a second (a short one, a live
// preview, ends before; its values come with the window's next paint).
TEST_F(Form1Test, ProgressPaintsAtOnceOnlyOnceAnOperationRunsLong) {
  Create();
  form->show();
  // Delivers the window's first paints before the counter is installed, so they are not taken for
  // paints of the progress steps.
  QCoreApplication::processEvents();
  ASSERT_TRUE(form->ProgressBar1->isVisible());
  // Counts paint events on their way to the bar. Returning false passes each event on, so the bar
  // still paints itself.
  struct PaintCounter final : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  form->ProgressBar1->installEventFilter(&counter);
  Progress().SetTotal(4);
  // Step 1 of 4 is 25 percent. The value is there at once, but the operation has just begun, so no
  // paint has happened yet.
  Progress().Step(1);
  EXPECT_EQ(form->ProgressBar1->value(), 25);
  EXPECT_EQ(counter.paints, 0);
  // The value change left an ordinary repaint waiting in the event queue, and this delivers it.
  QCoreApplication::processEvents();
  EXPECT_GE(counter.paints, 1);
  counter.paints = 0;
  // Begins a new operation and with it a new time span. The sleep of 150 ms then passes the limit
  // of a tenth of a second.
  Progress().SetTotal(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Progress().Step(3);
  EXPECT_EQ(form->ProgressBar1->value(), 75);
  // No events are processed after Step(3), so a paint counted here must have taken place inside
  // that call.
  EXPECT_GE(counter.paints, 1);
  form->ProgressBar1->removeEventFilter(&counter);
}

// The log, debug text and progress are reached through global functions. Creating the window is
// enough to connect them to its controls; it need not be shown.
TEST_F(Form1Test, ProgressLogAndDebugTargetsAreTheWindowControls) {
  Create();
  Log().AddLine("hello log");
  EXPECT_TRUE(form->Memo1->toPlainText().contains(QLatin1String("hello log")));
  DebugText().SetText("dbg");
  EXPECT_EQ(form->Edit1->text(), QStringLiteral("dbg"));
  Progress().SetTotal(4);
  Progress().Step(1);
  EXPECT_EQ(form->ProgressBar1->value(), 25);
  // Engine messages become error boxes while the window lives, log lines after.
  EngineMessage("engine says");
  ASSERT_EQ(boxes.errors.size(), 1);
  EXPECT_EQ(boxes.errors[0], QStringLiteral("engine says"));
  // Destroying the window ends the error boxes. The next engine message must take the other way.
  form.reset();
  std::string logged;
  // A log target that keeps its last line in a string of the test.
  struct Memo final : ILog {
    std::string* out;
    void AddLine(const std::string& t) override { *out = t; }
  } memo;
  memo.out = &logged;
  SetProgressTargets(nullptr, &memo);
  EngineMessage("no window");
  // The global target points at a local object, so it is taken away before that object goes out of
  // scope.
  SetProgressTargets(nullptr, nullptr);
  EXPECT_EQ(logged, "no window");
  // Still the one box from before: the second message went to the log and not to a box as well.
  EXPECT_EQ(boxes.errors.size(), 1);
}

// The bitmap is at least 2000 pixels on each side, or as large as the screen if that is more. A
// larger control makes it grow, and a smaller one leaves it as it is.
TEST_F(Form1Test, ViewBitmapCoversTheScreenAndGrowsWithImage1) {
  Start();
  const QImage& bitmap = form->Image1->Bitmap();
  const QRect screen = form->screen()->geometry();
  EXPECT_GE(bitmap.width(), std::max(2000, screen.width()));
  EXPECT_GE(bitmap.height(), std::max(2000, screen.height()));
  EXPECT_EQ(bitmap.format(), QImage::Format_RGB32);
  // The last pixel of the last row is opaque white, so the fill reaches the far corner.
  EXPECT_EQ(bitmap.pixel(bitmap.width() - 1, bitmap.height() - 1), 0xFFFFFFFFu);
  // Both sides lie above the minimum of 2000, so on a screen smaller than this the bitmap has to
  // be enlarged.
  form->Image1->resize(2600, 2100);
  EXPECT_GE(form->Image1->Bitmap().width(), 2600);
  EXPECT_GE(form->Image1->Bitmap().height(), 2100);
  form->Image1->resize(100, 100);  // never shrinks
  EXPECT_GE(form->Image1->Bitmap().width(), 2600);
}

// ---- EnableWorkspace ----------------------------------------------------

// A real document of 4 x 3 pixels for the window to query.
std::shared_ptr<TMyFilter> SmallEngine() {
  // Each plane needs width x height values, here 4 x 3 = 12, and every pixel has the colour 10,
  // 120, 240.
  const std::vector<uint8_t> r(12, 10), g(12, 120), b(12, 240);
  return TMyFilter::Create(r.data(), g.data(), b.data(), 4, 3, nullptr);
}

// Each control is first set against the state expected after EnableWorkspace(0), so a call that
// did nothing would fail. The exceptions are the cells that the call must leave alone.
TEST_F(Form1Test, WithoutAPictureEverythingIsOffAndUnchangedCellsStay) {
  Start();
  // Preset the opposite of the expected states.
  form->Panel3->setEnabled(true);
  form->actBrush->setEnabled(true);
  form->btnUndo2->setEnabled(true);
  form->actSelect->setEnabled(true);
  form->btnPreviewRetouch->setEnabled(true);
  form->btnRetouchOK->setEnabled(true);
  form->grpHistory->setEnabled(true);
  form->actLine->setEnabled(true);
  form->btnRepeatFilter->setVisible(true);
  form->RzLine1->setVisible(true);
  form->CirCursor->setVisible(true);
  form->pnHighContrast->setVisible(false);  // unchanged without a picture
  form->chkShowSelection->setEnabled(true);
  form->lstHistory->addItem(QStringLiteral("Open"));
  // An active tool and a pressed tool button stand for a tool in use. The call must reset the
  // number to -1 and release the button.
  form->currentTool = 7;
  form->btnNatural->setPressed(true);
  form->PanelUnsharp->setVisible(true);
  form->PanelEffect->setVisible(false);
  form->Panel1->setEnabled(false);

  form->EnableWorkspace(0);
  EXPECT_TRUE(form->Panel1->isEnabled());
  EXPECT_TRUE(form->mnuProperties->isEnabled());
  // The own flag is read because isEnabled() is also false when just a parent is disabled, which
  // would hide a control that was missed.
  EXPECT_FALSE(isEnabledFlag(form->Panel3));
  EXPECT_FALSE(form->actBrush->isEnabled());
  EXPECT_FALSE(isEnabledFlag(form->btnUndo2));
  EXPECT_FALSE(form->actSelect->isEnabled());
  EXPECT_FALSE(isEnabledFlag(form->btnPreviewRetouch));
  EXPECT_FALSE(isEnabledFlag(form->btnRetouchOK));
  EXPECT_FALSE(isEnabledFlag(form->grpHistory));
  EXPECT_FALSE(form->actLine->isEnabled());
  EXPECT_FALSE(isShownFlag(form->btnRepeatFilter));
  EXPECT_FALSE(isShownFlag(form->RzLine1));
  EXPECT_FALSE(isShownFlag(form->CirCursor));
  EXPECT_FALSE(isShownFlag(form->pnHighContrast));
  EXPECT_FALSE(isEnabledFlag(form->chkShowSelection));
  EXPECT_EQ(form->lstHistory->count(), 0);
  EXPECT_EQ(form->currentTool, -1);
  EXPECT_FALSE(form->btnNatural->isPressed());
  EXPECT_TRUE(isShownFlag(form->PanelEffect));
  EXPECT_FALSE(isShownFlag(form->PanelUnsharp));
  EXPECT_EQ(form->workflowStep, 0);
  // No cursor may stay set for the whole screen once the picture is gone.
  EXPECT_FALSE(ScreenCursor::Current().has_value());
}

// Steps 1 and 2 must give the same workspace. Each runs on a fresh window, so the second cannot
// pass on what the first left behind.
TEST_F(Form1Test, WithAPictureTheWorkspaceOpensAndUnchangedCellsStay) {
  for (const int step : {1, 2}) {
    TearDown();
    SetUp();
    Start();
    form->actSelect->setEnabled(true);  // no engine: unchanged
    form->btnPreviewRetouch->setEnabled(false);
    form->btnRetouchOK->setEnabled(false);  // unchanged with a picture
    form->btnCancel_Retouch->setEnabled(true);
    form->grpHistory->setEnabled(true);
    form->CirCursor->setVisible(true);  // unchanged with a picture
    form->pnHighContrast->setVisible(true);
    form->actLine->setEnabled(true);
    form->actBackToStep1->setEnabled(true);
    // The check box and the field behind it are both set to off, so the later checks show that the
    // call switches on each of them.
    form->chkShowSelection->setChecked(false);
    form->showSelection = false;
    {
      // The blocker lives in a scope of its own: page 2 is chosen silently, and signals work again
      // before the spy below starts counting.
      const QSignalBlocker block(form->PageControl1);
      form->PageControl1->setCurrentIndex(2);
    }
    QSignalSpy pageChanged(form->PageControl1, &QTabWidget::currentChanged);

    form->EnableWorkspace(step);
    EXPECT_EQ(form->workflowStep, step);
    EXPECT_TRUE(isEnabledFlag(form->Panel3));
    EXPECT_TRUE(form->Panel4->isEnabled());
    EXPECT_TRUE(form->FileSaveAs1->isEnabled());
    EXPECT_TRUE(form->actClose->isEnabled());
    EXPECT_TRUE(isEnabledFlag(form->lstHistory));
    EXPECT_TRUE(isEnabledFlag(form->btnHand));
    EXPECT_TRUE(form->actSelect->isEnabled());
    EXPECT_FALSE(isEnabledFlag(form->btnPreviewRetouch));
    EXPECT_FALSE(isEnabledFlag(form->btnRetouchOK));
    EXPECT_TRUE(isEnabledFlag(form->btnCancel_Retouch));
    // The table leaves the circle alone; the tool update that follows hides
    // it for a tool without a circle.
    EXPECT_FALSE(isShownFlag(form->CirCursor));
    EXPECT_FALSE(isShownFlag(form->pnHighContrast));
    for (QAction* a : {form->actLine, form->actLevel, form->actReprocess, form->actRepeatFilter, form->actBackToStep1})
      EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(form->chkShowSelection->isChecked());
    EXPECT_TRUE(isEnabledFlag(form->chkShowSelection));
    EXPECT_TRUE(form->showSelection);
    EXPECT_TRUE(form->btnHand->isPressed());
    EXPECT_EQ(form->PageControl1->currentIndex(), 0);
    // The page went from 2 back to 0 and yet no change was signalled, so the window has to block
    // the signal while it resets the page.
    EXPECT_EQ(pageChanged.count(), 0);
    EXPECT_TRUE(isShownFlag(form->PanelEffect));
  }
}

// Goes through each step with and without an engine. With an engine the cells are on just when
// there is both a picture and a selection.
TEST_F(Form1Test, SelectionActionsFollowTheEngineSelection) {
  Start();
  // Leaves btnSelect out on purpose: it is linked to actSelect and must follow by itself.
  const auto setCells = [&](bool enabled) {
    form->actSelect->setEnabled(enabled);
    form->actESelect->setEnabled(enabled);
    form->btnPreviewRetouch->setEnabled(enabled);
  };
  const auto expectCells = [&](bool enabled, const std::string& what) {
    EXPECT_EQ(form->actSelect->isEnabled(), enabled) << what;
    EXPECT_EQ(form->actESelect->isEnabled(), enabled) << what;
    EXPECT_EQ(isEnabledFlag(form->btnPreviewRetouch), enabled) << what;
    // The linked tool button follows its action.
    EXPECT_EQ(isEnabledFlag(form->btnSelect), enabled) << what;
  };
  for (const int step : {0, 1, 2}) {
    const bool picture = step != 0;
    const std::string at = " at step " + std::to_string(step);

    // No engine: unchanged with a picture, off without one.
    form->filter.reset();
    for (const bool preset : {false, true}) {
      setCells(preset);
      form->EnableWorkspace(step);
      // With a picture the preset comes back unchanged, true or false. At step 0 both presets end
      // as false.
      expectCells(picture && preset, "no engine, preset " + std::to_string(preset) + at);
    }

    const std::shared_ptr<TMyFilter> engine = SmallEngine();
    // A reference into the engine, valid while the shared pointer above holds it. Changes made
    // through it are what the window sees.
    TKelSelect& selection = engine->GetSelection();
    ASSERT_FALSE(selection.HasSelection);  // a new document has none
    form->filter = engine;
    struct Case {
      const char* name;
      std::function<void()> change;
      bool has;
    };
    // The order matters, as each change builds on the one before. After the selection is cleared,
    // setting the flag alone must switch the cells on: the flag decides, not a new selection.
    const Case cases[] = {
        {"empty selection", [] {}, false},
        {"select all", [&] { selection.SelectAll(); }, true},
        {"cleared", [&] { selection.Clear(); }, false},
        {"flag set", [&] { selection.SetHasSelection(true); }, true},
        {"flag cleared", [&] { selection.SetHasSelection(false); }, false},
    };
    for (const Case& c : cases) {
      c.change();
      ASSERT_EQ(selection.HasSelection, c.has) << c.name;
      const bool expected = picture && c.has;
      setCells(!expected);  // the opposite, so each state is really set
      form->EnableWorkspace(step);
      expectCells(expected, c.name + at);
    }
  }
  form->filter.reset();
}

// ---- side bar ----------------------------------------------------------------

TEST_F(Form1Test, ScreenHeightRule) {
  Create();
  const QRect sel = form->grpSelOption->geometry();
  const QRect brush = form->grpBrushOption->geometry();
  const int history = form->grpHistory->height();
  const int filter = form->grpFilter->height();
  // The rule begins at 600. A height of 601 must leave the groups as they were, and 600 must
  // already change them.
  form->ApplyScreenHeightRule(601);
  EXPECT_EQ(form->grpSelOption->geometry(), sel);
  EXPECT_EQ(form->grpBrushOption->geometry(), brush);
  EXPECT_EQ(form->grpHistory->height(), history);
  form->ApplyScreenHeightRule(600);
  // On a low screen the option groups move up to y = 2 and keep their x, and the brush group
  // shares the place of the selection group.
  EXPECT_EQ(form->grpSelOption->y(), 2);
  EXPECT_EQ(form->grpSelOption->x(), sel.x());
  EXPECT_EQ(form->grpBrushOption->pos(), form->grpSelOption->pos());
  // History and filter each lose 48 pixels of height, so the whole stack fits.
  EXPECT_EQ(form->grpHistory->height(), history - 48);
  EXPECT_EQ(form->grpFilter->height(), filter - 48);
}

// One option group takes the top place: selection before brush before eyebrow. Below it follow the
// filter group if shown, the history and the button panel, with gaps of 2 pixels.
TEST_F(Form1Test, ArrangeSidePanelsStacksByPriorityBeforeTheWindowIsShown) {
  Create();  // not shown: every isVisible() is false, the own flags count
  auto* sel = form->grpSelOption;
  auto* brush = form->grpBrushOption;
  auto* eb = form->grpEBAdding;
  const int x = sel->x();
  // Selection and brush group share one position, so the y of either is the top of the stack.
  const int top = brush->y();
  struct Case {
    bool sel, brush, eb, filter;
  };
  const Case cases[] = {
      {true, true, true, false}, {false, true, true, true}, {false, false, true, false}, {false, false, false, true}};
  for (const Case& c : cases) {
    sel->setVisible(c.sel);
    brush->setVisible(c.brush);
    eb->setVisible(c.eb);
    // Moved far away first, so it can be seen whether the call placed the group or left it alone.
    eb->move(100, 500);
    form->grpFilter->setVisible(c.filter);
    form->ArrangeSidePanels();
    // Follows the expected stack downwards. With brush, eyebrow and filter flagged, the brush
    // wins, the filter stands at top + brush height + 2, and the history at that y + filter height
    // + 2.
    int y = top;
    if (c.sel) {
      EXPECT_FALSE(isShownFlag(brush));
      EXPECT_FALSE(isShownFlag(eb));
      y += sel->height() + 2;
    } else if (c.brush) {
      EXPECT_FALSE(isShownFlag(sel));
      EXPECT_FALSE(isShownFlag(eb));
      y += brush->height() + 2;
    } else if (c.eb) {
      EXPECT_EQ(eb->pos(), QPoint(x, top));
      y += eb->height() + 2;
    } else {
      EXPECT_EQ(eb->pos(), QPoint(100, 500));  // not moved when hidden
    }
    if (c.filter) {
      EXPECT_EQ(form->grpFilter->pos(), QPoint(x, y));
      y += form->grpFilter->height() + 2;
    }
    EXPECT_EQ(form->grpHistory->pos(), QPoint(x, y));
    y += form->grpHistory->height() + 2;
    EXPECT_EQ(form->PnOfButton->pos(), QPoint(x, y));
  }
  // A hidden history group is skipped.
  sel->setVisible(true);
  form->grpFilter->setVisible(false);
  form->grpHistory->setVisible(false);
  form->ArrangeSidePanels();
  // With filter and history both hidden the buttons move up directly below the selection group,
  // and no gap is kept for either.
  EXPECT_EQ(form->PnOfButton->pos(), QPoint(x, top + sel->height() + 2));
}

// Some controls take turns in one place, so their positions or geometries must be equal after
// creation, before any show.
TEST_F(Form1Test, StartUpLayoutMoves) {
  Create();
  EXPECT_EQ(form->grpBrushOption->pos(), form->grpSelOption->pos());
  const QRect label3 = form->Label3->geometry();
  EXPECT_EQ(form->chkStampAlign->pos(), QPoint(label3.x() + label3.width() + 20, label3.y()));
  EXPECT_EQ(form->chkHealAlign->pos(), form->chkStampAlign->pos());
  EXPECT_EQ(form->trbStampBrushOpacity->geometry(), form->trbBrushOpacity->geometry());
  EXPECT_EQ(form->CmbSatDeSat->geometry(), form->CmbLightZone->geometry());
  EXPECT_EQ(form->warpBrushSizes[0], 100);
  EXPECT_EQ(form->warpBrushOpacities[5], 127);
  EXPECT_EQ(form->warpBrushSizes[8], 200);
  EXPECT_EQ(form->warpBrushOpacities[8], 255);
  EXPECT_EQ(form->warpBrushSizes[11], 25);
  EXPECT_EQ(form->warpBrushSizes[12], 25);
  // A slot outside the preset ones checked here stays at 0.
  EXPECT_EQ(form->warpBrushSizes[6], 0);
  EXPECT_EQ(form->brushSlot, 0);
  EXPECT_TRUE(form->showSelection);
  EXPECT_TRUE(form->acceptDrops());
  EXPECT_NE(form->findChild<QObject*>(QStringLiteral("ApplicationEvents1")), nullptr);
}

TEST_F(Form1Test, SplashShowsTheWorkspaceStatus) {
  TFrmSplashScreen splash;
  FrmSplashScreen = &splash;
  Create();
  // The global pointer refers to a local splash screen, so it is cleared before that object is
  // destroyed.
  FrmSplashScreen = nullptr;
  EXPECT_EQ(splash.Label1->text(), QStringLiteral("Initializing workspace."));
}

// ---- closing ------------------------------------------------------------------

TEST_F(Form1Test, CloseRunsFormCloseAndStartsTheInstallerWithoutWaiting) {
  // Two marker files make the order provable. "ran" must be missing when close() returns, and
  // appears only after the test has created "go".
  Start();
  // A valid installer in the private update folder with its published digest.
  ASSERT_FALSE(UpdateFolder(true).isEmpty());
  const QString script = InstallerPathForCode(QStringLiteral("99999999"));
  // The script builds the same names from $0, the path it is started with, so both sides must use
  // the same endings.
  const QString go = script + QStringLiteral(" go"), ran = script + QStringLiteral(" ran");
  {
    // The installer cannot end before the test lets it: it waits for "go"
    // (giving up after about 20 s, so that it never outlives a failed test).
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray contents =
        "#!/bin/sh\ni=0\nwhile [ ! -e \"$0 go\" ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n"
        "touch \"$0 ran\"\n";
    f.write(contents);
    // Taken over the same bytes that are written to the file, so digest and installer match.
    Shell().InstallerDigest = QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex();
    // Closing writes out the buffered script, so the file is complete before the window checks and
    // starts it.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  Shell().CloseAndStartUpdate = true;
  Shell().InstallerPath = script;
  QSignalSpy closed(form.get(), &TForm1::formClosed);
  EXPECT_TRUE(form->close());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(QFile::exists(ran));  // close returned while the installer still waits
  // Creating the empty file is the signal that ends the script's waiting loop.
  ASSERT_TRUE(QFile(go).open(QIODevice::WriteOnly));
  // Waits up to 30 seconds, longer than the script's own limit of about 20.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(ran); }, 30000));
  form.reset();
  EXPECT_TRUE(Shell().MainFormClosing);
}

TEST_F(Form1Test, QuitAndBackToPhotoshopCloseThroughClose) {
  Start();
  QSignalSpy closed(form.get(), &TForm1::formClosed);
  // Goes through the menu action. One formClosed signal shows that it ends in the normal close,
  // with the same clean-up as closing the window by hand.
  form->Quit1->trigger();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(form->isVisible());
}

}  // namespace
}  // namespace vz::testing
