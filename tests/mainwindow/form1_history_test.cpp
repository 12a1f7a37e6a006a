// The history list and the selection commands on the real window: the list
// driving the engine with real clicks, the redraw a move calls for, select
// all and deselect while the view settles, select mode, Clear, and the
// feather, brush-size and sigma controls.

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstring>

#include "canvas_fixture.h"
#include "engine/my_filter.h"
#include "mainwindow/selection_border.h"
#include "platform/core/globals.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz::testing {
namespace {

struct Snapshot {
  std::vector<uint8_t> output;
  std::vector<uint8_t> mask;
  bool hasSelection = false;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

std::vector<uint8_t> Plane(const TChannel& c) {
  std::vector<uint8_t> v;
  for (int x = 0; x < c.Width(); ++x)
    for (int y = 0; y < c.Height(); ++y) v.push_back(c.GetPixel(x, y));
  return v;
}

class HistoryTest : public CanvasTest {
 protected:
  void OpenHistoryPicture() {
    Open(120, 90);
    // Feathering by 0 keeps the selection as the history stored it.
    form->edtFeather->setValue(0);
    form->edtFeatherExit();
    form->chkShowSelection2->setChecked(false);
  }
  Snapshot Take() const {
    Snapshot s;
    const TKelLayer& out = form->filter->Output();
    for (const TChannel* c : {&out.R, &out.G, &out.B}) {
      const std::vector<uint8_t> p = Plane(*c);
      s.output.insert(s.output.end(), p.begin(), p.end());
    }
    s.mask = Plane(form->filter->GetSelection().Mask);
    s.hasSelection = form->filter->GetSelection().HasSelection;
    return s;
  }
  void Settle() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->viewSettling; }, 5000));
  }
  void ClickRow(int row) {
    QListWidget* list = form->lstHistory;
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
  }
  // The view the window should show now: a full repaint, with the outline
  // when it is shown.
  bool ViewIsFullRepaint() {
    const int cw = form->Image1->width(), ch = form->Image1->height();
    QImage expected = form->Image1->Bitmap().copy();
    form->filter->SetCheckerboard(form->zoomPercent);
    form->filter->PaintView(expected, {}, form->zoomPercent, form->viewOrigin, TRect{0, 0, cw, ch}, false,
                            form->chkNoiseFix->isChecked(), -1, true);
    if (form->showSelection) {
      TSelectionBorder border(form->filter->GetWidth(), form->filter->GetHeight());
      border.Build(form->filter->GetSelection());
      border.Scale(form->zoomPercent);
      border.Draw(expected, cw, ch, form->viewOrigin);
    }
    const QImage& view = form->Image1->Bitmap();
    for (int y = 0; y < ch; ++y)
      if (std::memcmp(view.constScanLine(y), expected.constScanLine(y), size_t(cw) * 4) != 0) return false;
    return true;
  }
};

TEST_F(HistoryTest, TheListDrivesTheEngine) {
  OpenHistoryPicture();
  const Snapshot s0 = Take();
  form->actSelectAll->trigger();
  const Snapshot s1 = Take();
  Settle();
  form->actBrushExecute();
  form->UpdateBrushParams();
  Stroke({{60, 45}});
  const Snapshot s2 = Take();
  form->actDeselect->trigger();
  const Snapshot s3 = Take();
  Settle();
  ASSERT_NE(s1, s0);
  ASSERT_NE(s2, s1);
  ASSERT_NE(s3, s2);
  QListWidget* list = form->lstHistory;
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->item(1)->text(), QStringLiteral("Select All"));
  EXPECT_EQ(list->item(2)->text(), QStringLiteral("Brush Tool"));
  EXPECT_EQ(list->item(3)->text(), QStringLiteral("Deselect"));
  EXPECT_EQ(list->currentRow(), 3);

  QTest::mouseClick(form->btnUndo2, Qt::LeftButton);
  EXPECT_EQ(list->currentRow(), 2);
  EXPECT_EQ(Take(), s2);
  EXPECT_TRUE(ViewIsFullRepaint());
  EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("120x90 px"));
  QTest::mouseClick(form->btnRedo2, Qt::LeftButton);
  EXPECT_EQ(list->currentRow(), 3);
  EXPECT_EQ(Take(), s3);
  EXPECT_TRUE(ViewIsFullRepaint());

  // The base entry undoes everything; the last entry redoes everything.
  ClickRow(0);
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_EQ(Take(), s0);
  EXPECT_TRUE(ViewIsFullRepaint());
  ClickRow(3);
  EXPECT_EQ(list->currentRow(), 3);
  EXPECT_EQ(Take(), s3);
  EXPECT_TRUE(ViewIsFullRepaint());
  // The selected entry changes nothing, but still disables the retouch buttons.
  form->btnRetouchOK->setEnabled(true);
  ClickRow(3);
  EXPECT_EQ(list->currentRow(), 3);
  EXPECT_EQ(list->count(), 4);
  EXPECT_EQ(Take(), s3);
  EXPECT_FALSE(form->btnRetouchOK->isEnabled());
  // A keyboard move is a move too.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Up);
  QCoreApplication::processEvents();
  EXPECT_EQ(list->currentRow(), 2);
  EXPECT_EQ(Take(), s2);
  EXPECT_EQ(form->btnBackToStep1->isEnabled(), form->filter->CanGoBackToStep1());

  // An edit after an undo drops the rows that could be redone.
  form->actBrushExecute();
  Stroke({{20, 20}});
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->item(3)->text(), QStringLiteral("Brush Tool"));
  EXPECT_EQ(list->currentRow(), 3);
  EXPECT_FALSE(form->filter->IsHistoryBusy());
}

TEST_F(HistoryTest, TheHistoryStaysUsableAfterSelectModeIsLeft) {
  OpenHistoryPicture();
  // The selection tool is offered once the picture has a selection.
  form->actSelect->setEnabled(true);
  form->actSelectExecute();
  ASSERT_TRUE(form->selectMode);
  EXPECT_EQ(form->filter->ViewMode, 3);
  ASSERT_TRUE(form->btnSelect->isPressed());
  ASSERT_EQ(form->currentTool, 0);
  form->UpdateBrushParams();
  Stroke({{40, 40}, {50, 42}});
  ASSERT_EQ(form->lstHistory->count(), 2);
  form->actHandExecute();
  EXPECT_FALSE(form->selectMode);
  EXPECT_EQ(form->filter->ViewMode, 1);
  EXPECT_FALSE(form->grpHistory->isEnabled());
  EXPECT_TRUE(form->lstHistory->isEnabled());
  EXPECT_TRUE(form->btnUndo2->isEnabled());
  EXPECT_TRUE(form->lstHistory->isVisible());
  QTest::mouseClick(form->btnUndo2, Qt::LeftButton);
  EXPECT_EQ(form->lstHistory->currentRow(), 0);
  EXPECT_FALSE(form->filter->GetSelection().HasSelection);
  // The history box lies over grpHistory's client area.
  EXPECT_TRUE(form->grpHistory->geometry().contains(form->grpHistory2->geometry()));
  EXPECT_EQ(form->grpHistory2->isVisible(), form->grpHistory->isVisible());
}

TEST_F(HistoryTest, TheRedrawAfterAMove) {
  // (select mode, the move restores the selection, page) -> full redraw
  // with feather and outline, or a partial one.
  struct Case {
    bool selectMode;
    bool restores;
    int page;
    bool full;
  } const cases[] = {{false, true, 0, true},
                     {true, true, 0, false},
                     {false, false, 0, false},
                     {false, true, 1, false},
                     {false, true, 3, false}};
  OpenHistoryPicture();
  std::vector<bool> seen;
  form->historyRedrawProbe = [&](bool full) { seen.push_back(full); };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.selectMode << c.restores << c.page);
    if (c.restores) {
      form->actSelectAll->trigger();
      Settle();
    } else {
      form->actBrushExecute();
      Stroke({{30, 30}});
    }
    {
      const QSignalBlocker block(form->PageControl1);
      form->PageControl1->setCurrentIndex(c.page);
    }
    form->selectMode = c.selectMode;
    seen.clear();
    form->btnUndo2Click();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.full);
    EXPECT_EQ(form->filter->SelectionRestored, c.restores);
    if (c.full) {
      EXPECT_TRUE(form->selectionBorder);
    }
    form->selectMode = false;
  }
}

// Closing empties the list without a history move: the row change it
// makes is queued, and once it arrived it moved the next picture's history
// to its selected row (ending a pending retouch preview opened before the
// events ran).
TEST_F(HistoryTest, ClosingMovesNoHistoryOfTheNextPicture) {
  OpenHistoryPicture();
  form->actSelectAll->trigger();
  form->actBrushExecute();
  Stroke({{30, 30}});
  ASSERT_EQ(form->lstHistory->currentRow(), 2);
  form->filter->Modified = false;
  form->CloseImage();
  EXPECT_EQ(form->lstHistory->count(), 0);
  form->LoadImage(dir.filePath(QStringLiteral("picture.bmp")));
  ASSERT_TRUE(form->filter);
  form->actBrushExecute();
  Stroke({{40, 40}});
  ASSERT_EQ(form->lstHistory->count(), 2);
  form->btnRetouchOK->setEnabled(true);
  int moves = 0;
  form->historyRedrawProbe = [&](bool) { ++moves; };
  QCoreApplication::processEvents();
  EXPECT_EQ(moves, 0);
  EXPECT_EQ(form->lstHistory->currentRow(), 1);
  EXPECT_TRUE(form->btnRetouchOK->isEnabled());
}

TEST_F(HistoryTest, SelectAllAndDeselectWaitForTheViewToSettle) {
  OpenHistoryPicture();
  form->viewSettling = true;
  form->actSelectAll->trigger();
  form->actDeselect->trigger();
  EXPECT_EQ(form->lstHistory->count(), 1);
  EXPECT_FALSE(form->filter->GetSelection().HasSelection);
  form->viewSettling = false;
  // A disabled action changes nothing and still releases the settling.
  form->actDeselect->setEnabled(false);
  form->actDeselectExecute();
  EXPECT_TRUE(form->viewSettling);
  EXPECT_EQ(form->lstHistory->count(), 1);
  Settle();
  form->actDeselect->setEnabled(true);
  // Select all in select mode leaves the tinted view to the partial redraws.
  form->selectMode = true;
  form->actSelectAll->trigger();
  EXPECT_TRUE(form->chkShowSelection2->isChecked());
  EXPECT_EQ(form->lstHistory->count(), 2);
  Settle();
  form->selectMode = false;
  form->actDeselect->trigger();
  EXPECT_EQ(form->lstHistory->count(), 3);
  EXPECT_FALSE(form->filter->IsHistoryBusy());
  Settle();
}

TEST_F(HistoryTest, SelectModeEntersAndLeaves) {
  OpenHistoryPicture();
  form->chkShowSelection->setChecked(true);
  form->SetSelectMode(true);
  EXPECT_EQ(form->filter->ViewMode, 3);
  EXPECT_FALSE(form->showSelection);
  EXPECT_TRUE(form->Memo1->toPlainText().endsWith(QStringLiteral("Enter Select Mode")));
  EXPECT_TRUE(form->grpHistory->isEnabled());
  form->featherPending = true;
  form->SetSelectMode(false);
  EXPECT_EQ(form->filter->ViewMode, 1);
  EXPECT_TRUE(form->showSelection);
  EXPECT_FALSE(form->featherPending);
  EXPECT_TRUE(form->Memo1->toPlainText().endsWith(QStringLiteral("Leave Select Mode")));
  EXPECT_FALSE(form->grpHistory->isEnabled());
  EXPECT_FALSE(form->grpFilter->isEnabled());
  ASSERT_TRUE(form->selectionBorder);
  // Off while already off: a pending feather is applied, nothing else.
  TKelSelect& sel = form->filter->GetSelection();
  form->filter->SelectAll();
  form->edtFeather->setValue(6);
  form->edtFeatherExit();
  ASSERT_TRUE(form->featherPending);  // the bar's change marks it
  const int leaves = form->Memo1->toPlainText().count(QStringLiteral("Select Mode"));
  form->SetSelectMode(false);
  EXPECT_FALSE(form->featherPending);
  EXPECT_EQ(sel.FeatherAmount, 6.0);
  EXPECT_EQ(form->Memo1->toPlainText().count(QStringLiteral("Select Mode")), leaves);
}

TEST_F(HistoryTest, ClearLeavesTheBaseEntryAndFreesThePreviews) {
  OpenHistoryPicture();
  form->actBrushExecute();
  Stroke({{30, 30}});
  Stroke({{40, 30}});
  ASSERT_EQ(form->lstHistory->count(), 3);
  form->filter->BuildViewBuffer(100, form->viewOrigin, TRect{0, 0, 50, 40});
  form->filter->BuildScaledPreview();
  QTest::mouseClick(form->btnClear, Qt::LeftButton);
  EXPECT_EQ(form->lstHistory->count(), 1);
  EXPECT_EQ(form->filter->ViewBuffer(), nullptr);
  EXPECT_EQ(form->filter->ScaledPreview(), nullptr);
}

TEST_F(HistoryTest, ResetReopensTheFileOnlyOnYes) {
  OpenHistoryPicture();
  const Snapshot opened = Take();
  form->actBrushExecute();
  Stroke({{30, 30}});
  ASSERT_EQ(form->lstHistory->count(), 2);
  const Snapshot edited = Take();
  // No, Esc and closing the box (both answer No here) and anything but Yes
  // keep the picture.
  for (const MsgAnswer answer : {MsgAnswer::No, MsgAnswer::Cancel}) {
    boxes.answer = answer;
    QTest::mouseClick(form->btnResetHistory, Qt::LeftButton);
    EXPECT_EQ(form->lstHistory->count(), 2);
    EXPECT_EQ(Take(), edited);
  }
  EXPECT_EQ(boxes.questions.last(), QStringLiteral("Do you want to reset all retouch?"));
  boxes.answer = MsgAnswer::Yes;
  QTest::mouseClick(form->btnResetHistory, Qt::LeftButton);
  ASSERT_TRUE(form->filter);
  EXPECT_EQ(form->lstHistory->count(), 1);
  EXPECT_EQ(Take().output, opened.output);
  // The file gone: the message, and the picture and its history stay.
  form->actBrushExecute();
  Stroke({{30, 30}});
  const Snapshot again = Take();
  const QString file = QString::fromStdString(Globals().CurrentFileName);
  ASSERT_TRUE(QFile::remove(file));
  QTest::mouseClick(form->btnResetHistory, Qt::LeftButton);
  ASSERT_FALSE(boxes.messages.isEmpty());
  EXPECT_EQ(boxes.messages.last(), QStringLiteral("Load from file failed.: ") + file + QStringLiteral(" : error 12"));
  ASSERT_TRUE(form->filter);
  EXPECT_EQ(form->lstHistory->count(), 2);
  EXPECT_EQ(Take(), again);
}

TEST_F(HistoryTest, FeatherBrushSizeAndSigmaControls) {
  OpenHistoryPicture();
  // The controls' groups are shown as their tools show them.
  for (QWidget* w : {static_cast<QWidget*>(form->trbFeather), static_cast<QWidget*>(form->trbSelBrushSize),
                     static_cast<QWidget*>(form->edtSigmaValue)})
    for (QWidget* p = w; p && p != form.get(); p = p->parentWidget()) {
      p->setVisible(true);
      p->setEnabled(true);
    }
  // A click at x = 57 on a 118-pixel bar: Min + Round(254 x 50 / 100) = 127
  // for the feather; Round(999 x 50 / 100) = 500 without Min for the brush.
  for (TrackBar* bar : {form->trbFeather, form->trbSelBrushSize}) {
    bar->resize(118, bar->height());
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(57, bar->height() / 2));
  }
  EXPECT_EQ(form->trbFeather->position(), 127);
  EXPECT_EQ(form->edtFeather->intValue(), 127);
  EXPECT_TRUE(form->featherPending);
  EXPECT_EQ(form->trbSelBrushSize->position(), 500);
  EXPECT_EQ(form->edtSelBrushSize->intValue(), 500);
  // The edit's exit moves the bar.
  form->edtFeather->setValue(40);
  emit form->edtFeather->exited();
  EXPECT_EQ(form->trbFeather->position(), 40);
  form->edtSelBrushSize->setValue(2000);
  emit form->edtSelBrushSize->exited();
  EXPECT_EQ(form->edtSelBrushSize->intValue(), 500);

  // The sigma edit: typed text, then leaving it.
  NumericEdit* edit = form->edtSigmaValue;
  struct Case {
    const char* typed;
    const char* shown;
    int bar;
  } const cases[] = {{"", "2.5", 25},  {"4.2", "4.2", 42}, {"5", "5", 50},
                     {"0.5", "5", 50}, {"5.01", "5", 50},  {"1", "1", 10}};
  for (const Case& c : cases) {
    edit->clear();
    edit->setFocus();
    QTest::keyClicks(edit, QString::fromLatin1(c.typed));
    emit edit->exited();
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown)) << c.typed;
    EXPECT_EQ(form->trbSigmaValue->position(), c.bar) << c.typed;
  }
  // Only digits and "." can be typed.
  edit->clear();
  QTest::keyClicks(edit, QStringLiteral("a2-b.5"));
  EXPECT_EQ(edit->text(), QStringLiteral("2.5"));
}

}  // namespace
}  // namespace vz::testing
