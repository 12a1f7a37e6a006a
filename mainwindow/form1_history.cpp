// The history list and the selection commands of the main window: moves
// through the engine's history (Undo, Redo, a click on an entry) with the
// redraw they call for, Clear and Reset, select mode (the tinted selection
// that the selection tools paint into), select all, deselect, reselect, the
// selection tools' buttons, back to step 1, repeat filter, and the feather,
// selection-brush size and blemish sigma controls.

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <cmath>

#include "engine/my_filter.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1.h"
#include "mainwindow/selection_border.h"
#include "platform/core/globals.h"
#include "platform/core/numbers.h"
#include "platform/core/texts.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "raster/kel_select.h"

namespace vz {

namespace {

// Turns clicks, shortcuts and slider moves into calls on the engine object filter, then brings the
// window back in line with it. ConnectHistory ties the widgets to the handlers, and most handlers
// end in some mix of RedrawImage, SyncSelectionBorder, RedrawSelectionBorder and FillHistoryList.
// The handlers share the flags selectMode, showSelection and featherPending: a feather slider move
// only marks the selection as pending, and SetSelectMode does the feathering later. Commands that
// change engine state first close modal tools, and the history moves also end a retouch preview,
// because both could still hold unfinished output.
QString Text(const LangKey& key) { return QString::fromStdString(LanguageText(key)); }

}  // namespace

// ---- history moves ------------------------------------------------------------------------
void TForm1::FeatherMainSelection() {
  // Takes the amount from the edit field, not from the slider, and does nothing without an open
  // filter. It draws nothing itself, so the callers here redraw the selection border afterwards.
  if (filter) filter->FeatherSelection(edtFeather->value());
}

// Common path of Undo, Redo and a click on an entry. index is the list row and matters only for
// Entry; the other kinds pass 0. The wait cursor lasts until the function returns, early returns
// included.
void TForm1::HistoryMove(HistoryMoveKind kind, int index) {
  if (!filter) return;
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  // A refusal here abandons the move before the history has been touched, so this check has to
  // stay ahead of the switch.
  if (!LeaveModalTools(true, true)) return;
  SetFreeTransformMode(false);
  // The move works on the output a pending retouch preview replaced.
  EndRetouchPreview();
  switch (kind) {
    case HistoryMoveKind::Undo:
      filter->Undo(1);
      break;
    case HistoryMoveKind::Redo:
      filter->Redo(1);
      break;
    case HistoryMoveKind::Entry:
      // List rows run one ahead of the engine's entry numbers: row 3 asks for entry 2, and the top
      // row, 0, asks for -1.
      filter->GoToHistoryEntry(index - 1);
      break;
  }
  filter->RecreateOriginalFromOutput();
  if (kind != HistoryMoveKind::Entry) RedrawImage(false);
  // The selection is feathered and its border rebuilt only if the move brought a selection back,
  // select mode is off and the first tab is showing. An Undo that restores a selection while
  // select mode is on therefore takes the plain RedrawImage(true) path.
  const bool full = !selectMode && filter->SelectionRestored && PageControl1->currentIndex() == 0;
  // Optional hook: when set, it learns which redraw was chosen just before that redraw runs.
  if (historyRedrawProbe) historyRedrawProbe(full);
  if (!full) {
    RedrawImage(true);
  } else {
    RedrawImage(false);
    FeatherMainSelection();
    SyncSelectionBorder();
    RedrawSelectionBorder(true);
  }
  if (filter->StateReloaded) UpdateBrushParams();
  FillHistoryList();
  StatusPanel0->setText(QString::asprintf("%dx%d px", filter->GetWidth(), filter->GetHeight()));
  btnBackToStep1->setEnabled(filter->CanGoBackToStep1());
  if (kind == HistoryMoveKind::Entry) {
    btnRetouchOK->setEnabled(false);
    btnCancel_Retouch->setEnabled(false);
  }
  Image1->update();
  lstTool->clear();
}

void TForm1::btnUndo2Click() { HistoryMove(HistoryMoveKind::Undo, 0); }
void TForm1::btnRedo2Click() { HistoryMove(HistoryMoveKind::Redo, 0); }
void TForm1::lstHistoryClick() {
  const int row = lstHistory->currentRow();
  // currentRow is -1 when no row is current, and passing that on would ask the engine for entry
  // -2.
  if (row < 0) return;
  HistoryMove(HistoryMoveKind::Entry, row);
}

void TForm1::lstSnapShotClick() {
  const int row = lstSnapShot->currentRow();
  if (row < 0 || !filter) return;
  // The snapshot must be selected before GetStep is read below, since the workspace is enabled for
  // the step that holds after the selection. Unlike the history list, the row goes to the engine
  // unshifted.
  filter->SelectSnapshot(row);
  CanvasEngine().SetViewMode(1);
  RadioButton1->setChecked(true);
  EnableWorkspace(filter->GetStep());
  RedrawImage(false);
  RedrawSelectionBorder(true);
  FillHistoryList();
}

void TForm1::btnClearClick() {
  if (!filter) return;
  // The history goes first, then the list is refilled from the emptied history, and last the view,
  // effect and preview buffers are released. No question is asked beforehand.
  filter->ClearHistory();
  FillHistoryList();
  filter->FreeViewBuffer();
  filter->FreeEffectBackup();
  filter->FreePreviewBackup();
  filter->FreePreview();
}

// ---- reset all retouch --------------------------------------------------------------------------
void TForm1::btnResetHistoryClick() {
  if (AskQuestion(ReadLanguage(lang::reset_retouch_yORn_dlg), MsgButtons::YesNo) != MsgAnswer::Yes) return;
  // A separate copy of the name, taken before CloseImage, so LoadImage gets the right file
  // whatever closing does to the global one. Reset works by loading the file again, not by walking
  // back through the history.
  const QString file = QString::fromStdString(Globals().CurrentFileName);
  // The picture stays open (with the load-failed message) unless its file
  // can still be opened.
  if (!CanOpenFile(file)) return;
  CloseImage();
  LoadImage(file);
}

// ---- select mode -----------------------------------------------------------------------------
void TForm1::SetSelectMode(bool on) {
  ICanvasEngine& engine = CanvasEngine();
  // Asking for the mode already in force changes no view and no panels. The one exception is
  // asking for "off" while a feather change is pending: the selection is feathered now and the
  // flag cleared, so moving the slider outside select mode still takes effect at the next
  // SetSelectMode(false).
  if (on == selectMode) {
    if (!on && featherPending) {
      FeatherMainSelection();
      RedrawSelectionBorder(true);
      featherPending = false;
    }
    return;
  }
  selectMode = on;
  // The view mode is set only while the engine exists; the flags and panels change either way.
  // Mode 3 goes with select mode, mode 1 with the normal view.
  const auto setViewMode = [&](int32_t mode) {
    if (engine.Exists()) engine.SetViewMode(mode);
  };
  switch (workflowStep) {
    case 1:
    case 3:
      // In steps 1 and 3, entering drops a pending feather and hides the selection border flag,
      // while leaving restores that flag from the checkbox.
      if (on) {
        Memo1->appendPlainText(QStringLiteral("Enter Select Mode"));
        setViewMode(3);
        grpHistory->setEnabled(true);
        grpEBAdding->setVisible(false);
        showSelection = false;
        featherPending = false;
        RedrawImage(false);
      } else {
        Memo1->appendPlainText(QStringLiteral("Leave Select Mode"));
        setViewMode(1);
        showSelection = chkShowSelection->isChecked();
        RedrawImage(false);
        // Leaving feathers the selection whether or not a change was pending, which is why
        // featherPending can be cleared below. Feathering comes before the border calls so that
        // the border is built from the feathered selection.
        FeatherMainSelection();
        SyncSelectionBorder();
        RedrawSelectionBorder(true);
        grpFilter->setEnabled(false);
        grpHistory->setEnabled(false);
        grpEBAdding->setVisible(false);
        featherPending = false;
      }
      break;
    // Step 2 only switches the view and redraws; showSelection, featherPending and the group boxes
    // keep their state.
    case 2:
      Memo1->appendPlainText(on ? QStringLiteral("Enter Select Mode") : QStringLiteral("Leave Select Mode"));
      setViewMode(on ? 3 : 1);
      RedrawImage(false);
      RedrawSelectionBorder(true);
      break;
    default:
      break;
  }
  ArrangeSidePanels();
}

void TForm1::LeaveSelectMode() {
  // Returns before SetSelectMode when the mode is off, so a pending feather is not applied by this
  // route. Otherwise the hand tool is taken up afterwards and the time shown in seconds: 1234 ms
  // reads as 1.234.
  if (!selectMode) return;
  QElapsedTimer clock;
  clock.start();
  SetSelectMode(false);
  btnHand->setPressed(true);
  UpdateToolFromButtons();
  Edit2->setText(QString::asprintf("feather time = %.3f sec", static_cast<double>(clock.elapsed()) / 1000.0));
}

// ---- selection commands ---------------------------------------------------------------------------
void TForm1::SelectAllOrNone(bool all) {
  // viewSettling works as a lock: a second call during the settling time is dropped, and the
  // window's key presses are ignored as well.
  if (viewSettling) return;
  viewSettling = true;
  // The settling ends 100 ms later on every way out.
  struct Release {
    // The destructor starts the timer, so the early return below also ends the settling. As
    // release is declared before step, it is destroyed after it, and the timer starts only once
    // the transaction object is gone.
    QTimer* timer;
    ~Release() { timer->start(); }
  } release{TimerCheck};
  QAction* action = all ? actSelectAll : actDeselect;
  if (!LeaveModalTools(true, true) || !action->isEnabled() || !filter) return;
  SetFreeTransformMode(false);
  UpdateToolFromButtons();
  // Opened only after the checks have passed, so a refused command starts no history step. The
  // Commit near the end names the step.
  HistoryTransaction step(*filter, 0);
  // Tool codes 9 and 10 stand for select all and deselect here; the point 0, 0 is just a fixed
  // argument.
  ApplyToolAt(all ? 9 : 10, 0, 0);
  if (!selectMode) {
    SyncSelectionBorder();
    RedrawSelectionBorder(true);
  }
  // Only select all within select mode skips this redraw.
  if (!all || !selectMode) RedrawImage(false);
  if (all) {
    chkShowSelection2->setChecked(true);
    // Outside select mode, select all also switches on the border display and feathers the new
    // selection, so nothing is left pending.
    if (!selectMode) {
      CanvasEngine().SetViewMode(1);
      showSelection = chkShowSelection2->isChecked();
      FeatherMainSelection();
      SyncSelectionBorder();
      RedrawSelectionBorder(true);
      featherPending = false;
    }
  }
  step.Commit(LanguageText(all ? lang::act_Select_All : lang::act_DeSelect), 0);
  FillHistoryList();
  Image1->update();
}

void TForm1::actSelectAllExecute() { SelectAllOrNone(true); }
void TForm1::actDeselectExecute() { SelectAllOrNone(false); }

void TForm1::ActReselectExecute() {
  if (!ActReselect->isEnabled() || !CanvasEngine().Exists()) return;
  UpdateToolFromButtons();
  // Tool code 31 performs the reselect. Within select mode the hand button is pressed afterwards,
  // and the second UpdateToolFromButtons makes that the current tool.
  ApplyToolAt(31, 0, 0);
  if (selectMode) btnHand->setPressed(true);
  UpdateToolFromButtons();
  SyncSelectionBorder();
  RedrawSelectionBorder(true);
  RedrawImage(false);
  Image1->update();
}

void TForm1::SelectToolAction(SpeedButton* button) {
  ReleaseToolButtons();
  // The new button is pressed only after the modal tools have agreed to close; on refusal the
  // option panels stay as they are.
  if (!LeaveModalTools(true, true)) return;
  button->setPressed(true);
  grpSelOption->setTitle(Text(lang::select_option_text));
  grpSelOption->resize(grpSelOption->width(), 100);
  grpBrushOption->setVisible(false);
  grpSelOption->setVisible(true);
  UpdateBrushCursor();
  UpdateToolFromButtons();
}

void TForm1::actSelectExecute() {
  // Select mode comes on before the tool is chosen, and stays on even if SelectToolAction then
  // returns early.
  SetSelectMode(true);
  RedrawSelectionBorder(true);
  SelectToolAction(btnSelect);
}

void TForm1::actESelectExecute() {
  SetSelectMode(true);
  RedrawSelectionBorder(true);
  // With the red-eye panel showing, the view buffer is rebuilt from the original before the
  // erasing tool takes over.
  if (isShownFlag(PanelRedeye) && filter) filter->RecreateViewBufferFromOriginal();
  SelectToolAction(btnESelect);
}

void TForm1::btnSelecClick() {
  SetSelectMode(true);
  RedrawSelectionBorder(true);
  ReleaseToolButtons();
  btnSelect->setPressed(true);
  btnSelec->setPressed(true);
  UpdateBrushCursor();
}

void TForm1::btnEraseSelClick() {
  SetSelectMode(true);
  RedrawSelectionBorder(true);
  // Select mode is already on by now, so the SetSelectMode(true) inside this call returns at once.
  actESelectExecute();
}

void TForm1::ActFaceSelectExecute() {
  btnSelect->setPressed(true);
  UpdateBrushCursor();
  UpdateToolFromButtons();
}

void TForm1::actApplySelectExecute() {
  if (!LeaveModalTools(true, true)) return;
  UpdateToolFromButtons();
  // Applying a selection means leaving select mode: in steps 1 and 3 that is where the feathering
  // happens.
  LeaveSelectMode();
}

void TForm1::ActColorRangeExecute() {
  if (!filter) return;
  // In spite of the handler's name, the selection is made from detected faces and their skin, not
  // from a colour range picked by the user.
  filter->DetectFacesAndSelectSkin();
  // The new selection is shown at once.
  SyncSelectionBorder();
  RedrawImage(false);
  RedrawSelectionBorder(true);
}

void TForm1::ActExtractExecute() {}

void TForm1::chkShowSelectionClick() {
  // Set here as well as in SetSelectMode, because LeaveSelectMode does nothing when the mode is
  // already off.
  showSelection = chkShowSelection->isChecked();
  LeaveSelectMode();
  DrawOrEraseSelectionBorder(true);
}

void TForm1::actBackToStep1Execute() {
  if (!filter || !filter->CanGoBackToStep1()) return;
  // The result is ignored, so an open modal tool cannot stop the step back.
  LeaveModalTools(false, false);
  EndRetouchPreview();
  if (workflowStep == 2) {
    EnableWorkspace(1);
    filter->SetStep(1);
  } else if (workflowStep == 3) {
    // A saved state whose previous step is 0 goes back to step 1.
    const int32_t step = std::max(1, loadedPrevStep);
    EnableWorkspace(step);
    filter->SetStep(step);
  }
  ApplyZoomCombo();
  UpdateBrushParams();
  SetSelectMode(false);
  SyncSelectionBorder();
  RedrawSelectionBorder(true);
  RedrawImage(false);
  trbFeather->setPosition(TruncToInt(filter->GetSelection().FeatherAmount));
  UpdateBrushCursor();
  FillHistoryList();
}

void TForm1::actRepeatFilterExecute() {
  if (!filter) return;
  LeaveModalTools(false, false);
  EndRetouchPreview();
  // The output is committed to the original before the return to step 1, so the next filter starts
  // from the present result.
  filter->CommitOutputToOriginal();
  EnableWorkspace(1);
  filter->SetStep(1);
  showSelection = false;
  SetSelectMode(false);
  ApplyZoomCombo();
  UpdateBrushParams();
  RedrawImage(false);
  UpdateBrushCursor();
}

// ---- feather, selection-brush size, blemish sigma ----------------------------------------------------
void TForm1::trbFeatherChange() {
  // Dragging only copies the number and marks it pending; feathering at every slider tick is
  // avoided.
  edtFeather->setValue(trbFeather->position());
  featherPending = true;
}

void TForm1::trbSelBrushSizeChange() {
  // After the copy, the bar runs the same two refreshes as an edit of the field.
  edtSelBrushSize->setValue(trbSelBrushSize->position());
  UpdateBrushParams();
  UpdateBrushCursor();
}

void TForm1::edtSelBrushSizeChange() {
  UpdateBrushParams();
  UpdateBrushCursor();
}

void TForm1::edtSigmaValueExit() {
  QString text = edtSigmaValue->text().trimmed();
  // An emptied field falls back to 2.5, which then passes through the normal check and sets the
  // bar to 25.
  if (text.isEmpty()) {
    text = QStringLiteral("2.5");
    edtSigmaValue->setText(text);
  }
  bool ok = false;
  const double v = text.toDouble(&ok);
  // The bar holds tenths, so the accepted range 1 to 5 becomes 10 to 50. Anything else, such as 7
  // or 1.2.3, is replaced by the bar's value: position 25 puts 2.5 back.
  if (ok && v >= 1 && v <= 5) {
    trbSigmaValue->setPosition(TruncToInt(v * 10));
  } else {
    edtSigmaValue->setText(QString::number(trbSigmaValue->position() / 10.0));
  }
  edtSigmaValue->update();
  trbSigmaValue->update();
}

// ---- wiring -----------------------------------------------------------------------------------------------
void TForm1::ConnectHistory() {
  // Call this once only: lambda connections are not checked for duplicates, so a second call would
  // run every handler twice.
  connect(btnUndo2, &QPushButton::clicked, this, Guard([this] { btnUndo2Click(); }));
  connect(btnRedo2, &QPushButton::clicked, this, Guard([this] { btnRedo2Click(); }));
  connect(btnClear, &QPushButton::clicked, this, Guard([this] { btnClearClick(); }));
  connect(btnResetHistory, &QPushButton::clicked, this, Guard([this] { btnResetHistoryClick(); }));
  // Going through the action means that a disabled action also blocks the button, since trigger
  // does nothing then.
  connect(btnBackToStep1, &QPushButton::clicked, this, Guard([this] { actBackToStep1->trigger(); }));
  // A mouse click (on the selected row too) and a keyboard move run the
  // click handler; filling the list runs nothing.
  connect(lstHistory, &QListWidget::itemClicked, this, Guard([this] {
            historyMousePressed_ = false;
            lstHistoryClick();
          }));
  // The keyboard's move runs once the list has finished its own handling,
  // since the handler refills the list.
  connect(
      lstHistory, &QListWidget::currentRowChanged, this,
      [this] {
        // The flag is read when the queued call runs, not when the row changes. After a mouse
        // press it is still set, so the row change is skipped and itemClicked makes the one move.
        if (!historyMousePressed_) Guarded([this] { lstHistoryClick(); });
      },
      Qt::QueuedConnection);
  // Mouse events of a list arrive at its viewport, so the filter has to sit there and not on the
  // list itself.
  lstHistory->viewport()->installEventFilter(this);
  grpHistory->installEventFilter(this);
  FollowHistoryGroup();
  connect(lstSnapShot, &QListWidget::itemClicked, this, Guard([this] { lstSnapShotClick(); }));

  const std::pair<QAction*, void (TForm1::*)()> actions[] = {
      {actSelectAll, &TForm1::actSelectAllExecute},      {actDeselect, &TForm1::actDeselectExecute},
      {ActReselect, &TForm1::ActReselectExecute},        {actApplySelect, &TForm1::actApplySelectExecute},
      {ActFaceSelect, &TForm1::ActFaceSelectExecute},    {ActColorRange, &TForm1::ActColorRangeExecute},
      {ActExtract, &TForm1::ActExtractExecute},          {actBackToStep1, &TForm1::actBackToStep1Execute},
      {actRepeatFilter, &TForm1::actRepeatFilterExecute}};
  // handler is captured by an explicit copy, because C++17 lambdas cannot capture a structured
  // binding directly; the copy also outlives the local array.
  for (const auto& [action, handler] : actions)
    connect(action, &QAction::triggered, this, Guard([this, handler = handler] { (this->*handler)(); }));
  connect(btnSelec, &QAbstractButton::clicked, this, Guard([this] { btnSelecClick(); }));
  connect(btnEraseSel, &QPushButton::clicked, this, Guard([this] { btnEraseSelClick(); }));
  connect(btnRepeatFilter, &QPushButton::clicked, this, Guard([this] { actRepeatFilter->trigger(); }));
  connect(chkShowSelection, &QCheckBox::toggled, this, Guard([this] { chkShowSelectionClick(); }));

  trbFeather->setJumpFormula(TrackBar::FixedMarginJump());
  connect(trbFeather, &TrackBar::changed, this, Guard([this] { trbFeatherChange(); }));
  connect(edtFeather, &NumericEdit::exited, this, Guard([this] { edtFeatherExit(); }));
  // The selection brush's bar jumps without adding its minimum.
  trbSelBrushSize->setJumpFormula([](const TrackBar& bar, int x) -> std::optional<int> {
    // Maps a click to a value. With a width of 118 and a range of 1 to 101, span is 100, and a
    // click at x = 57 gives 100 * 50 / 100 = 50.
    const int span = bar.width() - 18;
    // A bar exactly 18 pixels wide would divide by zero, so no value is returned.
    if (span == 0) return std::nullopt;
    return RoundToInt(double(bar.max() - bar.min()) * (x - 7) / span);
  });
  connect(trbSelBrushSize, &TrackBar::changed, this, Guard([this] { trbSelBrushSizeChange(); }));
  connect(edtSelBrushSize, &NumericEdit::changed, this, Guard([this] { edtSelBrushSizeChange(); }));
  connect(edtSelBrushSize, &NumericEdit::exited, this, Guard([this] { edtSelBrushSizeExit(); }));
  // Filters single characters only, so 1.2.3 can still be typed; edtSigmaValueExit rejects it.
  edtSigmaValue->setKeyFilter([](QChar c) { return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == '.'; });
  connect(edtSigmaValue, &NumericEdit::exited, this, Guard([this] { edtSigmaValueExit(); }));
}

// Returns false for every event, so the widgets still get them. The press flag is cleared after a
// release even if no click follows, for example when the mouse was dragged off the item; otherwise
// keyboard moves would stay blocked.
bool TForm1::HistoryEventFilter(QObject* watched, QEvent* event) {
  if (watched == lstHistory->viewport()) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
      historyMousePressed_ = true;
    else if (event->type() == QEvent::MouseButtonRelease)
      // The click that follows the release runs the handler.
      QTimer::singleShot(0, this, [this] { historyMousePressed_ = false; });
  } else if (watched == grpHistory) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        FollowHistoryGroup();
        break;
      default:
        break;
    }
  }
  return false;
}

void TForm1::FollowHistoryGroup() {
  // The history controls sit over grpHistory's client area, below its title.
  const int top = grpHistory->fontMetrics().height() + 4;
  // Both geometries are in parent coordinates, so the two widgets must share a parent. With a font
  // height of 16, top is 20, and a group at 10, 100 sized 200 x 150 gives 13, 120 sized 194 x 127.
  grpHistory2->setGeometry(grpHistory->geometry().adjusted(3, top, -3, -3));
  grpHistory2->setVisible(isShownFlag(grpHistory));
  grpHistory2->raise();
}

}  // namespace vz
