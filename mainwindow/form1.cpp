// Life cycle of the main window: creation (FormCreate), first show, the
// one-shot start-up timer, closing and destruction, and the switch of the
// whole workspace between "no picture" and "a picture at a workflow step"
// (EnableWorkspace) with the re-stacking of the side groups.

#include "mainwindow/form1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <vector>

#include "dialogs/secondary_forms.h"
#include "dialogs/splash_screen.h"
#include "dialogs/update/update_core.h"
#include "dialogs/update/verified_start.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1_panel_window.h"
#include "panels/panel_engine.h"
#include "platform/core/globals.h"
#include "platform/core/progress.h"
#include "platform/core/random.h"
#include "platform/folders.h"
#include "platform/language_file.h"
#include "platform/run_program.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/shell_state.h"
#include "platform/widgets/cursor_table.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/own_state.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "platform/widgets/vx_shape.h"

namespace vz {

// ---- progress, log and debug targets -------------------------------------
// The bar paints a new value at once (nothing else paints while a long
// operation runs), except during an operation's first tenth of a second:
// a short one (a live preview) ends before that paint could be seen, and
// the paint at once would also paint every other part of the window that
// waits for it (a disabled window's every control). Those values are
// painted with the window's next paint.
class TForm1::ProgressAdapter final : public IProgress {
 public:
  explicit ProgressAdapter(QProgressBar* bar) : bar_(bar) {}
  // Starts a new operation: the count goes back to zero and the clock that decides how the bar
  // paints starts again. A negative total is stored as 0, which Show then treats as 1.
  void SetTotal(int64_t parts) override {
    total_ = parts > 0 ? parts : 0;
    done_ = 0;
    started_.start();
    Show();
  }
  void Step(int64_t parts) override {
    done_ += parts;
    Show();
  }

 private:
  static constexpr qint64 kPaintLaterMs = 100;
  void Show() {
    const int64_t total = total_ > 0 ? total_ : 1;
    // The clamp keeps the percentage within 0 to 100 even when more steps arrive than were
    // announced. With a total of 8 and 3 done the value is 300 / 8 = 37; with a total of 0 a
    // single step already gives 100.
    const int64_t done = std::clamp<int64_t>(done_, 0, total);
    const int value = static_cast<int>(done * 100 / total);
    // Many small steps map to the same percent, and those cost no repaint.
    if (value == bar_->value()) return;
    // The clock is invalid until the first SetTotal, so a step before that paints at once. The
    // updatesEnabled test keeps this branch from switching painting back on for a bar whose
    // updates were already off for another reason.
    if (started_.isValid() && !started_.hasExpired(kPaintLaterMs) && bar_->updatesEnabled()) {
      bar_->setUpdatesEnabled(false);  // no paint at once; enabling again asks for a later one
      bar_->setValue(value);
      bar_->setUpdatesEnabled(true);
    } else {
      bar_->setValue(value);
    }
  }
  QProgressBar* bar_;
  int64_t total_ = 0;
  int64_t done_ = 0;
  QElapsedTimer started_;
};

class TForm1::LogAdapter final : public ILog {
 public:
  explicit LogAdapter(QPlainTextEdit* memo) : memo_(memo) {}
  void AddLine(const std::string& text) override { memo_->appendPlainText(QString::fromStdString(text)); }

 private:
  QPlainTextEdit* memo_;
};

class TForm1::DebugEditAdapter final : public ITextSink {
 public:
  explicit DebugEditAdapter(QLineEdit* edit) : edit_(edit) {}
  void SetText(const std::string& text) override { edit_->setText(QString::fromStdString(text)); }

 private:
  QLineEdit* edit_;
};

// Engine messages become error boxes. While a load holds them (the window is
// disabled then) they wait, and show once the window is usable again.
class TForm1::MessageAdapter final : public IMessageTarget {
 public:
  // Shows the error at once, or queues it in arrival order while at least one hold is open.
  void ShowError(const std::string& text) override {
    if (holding_ > 0) {
      pending_.push_back(QString::fromStdString(text));
    } else {
      Boxes().Error(QString::fromStdString(text));
    }
  }
  void Hold() { ++holding_; }
  // Holds nest: only the release that brings the count to zero shows the queued errors. A release
  // without a matching hold leaves the count at zero.
  void Release() {
    if (holding_ > 0) --holding_;
    if (holding_ > 0) return;
    std::vector<QString> texts;
    // The queue is emptied into a local list first, so an error that arrives while a box is open
    // cannot change the vector being walked.
    texts.swap(pending_);
    for (const QString& t : texts) Boxes().Error(t);
  }

 private:
  int holding_ = 0;
  std::vector<QString> pending_;
};

void TForm1::HoldEngineMessages() {
  // The adapter is made partway through the constructor; before that, holding and releasing do
  // nothing.
  if (messageAdapter_) messageAdapter_->Hold();
}

void TForm1::ReleaseEngineMessages() {
  if (messageAdapter_) messageAdapter_->Release();
}

namespace {

// The window's application-wide key hook (ApplicationEvents1Message).
class ApplicationEventsFilter final : public QObject {
 public:
  // The form is also the QObject parent, so Qt deletes the filter together with the window.
  explicit ApplicationEventsFilter(TForm1* form) : QObject(form), form_(form) {}
  // A true result from the form stops the event before it reaches its receiver, and this applies
  // to events of the whole application.
  bool eventFilter(QObject* watched, QEvent* event) override {
    return form_->ApplicationEvents1Message(watched, event);
  }

 private:
  TForm1* form_;
};

void MoveTo(QWidget* w, int x, int y) { w->move(x, y); }

}  // namespace

// ---------------------------------------------------------------------------
TForm1::TForm1(SettingsStore& settingsStore, QWidget* parent) : QMainWindow(parent), settings(settingsStore) {
  // The widgets have to exist before the Connect calls and the adapters below take pointers to
  // them, so this comes first.
  BuildForm();
  ConnectHandlers();
  ConnectCanvas();
  ConnectViews();
  ConnectHistory();
  ConnectPanels();
  ConnectEyebrows();
  ConnectTransforms();
  setWindowTitle(QStringLiteral("Marvane Glimora - Vesta Strova Zide ") +
                 QString::fromStdString(Globals().ProgramVersion));

  // The adapters keep raw widget pointers. They must be made before FormCreate, which registers
  // the progress, log and debug ones as global targets.
  progressAdapter_ = std::make_unique<ProgressAdapter>(ProgressBar1);
  logAdapter_ = std::make_unique<LogAdapter>(Memo1);
  debugAdapter_ = std::make_unique<DebugEditAdapter>(Edit1);
  messageAdapter_ = std::make_unique<MessageAdapter>();
  // Registered before FormCreate runs, so engine errors raised during start-up already reach a
  // message box.
  SetMessageTarget(messageAdapter_.get());

  connect(tmrOneShot, &QTimer::timeout, this, Guard([this] { tmrOneShotTimer(); }));
  connect(tmrCheckUpdate, &QTimer::timeout, this, Guard([this] { tmrCheckUpdateTimer(); }));
  connect(tmrUpdateImage, &QTimer::timeout, this, Guard([this] { tmrUpdateImageTimer(); }));
  // Stopping the timer in its own handler makes it fire once per start; viewSettling stays set
  // until then.
  connect(TimerCheck, &QTimer::timeout, this, Guard([this] {
            TimerCheck->stop();
            viewSettling = false;
          }));
  // Menu items and tool buttons only trigger the matching action, so each command has a single
  // handler however it is reached.
  connect(Open1, &QAction::triggered, this, Guard([this] { Fileopen1->trigger(); }));
  connect(Saveas1, &QAction::triggered, this, Guard([this] { FileSaveAs1->trigger(); }));
  connect(N12, &QAction::triggered, this, Guard([this] { actClose->trigger(); }));
  connect(mnuautoselect, &QAction::triggered, this, Guard([this] { ActAutoSelect->trigger(); }));
  connect(ToolOpen, &QToolButton::clicked, this, Guard([this] { Fileopen1->trigger(); }));
  connect(ToolSave, &QToolButton::clicked, this, Guard([this] { FileSaveAs1->trigger(); }));
  connect(Quit1, &QAction::triggered, this, Guard([this] { close(); }));
  connect(backtophotoshop, &QPushButton::clicked, this, Guard([this] { close(); }));
  // The numbers are the indexes given to SwitchLanguage, not menu positions: 7 has no item here,
  // and Indonesian is 8.
  const std::pair<QAction*, int32_t> languageItems[] = {{mnuThai, 0},     {mnuEnglish, 1},  {mnuChinese, 2},
                                                        {mnuKorean, 3},   {mnuTaiwan, 4},   {mnuSpanish, 5},
                                                        {mnuJapanese, 6}, {mnuIndonesia, 8}};
  // The index is copied into each lambda because the slot runs long after this local array is
  // gone.
  for (const auto& [item, index] : languageItems)
    connect(item, &QAction::triggered, this, Guard([this, i = index] { SwitchLanguage(i); }));
  connect(menuSwitchLanguage, &QAction::triggered, this, Guard([this] { menuSwitchLanguageClick(); }));
  connect(About1, &QAction::triggered, this, Guard([] {
            if (frmAbout) frmAbout->exec();
          }));
  connect(ColorSettings1, &QAction::triggered, this, Guard([] { GlobalCMS().ShowSettingsDialog(); }));
  ConnectFileHandlers();
  ConnectUpdateCommands();

  // eventFilter recognises these widgets by pointer. Without the filters, double clicks on the
  // panels would not reach it and the image views would not follow their containers' size.
  Panel1->installEventFilter(this);
  pnImage->installEventFilter(this);
  Panel2->installEventFilter(this);
  Panel4->installEventFilter(this);
  Image1->installEventFilter(this);

  FormCreate();
  // The brush controls' handlers start once the settings have set the
  // controls and the slots.
  ConnectBrushControls();
  ConnectPresetPanels();
}

// The global targets hold plain pointers to objects this window owns. Members are destroyed after
// this body ends, so every target must be cleared inside it, or later progress, log or error
// output would use freed memory.
TForm1::~TForm1() {
  // The key hook calls into this window: it stops before the window goes.
  if (ApplicationEvents1) qApp->removeEventFilter(ApplicationEvents1);
  FormDestroy();
  // Cleared only while it is still this window's lookup, so one installed by someone else stays in
  // place.
  if (TextLookup() == languageLookup_.get()) SetTextLookup(nullptr);
  if (cms_) SetGlobalCMS(nullptr);
  SetProgressTargets(nullptr, nullptr);
  SetProgress2Target(nullptr);
  SetDebugTextTarget(nullptr);
  SetMessageTarget(nullptr);
}

// Runs one step that depends on stored data and shows any exception as an error box instead of
// passing it on. FormCreate wraps each settings step separately, so a failing one does not stop
// those after it or the rest of start-up.
template <typename F>
void TForm1::OutsideDataStep(F&& step) {
  try {
    step();
  } catch (...) {
    ShowErrorBox(CurrentExceptionText());
  }
}

// ---------------------------------------------------------------------------
void TForm1::FormCreate() {
  // Prepares the window before it is first shown: language, view bitmaps, layout, global targets,
  // tool defaults, then stored settings. The order matters, because the settings are loaded over
  // the defaults and the side groups are stacked only after their last move.
  languageLookup_ = std::make_unique<LanguageFileLookup>();
  SetTextLookup(languageLookup_.get());
  // The process id is mixed into the upper half, so two copies started in the same millisecond
  // still get different seeds.
  SeedRandom(static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch()) ^
             (static_cast<uint64_t>(QCoreApplication::applicationPid()) << 32));
  // Set before ReadLanguageConfig, so the folder is known by the time language data is wanted.
  Globals().LanguageFolder = ExeFolder();
  Shell().ManualUpdateCheck = false;
  ReadLanguageConfig(QStringLiteral("Language"));
  CheckLanguageMenu();
  setAcceptDrops(true);
  faceWidth = 0;
  if (FrmSplashScreen) FrmSplashScreen->SetStatus(QStringLiteral("Initializing workspace."));

  // View bitmaps.
  EnsureViewBitmap();
  // The preview layers take Image1's visible size, while Image1's own bitmap is larger, as
  // EnsureViewBitmap sets it.
  const QSize viewSize = Image1->size();
  imgPreview->resize(viewSize);
  imgPreview->SetBitmapSize(viewSize.width(), viewSize.height());
  Image2->resize(viewSize);
  Image2->SetBitmapSize(viewSize.width(), viewSize.height());
  tmpPreview->SetBitmapSize(viewSize.width(), viewSize.height());

  showSelection = true;
  SetDebugTextTarget(debugAdapter_.get());
  EnableWorkspace(0);
  // The form's character set (Thai) needs nothing: Qt text is Unicode.
  LoadCustomCursors();

  // Layout moves.
  grpBrushOption->move(grpSelOption->pos());
  const QRect label3 = Label3->geometry();
  // QRect::right() is the last pixel inside, so the extra 1 gives the true edge before the gap of
  // 20. A label at x 10 and 50 wide puts the box at 80. Both align boxes get the same place.
  MoveTo(chkStampAlign, label3.right() + 1 + 20, label3.top());
  MoveTo(chkHealAlign, label3.right() + 1 + 20, label3.top());
  trbStampBrushOpacity->setGeometry(trbBrushOpacity->geometry());
  edtStampBrushOpacity->setGeometry(edtBrushOpacity->geometry());

  edtFeather->setValue(15);
  // Setting the value in code is not the same as leaving the field, so the exit handler is called
  // by hand to bring the track bar to 15.
  edtFeatherExit();
  SetProgressTargets(progressAdapter_.get(), logAdapter_.get());
  CmbSatDeSat->setGeometry(CmbLightZone->geometry());
  InitToolPresets();
  // Installed once only; a second filter would hand each application event to the form twice.
  if (ApplicationEvents1 == nullptr) {
    ApplicationEvents1 = new ApplicationEventsFilter(this);
    ApplicationEvents1->setObjectName(QStringLiteral("ApplicationEvents1"));
    qApp->installEventFilter(ApplicationEvents1);
  }
  // Without a window manager (a bare X server) maximising does nothing, so
  // the window also starts at the size of the screen's work area.
  if (QScreen* s = screen()) resize(s->availableGeometry().size());
  setWindowState(windowState() | Qt::WindowMaximized);
  CreateGlobalCMS();

  // Both arrays are indexed by tool code minus 152, so codes 152 to 157 fill slots 0 to 5, and
  // codes 160, 163 and 164 below use slots 8, 11 and 12. These defaults have to be in place before
  // LoadSettings runs.
  for (int code = 152; code <= 157; ++code) {
    warpBrushSizes[static_cast<size_t>(code - 152)] = 100;
    warpBrushOpacities[static_cast<size_t>(code - 152)] = 127;
  }
  warpBrushSizes[160 - 152] = 200;
  warpBrushOpacities[160 - 152] = 255;
  warpBrushSizes[163 - 152] = 25;
  warpBrushSizes[164 - 152] = 25;

  // Writing the program's folder is a step of its own, so a store that cannot be written still
  // gets its chance to be read below.
  OutsideDataStep([this] {
    settings.WriteString(keys::kMain, keys::kPath, ExeFolder());
    settings.Sync();
  });
  OutsideDataStep([this] { LoadSettings(); });
  OutsideDataStep([this] { LoadColorPresets(); });

  // Without a screen the height counts as 800, which is above the limit of 600 and leaves the
  // layout alone.
  ApplyScreenHeightRule(screen() ? screen()->geometry().height() : 800);
  ArrangeSidePanels();
  mouseHeld = false;
  toolChangePending = false;
}

// Makes room on screens up to 600 pixels high by moving the option groups to the top and
// shortening the two lower ones. Call it once only: each further call would take another 48 pixels
// off their heights.
void TForm1::ApplyScreenHeightRule(int screenHeight) {
  if (screenHeight > 600) return;
  grpSelOption->move(grpSelOption->x(), 2);
  // Keeps the two option groups on one spot, as ArrangeSidePanels expects.
  grpBrushOption->move(grpSelOption->pos());
  grpHistory->resize(grpHistory->width(), grpHistory->height() - 48);
  grpFilter->resize(grpFilter->width(), grpFilter->height() - 48);
}

// Makes Image1's bitmap at least 2000 by 2000 and no smaller than the widget or its screen. A 2560
// x 1440 screen with a smaller widget needs 2560 x 2000. It runs at creation and on each resize of
// Image1, and mostly returns early.
void TForm1::EnsureViewBitmap() {
  int needW = std::max(2000, Image1->width());
  int needH = std::max(2000, Image1->height());
  if (QScreen* s = screen()) {
    needW = std::max(needW, s->geometry().width());
    needH = std::max(needH, s->geometry().height());
  }
  const QImage& current = Image1->Bitmap();
  if (current.width() >= needW && current.height() >= needH) return;
  // Grows only, never shrinks.
  Image1->SetBitmapSize(std::max(needW, current.width()), std::max(needH, current.height()));
}

// ---------------------------------------------------------------------------
void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Qt sends show events again when the window comes back from minimised; the
  // start-up steps run once.
  if (event->spontaneous() || formShown_) return;
  // Set before FormShow runs, so another show event arriving meanwhile cannot start it again.
  formShown_ = true;
  Guarded([this] { FormShow(); });
}

void TForm1::FormShow() {
  SetProgress2Target(progressAdapter_.get());
  {
    // Clearing, filling and selecting would each report an index change; blocked, the list is
    // built without running its handlers.
    const QSignalBlocker block(cmbEBselect);
    cmbEBselect->clear();
    // The order must match the item numbers TemplateItemOf expects: 8 eyelash sets at 0 to 7, 13
    // brows at 8 to 20 and 12 at 21 to 32. The item data is the picture number instead, and all
    // eyelash sets share picture 0.
    for (int i = 1; i <= 8; ++i) cmbEBselect->addItem(QStringLiteral("ขนตา %1").arg(i), 0);
    for (int i = 1; i <= 13; ++i) cmbEBselect->addItem(QStringLiteral("คิ้วชาย %1").arg(i), i);
    for (int i = 1; i <= 12; ++i) cmbEBselect->addItem(QStringLiteral("คิ้วหญิง %1").arg(i), 13 + i);
    // Each item's picture by its picture index (item data): the eyelash set,
    // then the male and the female brows.
    for (int i = 0; i < cmbEBselect->count(); ++i) {
      // The number picks the file: row 21 carries 13 + 1 = 14 and so loads cmbEBselect14.png.
      const int picture = cmbEBselect->itemData(i).toInt();
      const QString file = QString::fromStdString(ProgramPath("StoredImages/Pictures/")) +
                           QString::asprintf("cmbEBselect%02d.png", picture);
      cmbEBselect->setItemIcon(i, QIcon(file));
    }
    cmbEBselect->setIconSize(QSize(64, 24));
    // Row 8 is the first eyebrow pair, the same item TemplateItemOf falls back to.
    cmbEBselect->setCurrentIndex(8);
  }
  EnableWorkspace(0);
  PanelToolbar1->resize(PanelToolbar1->width(), 170);
  // The rest of start-up, including loading a picture named on the command line, waits for this
  // timer, so it runs from the event loop after the show event is done.
  tmrOneShot->start();
}

void TForm1::tmrOneShotTimer() {
  ApplyLanguage();
  // Stopped before the loading below, so the handler does not run a second time if events are
  // processed meanwhile.
  tmrOneShot->stop();
  // Saving, rotating and zooming stay off until there is a picture; opening remains possible.
  EnableFileButtons(false);
  zoomPercent = 100;
  const QStringList& args = Shell().Arguments;
  if (!args.isEmpty()) {
    const QString& first = args.first();
    // isFile also turns away folders, which get the same message as a missing path. Only the first
    // argument is used.
    if (QFileInfo(first).isFile()) {
      Globals().CurrentFileName = first.toStdString();
      LoadImage(first);
    } else {
      ShowMessage(QStringLiteral("File \"") + first + QStringLiteral("\" not found.") + QStringLiteral(" : error 25"));
    }
  }
  // A failed read is shown, and the setting keeps the value it had, so the test below still
  // decides about the update check.
  try {
    // Without the main key the current setting stays; with the key but no stored value it becomes
    // 1, which turns the check on.
    if (settings.KeyExists(keys::kMain))
      Shell().AutoUpdateSetting = settings.ReadInteger(keys::kMain, keys::kAutoUpdate).value_or(1);
  } catch (...) {
    ShowErrorBox(CurrentExceptionText());
  }
  if (Shell().AutoUpdateSetting != 0) tmrCheckUpdate->start();
}

// ---------------------------------------------------------------------------
void TForm1::closeEvent(QCloseEvent* event) {
  // Once a close has gone through, a further close event is accepted without asking or saving
  // again.
  if (closing_) {
    event->accept();
    return;
  }
  // Starts as true, so only a false answer from AskSaveBeforeClose keeps the window open.
  bool goOn = true;
  Guarded([&] { goOn = AskSaveBeforeClose(); });
  if (!goOn) {
    event->ignore();
    return;
  }
  // Each closing step runs whatever the one before did; an error is shown
  // before the window goes.
  const auto step = [](auto&& f) {
    try {
      f();
    } catch (...) {
      Boxes().Error(CurrentExceptionText());
    }
  };
  step([this] { SaveSettings(); });
  step([this] { SaveLanguageConfig(); });
  // The downloaded installer starts only when it verifies now.
  step([] {
    if (!Shell().CloseAndStartUpdate) return;
    bool started = false;
    {
      const ScreenCursorGuard hourglass(QCursor(Qt::WaitCursor));
      started =
          StartVerifiedInstaller(Shell().InstallerPath, Shell().InstallerDigest, UpdateConfig{}.maxInstallerBytes);
    }
    if (!started) ShowMessage(QStringLiteral("Error in file download."));
  });
  // Set only after all the steps, and before formClosed tells others that the window is going.
  closing_ = true;
  event->accept();
  emit formClosed();
}

void TForm1::FormDestroy() {
  Shell().MainFormClosing = true;
  FreeWarpObjects();
}

void TForm1::FormDblClick() {
  // Step 0 means no picture is open; with a picture a double click here does nothing.
  if (workflowStep == 0) Open1->trigger();
}

void TForm1::mouseDoubleClickEvent(QMouseEvent* event) {
  Guarded([this] { FormDblClick(); });
  event->accept();
}

// The canvas, view and history filters get each event first, in that order, and one that returns
// true ends the handling. Double clicks handled here are consumed, while resizes are followed up
// and still go on to the base class.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (CanvasEventFilter(watched, event)) return true;
  if (ViewEventFilter(watched, event)) return true;
  if (HistoryEventFilter(watched, event)) return true;
  if (watched == Panel1 && event->type() == QEvent::MouseButtonDblClick) {
    Guarded([this] { FormDblClick(); });
    return true;
  }
  if (watched == Panel2 && event->type() == QEvent::MouseButtonDblClick) {
    Guarded([this] { Panel2DblClick(); });
    return true;
  }
  if (event->type() == QEvent::Resize) {
    if (watched == pnImage) {
      // This starts a chain: the new geometry sends Image1 its own resize event, which comes back
      // to this filter and updates the bitmap and the view.
      Image1->setGeometry(pnImage->rect());
      VxShape1->setGeometry(pnImage->rect());
    } else if (watched == Panel2) {
      Image2->setGeometry(Panel2->rect());
    } else if (watched == Image1) {
      // The bitmap has to cover the new size before FormResize works with it.
      EnsureViewBitmap();
      // The view follows Image1's final size.
      Guarded([this] { FormResize(); });
    } else if (watched == Panel4) {
      // The pages keep a height of at least 200: a panel 600 high gives 596, one 150 high still
      // gives 200.
      PageControl1->resize(PageControl1->width(), std::max(200, Panel4->height() - 4));
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
void TForm1::EnableWorkspace(int step) {
  // Puts the whole window into the state for a workflow step, where 0 means no picture and
  // anything else means one is open. Enabling comes first, then the start tool or the emptied
  // history, and the new step and the side layout last. The wait cursor lasts until the method
  // returns.
  const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
  const bool picture = step != 0;

  Panel1->setEnabled(true);
  mnuProperties->setEnabled(true);

  for (QWidget* w : {static_cast<QWidget*>(Panel3), static_cast<QWidget*>(Panel4), static_cast<QWidget*>(pnImage)})
    w->setEnabled(picture);
  for (
      QAction* a :
      {actApplySelect, actSelectAll,     actDeselect,        actRotate,    ActRotateCCW, ActRotateCW,   ActRotate180,
       actOrigLevel,   actBrush,         actColorBrush,      actHBrush,    actStamp,     actEyeDrop,    actFill,
       actAdjustColor, actHueSat,        actDesaturate,      actImageWarp, actBurn,      actDodge,      ActSatDesat,
       actMedian,      ActColorPainting, ActMultiply,        actHealBrush, actHealZit,   ActExtract,    actSoftBlur,
       ActBrush2,      actUnsharp,       actShadowHighlight, actSepia,     actAddJacket, actAddUniform, ActaddAcadGrown,
       actFloatPic,    ActAutoSelect,    actAutoRetouch,     actAddEB,     actAutoLevel, actAutoColor,  actAutoBalance,
       ActFRotate,     actHighkey,       FileSaveAs1,        actReset,     actExportPsd, actExportVx,   actExportPE,
       ActRetouch,     actClose})
    a->setEnabled(picture);

  if (picture) {
    chkShowSelection->setEnabled(true);
    // Each switch to a picture turns the selection display on again, even if the user had hidden
    // it before.
    chkShowSelection->setChecked(true);
    showSelection = chkShowSelection->isChecked();
  } else {
    chkShowSelection->setEnabled(false);
  }

  for (QWidget* w : std::initializer_list<QWidget*>{
           btnNatural,    btnSmooth,       btnTexture,      trbSkinSize,       trbSmoothness,
           trbSkinSharp,  edtSkinSize,     edtSmoothness,   edtSkinSharp,      btnZoom,
           grpHistory2,   cmbZoom,         btnReset1,       rbtnSoftLight2,    rbtnMediumSoftLight2,
           RzBitBtn1,     backtophotoshop, checkupdate,     btnLevels,         btnAdjustColor,
           btnAutoLevel2, btnAutoColor,    btnAutoBright,   btnUnsharp,        btnSoftBlur,
           btnDust,       btnRedEye,       btnBlackWhite,   btnSepia,          btnImageWarping,
           btnSelec,      btnEraseSel,     btnShowtmp_Orig, chkShowSelection2, btnHand,
           lstHistory,    btnSetFaceWidth, btnUndo2,        btnRedo2,          btnClear})
    w->setEnabled(picture);

  if (picture) {
    // These commands need a selection, so they follow the document's current one. Without an
    // engine object they keep their state.
    if (filter) {
      const bool has = filter->GetSelection().HasSelection;
      actSelect->setEnabled(has);
      actESelect->setEnabled(has);
      btnPreviewRetouch->setEnabled(has);
    }
  } else {
    actSelect->setEnabled(false);
    actESelect->setEnabled(false);
    btnPreviewRetouch->setEnabled(false);
    // These are only switched off here; opening a picture does not by itself switch them on.
    for (QWidget* w : std::initializer_list<QWidget*>{btnRetouchOK, btnCancel_Retouch, btnMirror, grpHistory})
      w->setEnabled(false);
  }

  // Off in both cases: these commands do not become available just because a picture is open.
  for (QAction* a : {actLine, actLevel, actReprocess, actRepeatFilter, actBackToStep1}) a->setEnabled(false);
  btnRepeatFilter->setVisible(false);
  RzLine1->setVisible(false);
  if (picture) {
    pnHighContrast->setVisible(false);
  } else {
    CirCursor->setVisible(false);
  }

  if (picture) {
    {
      // A page shown by code runs no page handler.
      const QSignalBlocker block(PageControl1);
      PageControl1->setCurrentIndex(0);
    }
    // The button is pressed first because UpdateToolFromButtons takes the tool from the buttons'
    // state; a new picture therefore starts with the hand.
    btnHand->setPressed(true);
    UpdateToolFromButtons();
    ShowEffectPanel(0);
  } else {
    {
      // Emptying the list moves no history: its row change is queued and
      // would otherwise move the next picture's history once it arrives.
      const QSignalBlocker block(lstHistory);
      lstHistory->clear();
    }
    // With no picture no tool is active, so a tool left from the last picture cannot carry over.
    currentTool = -1;
    ShowEffectPanel(0);
    // Without a picture the history buttons stay off, whatever the effect
    // page's enabling did.
    for (QWidget* w : std::initializer_list<QWidget*>{btnUndo2, btnRedo2, btnClear}) w->setEnabled(false);
    ReleaseSkinTypeButtons();
  }

  // Changed only now, so code called from the lines above still sees the previous step.
  workflowStep = step;
  // Comes last because the calls above may have shown or hidden groups, and positions depend on
  // which are shown.
  ArrangeSidePanels();
}

// Stacks the side groups from the top with gaps of 2 pixels. At most one option group stays shown,
// selection before brush before eyebrows. Starting at y 2, a selection group 100 high puts
// grpFilter at 104, and if that is 200 high, grpHistory at 306.
void TForm1::ArrangeSidePanels() {
  const int x = grpSelOption->x();
  // Read from the brush group even when another one is shown, which works because the selection
  // group shares its position. With no option group shown, the filter group moves up to this
  // place.
  int y = grpBrushOption->y();
  if (isShownFlag(grpSelOption)) {
    grpBrushOption->setVisible(false);
    grpEBAdding->setVisible(false);
    y += grpSelOption->height() + 2;
  } else if (isShownFlag(grpBrushOption)) {
    grpSelOption->setVisible(false);
    grpEBAdding->setVisible(false);
    y += grpBrushOption->height() + 2;
  } else if (isShownFlag(grpEBAdding)) {
    grpSelOption->setVisible(false);
    grpBrushOption->setVisible(false);
    grpEBAdding->move(x, y);
    y += grpEBAdding->height() + 2;
  }
  for (QWidget* w : std::initializer_list<QWidget*>{grpFilter, grpHistory}) {
    // A hidden group takes no room, so the next one closes the gap.
    if (!isShownFlag(w)) continue;
    w->move(x, y);
    y += w->height() + 2;
  }
  if (isShownFlag(PnOfButton)) PnOfButton->move(x, y);
}

// ---------------------------------------------------------------------------
void TForm1::EnableFileButtons(bool enabled) {
  // Opening does not depend on the argument, since it must work without a picture too.
  ToolOpen->setEnabled(true);
  Open1->setEnabled(true);
  for (QWidget* w :
       std::initializer_list<QWidget*>{ToolSave, ToolRotateCW, ToolRotateCCW, ToolZoomIn, ToolZoomOut, ToolZoomFit})
    w->setEnabled(enabled);
  Saveas1->setEnabled(enabled);
  N12->setEnabled(enabled);
  // isEnabled is also false while a parent is disabled, so dropping files follows whether the open
  // button can really be used, not just the flag set above.
  setAcceptDrops(ToolOpen->isEnabled());
}

void TForm1::ReleaseSkinTypeButtons() {
  // Leaves none of the three pressed, so no skin type looks chosen once the picture is gone.
  for (SpeedButton* b : {btnNatural, btnSmooth, btnTexture}) b->setPressed(false);
}

// Carries the typed feather value over to the track bar; FormCreate also calls it to line the two
// up at start.
void TForm1::edtFeatherExit() { trbFeather->setPosition(edtFeather->intValue()); }

}  // namespace vz
