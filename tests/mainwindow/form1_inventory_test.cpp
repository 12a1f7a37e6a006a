// The form of the main window: names, kinds, parents, start states.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <map>
#include <set>

#include "dialogs/secondary_forms.h"
#include "mainwindow/form1_fixture.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"

namespace vz::testing {
namespace {

// Pins down the state of the main window right after it is created: object names, classes,
// parents, visibility, slider ranges, timers, shortcuts and the secondary forms. The tests create
// the form through the fixture and then look objects up by name with findChild, or through the
// form's own members. Most expectations sit in tables of rows, so a changed widget usually means
// changing one row. The names are therefore part of the contract, and the first test keeps them
// unique because a lookup by name returns just one match.
TEST_F(Form1Test, EveryObjectNameUnderTheWindowIsUnique) {
  Create();
  std::map<QString, int> seen;
  int named = 0;
  for (QObject* o : form->findChildren<QObject*>()) {
    // The secondary forms are parented to the window but have their own names.
    bool inDialog = false;
    // The walk starts at the object itself, so a dialog is skipped together with everything inside
    // it.
    for (QObject* up = o; up && up != form.get(); up = up->parent())
      if (qobject_cast<QDialog*>(up)) inDialog = true;
    if (inDialog) continue;
    const QString name = o->objectName();
    // Qt names some inner parts of its widgets with the prefix "qt_", and these names repeat
    // whenever such a widget is used twice.
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
    ++named;
    ++seen[name];
  }
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name.toStdString();
  // Without a lower bound the test would also pass if the search found nothing.
  EXPECT_GT(named, 400);
}

// The tables write true and false for shown, which convert to 1 and 0; only -1 has to be spelled
// out.
struct KindRow {
  const char* name;
  const char* className;
  const char* parent;  // nullptr: not checked
  int shown;           // 1 shown, 0 hidden, -1 not checked (tool bar items are laid out on show)
};

TEST_F(Form1Test, NamesKindsParentsAndVisibility) {
  Create();
  const KindRow rows[] = {
      {"ActRotateCCW", "QAction", nullptr, true},
      {"actRotate", "QAction", nullptr, true},
      {"BtnMDeselect", "vz::SpeedButton", "PanelToolbar1", false},
      {"RbtnNormalMode", "QRadioButton", "PanelAdjustColor", true},
      {"CmbSatDeSat", "QComboBox", "grpBrushOption", false},
      // The sigma row's label is Label18; the size row has its own.
      {"Label18", "QLabel", "grpBrushOption", false},
      {"lblBrushSize", "QLabel", "grpBrushOption", true},
      {"EdtLeftEB", "vz::NumericEdit", "grpEBAdding", true},
      {"edtBrushSize_iwarp", "vz::NumericEdit", "grpBrushOption_iwarp", true},
      {"btnCancel_Retouch", "QPushButton", "TabSheet1", true},
      {"trbSkinSize", "vz::TrackBar", "TabSheet1", true},
      {"RzTrackBar1", "vz::TrackBar", "PanelRedeye", false},
      {"edtCutout", "QLineEdit", "grpFilter", true},
      {"Edit1", "QLineEdit", "TabSheet4", false},
      {"Memo1", "QPlainTextEdit", "PanelIwarp", false},
      {"grpFilter", "QGroupBox", "Panel4", false},
      {"RadioGroup1", "QGroupBox", "PnOfButton", false},
      {"BtnOpenBackground", "QPushButton", "PnOfButton", false},
      {"checkupdate", "QPushButton", "PnOfButton", false},
      {"btnRepeatFilter", "QPushButton", "PnOfButton", false},
      {"lstTool", "QListWidget", "TabSheet4", false},
      {"lstHistory", "QListWidget", "grpHistory2", true},
      {"Image1", "vz::ImageView", "pnImage", true},
      {"imgPreview", "vz::ImageView", "grpFilter", true},
      {"CirCursor", "vz::Shape", "pnImage", false},
      {"RzLine1", "vz::LightLine", "pnImage", false},
      {"RzBorder1", "vz::FrameBox", "pnImage", false},
      {"VxShape1", "vz::TVxShape", "pnImage", false},
      {"ShapeColor17", "vz::Shape", "PanelAdjustColor", true},
      {"btnNatural", "vz::SpeedButton", "TabSheet1", false},
      {"ToolOneWindow", "vz::SpeedButton", "RzToolbar1", -1},
      {"ToolOpen", "QToolButton", "RzToolbar1", -1},
      {"ProgressBar1", "QProgressBar", nullptr, true},
      {"PageControl1", "QTabWidget", "Panel4", true},
      {"PanelIwarp", "QFrame", "TabSheet3", false},
      {"PanelColorLevels", "QFrame", "TabSheet2", true},
      {"btnMirror", "QPushButton", "PanelEffect", false},
      {"btnSwirl_CW", "vz::SpeedButton", "PanelToolbar1", false},
      {"btnMove", "vz::SpeedButton", "TabSheet4", false},
      {"btnSelClrRange", "QPushButton", "TabSheet1", false},
      {"trbSoft", "vz::TrackBar", "PanelSoftBlur", false},
      {"edtSoft", "vz::NumericEdit", "PanelSoftBlur", false},
      {"imgSepia", "vz::ImageView", "PanelSepia", true},
  };
  for (const KindRow& r : rows) {
    QObject* o = form->findChild<QObject*>(QString::fromLatin1(r.name));
    // The lookup must stop the test on failure, since the next lines dereference the object.
    ASSERT_NE(o, nullptr) << r.name;
    // inherits() compares the full meta-object name, hence the "vz::" prefix in the rows, and it
    // also accepts a subclass of the named class.
    EXPECT_TRUE(o->inherits(r.className)) << r.name << " is " << o->metaObject()->className();
    if (auto* w = qobject_cast<QWidget*>(o)) {
      if (r.parent) {
        ASSERT_NE(w->parentWidget(), nullptr) << r.name;
        EXPECT_EQ(w->parentWidget()->objectName().toStdString(), r.parent) << r.name;
      }
      if (r.shown >= 0) {
        // This is the widget's own flag, not its visibility on screen: edtCutout is expected shown
        // although its parent grpFilter is expected hidden, where QWidget::isVisible() would be
        // false.
        EXPECT_EQ(isShownFlag(w), r.shown == 1) << r.name;
      }
    } else if (auto* a = qobject_cast<QAction*>(o)) {
      // Actions have no parent widget to compare, so a parent given in an action's row would go
      // unchecked.
      EXPECT_EQ(a->isVisible(), r.shown == 1) << r.name;
    }
  }
  // The hidden menus and menu items exist too.
  EXPECT_FALSE(form->mnuAdjustments->menuAction()->isVisible());
  // The menu's entry in the bar is its menuAction(); the visibility of the QMenu itself only tells
  // whether it is popped up.
  EXPECT_FALSE(form->mnuFilters->menuAction()->isVisible());
  EXPECT_FALSE(form->Acquirefromscanner1->isVisible());
  EXPECT_FALSE(form->mnuautoselect->isVisible());
  // Pages.
  ASSERT_EQ(form->PageControl1->count(), 4);
  // Page indexes count from 0, so widget(1) is the second tab. The count is asserted first because
  // widget() returns null for an index out of range.
  EXPECT_EQ(form->PanelLevels->parentWidget(), form->PageControl1->widget(1));
  EXPECT_EQ(form->PanelUnsharp->parentWidget(), form->PageControl1->widget(2));
  EXPECT_EQ(form->btnBrushx->parentWidget(), form->PageControl1->widget(3));
}

// All three numbers are in the slider's own units, not in those shown by the edit beside it:
// trbGamma stands at 255, the middle of 0 to 510, while edtGamma reads "1.00".
struct RangeRow {
  const char* name;
  int min, max, position;
};

TEST_F(Form1Test, TrackBarRangesAndStartPositions) {
  Create();
  const RangeRow rows[] = {
      {"trbSkinSize", 5, 80, 5},
      {"trbSmoothness", 5, 30, 5},
      {"trbSkinSharp", 0, 255, 0},
      {"trbMedPiw", 5, 80, 5},
      {"trbBlur", 5, 30, 5},
      {"trbContrastOpacity", 0, 255, 76},
      {"trbSelBrushSize", 1, 1000, 200},
      {"trbBrushSize", 1, 1000, 200},
      {"trbBrushOpacity", 0, 255, 255},
      {"trbSigmaValue", 10, 50, 29},
      {"trbGamma", 0, 510, 255},
      {"trbred", -255, 255, 0},
      {"trbAmountUnsharp", 1, 500, 1},
      {"trbRadiusUnsharp", 28, 200, 28},
      {"trbRadiusSoft", 1, 1000, 1},
      {"trbRadiusDust", 0, 10, 0},
      {"trbSelectionSize", 0, 50, 0},
      {"RzTrackBar1", 30, 100, 34},
      {"trbEBGamma", -64, 128, 0},
      {"trbBrushSize_iwarp", 1, 400, 100},
      {"trbColorCorrect", -100, 100, 0},
  };
  for (const RangeRow& r : rows) {
    // The typed search yields null both for a missing name and for a name held by another class,
    // so the assertion below covers the class as well.
    auto* bar = form->findChild<TrackBar*>(QString::fromLatin1(r.name));
    ASSERT_NE(bar, nullptr) << r.name;
    EXPECT_EQ(bar->min(), r.min) << r.name;
    EXPECT_EQ(bar->max(), r.max) << r.name;
    EXPECT_EQ(bar->position(), r.position) << r.name;
  }
  // Step 14 of the start-up: the feather edit 15 moved its bar.
  EXPECT_EQ(form->trbFeather->position(), 15);
  EXPECT_EQ(form->edtFeather->text(), QStringLiteral("15"));
  // The texts are compared as strings, so the number of decimals counts: four here, one for sigma
  // and two for gamma.
  EXPECT_EQ(form->edtMedPiw->text(), QStringLiteral("2.0000"));
  EXPECT_EQ(form->edtSigmaValue->text(), QStringLiteral("3.0"));
  EXPECT_EQ(form->edtGamma->text(), QStringLiteral("1.00"));
}

TEST_F(Form1Test, TimersAreOneTableAllStopped) {
  Create();
  const std::pair<const char*, int> rows[] = {
      {"tmrOneShot", 10},  {"tmrCheckUpdate", 50}, {"tmrUpdateUI", 50},       {"tmrUpdateImage", 200},
      {"tmrZoomKey", 500}, {"TimerCheck", 100},    {"tmrrepeatCommand", 200}, {"tmrOrigLevelPreview", 10},
  };
  for (const auto& [name, interval] : rows) {
    // The timers are found by object name, so each must carry its name and belong to the form's
    // object tree.
    auto* t = form->findChild<QTimer*>(QString::fromLatin1(name));
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(t->interval(), interval) << name;
    EXPECT_FALSE(t->isActive()) << name;
  }
  // These two have no row, so only their stopped state is checked and not their interval.
  EXPECT_FALSE(form->TmrInteruptRequest->isActive());
  EXPECT_FALSE(form->tmrPickingpreviewColor->isActive());
}

TEST_F(Form1Test, EachShortcutIsRegisteredOnceAndMenuItemsOnlyShowIt) {
  Create();
  EXPECT_EQ(form->FileSaveAs1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
  EXPECT_TRUE(form->actSelect->shortcut().isEmpty());
  // The menu item carries the key only as text, while Fileopen1 holds the real shortcut. If two
  // enabled actions in one window shared Ctrl+O, Qt would treat the key as ambiguous and trigger
  // neither.
  EXPECT_TRUE(form->Open1->shortcut().isEmpty());
  EXPECT_TRUE(form->Open1->text().contains(QLatin1String("Ctrl+O")));
  EXPECT_EQ(form->Fileopen1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
  EXPECT_EQ(form->actHand->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
  EXPECT_EQ(form->ActReselect->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
  std::set<QString> shortcuts;
  for (QAction* a : form->findChildren<QAction*>()) {
    // Actions without a shortcut all give the same empty string and would count as duplicates of
    // one another.
    if (a->shortcut().isEmpty()) continue;
    // insert() returns false in second when the key sequence is already in the set, which names
    // the later of two clashing actions.
    EXPECT_TRUE(shortcuts.insert(a->shortcut().toString()).second) << a->objectName().toStdString();
    // Every action with a shortcut is added to the window, so that it works
    // without a visible button or menu item.
    EXPECT_TRUE(form->actions().contains(a)) << a->objectName().toStdString();
  }
  EXPECT_EQ(form->FileSaveAs1->toolTip(), QStringLiteral("Save As"));
  EXPECT_EQ(form->FileSaveAs1->statusTip(), QStringLiteral("Saves the active file with a new name"));
}

TEST_F(Form1Test, StartUpCreatesTheSecondaryFormsParentedToTheWindow) {
  Create();
  const char* names[] = {"frmRenamePreset", "frmAbout",        "frmProperties", "frmBrushOptions",
                         "frmRenTypes",     "FrmFuzzynessval", "frmReprocess"};
  for (const char* n : names) {
    // Searching direct children only proves that the window itself is the parent, not some panel
    // inside it.
    auto* w = form->findChild<QWidget*>(QString::fromLatin1(n), Qt::FindDirectChildrenOnly);
    ASSERT_NE(w, nullptr) << n;
    EXPECT_FALSE(w->windowTitle().isEmpty()) << n;
  }
  // Each form is stored in its global.
  EXPECT_EQ(frmRenamePreset, form->findChild<TfrmRenamePreset*>());
  // Searching by type alone returns the form's child of that class, so equality shows that the
  // global points at this very object and not at a second instance.
  EXPECT_EQ(frmAbout, form->findChild<TfrmAbout*>());
  EXPECT_EQ(frmProperties, form->findChild<TfrmProperties*>());
  EXPECT_EQ(frmBrushOptions, form->findChild<TfrmBrushOptions*>());
  EXPECT_EQ(frmRenTypes, form->findChild<TfrmRenTypes*>());
  EXPECT_EQ(FrmFuzzynessval, form->findChild<TFrmFuzzynessval*>());
  EXPECT_EQ(frmReprocess, form->findChild<TfrmReprocess*>());
  // The reprocess dialog is created last.
  EXPECT_EQ(form->children().indexOf(frmReprocess), form->children().indexOf(FrmFuzzynessval) + 1);
  EXPECT_TRUE(frmBrushOptions->closed);
  // Deleting the window deletes its child forms with it, so their globals must be null afterwards
  // instead of pointing at freed objects.
  form.reset();
  EXPECT_EQ(frmAbout, nullptr);
  EXPECT_EQ(frmReprocess, nullptr);
}

}  // namespace
}  // namespace vz::testing
