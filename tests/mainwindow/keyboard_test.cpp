// The window's keyboard with the real window: keys sent the way real keys
// go (through the window handle, to the focus widget), the auto-repeat
// pairs of a held key, the gates, the show-original key, the zoom keys and
// the Tools page's shortcuts; and the key-code map alone.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <map>
#include <set>

#include "dialogs/secondary_forms.h"
#include "mainwindow/canvas_fixture.h"
#include "mainwindow/key_codes.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"

namespace vz::testing {
namespace {

TEST(KeyCodes, WindowsCodesBySymbol) {
  struct Case {
    int key;
    bool keypad;
    std::optional<int32_t> code;
  };
  const Case cases[] = {
      {Qt::Key_Return, false, 13},
      {Qt::Key_Enter, true, 13},
      {Qt::Key_Shift, false, 16},
      {Qt::Key_Control, false, 17},
      {Qt::Key_Alt, false, 18},
      {Qt::Key_AltGr, false, std::nullopt},
      {Qt::Key_Escape, false, 27},
      {Qt::Key_Space, false, 32},
      {Qt::Key_Delete, false, 46},
      {Qt::Key_F4, false, 115},
      {Qt::Key_F5, false, 116},
      {Qt::Key_Equal, false, 187},
      {Qt::Key_Plus, false, 187},
      {Qt::Key_Plus, true, 107},
      {Qt::Key_Minus, false, 189},
      {Qt::Key_Underscore, false, 189},
      {Qt::Key_Minus, true, 109},
      {Qt::Key_BracketLeft, false, 219},
      {Qt::Key_BraceLeft, false, 219},
      {Qt::Key_BracketRight, false, 221},
      {Qt::Key_BraceRight, false, 221},
      {Qt::Key_A, false, std::nullopt},
      {Qt::Key_Period, false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsKeyCode(c.key, c.keypad), c.code) << c.key;
}

// Counts the key events that reach a widget.
class KeySpy : public QObject {
 public:
  explicit KeySpy(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) ++presses[static_cast<QKeyEvent*>(e)->key()];
    if (e->type() == QEvent::KeyRelease) ++releases[static_cast<QKeyEvent*>(e)->key()];
    return false;
  }
  std::map<int, int> presses, releases;
};

class KeyboardTest : public CanvasTest {
 protected:
  void OpenActive() {
    Open();
    Activate();
    FocusOutsideText();
  }
  // The focus on a visible control that is no text field (a line edit
  // keeps its own editing keys before any shortcut).
  void FocusOutsideText() {
    focusTarget = nullptr;
    for (QAbstractButton* b : form->findChildren<QAbstractButton*>()) {
      if (!b->isVisible() || !b->isEnabled() || b->focusPolicy() == Qt::NoFocus) continue;
      b->setFocus();
      if (QApplication::focusWidget() == b) {
        focusTarget = b;
        break;
      }
    }
    ASSERT_TRUE(focusTarget);
  }
  QWidget* focusTarget = nullptr;
  // A page change the user's way (the shortcuts follow user changes only).
  void ClickPage(int index) {
    QTabBar* bar = form->PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    ASSERT_EQ(form->PageControl1->currentIndex(), index);
  }
  void Activate() {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }, 5000));
  }
  QWindow* Handle() { return form->windowHandle(); }
  void KeyDown(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyPress(Handle(), k, m); }
  void KeyUp(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyRelease(Handle(), k, m); }
  void Tap(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(Handle(), k, m); }
  // One auto-repeat pair of a held key, as Linux delivers it.
  void RepeatPair(Qt::Key k) {
    QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier, QString(), true);
    QKeyEvent down(QEvent::KeyPress, k, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(Handle(), &up);
    QCoreApplication::sendEvent(Handle(), &down);
  }
  std::vector<uint8_t> Screen() const {
    const QImage& b = form->Image1->Bitmap();
    return std::vector<uint8_t>(b.constBits(), b.constBits() + b.sizeInBytes());
  }
};

TEST_F(KeyboardTest, SpaceAndF4HeldThroughAutoRepeat) {
  OpenActive();
  form->actBrushExecute();
  ASSERT_EQ(form->currentTool, 2);
  KeyDown(Qt::Key_Space);
  for (int i = 0; i < 5; ++i) {
    RepeatPair(Qt::Key_Space);
    EXPECT_EQ(form->currentTool, 7) << i;
  }
  EXPECT_TRUE(form->btnBrushx->isPressed());
  KeyUp(Qt::Key_Space);
  EXPECT_EQ(form->currentTool, 2);
  // Space with Ctrl or Alt.
  KeyDown(Qt::Key_Space);
  KeyDown(Qt::Key_Control, Qt::ControlModifier);
  EXPECT_EQ(form->currentTool, 5);
  KeyUp(Qt::Key_Control);
  KeyDown(Qt::Key_Alt, Qt::AltModifier);
  EXPECT_EQ(form->currentTool, 6);
  KeyUp(Qt::Key_Alt);
  KeyUp(Qt::Key_Space);
  EXPECT_EQ(form->currentTool, 2);

  // F4: the as-opened picture while held, the screen of the press after.
  const std::vector<uint8_t> before = Screen();
  const int64_t repaints = form->viewRepaints;
  KeyDown(Qt::Key_F4);
  EXPECT_EQ(form->filter->ViewMode, 13);
  for (int i = 0; i < 5; ++i) {
    RepeatPair(Qt::Key_F4);
    EXPECT_EQ(form->filter->ViewMode, 13) << i;
  }
  EXPECT_EQ(form->viewRepaints, repaints + 1);  // one redraw for the whole hold
  KeyUp(Qt::Key_F4);
  EXPECT_EQ(form->filter->ViewMode, 1);
  EXPECT_FALSE(form->showOriginalHeld);
  EXPECT_TRUE(Screen() == before);
  EXPECT_EQ(form->currentTool, 2);

  // In select mode the red tint (view mode 3) comes back.
  form->SetSelectMode(true);
  ASSERT_EQ(form->filter->ViewMode, 3);
  const std::vector<uint8_t> tinted = Screen();
  KeyDown(Qt::Key_F4);
  KeyUp(Qt::Key_F4);
  EXPECT_EQ(form->filter->ViewMode, 3);
  EXPECT_TRUE(Screen() == tinted);
}

// A zoom while F4 is held makes the kept copy stale: the release redraws.
TEST_F(KeyboardTest, AZoomDuringF4EndsInAFreshRedraw) {
  OpenActive();
  KeyDown(Qt::Key_F4);
  KeyDown(Qt::Key_Control, Qt::ControlModifier);
  Tap(Qt::Key_Equal, Qt::ControlModifier);
  KeyUp(Qt::Key_Control);
  EXPECT_EQ(form->zoomPercent, 150);
  KeyUp(Qt::Key_F4);
  const std::vector<uint8_t> after = Screen();
  form->RedrawImage(false);
  EXPECT_TRUE(Screen() == after);
  EXPECT_EQ(form->filter->ViewMode, 1);
}

TEST_F(KeyboardTest, ZoomKeysStepAtOnceOrOnceAfterTheLastPress) {
  OpenActive();
  KeyDown(Qt::Key_Control, Qt::ControlModifier);
  Tap(Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(form->zoomPercent, 150);
  Tap(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(form->zoomPercent, 200);
  EXPECT_EQ(form->cmbZoom->currentText(), QStringLiteral("200%"));
  Tap(Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(form->zoomPercent, 150);
  EXPECT_TRUE(form->Memo1->toPlainText().contains(QStringLiteral("187")));
  EXPECT_TRUE(form->Memo1->toPlainText().contains(QStringLiteral("107")));
  EXPECT_TRUE(form->Memo1->toPlainText().contains(QStringLiteral("189")));
  form->SetZoom(100, form->viewOrigin.X, form->viewOrigin.Y);

  // During a panel preview five quick presses only step the combo.
  form->previewActive = true;
  const int64_t repaints = form->viewRepaints;
  std::vector<QString> shown;
  for (int i = 0; i < 5; ++i) {
    Tap(Qt::Key_Equal, Qt::ControlModifier);
    shown.push_back(form->cmbZoom->currentText());
  }
  KeyUp(Qt::Key_Control);
  EXPECT_EQ(shown, (std::vector<QString>{"150%", "200%", "300%", "400%", "500%"}));
  EXPECT_EQ(form->viewRepaints, repaints);
  EXPECT_TRUE(form->tmrZoomKey->isActive());
  form->tmrZoomKeyTimer();
  EXPECT_FALSE(form->tmrZoomKey->isActive());
  EXPECT_GT(form->viewRepaints, repaints);
  EXPECT_EQ(form->zoomPercent, 500);
  form->previewActive = false;
}

TEST_F(KeyboardTest, BracketsStepTheSizeOfTheToolsFamily) {
  OpenActive();
  KeySpy spy(focusTarget);
  form->actBrushExecute();
  form->edtBrushSize->setValue(100);
  Tap(Qt::Key_BracketRight);
  EXPECT_EQ(form->trbBrushSize->position(), 125);
  form->edtBrushSize->setValue(100);
  Tap(Qt::Key_BracketLeft);
  EXPECT_EQ(form->trbBrushSize->position(), 90);

  form->actSelect->setEnabled(true);
  form->actSelectExecute();
  form->edtSelBrushSize->setValue(100);
  const int brush = form->trbBrushSize->position();
  Tap(Qt::Key_BracketRight);
  EXPECT_EQ(form->trbSelBrushSize->position(), 125);
  EXPECT_EQ(form->trbBrushSize->position(), brush);

  // A warp tool at 400 stays at 400 going up (the code set directly: each
  // handled key derives the tool from the buttons again).
  form->currentTool = 152;
  form->edtBrushSize_iwarp->setValue(400);
  form->trbBrushSize_iwarp->setPosition(400);
  Tap(Qt::Key_BracketRight);
  EXPECT_EQ(form->trbBrushSize_iwarp->position(), 400);
  form->currentTool = 152;
  form->edtBrushSize_iwarp->setValue(400);
  Tap(Qt::Key_BracketLeft);
  EXPECT_LT(form->trbBrushSize_iwarp->position(), 400);
  EXPECT_EQ(spy.presses[Qt::Key_BracketRight], 0);

  // With the hand tool "]" goes on to the focused control, "[" does not.
  form->actHandExecute();
  Tap(Qt::Key_BracketRight);
  Tap(Qt::Key_BracketLeft);
  EXPECT_EQ(spy.presses[Qt::Key_BracketRight], 1);
  EXPECT_EQ(spy.presses[Qt::Key_BracketLeft], 0);

  // A key sent with the focus deep in a panel steps the brush once.
  ClickPage(3);
  form->actBrushExecute();
  form->edtBrushSize->setValue(100);
  form->edtBrushSize->setFocus();
  Tap(Qt::Key_BracketRight);
  EXPECT_EQ(form->trbBrushSize->position(), 125);
}

// Presses in a row and a held key: each press steps from the size the last
// one left (the bar's handler moves the edit that the next step reads), the
// tool's slot keeps it, and the ends of the table hold.
TEST_F(KeyboardTest, BracketsStepOnFromTheLastStep) {
  OpenActive();
  form->actBrushExecute();
  form->trbBrushSize->setPosition(100);
  const auto expectBrush = [&](int size, const std::string& when) {
    EXPECT_EQ(form->trbBrushSize->position(), size) << when;
    EXPECT_EQ(form->edtBrushSize->intValue(), size) << when;
    EXPECT_EQ(form->brushSlots[size_t(form->brushSlot)].size, size) << when;
  };
  for (const int size : {125, 150, 175}) {
    Tap(Qt::Key_BracketRight);
    expectBrush(size, "] to " + std::to_string(size));
  }
  for (const int size : {150, 125, 100, 90}) {
    Tap(Qt::Key_BracketLeft);
    expectBrush(size, "[ to " + std::to_string(size));
  }
  // Held: the press and every auto-repeat press step once each.
  KeyDown(Qt::Key_BracketRight);
  for (int i = 0; i < 4; ++i) RepeatPair(Qt::Key_BracketRight);
  KeyUp(Qt::Key_BracketRight);
  expectBrush(200, "held ] (five presses from 90)");
  // The top and the bottom of the table hold.
  form->trbBrushSize->setPosition(800);
  Tap(Qt::Key_BracketRight);
  Tap(Qt::Key_BracketRight);
  expectBrush(1000, "] twice from 800");
  form->trbBrushSize->setPosition(3);
  Tap(Qt::Key_BracketLeft);
  Tap(Qt::Key_BracketLeft);
  expectBrush(1, "[ twice from 3");

  // The selection brush's family steps its own bar and edit.
  form->actSelect->setEnabled(true);
  form->actSelectExecute();
  form->trbSelBrushSize->setPosition(100);
  for (const int size : {125, 150}) {
    Tap(Qt::Key_BracketRight);
    EXPECT_EQ(form->trbSelBrushSize->position(), size);
    EXPECT_EQ(form->edtSelBrushSize->intValue(), size);
  }
}

TEST_F(KeyboardTest, EnterEscAndDeleteRouting) {
  OpenActive();
  // Enter in the zoom combo applies it once; the press goes no further.
  form->cmbZoom->setFocus();
  form->cmbZoom->setEditText(QStringLiteral("250%"));
  KeySpy comboSpy(form->cmbZoom->lineEdit());
  const int items = form->cmbZoom->count();
  Tap(Qt::Key_Return);
  EXPECT_EQ(form->zoomPercent, 250);
  EXPECT_EQ(comboSpy.presses[Qt::Key_Return], 0);
  EXPECT_EQ(form->cmbZoom->count(), items);

  // Enter in a Retouch edit reruns the retouch; its release reaches the edit.
  std::vector<std::string> hooks;
  form->panelHookProbe = [&](const char* name) { hooks.push_back(name); };
  form->edtSkinSize->setFocus();
  KeySpy editSpy(form->edtSkinSize);
  Tap(Qt::Key_Return);
  EXPECT_EQ(hooks, (std::vector<std::string>{"RerunRetouch"}));
  EXPECT_EQ(editSpy.presses[Qt::Key_Return], 0);
  EXPECT_EQ(editSpy.releases[Qt::Key_Return], 1);
  FocusOutsideText();

  // Esc with the iron pressed forgets the iron's first point.
  form->btnIron->setPressed(true);
  form->RzLine2->setVisible(true);
  form->ironFirstPointSet = true;
  KeySpy listSpy(focusTarget);
  Tap(Qt::Key_Escape);
  EXPECT_FALSE(form->ironFirstPointSet);
  EXPECT_FALSE(isShownFlag(form->RzLine2));
  EXPECT_EQ(listSpy.presses[Qt::Key_Escape], 0);
  form->btnIron->setPressed(false);

  // Delete forgets the nose line's first click with code 13 only.
  form->currentTool = 13;
  form->toolPoints.clickPointSet = true;
  form->RzLine1->setVisible(true);
  Tap(Qt::Key_Delete);
  EXPECT_FALSE(form->toolPoints.clickPointSet);
  EXPECT_FALSE(isShownFlag(form->RzLine1));
  EXPECT_EQ(listSpy.presses[Qt::Key_Delete], 0);
  form->actBrushExecute();
  Tap(Qt::Key_Delete);
  EXPECT_EQ(listSpy.presses[Qt::Key_Delete], 1);
  EXPECT_EQ(form->Edit2->text(), QStringLiteral("46"));
}

// Each gate ignores presses but lets the releases clear the flags.
TEST_F(KeyboardTest, GatesIgnorePressesAndReleasesStillClear) {
  OpenActive();
  form->actBrushExecute();
  struct Gate {
    const char* name;
    std::function<void()> on, off;
  };
  QMenu menu;
  menu.addAction(QStringLiteral("x"));
  const std::vector<Gate> gates = {
      {"settling", [&] { form->viewSettling = true; }, [&] { form->viewSettling = false; }},
      {"disabled", [&] { form->setEnabled(false); }, [&] { form->setEnabled(true); }},
      {"options window active",
       [&] {
         frmBrushOptions->ShowForTool(1);
         frmBrushOptions->activateWindow();
         ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == frmBrushOptions; }, 5000));
       },
       [&] {
         frmBrushOptions->hide();
         Activate();
       }},
      {"popup open",
       [&] {
         menu.popup(form->mapToGlobal(QPoint(50, 50)));
         ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
       },
       [&] {
         menu.hide();
         Activate();
       }},
  };
  for (const Gate& g : gates) {
    SCOPED_TRACE(g.name);
    // Ctrl goes down before the gate; its release comes through the gate.
    KeyDown(Qt::Key_Control, Qt::ControlModifier);
    ASSERT_TRUE(form->ctrlHeld);
    ASSERT_EQ(form->currentTool, 2);
    form->edtBrushSize->setValue(100);
    form->trbBrushSize->setPosition(100);
    g.on();
    QWindow* target = QApplication::activeWindow() ? QApplication::activeWindow()->windowHandle() : Handle();
    QTest::keyClick(target, Qt::Key_BracketRight);
    EXPECT_EQ(form->trbBrushSize->position(), 100);
    QTest::keyRelease(target, Qt::Key_Control);
    EXPECT_FALSE(form->ctrlHeld);
    g.off();
  }
  // No picture: presses do nothing, releases still act.
  form->CloseImage();
  Activate();
  KeyDown(Qt::Key_Space);
  EXPECT_FALSE(form->spaceHeld);
  form->spaceHeld = true;
  KeyUp(Qt::Key_Space);
  EXPECT_FALSE(form->spaceHeld);
}

TEST_F(KeyboardTest, LeavingTheApplicationLeavesNothingHeld) {
  OpenActive();
  form->actBrushExecute();
  KeyDown(Qt::Key_Space);
  KeyDown(Qt::Key_Alt, Qt::AltModifier);
  KeyDown(Qt::Key_F4);
  ASSERT_EQ(form->filter->ViewMode, 13);
  QApplicationStateChangeEvent away(Qt::ApplicationInactive);
  QCoreApplication::sendEvent(qApp, &away);
  EXPECT_FALSE(form->altHeld);
  EXPECT_FALSE(form->spaceHeld);
  EXPECT_FALSE(form->showOriginalHeld);
  EXPECT_EQ(form->filter->ViewMode, 1);
  EXPECT_EQ(form->currentTool, 2);
}

TEST_F(KeyboardTest, ToolsPageShortcutsFollowThePage) {
  OpenActive();
  // No sequence is held by two actions, on any page.
  for (int page : {3, 0, 1, 2, 3}) {
    ClickPage(page);
    std::map<QString, QString> owners;
    for (QAction* a : form->findChildren<QAction*>()) {
      for (const QKeySequence& k : a->shortcuts()) {
        if (k.isEmpty()) continue;
        const auto [it, fresh] = owners.emplace(k.toString(), a->objectName());
        EXPECT_TRUE(fresh) << page << " " << k.toString().toStdString() << " " << it->second.toStdString() << " "
                           << a->objectName().toStdString();
      }
    }
  }
  ASSERT_EQ(form->PageControl1->currentIndex(), 3);
  FocusOutsideText();
  QSignalSpy brush(form->actBrush, &QAction::triggered);
  QSignalSpy save(form->FileSaveAs1, &QAction::triggered);
  QSignalSpy select(form->actSelect, &QAction::triggered);
  QSignalSpy open(form->Fileopen1, &QAction::triggered);
  Tap(Qt::Key_U, Qt::ControlModifier);
  EXPECT_EQ(brush.count(), 1);
  Tap(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(open.count(), 1);
  Tap(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(save.count(), 1);
  EXPECT_EQ(select.count(), 0);
  ClickPage(0);
  FocusOutsideText();
  Tap(Qt::Key_U, Qt::ControlModifier);
  EXPECT_EQ(brush.count(), 1);
}

}  // namespace
}  // namespace vz::testing
