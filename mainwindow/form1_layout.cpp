// The form of the main window: every control, action, menu item, page and
// group with its name, kind, parent, start state, caption, hint, range and
// design shortcut. This file is the one inventory of the window; behaviour
// lives in the other form1_*.cpp files.
//
// Containers whose children the program moves (the side bar and its groups,
// the tool column, the panels of the pages) use fixed geometry, as the
// original form did; Qt layouts are used only for the outer frame.

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <type_traits>

#include "mainwindow/form1.h"
#include "mainwindow/tool_icons.h"
#include "platform/widgets/action_link.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "platform/widgets/vx_shape.h"

namespace vz {
namespace {

using Fmt = NumericEdit::Format;

// Sets the object name and hands back the same pointer with its exact type, so a control can be
// created, named and stored in one expression. The names are used elsewhere: LanguageRows finds
// some labels by them and the style sheet of grpHistory2 selects by one, so they are not free to
// change.
template <typename T>
T* Named(T* object, const char* name) {
  object->setObjectName(QString::fromLatin1(name));
  return object;
}

// Only converts a UTF-8 literal, needed for the Thai captions and the language names. No
// translation happens here: ApplyLanguage replaces the captions later.
QString Tr(const char* text) { return QString::fromUtf8(text); }

// The parent owns the new frame, as with the other makers below, so nothing is deleted by hand.
// Passing false for visible hides the widget explicitly, and it then stays hidden when its parent
// is shown.
QFrame* MakePanel(QWidget* parent, const char* name, QRect geometry, bool visible = true) {
  auto* f = Named(new QFrame(parent), name);
  f->setGeometry(geometry);
  f->setVisible(visible);
  return f;
}

// The title is only the start text. Groups with a row in LanguageRows get it replaced through
// SetText.
QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* title, QRect geometry, bool visible = true) {
  auto* g = Named(new QGroupBox(Tr(title), parent), name);
  g->setGeometry(geometry);
  g->setVisible(visible);
  return g;
}

// Labels keep the given rectangle whatever their text is, so a longer translation is cut at the
// label's edge and does not push its neighbours.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect geometry, bool visible = true) {
  auto* l = Named(new QLabel(Tr(text), parent), name);
  l->setGeometry(geometry);
  l->setVisible(visible);
  return l;
}

// Makes a bar without its edit. The two are created separately and may use different scales, so
// code that copies a value from one to the other has to convert it.
TrackBar* MakeBar(QWidget* parent, const char* name, int min, int max, int position, QRect geometry,
                  bool visible = true) {
  auto* b = Named(new TrackBar(parent), name);
  // The range goes in before the position, so that the start position is set against the bar's own
  // limits and not against the limits of a new bar.
  b->setRange(min, max);
  b->setPosition(position);
  b->setGeometry(geometry);
  b->setVisible(visible);
  return b;
}

NumericEdit* MakeEdit(QWidget* parent, const char* name, Fmt format, int decimals, double min, double max, double value,
                      QRect geometry, bool visible = true, const char* suffix = "") {
  auto* e = Named(new NumericEdit(parent), name);
  // Format, range and suffix are set before the value, so the start value is shown with the final
  // number of decimals and measured against the final limits.
  e->setFormat(format, decimals);
  e->setRange(min, max);
  e->setSuffix(Tr(suffix));
  e->setValue(value);
  e->setGeometry(geometry);
  e->setVisible(visible);
  return e;
}

QLineEdit* MakeLineEdit(QWidget* parent, const char* name, const char* text, QRect geometry, bool visible = true) {
  auto* e = Named(new QLineEdit(Tr(text), parent), name);
  e->setGeometry(geometry);
  e->setVisible(visible);
  return e;
}

// Visible and enabled are separate switches: btnBackToStep1, for example, is shown from the start
// but greyed.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect geometry, bool visible = true,
                        bool enabled = true) {
  auto* b = Named(new QPushButton(Tr(caption), parent), name);
  b->setGeometry(geometry);
  b->setVisible(visible);
  b->setEnabled(enabled);
  return b;
}

// The group number ties buttons together and goes to the SpeedButton constructor with true as its
// last argument, whereas the two view buttons of the toolbar are constructed directly with false.
SpeedButton* MakeSpeed(QWidget* parent, const char* name, const char* caption, QRect geometry, int group,
                       bool visible = true) {
  auto* b = Named(new SpeedButton(parent, group, true), name);
  b->setText(Tr(caption));
  b->setGeometry(geometry);
  b->setVisible(visible);
  // Text only is the start style. The tool column changes it to icon only after the call, and the
  // text stays stored in the button.
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return b;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption, QRect geometry, bool checked = false,
                     bool visible = true) {
  auto* c = Named(new QCheckBox(Tr(caption), parent), name);
  c->setGeometry(geometry);
  // The box was created a few lines above and nothing is connected to it yet, so setting the start
  // state triggers no handler.
  c->setChecked(checked);
  c->setVisible(visible);
  return c;
}

// Radios with the same parent exclude one another in Qt. Which panel a radio is put on therefore
// decides which choice it belongs to.
QRadioButton* MakeRadio(QWidget* parent, const char* name, const char* caption, QRect geometry, bool checked = false,
                        bool visible = true) {
  auto* r = Named(new QRadioButton(Tr(caption), parent), name);
  r->setGeometry(geometry);
  r->setChecked(checked);
  r->setVisible(visible);
  return r;
}

// With items given, Qt selects the first one. An empty list leaves the combo without a selection
// (index -1) until it is filled.
QComboBox* MakeCombo(QWidget* parent, const char* name, QStringList items, QRect geometry, bool visible = true,
                     bool editable = false) {
  auto* c = Named(new QComboBox(parent), name);
  c->setEditable(editable);
  c->addItems(items);
  c->setGeometry(geometry);
  c->setVisible(visible);
  return c;
}

Shape* MakeShape(QWidget* parent, const char* name, QColor colour, QRect geometry, bool visible = true,
                 Shape::Kind kind = Shape::Kind::Rectangle) {
  auto* s = Named(new Shape(parent, kind), name);
  s->setBrushColor(colour);
  s->setGeometry(geometry);
  s->setVisible(visible);
  return s;
}

ImageView* MakeImage(QWidget* parent, const char* name, QRect geometry, bool visible = true) {
  auto* v = Named(new ImageView(parent), name);
  v->setGeometry(geometry);
  v->setVisible(visible);
  return v;
}

QListWidget* MakeList(QWidget* parent, const char* name, QRect geometry, bool visible = true) {
  auto* l = Named(new QListWidget(parent), name);
  l->setGeometry(geometry);
  l->setVisible(visible);
  return l;
}

// A bar with its edit on one row: bar from x to x + barWidth, edit after it.
constexpr int kRowBarWidth = 210;
// With the usual left edge of 6 the bar ends at 216; the edit is placed at 222 and ends at 278,
// inside the 300 pixels of a page panel.
constexpr int kRowEditWidth = 56;

}  // namespace

// ---------------------------------------------------------------------------
void TForm1::BuildForm() {
  setObjectName(QStringLiteral("Form1"));
  // At this width the side bar takes 520, the tool column 40, the two gaps 6 and the margins 4,
  // which leaves 454 pixels for the pictures.
  resize(1024, 700);

  // Actions and controls are created in this routine and its helpers, but none of them are tied
  // together here. ConnectHandlers needs both sides and can run only after BuildForm has finished.
  BuildTimers();
  BuildMenus();
  BuildToolBar();

  auto* central = Named(new QWidget(this), "ClientArea");
  setCentralWidget(central);
  auto* outer = new QHBoxLayout(central);
  outer->setContentsMargins(2, 2, 2, 2);
  outer->setSpacing(3);

  // Tool column.
  Panel3 = MakePanel(central, "Panel3", QRect(0, 0, 40, 400));
  // The layout overrides the geometry given to the panel, so this fixed width is what really holds
  // the column at 40 pixels.
  Panel3->setFixedWidth(40);
  Panel3->setFrameShape(QFrame::StyledPanel);
  // Children are clipped to their parent. At this height of 76 the Hand and Zoom buttons, which
  // end at 62, show whole, while anything from 72 down needs the panel to be made higher first.
  PanelToolbar1 = MakePanel(Panel3, "PanelToolbar1", QRect(2, 2, 36, 76));
  // All buttons of the column are made in group 1 on the same panel, so they share one pressed
  // state. The caption doubles as the first tooltip.
  const auto toolButton = [this](const char* name, const char* caption, int top, bool visible, ToolIcon icon) {
    SpeedButton* b = MakeSpeed(PanelToolbar1, name, caption, QRect(4, top, 28, 28), 1, visible);
    b->setIcon(MakeToolIcon(icon));
    b->setIconSize(QSize(22, 22));
    // Replaces the text-only style set by MakeSpeed. The caption is still stored but not drawn,
    // which is why LanguageRows translates the hints of these buttons.
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setToolTip(Tr(caption));
    return b;
  };
  btnHand = toolButton("btnHand", "Hand", 4, true, ToolIcon::Hand);
  btnZoom = toolButton("btnZoom", "Zoom", 34, true, ToolIcon::Zoom);
  btnSetFaceWidth = toolButton("btnSetFaceWidth", "Face Width", 72, true, ToolIcon::FaceWidth);
  btnSelect = toolButton("btnSelect", "Select", 102, true, ToolIcon::SelectBrush);
  btnESelect = toolButton("btnESelect", "Erase Selection", 132, true, ToolIcon::EraseSelection);
  // From here on come the warp tools. They start at the same top, 72, as the face width button, so
  // the two sets occupy the same space and one must be hidden before the other is shown.
  btnMove_iWarp = toolButton("btnMove_iWarp", "Warp", 72, false, ToolIcon::Warp);
  btnIron = toolButton("btnIron", "Slimming", 105, false, ToolIcon::Slim);
  btnShrink = toolButton("btnShrink", "Shrink", 138, false, ToolIcon::Shrink);
  btnGrow = toolButton("btnGrow", "Grow", 171, false, ToolIcon::Grow);
  btnRemove = toolButton("btnRemove", "Restore", 204, false, ToolIcon::Restore);
  Bevel5 = Named(new FrameBox(PanelToolbar1), "Bevel5");
  // The thin line sits between the Restore button, which ends at 232, and the Mask button, which
  // begins at 244.
  Bevel5->setGeometry(4, 237, 28, 2);
  Bevel5->setVisible(false);
  btnMSelect = toolButton("btnMSelect", "Mask", 244, false, ToolIcon::Mask);
  BtnMDeselect = toolButton("BtnMDeselect", "Erase Mask", 277, false, ToolIcon::EraseMask);
  btnSwirl_CW = toolButton("btnSwirl_CW", "Swirl CW", 310, false, ToolIcon::SwirlCW);
  btnSwirl_CCW = toolButton("btnSwirl_CCW", "Swirl CCW", 343, false, ToolIcon::SwirlCCW);
  // A plain push button, outside the exclusive group. It has the same place as btnSwirl_CW, 310
  // from the top, so only one of them can be shown at a time.
  BitBtn1 = MakeButton(PanelToolbar1, "BitBtn1", "", QRect(4, 310, 28, 28), false);
  BitBtn1->setIcon(MakeToolIcon(ToolIcon::Mouth));
  BitBtn1->setToolTip(Tr("Mouth Warp"));

  // Views.
  Panel1 = MakePanel(central, "Panel1", QRect(0, 0, 600, 400));
  Panel1->setFrameShape(QFrame::StyledPanel);
  // A hidden widget takes no room in a Qt layout. While Panel2 is hidden, pnImage fills the whole
  // width, and showing Panel2 is enough to split the view.
  auto* views = new QHBoxLayout(Panel1);
  views->setContentsMargins(1, 1, 1, 1);
  views->setSpacing(2);
  pnImage = MakePanel(Panel1, "pnImage", QRect(0, 0, 600, 400));
  // Without tracking, Qt reports moves over pnImage only while a mouse button is held down.
  pnImage->setMouseTracking(true);
  Panel2 = MakePanel(Panel1, "Panel2", QRect(0, 0, 300, 400), false);
  // The second view keeps 300 pixels at any window size; the stretch factors below give the rest
  // to pnImage.
  Panel2->setFixedWidth(300);
  views->addWidget(pnImage, 1);
  views->addWidget(Panel2, 0);
  // The canvas controls are children of pnImage and Panel2, so both panels have to exist by now.
  BuildCanvas();

  // Side bar: option groups on the left, the pages on the right.
  Panel4 = MakePanel(central, "Panel4", QRect(0, 0, 520, 640));
  Panel4->setFixedWidth(520);
  Panel4->setFrameShape(QFrame::StyledPanel);
  BuildSideGroups(Panel4);
  PageControl1 = Named(new QTabWidget(Panel4), "PageControl1");
  // The groups at the left of the side bar are 200 wide and end at 204. The pages begin at 210 and
  // end at 516, inside the panel's 520.
  PageControl1->setGeometry(210, 2, 306, 636);
  // The pages are created without a parent; addTab below hands them to the tab widget, which then
  // owns them.
  TabSheet1 = Named(new QWidget, "TabSheet1");
  TabSheet2 = Named(new QWidget, "TabSheet2");
  TabSheet3 = Named(new QWidget, "TabSheet3");
  TabSheet4 = Named(new QWidget, "TabSheet4");
  // The order of these four calls fixes the tab numbers 0 to 3 that LanguageRows uses for the
  // captions.
  PageControl1->addTab(TabSheet1, Tr("Retouch..."));
  PageControl1->addTab(TabSheet2, Tr("Adjust"));
  PageControl1->addTab(TabSheet3, Tr("Effect"));
  PageControl1->addTab(TabSheet4, Tr("Tools"));
  BuildRetouchPage(TabSheet1);
  BuildColorPage(TabSheet2);
  BuildEffectPage(TabSheet3);
  BuildToolsPage(TabSheet4);

  outer->addWidget(Panel3);
  // Only the picture area has a stretch factor, so it alone grows and shrinks with the window; the
  // columns on both sides have fixed widths.
  outer->addWidget(Panel1, 1);
  outer->addWidget(Panel4);

  // Status bar: the size of the picture, the memory line and the progress bar.
  StatusPanel0 = Named(new QLabel(statusBar()), "StatusPanel0");
  StatusPanel0->setMinimumWidth(140);
  StatusPanel1 = Named(new QLabel(statusBar()), "StatusPanel1");
  StatusPanel1->setMinimumWidth(220);
  ProgressBar1 = Named(new QProgressBar(statusBar()), "ProgressBar1");
  // With a range of 0 to 100 the bar takes its value directly as a percentage.
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedWidth(200);
  statusBar()->setObjectName(QStringLiteral("StatusBar1"));
  statusBar()->addWidget(StatusPanel0);
  statusBar()->addWidget(StatusPanel1, 1);
  // A permanent widget stays at the right end while a temporary status message is shown; the two
  // labels added before it are covered by such a message.
  statusBar()->addPermanentWidget(ProgressBar1);
}

// ---------------------------------------------------------------------------
void TForm1::BuildTimers() {
  struct TimerRow {
    // The address of the member is stored, not its value: the timers do not exist yet, and the
    // loop writes each new timer through this pointer.
    QTimer** timer;
    const char* name;
    int interval;  // -1: none given
    bool singleShot;
  };
  const TimerRow rows[] = {
      {&tmrOneShot, "tmrOneShot", 10, false},
      {&tmrCheckUpdate, "tmrCheckUpdate", 50, false},
      {&tmrUpdateUI, "tmrUpdateUI", 50, false},
      {&tmrUpdateImage, "tmrUpdateImage", 200, false},
      {&tmrZoomKey, "tmrZoomKey", 500, false},
      {&TimerCheck, "TimerCheck", 100, false},
      {&tmrrepeatCommand, "tmrrepeatCommand", 200, false},
      {&tmrOrigLevelPreview, "tmrOrigLevelPreview", 10, false},
      {&TmrInteruptRequest, "TmrInteruptRequest", -1, false},
      {&tmrPickingpreviewColor, "tmrPickingpreviewColor", -1, false},
  };
  // All are created stopped; the one-shot ones stop themselves in their
  // handlers, as the original's timers did.
  for (const TimerRow& row : rows) {
    *row.timer = Named(new QTimer(this), row.name);
    // A row with -1 keeps the QTimer default of 0, which fires whenever the event loop is idle.
    // Such a timer must be given an interval before it is started.
    if (row.interval >= 0) (*row.timer)->setInterval(row.interval);
    (*row.timer)->setSingleShot(row.singleShot);
  }
}

// ---------------------------------------------------------------------------
void TForm1::BuildMenus() {
  // Creates an action that the main window owns. Hint and shortcut are optional, and many actions
  // made here appear in no menu at all; tool buttons or handlers reach them by their member.
  const auto act = [this](const char* name, const char* caption, const char* hint = nullptr,
                          QKeySequence shortcut = {}) {
    auto* a = Named(new QAction(Tr(caption), this), name);
    // Null means that no hint is applied, which differs from passing an empty text, as actAddEB
    // does. A hint such as "Open|Opens an existing file" is handed over whole, with its bar.
    if (hint) ApplyHint(a, Tr(hint));
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    addAction(a);  // shortcuts work without a visible menu item or button
    return a;
  };
  // File and view actions.
  Fileopen1 = act("Fileopen1", "&Open...", "Open|Opens an existing file", QKeySequence(Qt::CTRL | Qt::Key_O));
  FileSaveAs1 = act("FileSaveAs1", "Save &As...", "Save As|Saves the active file with a new name",
                    QKeySequence(Qt::CTRL | Qt::Key_S));
  // Ctrl+W is registered on this action. The visible menu entry N12 only shows it in its text.
  actClose = act("actClose", "&Close", "Close", QKeySequence(Qt::CTRL | Qt::Key_W));
  actReset = act("actReset", "Reset", "Reset");
  actExportPsd = act("actExportPsd", "Export to PSD...", "Export to PSD");
  actExportPE = act("actExportPE", "Export to PE...", "Export to PE");
  actExportVx = act("actExportVx", "Export to Album...", "Export to Album");
  ActSaveState = act("ActSaveState", "Save State");
  actLoadState = act("actLoadState", "Load State");
  // Selection.
  actSelect = act("actSelect", "Select Tool", "Select Tool");
  actESelect = act("actESelect", "Erase Selection Tool", "Erase Selection Tool", QKeySequence(Qt::CTRL | Qt::Key_E));
  actFill = act("actFill", "Fill Selection Tool", "Fill Selection Tool");
  actSelectAll = act("actSelectAll", "Select &All", "Select All", QKeySequence(Qt::CTRL | Qt::Key_A));
  actDeselect = act("actDeselect", "&Deselect", "Deselect", QKeySequence(Qt::CTRL | Qt::Key_D));
  // "Right Click" stands after the tab, where a menu shows the shortcut, but it is only text and
  // registers no key. SetItemText keeps it when the caption is translated.
  actApplySelect = act("actApplySelect", "Apply Selection\tRight Click", "Apply Selection");
  ActReselect = act("ActReselect", "Reselect", "Reselect", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
  ActAutoSelect = act("ActAutoSelect", "Automatic Face Selection", "Automatic Face Selection");
  ActFaceSelect = act("ActFaceSelect", "Face Select");
  ActColorRange = act("ActColorRange", "Color Range");
  ActExtract = act("ActExtract", "Extract");
  // Tools.
  actHand = act("actHand", "Hand Tool", "Hand Tool", QKeySequence(Qt::CTRL | Qt::Key_N));
  actZoom = act("actZoom", "Zoom Tool", "Zoom Tool");
  actBrush = act("actBrush", "Brush Tool", "Brush Tool");
  ActBrush2 = act("ActBrush2", "Pencil", "Pencil");
  actHBrush = act("actHBrush", "History Brush Tool", "History Brush Tool");
  actStamp = act("actStamp", "Stamp Tool", "Stamp Tool");
  actHealBrush = act("actHealBrush", "Repair Brush", "Repair Brush");
  actHealZit = act("actHealZit", "Blemish Removal", "Blemish Removal");
  actEyeDrop = act("actEyeDrop", "Eyedropper Tool", "Eyedropper Tool");
  actLine = act("actLine", "Nose Line Tool", "Nose Line Tool", QKeySequence(Qt::CTRL | Qt::Key_L));
  actColorBrush = act("actColorBrush", "Color Brush Tool", "Color Brush Tool");
  actDodge = act("actDodge", "Dodge Tool", "Dodge Tool");
  actBurn = act("actBurn", "Burn Tool", "Burn Tool");
  ActSatDesat = act("ActSatDesat", "Sponge Tool", "Sponge Tool");
  ActMultiply = act("ActMultiply", "Multiply Color", "Multiply Color");
  Acttest = act("Acttest", "test test", "test test");
  actReprocess = act("actReprocess", "Retouch2", "Retouch2");
  actMove = act("actMove", "Move", "Move");
  ActFreerotate = act("ActFreerotate", "Free Rotate", "Free Rotate");
  ActSelectEye = act("ActSelectEye", "Click at red eye", "Click at red eye");
  // The two level actions and the face colour action after them are tied in ConnectHandlers to
  // pick buttons on other pages, not to buttons of the tool column.
  ActLevelEyeDrop1 = act("ActLevelEyeDrop1", "Set Black Point", "Set Black Point");
  ActLevelEyeDrop2 = act("ActLevelEyeDrop2", "Set White Point", "Set White Point");
  ActAdjustColorEyeDrop = act("ActAdjustColorEyeDrop", "Pick Face Color", "Pick Face Color");
  actMove_iWarp = act("actMove_iWarp", "Warp", "Warp");
  actShrink = act("actShrink", "Shrink", "Shrink");
  actGrow = act("actGrow", "Grow", "Grow");
  actRemove = act("actRemove", "Restore", "Restore");
  actIron = act("actIron", "Slimming", "Slimming");
  actMselect = act("actMselect", "Mask", "Mask");
  ActBrushPresetRename = act("ActBrushPresetRename", "Rename");
  ActBrushPresetDelete = act("ActBrushPresetDelete", "Delete");
  ActBrushPresetUpdate = act("ActBrushPresetUpdate", "Update");
  // Adjustments and filters.
  actOrigLevel = act("actOrigLevel", "Levels...", "Levels...");
  actLevel = act("actLevel", "Levels...", "Levels...");
  actAutoLevel = act("actAutoLevel", "Auto Levels", "Auto Levels");
  actAutoColor = act("actAutoColor", "Auto Color", "Auto Color");
  actAutoBalance = act("actAutoBalance", "Auto Balance", "Auto Balance");
  actAddEB = act("actAddEB", "Add Eyebrows/Eyelash", "");
  actFloatPic = act("actFloatPic", "Float Picture...", "Float Picture");
  actAddUniform = act("actAddUniform", "Add Uniform...", "Add Uniform");
  ActaddAcadGrown = act("ActaddAcadGrown", "Add Academic Gown...", "Add Academic Gown");
  actRotate = act("actRotate", "Rotate", "Rotate");
  ActRotateCW = act("ActRotateCW", "Rotate CW", "Rotate CW");
  ActRotateCCW = act("ActRotateCCW", "Rotate CCW", "Rotate CCW");
  ActRotate180 = act("ActRotate180", "Rotate180", "Rotate180");
  actAdjustColor = act("actAdjustColor", "Color Balance...", "Color Balance");
  actHueSat = act("actHueSat", "Hue/Saturation...", "Hue/Saturation");
  actDesaturate = act("actDesaturate", "Desaturate", "Desaturate");
  actImageWarp = act("actImageWarp", "Glimora Warping...", "Glimora Warping");
  // In menu and button texts a single ampersand marks the access key, so two are written to show
  // one. The hint needs no doubling here because it contains none.
  actMedian = act("actMedian", "Dust && Scratches...", "Dust Removal");
  ActColorPainting = act("ActColorPainting", "Glimora Colorize...", "Glimora Colorize");
  ActRetouch = act("ActRetouch", "Retouch...", "Retouch");
  actAutoRetouch = act("actAutoRetouch", "Auto Retouch", "Auto Retouch");
  actSepia = act("actSepia", "Sepia Toning...", "Sepia Toning");
  actShadowHighlight = act("actShadowHighlight", "Shadow/Highlight...", "Shadow/Highlight");
  ActFRotate = act("ActFRotate", "Face Rotation...", "Face Rotation");
  actAddJacket = act("actAddJacket", "Change Jacket...", "Change Jacket");
  actSoftBlur = act("actSoftBlur", "Soften...", "Soften Filter");
  actUnsharp = act("actUnsharp", "Sharpen...", "Sharpen");
  actHighkey = act("actHighkey", "High Key...", "High Key");
  actRepeatFilter = act("actRepeatFilter", "Repeat Filter", "Repeat Filter");
  actBackToStep1 = act("actBackToStep1", "Back to Step 1", "Back to Step 1");

  // Named menu items. Those that run an action show its shortcut in their
  // text and do not register it a second time (two enabled actions with one
  // shortcut make Qt fire neither).
  const auto item = [this](const char* name, const char* caption) {
    // Unlike act, this does not add the item to the window itself. An item with a real shortcut is
    // given it, and added, explicitly further down.
    return Named(new QAction(Tr(caption), this), name);
  };
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));

  mnuFile = Named(bar->addMenu(Tr("&File")), "mnuFile");
  // Open1 is a separate action from Fileopen1. The key after the tab is display text, and the
  // shortcut that answers belongs to Fileopen1.
  Open1 = item("Open1", "&Open...\tCtrl+O");
  Saveas1 = item("Saveas1", "&Save As...\tCtrl+S");
  ApplyHint(Saveas1, Tr("Save As|Saves the active file with a new name"));
  N12 = item("N12", "&Close\tCtrl+W");
  mnuBatchProcessing = item("mnuBatchProcessing", "Batch Processing...");
  // The entry is still added to the menu below, so its position is kept and making it visible is
  // enough to bring it back.
  mnuBatchProcessing->setVisible(false);
  mnuProperties = item("mnuProperties", "&Preferences...");
  ColorSettings1 = item("ColorSettings1", "Color Settings...");
  Acquirefromscanner1 = item("Acquirefromscanner1", "Acquire...");
  Acquirefromscanner1->setVisible(false);
  mnuImportJacket = item("mnuImportJacket", "Import Jacket...");
  mnuImportBG = item("mnuImportBG", "Import Background...");
  mnuManageJacket = item("mnuManageJacket", "Manage Jackets...");
  mnuManageBG = item("mnuManageBG", "Manage Backgrounds...");
  for (QAction* hidden : {mnuImportJacket, mnuImportBG, mnuManageJacket, mnuManageBG}) hidden->setVisible(false);
  Quit1 = item("Quit1", "E&xit");
  // No action made above uses Ctrl+Q, so this item can carry the real shortcut itself. The same
  // holds for F1 on the help item.
  Quit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  addAction(Quit1);
  mnuFile->addAction(Open1);
  mnuFile->addAction(Saveas1);
  // addMenu appends at the moment it is called, so this line has to stand exactly here for Export
  // to appear between Save As and Batch Processing.
  mnuExport = Named(mnuFile->addMenu(Tr("&Export")), "mnuExport");
  // The existing actions are put into the menu directly, so their text, enabled state and handler
  // are shared and no separate menu item has to follow them.
  mnuExport->addAction(actExportPsd);
  mnuExport->addAction(actExportPE);
  mnuExport->addAction(actExportVx);
  mnuFile->addAction(mnuBatchProcessing);
  mnuFile->addAction(N12);
  mnuFile->addSeparator();
  mnuFile->addAction(Acquirefromscanner1);
  mnuFile->addAction(ColorSettings1);
  mnuFile->addAction(mnuProperties);
  mnuFile->addAction(mnuImportJacket);
  mnuFile->addAction(mnuImportBG);
  mnuFile->addAction(mnuManageJacket);
  mnuFile->addAction(mnuManageBG);
  mnuFile->addSeparator();
  mnuFile->addAction(Quit1);

  mnuSelect = Named(bar->addMenu(Tr("&Select")), "mnuSelect");
  mnuSelect->addAction(actSelectAll);
  mnuSelect->addAction(actDeselect);
  mnuSelect->addAction(actApplySelect);
  mnuautoselect = item("mnuautoselect", "Automatic Face Selection");
  mnuautoselect->setVisible(false);
  mnuSelect->addAction(mnuautoselect);

  // The image-adjustment and filter menus are kept hidden by the design.
  mnuAdjustments = Named(bar->addMenu(Tr("&Image")), "mnuAdjustments");
  // The array order is the order in the menu. The list is split in two so that the Arbitrary entry
  // can be placed after ActColorPainting.
  for (QAction* a :
       {actOrigLevel, actAutoLevel, actAutoColor, actAutoBalance, actAddEB, actFloatPic, actAddUniform, ActaddAcadGrown,
        ActRotateCW, ActRotateCCW, actAdjustColor, actHueSat, actDesaturate, actImageWarp, actMedian, ActColorPainting})
    mnuAdjustments->addAction(a);
  smARotate = item("smARotate", "Arbitrary...");
  smARotate->setVisible(false);
  mnuAdjustments->addAction(smARotate);
  for (QAction* a : {ActRotate180, ActRetouch, actSepia, actShadowHighlight, ActFRotate, actAddJacket})
    mnuAdjustments->addAction(a);
  // A menu on the menu bar is hidden through its menuAction. The actions inside stay visible and
  // enabled themselves, so buttons linked to them keep working.
  mnuAdjustments->menuAction()->setVisible(false);
  mnuFilters = Named(bar->addMenu(Tr("Fi&lters")), "mnuFilters");
  mnuFilters->addAction(actSoftBlur);
  mnuFilters->addAction(actUnsharp);
  mnuFilters->addAction(actHighkey);
  mnuFilters->menuAction()->setVisible(false);

  mnuView = Named(bar->addMenu(Tr("&View")), "mnuView");
  mnuOneWindow = item("mnuOneWindow", "One Window");
  mnuTwoWindows = item("mnuTwoWindows", "Two Windows");
  // The two entries are checkable but not in an exclusive group, so whoever changes the view has
  // to set one tick and clear the other.
  mnuOneWindow->setCheckable(true);
  mnuTwoWindows->setCheckable(true);
  // This start state agrees with two others: ToolOneWindow starts pressed and Panel2, the second
  // view, starts hidden.
  mnuOneWindow->setChecked(true);
  mnuView->addAction(mnuOneWindow);
  mnuView->addAction(mnuTwoWindows);

  mnuLanguage = Named(bar->addMenu(Tr("&Language")), "mnuLanguage");
  // Adds the entry and makes it checkable. The tick itself is set by CheckLanguageMenu from the
  // stored language index.
  const auto lang = [&](const char* name, const char* caption) {
    QAction* a = item(name, caption);
    a->setCheckable(true);
    mnuLanguage->addAction(a);
    return a;
  };
  // The languages are named in their own script so that they can be found from any language.
  // LanguageRows has no rows for them, so a switch leaves them unchanged.
  mnuThai = lang("mnuThai", "ภาษาไทย (Thai)");
  mnuEnglish = lang("mnuEnglish", "English");
  mnuChinese = lang("mnuChinese", "简体中文 (Chinese)");
  mnuKorean = lang("mnuKorean", "한국어 (Korean)");
  mnuTaiwan = lang("mnuTaiwan", "繁體中文 (Taiwan)");
  mnuSpanish = lang("mnuSpanish", "Español (Spanish)");
  mnuJapanese = lang("mnuJapanese", "日本語 (Japanese)");
  // The eighth entry in the menu, yet its language index is 8 and not 7, since CheckLanguageMenu
  // keeps an empty position before it. Menu position and index must not be mixed up.
  mnuIndonesia = lang("mnuIndonesia", "Bahasa Indonesia");

  mnuHelp = Named(bar->addMenu(Tr("&Help")), "mnuHelp");
  mnuHelpVx = item("mnuHelpVx", "Vesta Strova Zide Help");
  mnuHelpVx->setShortcut(QKeySequence(Qt::Key_F1));
  // Adding the item to the window keeps F1 working independently of the menu it appears in.
  addAction(mnuHelpVx);
  Checkforupdate1 = item("Checkforupdate1", "Check for Updates...");
  mnuGotowebsite = item("mnuGotowebsite", "Go to Web Site");
  smHelpMovie = item("smHelpMovie", "Tutorial Movie");
  About1 = item("About1", "&About...");
  menuSwitchLanguage = item("menuSwitchLanguage", "Thai Menu");
  for (QAction* a : {mnuHelpVx, Checkforupdate1, mnuGotowebsite, smHelpMovie, menuSwitchLanguage, About1})
    mnuHelp->addAction(a);

  // Pop-up menus of the preset combos.
  PopupColorPreset = Named(new QMenu(this), "PopupColorPreset");
  // The menu creates and owns these actions. Each of the three pop-up menus has its own set with
  // the same captions, so a handler can tell which preset list was meant.
  NRename = Named(PopupColorPreset->addAction(Tr("Rename")), "NRename");
  NDelete = Named(PopupColorPreset->addAction(Tr("Delete")), "NDelete");
  NUpdate = Named(PopupColorPreset->addAction(Tr("Update")), "NUpdate");
  PopupColorPreset_AdjustColor = Named(new QMenu(this), "PopupColorPreset_AdjustColor");
  NRename_AdjustColor = Named(PopupColorPreset_AdjustColor->addAction(Tr("Rename")), "NRename_AdjustColor");
  NDelete_AdjustColor = Named(PopupColorPreset_AdjustColor->addAction(Tr("Delete")), "NDelete_AdjustColor");
  NChange_AdjustColor = Named(PopupColorPreset_AdjustColor->addAction(Tr("Update")), "NChange_AdjustColor");
  presetPopupMenu = Named(new QMenu(this), "presetPopupMenu");
  NRename_Sepia = Named(presetPopupMenu->addAction(Tr("Rename")), "NRename_Sepia");
  NDelete_Sepia = Named(presetPopupMenu->addAction(Tr("Delete")), "NDelete_Sepia");
  NChange_Sepia = Named(presetPopupMenu->addAction(Tr("Update")), "NChange_Sepia");
}

// ---------------------------------------------------------------------------
void TForm1::BuildToolBar() {
  RzToolbar1 = Named(new QToolBar(Tr("Tools"), this), "RzToolbar1");
  // Not movable and not floatable, the bar stays at the top of the window.
  RzToolbar1->setMovable(false);
  RzToolbar1->setFloatable(false);
  RzToolbar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  addToolBar(Qt::TopToolBarArea, RzToolbar1);
  // The icon parameter is generic because the buttons use two unrelated sources: the standard
  // icons of the Qt style for Open and Save, and the program's own ToolIcon drawings for the
  // others.
  const auto tool = [this](const char* name, const char* caption, const char* hint, auto icon) {
    auto* b = Named(new QToolButton(RzToolbar1), name);
    b->setText(Tr(caption));
    // The choice must be made at compile time. With an ordinary if, both calls would have to
    // compile for both icon types, and neither function accepts the other's type.
    if constexpr (std::is_same_v<decltype(icon), ToolIcon>) {
      b->setIcon(MakeToolIcon(icon));
    } else {
      b->setIcon(style()->standardIcon(icon));
    }
    // Set on the button too, because it is added to the bar as a widget and not created by the bar
    // from an action.
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ApplyHint(b, Tr(hint));
    b->setAutoRaise(true);
    RzToolbar1->addWidget(b);
    return b;
  };
  ToolOpen = tool("ToolOpen", "Open", "Open|Opens an existing file", QStyle::SP_DialogOpenButton);
  ToolSave = tool("ToolSave", "Save As", "Save As|Saves the active file with a new name", QStyle::SP_DialogSaveButton);
  RzToolbar1->addSeparator();
  ToolRotateCCW = tool("ToolRotateCCW", "Rotate CCW", "Rotate CCW", ToolIcon::RotateCCW);
  ToolRotateCW = tool("ToolRotateCW", "Rotate CW", "Rotate CW", ToolIcon::RotateCW);
  RzToolbar1->addSeparator();
  ToolZoomIn = tool("ToolZoomIn", "Zoom In", "Zoom In", ToolIcon::ZoomIn);
  ToolZoomOut = tool("ToolZoomOut", "Zoom Out", "Zoom Out", ToolIcon::ZoomOut);
  ToolZoomFit = tool("ToolZoomFit", "Fit", "Fit on Screen", ToolIcon::ZoomFit);
  cmbZoom = MakeCombo(RzToolbar1, "cmbZoom",
                      {Tr("25%"), Tr("50%"), Tr("100%"), Tr("200%"), Tr("400%"), Tr("800%"), Tr("1600%")},
                      QRect(0, 0, 80, 24), true, true);
  // In an editable combo this changes only the text of the edit line. The current index stays at
  // 0, the 25% entry, so the zoom shown has to be read from the text.
  cmbZoom->setCurrentText(Tr("100%"));
  // Sizes given by geometry do not hold inside a toolbar, so the width is fixed separately.
  cmbZoom->setFixedWidth(80);
  RzToolbar1->addWidget(cmbZoom);
  RzSpacer1 = Named(new QWidget(RzToolbar1), "RzSpacer1");
  // The expanding spacer takes up the free width of the bar and so pushes the view buttons and
  // View Original to the right end.
  RzSpacer1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  RzToolbar1->addWidget(RzSpacer1);
  // These two form group 2 and are constructed with false, where MakeSpeed passes true. One of
  // them is pressed from the start.
  ToolOneWindow = Named(new SpeedButton(RzToolbar1, 2, false), "ToolOneWindow");
  ToolOneWindow->setText(Tr("One View"));
  ApplyHint(ToolOneWindow, Tr("One Window"));
  ToolOneWindow->setPressed(true);
  ToolTwoWindow = Named(new SpeedButton(RzToolbar1, 2, false), "ToolTwoWindow");
  ToolTwoWindow->setText(Tr("Two Views"));
  ApplyHint(ToolTwoWindow, Tr("Two Windows"));
  for (SpeedButton* b : {ToolOneWindow, ToolTwoWindow}) {
    b->setAutoRaise(true);
    RzToolbar1->addWidget(b);
  }
  RzSpacer4 = Named(new QWidget(RzToolbar1), "RzSpacer4");
  RzSpacer4->setFixedWidth(8);
  RzToolbar1->addWidget(RzSpacer4);
  btnShowtmp_Orig = MakeButton(RzToolbar1, "btnShowtmp_Orig", "View Original", QRect(0, 0, 110, 26));
  // The hint describes a button that acts while it is held down, so its work lies in press and
  // release rather than in a click.
  ApplyHint(btnShowtmp_Orig, Tr("Press and hold this button to view original image."));
  RzToolbar1->addWidget(btnShowtmp_Orig);
}

// ---------------------------------------------------------------------------
void TForm1::BuildCanvas() {
  // Image1 is created first on purpose of stacking: in Qt later children lie above earlier ones,
  // so the overlays below appear over the picture without being raised.
  Image1 = MakeImage(pnImage, "Image1", QRect(0, 0, 600, 400));
  Image2 = MakeImage(Panel2, "Image2", QRect(0, 0, 300, 400));
  // Overlays: light children of pnImage over Image1, never drawn into the bitmap.
  CirCursor = MakeShape(pnImage, "CirCursor", Qt::white, QRect(0, 0, 20, 20), true, Shape::Kind::Circle);
  // With a clear brush only the outline is drawn and the picture stays visible inside the brush
  // circle.
  CirCursor->setClearBrush(true);
  StampOrigCursor = MakeShape(pnImage, "StampOrigCursor", Qt::white, QRect(0, 0, 20, 20), false, Shape::Kind::Circle);
  StampOrigCursor->setClearBrush(true);
  StampOrigCursor->setPenColor(QColor(0x80, 0x80, 0x80));
  // The three shapes start hidden at the corner with a nominal size of 10 by 10; a real position
  // has to be set before they are shown.
  ShapeEB0 = MakeShape(pnImage, "ShapeEB0", Qt::white, QRect(0, 0, 10, 10), false);
  ShapeEB1 = MakeShape(pnImage, "ShapeEB1", Qt::white, QRect(0, 0, 10, 10), false);
  ShapeEB2 = MakeShape(pnImage, "ShapeEB2", Qt::white, QRect(0, 0, 10, 10), false);
  RzBorder1 = Named(new FrameBox(pnImage), "RzBorder1");
  RzBorder1->setGeometry(0, 0, 10, 10);
  RzBorder1->setVisible(false);
  RzLine1 = Named(new LightLine(pnImage), "RzLine1");
  RzLine1->setGeometry(0, 0, 10, 10);
  RzLine1->setVisible(false);
  RzLine2 = Named(new LightLine(pnImage), "RzLine2");
  RzLine2->setGeometry(0, 0, 10, 10);
  // Only this line carries an arrowhead, at its end point, so the order of its two ends matters
  // when it is placed.
  RzLine2->setArrow(LightLine::Arrow::AtEnd);
  RzLine2->setVisible(false);
  VxShape1 = Named(new TVxShape(pnImage), "VxShape1");
  VxShape1->setVisible(false);
  // These overlays lie over the picture, CirCursor among them, and would otherwise receive the
  // mouse events themselves. With this attribute the events go to the widget beneath. The two
  // lines and VxShape1 are not in the list and still receive the mouse.
  for (QWidget* w :
       std::initializer_list<QWidget*>{CirCursor, StampOrigCursor, ShapeEB0, ShapeEB1, ShapeEB2, RzBorder1})
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// ---------------------------------------------------------------------------
void TForm1::BuildSideGroups(QWidget* side) {
  // Selection options.
  grpSelOption = MakeGroup(side, "grpSelOption", "Select Option", QRect(4, 8, 200, 100));
  lblSelBrushSize = MakeLabel(grpSelOption, "lblSelBrushSize", "Size", QRect(8, 20, 60, 16));
  // Bar and edit have the same range, 1 to 1000, and the same start value of 200, so the size can
  // be copied between them without conversion.
  trbSelBrushSize = MakeBar(grpSelOption, "trbSelBrushSize", 1, 1000, 200, QRect(4, 36, 140, 22));
  edtSelBrushSize = MakeEdit(grpSelOption, "edtSelBrushSize", Fmt::Integer, 0, 1, 1000, 200, QRect(148, 36, 46, 22));
  lblFeather = MakeLabel(grpSelOption, "lblFeather", "Feather", QRect(8, 60, 60, 16));
  trbFeather = MakeBar(grpSelOption, "trbFeather", 0, 254, 2, QRect(4, 76, 140, 22));
  // The bar moves in whole steps while the edit allows one decimal, so a typed 2.5 has no exact
  // position on the bar.
  edtFeather = MakeEdit(grpSelOption, "edtFeather", Fmt::UpTo, 1, 0, 254, 2.0, QRect(148, 76, 46, 22));

  // Brush options (step 13 of the start-up puts them at grpSelOption's place).
  grpBrushOption = MakeGroup(side, "grpBrushOption", "Brush Options ", QRect(4, 112, 200, 136));
  lblBrushSize = MakeLabel(grpBrushOption, "lblBrushSize", "Size", QRect(8, 18, 60, 16));
  trbBrushSize = MakeBar(grpBrushOption, "trbBrushSize", 1, 1000, 200, QRect(4, 34, 140, 22));
  edtBrushSize = MakeEdit(grpBrushOption, "edtBrushSize", Fmt::Integer, 0, 1, 1000, 200, QRect(148, 34, 46, 22));
  Label3 = MakeLabel(grpBrushOption, "Label3", "Opacity", QRect(8, 60, 60, 16));
  // The opacity bar counts from 0 to 255 and its edit from 0 to 100 percent, so a full bar of 255
  // stands beside 100. Code that links the two must scale by 100/255.
  trbBrushOpacity = MakeBar(grpBrushOption, "trbBrushOpacity", 0, 255, 255, QRect(4, 76, 140, 22));
  edtBrushOpacity =
      MakeEdit(grpBrushOption, "edtBrushOpacity", Fmt::Integer, 0, 0, 100, 100, QRect(148, 76, 46, 22), true, "");
  // The group is 136 high and this row begins at 160, below its lower edge. It is parked there
  // hidden; to be seen, it has to be moved up or the group made higher.
  trbStampBrushOpacity = MakeBar(grpBrushOption, "trbStampBrushOpacity", 0, 255, 255, QRect(4, 160, 140, 22), false);
  edtStampBrushOpacity =
      MakeEdit(grpBrushOption, "edtStampBrushOpacity", Fmt::Integer, 0, 0, 100, 100, QRect(148, 160, 46, 22), false);
  // 16 high: at the opacity label's top they end where the opacity (or sigma) bar begins.
  chkStampAlign = MakeCheck(grpBrushOption, "chkStampAlign", "Aligned", QRect(8, 186, 90, 16), false, false);
  // Same row as the stamp's check box but to its right, and likewise below the group's edge until
  // it is moved.
  chkHealAlign = MakeCheck(grpBrushOption, "chkHealAlign", "Aligned", QRect(100, 186, 90, 16), false, false);
  CmbLightZone = MakeCombo(grpBrushOption, "CmbLightZone", {Tr("Highlights"), Tr("Midtones"), Tr("Shadows")},
                           QRect(8, 104, 130, 22), false);
  // Midtones is the start entry. ApplyLanguage selects the same entry again after each
  // relabelling, so a new default has to be changed in both places.
  CmbLightZone->setCurrentIndex(1);
  CmbSatDeSat =
      MakeCombo(grpBrushOption, "CmbSatDeSat", {Tr("Desaturate"), Tr("Saturate")}, QRect(8, 210, 130, 22), false);
  PanelEyeDrop = MakePanel(grpBrushOption, "PanelEyeDrop", QRect(144, 102, 50, 28), false);
  Shape1 = MakeShape(PanelEyeDrop, "Shape1", Qt::white, QRect(4, 2, 42, 24));
  // The panel reaches from 102 to 176, which is 40 pixels more than the group's height of 136, so
  // the group has to grow when the colour brush options are shown.
  PnColorBrush = MakePanel(grpBrushOption, "PnColorBrush", QRect(2, 102, 196, 74), false);
  chkAutoColorBrush = MakeCheck(PnColorBrush, "chkAutoColorBrush", "Auto Color", QRect(6, 2, 90, 20));
  chkMultiplyColor = MakeCheck(PnColorBrush, "chkMultiplyColor", "Multiply", QRect(100, 2, 90, 20));
  cmbColorPreset = MakeCombo(PnColorBrush, "cmbColorPreset",
                             {Tr("Skin Color"), Tr("Hair Color"), Tr("Eyes, Eyebrows, Teeth"), Tr("Lip Color")},
                             QRect(6, 26, 140, 22), false);
  cmbColorPreset->setCurrentIndex(0);
  btnColorPreset = MakeButton(PnColorBrush, "btnColorPreset", "New", QRect(150, 26, 42, 22), false);
  // The sigma row takes the opacity row's place: the two are never shown together.
  Label18 = MakeLabel(grpBrushOption, "Label18", "Size factor", QRect(8, 60, 80, 16), false);
  // The bar runs from 10 to 50 and the edit from 1 to 5 with one decimal: ten steps of the bar
  // make one unit of the factor.
  trbSigmaValue = MakeBar(grpBrushOption, "trbSigmaValue", 10, 50, 29, QRect(4, 76, 140, 22), false);
  edtSigmaValue = MakeEdit(grpBrushOption, "edtSigmaValue", Fmt::Fixed, 1, 1, 5, 3.0, QRect(148, 76, 46, 22), false);

  // Eyebrow and eyelash adding.
  grpEBAdding = MakeGroup(side, "grpEBAdding", "Add Eyebrows/Eyelash", QRect(4, 252, 200, 214), false);
  lblEBSelect = MakeLabel(grpEBAdding, "lblEBSelect", "Template", QRect(8, 18, 80, 16));
  // Created empty, so it has no current entry until templates are filled in; code that reads the
  // selection must expect -1.
  cmbEBselect = MakeCombo(grpEBAdding, "cmbEBselect", {}, QRect(6, 34, 188, 22));
  lblLeftEB = MakeLabel(grpEBAdding, "lblLeftEB", "Left opacity", QRect(8, 60, 90, 16));
  // As with the brush opacity, the bar goes to 255 and the edit beside it to 100, so the values
  // need scaling in both directions.
  trbLeftEB = MakeBar(grpEBAdding, "trbLeftEB", 0, 255, 0, QRect(4, 76, 140, 22));
  EdtLeftEB = MakeEdit(grpEBAdding, "EdtLeftEB", Fmt::Integer, 0, 0, 100, 0, QRect(148, 76, 46, 22));
  lblRightEB = MakeLabel(grpEBAdding, "lblRightEB", "Right opacity", QRect(8, 100, 90, 16));
  trbRightEB = MakeBar(grpEBAdding, "trbRightEB", 0, 255, 0, QRect(4, 116, 140, 22));
  edtRightEB = MakeEdit(grpEBAdding, "edtRightEB", Fmt::Integer, 0, 0, 100, 0, QRect(148, 116, 46, 22));
  chkSingleOpa = MakeCheck(grpEBAdding, "chkSingleOpa", "Same opacity", QRect(8, 142, 180, 18), true);
  chkEBChangeColor = MakeCheck(grpEBAdding, "chkEBChangeColor", "change color", QRect(8, 162, 180, 18));
  // Hidden at first. It begins at 182, over the Apply and Cancel buttons at 184, and would end at
  // 282 in a group only 214 high. Showing it requires moving the buttons down and making
  // grpEBAdding higher.
  grpEBColor = MakeGroup(grpEBAdding, "grpEBColor", "", QRect(4, 182, 192, 100), false);
  lblEBHue = MakeLabel(grpEBColor, "lblEBHue", "Hue", QRect(6, 6, 50, 16));
  trbEBHue = MakeBar(grpEBColor, "trbEBHue", 0, 360, 15, QRect(56, 4, 100, 22));
  lblEBSat = MakeLabel(grpEBColor, "lblEBSat", "Saturation", QRect(6, 32, 50, 16));
  trbEBSat = MakeBar(grpEBColor, "trbEBSat", 0, 255, 80, QRect(56, 30, 100, 22));
  lblEBGamma = MakeLabel(grpEBColor, "lblEBGamma", "Gamma", QRect(6, 58, 50, 16));
  trbEBGamma = MakeBar(grpEBColor, "trbEBGamma", -64, 128, 0, QRect(56, 56, 100, 22));
  Shape3 = MakeShape(grpEBColor, "Shape3", QColor(0x80, 0x5A, 0x3C), QRect(160, 6, 26, 70));
  btnApplyEBAdding = MakeButton(grpEBAdding, "btnApplyEBAdding", "Apply", QRect(8, 184, 88, 26));
  btnCancelEBAdding = MakeButton(grpEBAdding, "btnCancelEBAdding", "Cancel", QRect(104, 184, 88, 26));

  // The retouch filter group: created hidden, nothing shows it.
  grpFilter = MakeGroup(side, "grpFilter", "Filter", QRect(4, 112, 200, 300), false);
  // The light radios and the skin radios stand on separate panels. Put straight onto the group,
  // all seven would exclude one another and only one could be checked.
  pnLightType = MakePanel(grpFilter, "pnLightType", QRect(4, 16, 192, 44));
  // The Thai captions of this panel have no rows in LanguageRows, so they do not change with the
  // language.
  rbtnSoftLight = MakeRadio(pnLightType, "rbtnSoftLight", "นิ่ม", QRect(2, 2, 90, 20));
  rbtnMediumSoftLight = MakeRadio(pnLightType, "rbtnMediumSoftLight", "กลาง1", QRect(96, 2, 90, 20));
  RbtnMediumLight = MakeRadio(pnLightType, "RbtnMediumLight", "กลาง2", QRect(2, 22, 90, 20), true);
  RbtnHardLight = MakeRadio(pnLightType, "RbtnHardLight", "แข็ง", QRect(96, 22, 90, 20));
  // One radio of the set starts checked, so the choice is defined from the beginning.
  pnSkinType = MakePanel(grpFilter, "pnSkinType", QRect(4, 62, 192, 24));
  rbtnNatural = MakeRadio(pnSkinType, "rbtnNatural", "Natural", QRect(2, 2, 62, 20), true);
  rbtnSmooth = MakeRadio(pnSkinType, "rbtnSmooth", "Smooth", QRect(64, 2, 62, 20));
  rbtnTexture = MakeRadio(pnSkinType, "rbtnTexture", "Texture", QRect(126, 2, 64, 20));
  trbMedPiw = MakeBar(grpFilter, "trbMedPiw", 5, 80, 5, QRect(4, 90, 140, 22));
  edtMedPiw = MakeEdit(grpFilter, "edtMedPiw", Fmt::Fixed, 4, 0.5, 8, 2.0, QRect(148, 90, 46, 22));
  trbBlur = MakeBar(grpFilter, "trbBlur", 5, 30, 5, QRect(4, 116, 140, 22));
  edtBlur = MakeEdit(grpFilter, "edtBlur", Fmt::Integer, 0, 5, 30, 10, QRect(148, 116, 46, 22));
  imgPreview = MakeImage(grpFilter, "imgPreview", QRect(4, 144, 120, 90));
  btnPreviewPick = MakeSpeed(grpFilter, "btnPreviewPick", "Pick", QRect(128, 144, 64, 26), 1);
  Button2 = MakeButton(grpFilter, "Button2", "Preview", QRect(128, 174, 64, 26));
  btnAutoParam = MakeButton(grpFilter, "btnAutoParam", "Large", QRect(4, 240, 92, 24));
  btnAutoSmall = MakeButton(grpFilter, "btnAutoSmall", "Small", QRect(100, 240, 92, 24));
  chkCutout = MakeCheck(grpFilter, "chkCutout", "Use Cutout", QRect(4, 270, 90, 20));
  edtCutout = MakeLineEdit(grpFilter, "edtCutout", "", QRect(96, 268, 46, 22));
  edtPreBlur = MakeLineEdit(grpFilter, "edtPreBlur", "", QRect(146, 268, 46, 22));

  // History. grpHistory is the stacked side group with its title; the
  // history controls sit in grpHistory2, a flat box laid over grpHistory's
  // client area (FollowHistoryGroup), so that disabling grpHistory greys
  // only its frame and title and the history stays usable.
  grpHistory = MakeGroup(side, "grpHistory", "History", QRect(4, 252, 200, 300));
  // The box is a sibling of grpHistory, not its child, and its rectangle is derived from it: 3
  // pixels in from the left, right and bottom edges and 18 down from the top to leave the title
  // free. From (4, 252, 200, 300) this gives (7, 270, 194, 279).
  grpHistory2 = MakeGroup(side, "grpHistory2", "", QRect(7, 270, 194, 279));
  // A flat group without border or title looks like part of grpHistory beneath it.
  grpHistory2->setFlat(true);
  // The selector names this one box, so the group's own contents are not restyled. It depends on
  // the object name set just above.
  grpHistory2->setStyleSheet(QStringLiteral("QGroupBox#grpHistory2 { border: 0; margin: 0; padding: 0; }"));
  // The layout places the list and the buttons, so the rectangles passed when they are created are
  // only nominal. It also lets them follow when the box is resized.
  auto* historyLayout = new QVBoxLayout(grpHistory2);
  historyLayout->setContentsMargins(3, 0, 3, 3);
  historyLayout->setSpacing(4);
  lstHistory = MakeList(grpHistory2, "lstHistory", QRect(0, 0, 188, 200));
  // Created without a parent; addLayout below makes it part of historyLayout, which then owns it.
  auto* historyButtons = new QHBoxLayout;
  historyButtons->setSpacing(3);
  btnUndo2 = MakeButton(grpHistory2, "btnUndo2", "Undo", QRect(0, 0, 44, 24));
  btnRedo2 = MakeButton(grpHistory2, "btnRedo2", "Redo", QRect(0, 0, 44, 24));
  btnClear = MakeButton(grpHistory2, "btnClear", "Clear", QRect(0, 0, 44, 24));
  btnResetHistory = MakeButton(grpHistory2, "btnResetHistory", "Reset", QRect(0, 0, 44, 24));
  // Four buttons share one row: 194 less the side margins of 6 leaves 188, and less three gaps of
  // 3 leaves 179, so about 44 pixels each. The small minimum width overrides the width that a long
  // translated caption would demand, which could otherwise push the row beyond the box.
  for (QPushButton* b : {btnUndo2, btnRedo2, btnClear, btnResetHistory}) {
    b->setMinimumWidth(10);
    historyButtons->addWidget(b);
  }
  btnBackToStep1 = MakeButton(grpHistory2, "btnBackToStep1", "Back to Step 1", QRect(0, 0, 188, 24), true, false);
  // The snapshot list has no content source: it stays hidden.
  lstSnapShot = MakeList(grpHistory2, "lstSnapShot", QRect(6, 18, 188, 66), false);
  // The list has the only stretch factor and takes all the height that the button row and
  // btnBackToStep1 leave over. The calls run from top to bottom.
  historyLayout->addWidget(lstHistory, 1);
  historyLayout->addLayout(historyButtons);
  historyLayout->addWidget(btnBackToStep1);

  // Buttons under the history.
  PnOfButton = MakePanel(side, "PnOfButton", QRect(4, 556, 200, 64));
  backtophotoshop = MakeButton(PnOfButton, "backtophotoshop", "Apply to Photoshop", QRect(2, 4, 196, 26));
  Button1 = MakeButton(PnOfButton, "Button1", "Reset", QRect(2, 34, 96, 26));
  // This place, from 102, 34, is shared by several buttons, all created hidden. They lie exactly
  // on top of one another, so at most one should be shown at a time.
  checkupdate = MakeButton(PnOfButton, "checkupdate", "Force Check Update", QRect(102, 34, 96, 26), false);
  RzButton1 = MakeButton(PnOfButton, "RzButton1", "create ", QRect(102, 34, 46, 26), false);
  RzButton2 = MakeButton(PnOfButton, "RzButton2", "visible", QRect(150, 34, 46, 26), false);
  btnRepeatFilter = MakeButton(PnOfButton, "btnRepeatFilter", "Repeat Filter", QRect(102, 34, 96, 26), false);
  Button5 = MakeButton(PnOfButton, "Button5", "Version", QRect(102, 34, 96, 26), false);
  btnShowOrig = MakeButton(PnOfButton, "btnShowOrig", "Original", QRect(102, 34, 96, 26), false);
  BtnOpenBackground = MakeButton(PnOfButton, "BtnOpenBackground", "Background...", QRect(102, 34, 96, 26), false);
  // Covers the area of the two visible buttons of this panel, so those have to be hidden when the
  // group is shown.
  RadioGroup1 = MakeGroup(PnOfButton, "RadioGroup1", "effLayer", QRect(2, 4, 196, 56), false);
  RadioGroup1Buttons = Named(new QButtonGroup(RadioGroup1), "RadioGroup1Buttons");
  const char* layers[] = {"Portrait", "BackGround", "Jacket"};
  // The loop number serves as the button's id in the button group, so the checked id gives the
  // layer directly: 0 Portrait, 1 BackGround, 2 Jacket. Changing the order of the captions changes
  // what the ids mean.
  for (int i = 0; i < 3; ++i) {
    auto* r = new QRadioButton(Tr(layers[i]), RadioGroup1);
    r->setObjectName(QStringLiteral("RadioGroup1Item%1").arg(i));
    // The radios start at 6, 68 and 130, and the last one ends at 192, just inside the group's
    // width of 196.
    r->setGeometry(6 + i * 62, 24, 62, 20);
    RadioGroup1Buttons->addButton(r, i);
  }
  // Done after all the buttons are added, so that the group knows the id and has one choice from
  // the start.
  RadioGroup1Buttons->button(0)->setChecked(true);
}

// ---------------------------------------------------------------------------
void TForm1::BuildRetouchPage(QWidget* page) {
  lblLight = MakeLabel(page, "lblLight", "Light", QRect(10, 12, 50, 18));
  // The page's own versions of the light radios, with different names from those in the hidden
  // filter group. As children of the page they exclude each other, and neither starts checked.
  rbtnSoftLight2 = MakeRadio(page, "rbtnSoftLight2", "Soft", QRect(64, 10, 90, 20));
  rbtnMediumSoftLight2 = MakeRadio(page, "rbtnMediumSoftLight2", "Medium1", QRect(160, 10, 100, 20));
  lblSkinSize = MakeLabel(page, "lblSkinSize", "Skin Size", QRect(10, 40, 200, 16));
  // Bar steps are tenths: 5 to 80 on the bar stand beside 0.5 to 8 in the edit, and both start at
  // the low end, 5 and 0.5.
  trbSkinSize = MakeBar(page, "trbSkinSize", 5, 80, 5, QRect(6, 58, kRowBarWidth, 22));
  edtSkinSize = MakeEdit(page, "edtSkinSize", Fmt::UpTo, 1, 0.5, 8, 0.5, QRect(222, 58, kRowEditWidth, 22));
  lblSmoothness = MakeLabel(page, "lblSmoothness", "Smoothness", QRect(10, 86, 200, 16));
  // Here bar and edit use the same scale, 5 to 30, unlike the row above, so no factor is needed.
  trbSmoothness = MakeBar(page, "trbSmoothness", 5, 30, 5, QRect(6, 104, kRowBarWidth, 22));
  edtSmoothness = MakeEdit(page, "edtSmoothness", Fmt::Integer, 0, 5, 30, 5, QRect(222, 104, kRowEditWidth, 22));
  lblSkinSharp = MakeLabel(page, "lblSkinSharp", "Skin Sharpness", QRect(10, 132, 200, 16));
  trbSkinSharp = MakeBar(page, "trbSkinSharp", 0, 255, 0, QRect(6, 150, kRowBarWidth, 22));
  edtSkinSharp = MakeEdit(page, "edtSkinSharp", Fmt::Integer, 0, 0, 100, 5, QRect(222, 150, kRowEditWidth, 22));
  chkShowSelection2 = MakeCheck(page, "chkShowSelection2", "Show Selection", QRect(10, 182, 140, 20), true);
  // Same caption and start state as the box beside it, but hidden. Code that reads the setting has
  // to know which of the two it means.
  chkShowSelection = MakeCheck(page, "chkShowSelection", "Show Selection", QRect(150, 182, 130, 20), true, false);
  btnSelec = MakeSpeed(page, "btnSelec", "Select", QRect(10, 208, 130, 28), 2);
  btnEraseSel = MakeButton(page, "btnEraseSel", "Erase Selection", QRect(146, 208, 132, 28));
  RzBitBtn1 = MakeButton(page, "RzBitBtn1", "Auto Select  ", QRect(10, 244, 130, 32));
  // Preview, Apply and Cancel are shown greyed, so the page's layout is complete before there is
  // anything to act on, and they have to be enabled by the program.
  btnPreviewRetouch = MakeButton(page, "btnPreviewRetouch", "Preview", QRect(146, 244, 132, 32), true, false);
  btnRetouchOK = MakeButton(page, "btnRetouchOK", "Apply", QRect(10, 282, 130, 32), true, false);
  btnCancel_Retouch = MakeButton(page, "btnCancel_Retouch", "Cancel", QRect(146, 282, 132, 32), true, false);
  pnHighContrast = MakePanel(page, "pnHighContrast", QRect(6, 322, 280, 56));
  chkHighContrast = MakeCheck(pnHighContrast, "chkHighContrast", "High Contrast", QRect(4, 2, 130, 20));
  chkHighlightClip = MakeCheck(pnHighContrast, "chkHighlightClip", "Highlight Clip", QRect(140, 2, 136, 20));
  // The start values agree across the two scales: 76 of 255 is 29.8 percent, shown as 30 in the
  // edit.
  trbContrastOpacity = MakeBar(pnHighContrast, "trbContrastOpacity", 0, 255, 76, QRect(0, 28, 210, 22), false);
  edtContrastOpacity =
      MakeEdit(pnHighContrast, "edtContrastOpacity", Fmt::Integer, 0, 0, 100, 30, QRect(216, 28, 56, 22), false);
  // Hidden skin-type buttons (one group, all may be up) and unused buttons.
  btnNatural = MakeSpeed(page, "btnNatural", "Natural", QRect(10, 390, 86, 26), 3, false);
  btnSmooth = MakeSpeed(page, "btnSmooth", "Smooth", QRect(100, 390, 86, 26), 3, false);
  btnTexture = MakeSpeed(page, "btnTexture", "Texture", QRect(190, 390, 86, 26), 3, false);
  btnReset1 = MakeButton(page, "btnReset1", "Reset", QRect(10, 420, 86, 26), false);
  // Hidden, yet it is still linked to ActAutoSelect in ConnectHandlers and relabelled with
  // RzBitBtn1.
  btnAutoFaceSel1 = MakeButton(page, "btnAutoFaceSel1", "Auto Select", QRect(100, 420, 86, 26), false);
  btnDesel = MakeButton(page, "btnDesel", "Deselect", QRect(190, 420, 86, 26), false);
  tmpPreview = MakeImage(page, "tmpPreview", QRect(10, 450, 100, 80), false);
  // The face-selection handler's own button; "Auto Select" runs the same handler.
  btnSelClrRange = MakeButton(page, "btnSelClrRange", "Select Face", QRect(190, 450, 86, 26), false);
}

// ---------------------------------------------------------------------------
void TForm1::BuildColorPage(QWidget* page) {
  // All the panels of this page fill the same rectangle, so one has to be hidden when another is
  // shown. The chooser panel is the one visible at the start.
  const QRect full(0, 0, 300, 600);
  PanelColorLevels = MakePanel(page, "PanelColorLevels", full);
  // Buttons are 36 high at steps of 42, which leaves a gap of 6: index 0 begins at 12 and index 4
  // at 180. The index alone decides the place.
  const auto chooser = [](QWidget* parent, const char* name, const char* caption, int index) {
    QPushButton* b = MakeButton(parent, name, caption, QRect(12, 12 + index * 42, 274, 36));
    b->setStyleSheet(QStringLiteral("text-align: left; padding-left: 12px;"));
    return b;
  };
  btnLevels = chooser(PanelColorLevels, "btnLevels", "Levels...", 0);
  btnAdjustColor = chooser(PanelColorLevels, "btnAdjustColor", "Color Balance...", 1);
  btnAutoLevel2 = chooser(PanelColorLevels, "btnAutoLevel2", "Auto Levels", 2);
  btnAutoColor = chooser(PanelColorLevels, "btnAutoColor", "Auto Color", 3);
  btnAutoBright = chooser(PanelColorLevels, "btnAutoBright", "Auto Brightness", 4);

  PanelLevels = MakePanel(page, "PanelLevels", full, false);
  lblInputLevels = MakeLabel(PanelLevels, "lblInputLevels", "Input Levels", QRect(10, 6, 200, 16));
  imgLevel = MakeImage(PanelLevels, "imgLevel", QRect(10, 24, 276, 120));
  // Both input bars and their edits count from 0 to 255 and need no conversion. Nothing here keeps
  // the low value below the high one.
  trbInputLow = MakeBar(PanelLevels, "trbInputLow", 0, 255, 0, QRect(6, 148, 284, 22));
  trbInputHigh = MakeBar(PanelLevels, "trbInputHigh", 0, 255, 255, QRect(6, 172, 284, 22));
  edtInputLow = MakeEdit(PanelLevels, "edtInputLow", Fmt::Integer, 0, 0, 255, 0, QRect(10, 198, 50, 22));
  edtInputHigh = MakeEdit(PanelLevels, "edtInputHigh", Fmt::Integer, 0, 0, 255, 255, QRect(236, 198, 50, 22));
  lblGamma = MakeLabel(PanelLevels, "lblGamma", "Gamma", QRect(10, 226, 80, 16));
  // The middle of the bar, 255, stands beside gamma 1.0. A straight scale from 0.2 to 5 would give
  // 2.6 there, so bar and edit cannot be linked by a simple factor. The limits are reciprocal,
  // since 1 / 0.2 = 5.
  trbGamma = MakeBar(PanelLevels, "trbGamma", 0, 510, 255, QRect(6, 242, 284, 22));
  edtGamma = MakeEdit(PanelLevels, "edtGamma", Fmt::Fixed, 2, 0.2, 5, 1.0, QRect(118, 266, 60, 22));
  // The output controls are created hidden near the bottom of the panel, with the full range as
  // start values: 0 for low and 255 for high.
  trbOutputLow = MakeBar(PanelLevels, "trbOutputLow", 0, 255, 0, QRect(6, 500, 284, 22), false);
  trbOutputHigh = MakeBar(PanelLevels, "trbOutputHigh", 0, 255, 255, QRect(6, 524, 284, 22), false);
  edtOutputLow = MakeEdit(PanelLevels, "edtOutputLow", Fmt::Integer, 0, 0, 255, 0, QRect(10, 548, 50, 22), false);
  edtOutputHigh = MakeEdit(PanelLevels, "edtOutputHigh", Fmt::Integer, 0, 0, 255, 255, QRect(236, 548, 50, 22), false);
  // Black and White are speed buttons of one group, since only one point can be picked at a time.
  // ConnectHandlers links them to the two level eyedropper actions.
  btnPickBlack = MakeSpeed(PanelLevels, "btnPickBlack", "Black", QRect(10, 298, 60, 26), 1);
  Shape4 = MakeShape(PanelLevels, "Shape4", Qt::black, QRect(74, 300, 30, 22));
  btnPickWhite = MakeSpeed(PanelLevels, "btnPickWhite", "White", QRect(150, 298, 60, 26), 1);
  Shape5 = MakeShape(PanelLevels, "Shape5", Qt::white, QRect(214, 300, 30, 22));
  btnAutolevel = MakeButton(PanelLevels, "btnAutolevel", "Auto Levels", QRect(10, 334, 134, 28));
  btnResetLevels = MakeButton(PanelLevels, "btnResetLevels", "Reset", QRect(152, 334, 134, 28));
  btnOKLevels = MakeButton(PanelLevels, "btnOKLevels", "OK", QRect(10, 372, 134, 32));
  btnCancelLevels = MakeButton(PanelLevels, "btnCancelLevels", "Cancel", QRect(152, 372, 134, 32));

  PanelAdjustColor = MakePanel(page, "PanelAdjustColor", full, false);
  lblColorLevels = MakeLabel(PanelAdjustColor, "lblColorLevels", "Color Levels", QRect(10, 4, 200, 16));
  // The positions of these four radios are the ones ApplyLanguage sets for every language index
  // from 1 to 8, left column 6 and 93 wide, right column 103 and 87 wide. A change here lasts only
  // until the next relabelling unless it is made there too.
  RbtnNormalMode = MakeRadio(PanelAdjustColor, "RbtnNormalMode", "Very Bright", QRect(6, 22, 93, 20));
  // Highlights starts checked, and as all four radios share this panel, checking another clears
  // it.
  RbtnHighlightMode = MakeRadio(PanelAdjustColor, "RbtnHighlightMode", "Highlights", QRect(103, 22, 87, 20), true);
  RbtnMidtoneMode = MakeRadio(PanelAdjustColor, "RbtnMidtoneMode", "Midtones", QRect(6, 44, 93, 20));
  RbtnShadowMode = MakeRadio(PanelAdjustColor, "RbtnShadowMode", "Shadows", QRect(103, 44, 87, 20));
  lbAdjustColor2 = MakeLabel(PanelAdjustColor, "lbAdjustColor2", "", QRect(196, 22, 96, 40));
  // The colour bars run from -255 to 255 with 0 as the neutral middle, while their edits run from
  // -100 to 100.
  trbred = MakeBar(PanelAdjustColor, "trbred", -255, 255, 0, QRect(6, 70, 284, 22));
  trbGreen = MakeBar(PanelAdjustColor, "trbGreen", -255, 255, 0, QRect(6, 94, 284, 22));
  trbBlue = MakeBar(PanelAdjustColor, "trbBlue", -255, 255, 0, QRect(6, 118, 284, 22));
  // The three edits are hidden and lie over the right end of the bars, which reach to 290. Showing
  // them requires shorter bars.
  edtRed = MakeEdit(PanelAdjustColor, "edtRed", Fmt::Integer, 0, -100, 100, 0, QRect(236, 70, 50, 22), false);
  edtGreen = MakeEdit(PanelAdjustColor, "edtGreen", Fmt::Integer, 0, -100, 100, 0, QRect(236, 94, 50, 22), false);
  edtBlue = MakeEdit(PanelAdjustColor, "edtBlue", Fmt::Integer, 0, -100, 100, 0, QRect(236, 118, 50, 22), false);
  lblBrightness = MakeLabel(PanelAdjustColor, "lblBrightness", "Brightness", QRect(10, 146, 120, 16));
  // A bar position of 255 stands beside 100 in the edit and -255 beside -100, so the conversion
  // has to keep the sign.
  trbBrightness = MakeBar(PanelAdjustColor, "trbBrightness", -255, 255, 0, QRect(6, 162, kRowBarWidth, 22));
  edtBrightness =
      MakeEdit(PanelAdjustColor, "edtBrightness", Fmt::Integer, 0, -100, 100, 0, QRect(222, 162, kRowEditWidth, 22));
  lblContrast = MakeLabel(PanelAdjustColor, "lblContrast", "Contrast", QRect(10, 188, 120, 16));
  trbContrast = MakeBar(PanelAdjustColor, "trbContrast", -255, 255, 0, QRect(6, 204, kRowBarWidth, 22));
  edtContrast =
      MakeEdit(PanelAdjustColor, "edtContrast", Fmt::Integer, 0, -100, 100, 0, QRect(222, 204, kRowEditWidth, 22));
  chkPreserve = MakeCheck(PanelAdjustColor, "chkPreserve", "Preserve Luminosity", QRect(10, 232, 200, 20));
  lblFaceColor = MakeLabel(PanelAdjustColor, "lblFaceColor", "Face Color", QRect(10, 258, 200, 16));
  // In the same group number as the other pick buttons; ConnectHandlers ties it to the face colour
  // action.
  btnPickOrig = MakeSpeed(PanelAdjustColor, "btnPickOrig", "Pick", QRect(10, 276, 50, 26), 1);
  ShapeColor1 = MakeShape(PanelAdjustColor, "ShapeColor1", Qt::white, QRect(66, 278, 40, 22));
  ShapeColor2 = MakeShape(PanelAdjustColor, "ShapeColor2", Qt::white, QRect(114, 278, 40, 22));
  btnPickTarget = MakeSpeed(PanelAdjustColor, "btnPickTarget", "Target", QRect(160, 276, 60, 26), 1, false);
  struct Swatch {
    // The address of the member that receives the new shape, so the loop below can create and
    // store it in one step.
    Shape** shape;
    const char* name;
    int row, place, r, g, b;
  };
  // Row and place count from 1 and decide the position; the names do not. ShapeColor13, for
  // example, stands before ShapeColor12 in the second row.
  const Swatch swatches[] = {
      {&ShapeColor3, "ShapeColor3", 1, 1, 255, 210, 188},
      {&ShapeColor4, "ShapeColor4", 1, 2, 244, 197, 180},
      {&ShapeColor5, "ShapeColor5", 1, 3, 243, 193, 171},
      {&ShapeColor6, "ShapeColor6", 1, 4, 226, 186, 181},
      {&ShapeColor7, "ShapeColor7", 1, 5, 231, 189, 173},
      {&ShapeColor8, "ShapeColor8", 1, 6, 230, 175, 150},
      {&ShapeColor9, "ShapeColor9", 1, 7, 229, 169, 150},
      {&ShapeColor10, "ShapeColor10", 1, 8, 207, 147, 121},
      {&ShapeColor11, "ShapeColor11", 1, 9, 195, 135, 122},
      {&Shape6, "Shape6", 2, 1, 229, 168, 153},
      {&Shape8, "Shape8", 2, 2, 229, 181, 181},
      {&ShapeColor13, "ShapeColor13", 2, 3, 209, 159, 134},
      {&ShapeColor12, "ShapeColor12", 2, 4, 195, 137, 108},
      {&Shape7, "Shape7", 2, 5, 165, 108, 81},
      {&ShapeColor14, "ShapeColor14", 2, 6, 144, 102, 103},
      {&ShapeColor15, "ShapeColor15", 2, 7, 124, 89, 87},
      {&ShapeColor16, "ShapeColor16", 2, 8, 146, 89, 59},
      {&ShapeColor17, "ShapeColor17", 2, 9, 86, 56, 51},
  };
  // Swatches are 28 wide at steps of 31 and 22 high at steps of 26. Place 9 in row 2 thus begins
  // at 10 + 8 * 31 = 258 and 336, and ends at 286 and 358, just above the preset combo at 366.
  for (const Swatch& s : swatches) {
    *s.shape = MakeShape(PanelAdjustColor, s.name, QColor(s.r, s.g, s.b),
                         QRect(10 + (s.place - 1) * 31, 310 + (s.row - 1) * 26, 28, 22));
  }
  cmbColorBalancePreset = MakeCombo(PanelAdjustColor, "cmbColorBalancePreset", {}, QRect(10, 366, 200, 24));
  btnAddPresetAdjustColor = MakeButton(PanelAdjustColor, "btnAddPresetAdjustColor", "Add", QRect(214, 366, 72, 24));
  btnOkAdjustColor = MakeButton(PanelAdjustColor, "btnOkAdjustColor", "OK", QRect(10, 400, 134, 32));
  btnCancelAdjustColor = MakeButton(PanelAdjustColor, "btnCancelAdjustColor", "Cancel", QRect(152, 400, 134, 32));
}

// ---------------------------------------------------------------------------
void TForm1::BuildEffectPage(QWidget* page) {
  const QRect full(0, 0, 300, 600);
  PanelEffect = MakePanel(page, "PanelEffect", full);
  // The same layout as on the colour page, with a visible switch added for btnMirror.
  const auto chooser = [](QWidget* parent, const char* name, const char* caption, int index, bool visible = true) {
    QPushButton* b = MakeButton(parent, name, caption, QRect(12, 12 + index * 42, 274, 36), visible);
    b->setStyleSheet(QStringLiteral("text-align: left; padding-left: 12px;"));
    return b;
  };
  btnUnsharp = chooser(PanelEffect, "btnUnsharp", "Sharpen...", 0);
  btnSoftBlur = chooser(PanelEffect, "btnSoftBlur", "Soften...", 1);
  btnDust = chooser(PanelEffect, "btnDust", "Dust && Scratches...", 2);
  btnRedEye = chooser(PanelEffect, "btnRedEye", "Red Eye...", 3);
  btnBlackWhite = chooser(PanelEffect, "btnBlackWhite", "Black && White", 4);
  btnSepia = chooser(PanelEffect, "btnSepia", "Sepia Toning...", 5);
  btnImageWarping = chooser(PanelEffect, "btnImageWarping", "Face Warp...", 6);
  // The hidden button has the last index, so it leaves no gap among the visible ones.
  btnMirror = chooser(PanelEffect, "btnMirror", "Mirror", 7, false);

  // A labelled bar with its edit; returns the top of the next row.
  const auto row = [](QWidget* parent, const char* labelName, const char* caption, int top, TrackBar** bar,
                      const char* barName, int min, int max, int position, NumericEdit** edit, const char* editName,
                      Fmt format, int decimals, double emin, double emax, double value) {
    // The label's pointer is dropped: the parent owns it, and LanguageRows finds it again by its
    // object name. Bar and edit go back to the caller through the double pointers.
    MakeLabel(parent, labelName, caption, QRect(10, top, 200, 16));
    *bar = MakeBar(parent, barName, min, max, position, QRect(6, top + 18, kRowBarWidth, 22));
    *edit = MakeEdit(parent, editName, format, decimals, emin, emax, value, QRect(222, top + 18, kRowEditWidth, 22));
    // A row takes 48 pixels: the label at the top, the bar from 18 to 40, then a gap of 8.
    return top + 48;
  };
  const auto okCancel = [](QWidget* parent, const char* ok, const char* cancel, int top, QPushButton** okButton,
                           QPushButton** cancelButton) {
    *okButton = MakeButton(parent, ok, "OK", QRect(10, top, 134, 32));
    *cancelButton = MakeButton(parent, cancel, "Cancel", QRect(152, top, 134, 32));
  };

  PanelUnsharp = MakePanel(page, "PanelUnsharp", full, false);
  // y carries the running top through the rows and is reset for each panel. Here it goes 10, 58,
  // 106, and the buttons follow at 114. A new row pushes everything after it down by itself.
  int y = 10;
  y = row(PanelUnsharp, "lblAmountUnsharp", "Amount", y, &trbAmountUnsharp, "trbAmountUnsharp", 1, 500, 1,
          &edtAmountUnsharp, "edtAmountUnsharp", Fmt::Integer, 0, 0, 500, 1);
  // The two ranges do not differ by a constant factor: the lower ends are 28 and 0.1, the upper
  // ends 200 and 40. A change to either range has to be matched in the code that converts between
  // them.
  y = row(PanelUnsharp, "lblRadiusUnsharp", "Radius", y, &trbRadiusUnsharp, "trbRadiusUnsharp", 28, 200, 28,
          &edtRadiusUnsharp, "edtRadiusUnsharp", Fmt::Fixed, 1, 0.1, 40, 0.1);
  okCancel(PanelUnsharp, "btnOkUnsharp", "btnCancelEffect1", y + 8, &btnOkUnsharp, &btnCancelEffect1);

  PanelSoftBlur = MakePanel(page, "PanelSoftBlur", full, false);
  y = 10;
  // Ten bar steps make one unit of radius: 1 to 1000 on the bar beside 0.1 to 100.0 in the edit.
  y = row(PanelSoftBlur, "lblRadiusSoft", "Radius", y, &trbRadiusSoft, "trbRadiusSoft", 1, 1000, 1, &edtRadiusSoft,
          "edtRadiusSoft", Fmt::Fixed, 1, 0.1, 100, 0.1);
  y = row(PanelSoftBlur, "lblOpacitySoft", "Strength", y, &trbOpacitySoft, "trbOpacitySoft", 0, 100, 0, &edtOpacitySoft,
          "edtOpacitySoft", Fmt::Integer, 0, 0, 100, 0);
  y = row(PanelSoftBlur, "lblBrightnessSoft", "Brightness", y, &trbBrightnessSoft, "trbBrightnessSoft", -255, 255, 0,
          &edtBrightnessSoft, "edtBrightnessSoft", Fmt::Integer, 0, -100, 100, 0);
  y = row(PanelSoftBlur, "lblContrastSoft", "Contrast", y, &trbContrastSoft, "trbContrastSoft", -255, 255, 0,
          &edtContrastSoft, "edtContrastSoft", Fmt::Integer, 0, -100, 100, 0);
  // Four rows bring y from 10 to 202, so the buttons stand at 210.
  okCancel(PanelSoftBlur, "btnOkSoft", "btnCancelEffect3", y + 8, &btnOkSoft, &btnCancelEffect3);
  trbSoft = MakeBar(PanelSoftBlur, "trbSoft", 0, 100, 0, QRect(6, 500, kRowBarWidth, 22), false);
  edtSoft = MakeEdit(PanelSoftBlur, "edtSoft", Fmt::Integer, 0, 0, 100, 0, QRect(222, 500, kRowEditWidth, 22), false);

  PanelDust = MakePanel(page, "PanelDust", full, false);
  y = 10;
  y = row(PanelDust, "lblRadiusDust", "Radius", y, &trbRadiusDust, "trbRadiusDust", 0, 10, 0, &edtRadiusDust,
          "edtRadiusDust", Fmt::Integer, 0, 0, 10, 0);
  // The scales are the other way round from the opacity rows: here the bar has 0 to 100 and the
  // edit 0 to 255.
  y = row(PanelDust, "lblThresholdDust", "Threshold", y, &trbThresholdDust, "trbThresholdDust", 0, 100, 0,
          &edtThresholdDust, "edtThresholdDust", Fmt::Integer, 0, 0, 255, 0);
  okCancel(PanelDust, "btnOkDust", "btnCancelEffect2", y + 8, &btnOkDust, &btnCancelEffect2);

  PanelRedeye = MakePanel(page, "PanelRedeye", full, false);
  btnSelectEyex = MakeSpeed(PanelRedeye, "btnSelectEyex", "Click at red eye", QRect(10, 10, 276, 30), 1);
  // Leaves room for the button above, which ends at 40.
  y = 48;
  // The edit is the bar plus 30: 0 to 50 on the bar beside 30 to 80 in the edit, and the start
  // values 0 and 30 agree.
  y = row(PanelRedeye, "lblSelectionSize", "Area Size", y, &trbSelectionSize, "trbSelectionSize", 0, 50, 0,
          &edtSelectionSize, "edtSelectionSize", Fmt::Integer, 0, 30, 80, 30);
  y = row(PanelRedeye, "lblExpand", "Border", y, &trbExpand, "trbExpand", 0, 6, 0, &edtExpand, "edtExpand",
          Fmt::Integer, 0, 0, 6, 0);
  y = row(PanelRedeye, "lblDarkness", "Darkness", y, &trbDarkness, "trbDarkness", 0, 100, 0, &edtDarkness,
          "edtDarkness", Fmt::Integer, 0, 0, 100, 0);
  // After three rows y is 192. The check box uses that line and the buttons below are placed 30
  // further down, at 222.
  chkShowSelection3 = MakeCheck(PanelRedeye, "chkShowSelection3", "Show Selection", QRect(10, y, 200, 20), true);
  chkFindRedEye = MakeCheck(PanelRedeye, "chkFindRedEye", "Find red eye", QRect(10, 480, 200, 20), true, false);
  // The hidden bar counts in hundredths: its start position 34 goes with the text "0.34" in
  // Label70.
  RzTrackBar1 = MakeBar(PanelRedeye, "RzTrackBar1", 30, 100, 34, QRect(6, 504, 210, 22), false);
  Label70 = MakeLabel(PanelRedeye, "Label70", "0.34", QRect(222, 506, 60, 16), false);
  btnRedEyePick = MakeSpeed(PanelRedeye, "btnRedEyePick", "Pick area", QRect(10, 530, 100, 26), 1, false);
  okCancel(PanelRedeye, "btnRedeyeOK", "btnRedEyeClose", y + 30, &btnRedeyeOK, &btnRedEyeClose);

  PanelSepia = MakePanel(page, "PanelSepia", full, false);
  y = 10;
  y = row(PanelSepia, "lblHue", "Hue", y, &trbHue, "trbHue", 0, 360, 30, &edtHue, "edtHue", Fmt::Integer, 0, 0, 360,
          30);
  y = row(PanelSepia, "lblSat", "Saturation", y, &trbSat, "trbSat", 0, 100, 25, &edtSat, "edtSat", Fmt::Integer, 0, 0,
          100, 25);
  y = row(PanelSepia, "lblLightness", "Lightness", y, &trbLightness, "trbLightness", -255, 255, 0, &edtLightness,
          "edtLightness", Fmt::Integer, 0, -100, 100, 0);
  // y is 154 after the three rows, and the rest of the panel hangs from it: combo at 154, Default
  // at 184, OK and Cancel at 222, and the strip at 264, below the buttons that end at 254.
  cmbPreset_Sepia = MakeCombo(PanelSepia, "cmbPreset_Sepia", {}, QRect(10, y, 200, 24));
  imgSepia = MakeImage(PanelSepia, "imgSepia", QRect(10, y + 110, 276, 60));
  {
    // A decorative strip: sepia tones from the shadows to the highlights.
    imgSepia->SetBitmapSize(imgSepia->width(), imgSepia->height());
    // The bitmap has just been given the size of the control, so there is something to paint on.
    // The surrounding block ends the painter's life before the rest of the form is built, which
    // releases the bitmap.
    QPainter painter(&imgSepia->Bitmap());
    // The gradient runs from left to right over the full width; the stops are fractions of it, so
    // the strip adapts if the control is made wider.
    QLinearGradient ramp(0, 0, imgSepia->width(), 0);
    ramp.setColorAt(0.0, QColor(38, 26, 16));
    ramp.setColorAt(0.35, QColor(112, 82, 56));
    ramp.setColorAt(0.7, QColor(190, 160, 124));
    ramp.setColorAt(1.0, QColor(246, 236, 216));
    painter.fillRect(imgSepia->Bitmap().rect(), ramp);
  }
  btnAddPreset_Sepia = MakeButton(PanelSepia, "btnAddPreset_Sepia", "Add", QRect(214, y, 72, 24));
  btnDefault = MakeButton(PanelSepia, "btnDefault", "Default", QRect(10, y + 30, 134, 28));
  okCancel(PanelSepia, "btnOK_Sepia", "btnCancel_Sepia", y + 68, &btnOK_Sepia, &btnCancel_Sepia);

  PanelShadowH = MakePanel(page, "PanelShadowH", full, false);
  // Starts higher than the other panels because seven rows have to fit: 6 + 7 * 48 = 342 is the
  // top of the picture group, and the buttons follow at 394.
  y = 6;
  y = row(PanelShadowH, "lblAmount", "Shadows: Amount", y, &trbAmount, "trbAmount", 0, 100, 50, &edtAmount, "edtAmount",
          Fmt::Integer, 0, 0, 100, 50);
  y = row(PanelShadowH, "lblRadius", "Radius", y, &trbRadius, "trbRadius", 0, 500, 120, &edtRadius, "edtRadius",
          Fmt::Integer, 0, 0, 500, 60);
  y = row(PanelShadowH, "lblGraphSd", "Tonal Width", y, &trbGraphSd, "trbGraphSd", 0, 100, 0, &edtGraphSd, "edtGraphSd",
          Fmt::Integer, 0, 0, 100, 0);
  y = row(PanelShadowH, "lblAmountHL", "Highlights: Amount", y, &trbAmountHL, "trbAmountHL", 0, 100, 0, &edtAmountHL,
          "edtAmountHL", Fmt::Integer, 0, 0, 100, 0);
  y = row(PanelShadowH, "lblRadiusHL", "Radius", y, &trbRadiusHL, "trbRadiusHL", 0, 500, 120, &edtRadiusHL,
          "edtRadiusHL", Fmt::Integer, 0, 0, 500, 60);
  y = row(PanelShadowH, "lblGraphHl", "Tonal Width", y, &trbGraphHl, "trbGraphHl", 0, 100, 0, &edtGraphHl, "edtGraphHl",
          Fmt::Integer, 0, 0, 100, 0);
  // Unlike the six rows above, this one goes both ways, from -100 to 100, with 0 as the neutral
  // start.
  y = row(PanelShadowH, "lblColorCorrect", "Color Correction", y, &trbColorCorrect, "trbColorCorrect", -100, 100, 0,
          &edtColorCorrect, "edtColorCorrect", Fmt::Integer, 0, -100, 100, 0);
  RadioAdjust = MakeGroup(PanelShadowH, "RadioAdjust", "Picture", QRect(10, y, 276, 44));
  RadioAdjustButtons = Named(new QButtonGroup(RadioAdjust), "RadioAdjustButtons");
  const char* kinds[] = {"Portrait", "General"};
  // As with the layer radios, the loop number becomes the id: 0 is Portrait and 1 is General.
  for (int i = 0; i < 2; ++i) {
    auto* r = new QRadioButton(Tr(kinds[i]), RadioAdjust);
    r->setObjectName(QStringLiteral("RadioAdjustItem%1").arg(i));
    r->setGeometry(10 + i * 130, 18, 120, 20);
    RadioAdjustButtons->addButton(r, i);
  }
  RadioAdjustButtons->button(0)->setChecked(true);
  okCancel(PanelShadowH, "btnOK_ShadowH", "btnCancel_ShadowH", y + 52, &btnOK_ShadowH, &btnCancel_ShadowH);

  PanelIwarp = MakePanel(page, "PanelIwarp", full, false);
  lblFaceWarp = MakeLabel(PanelIwarp, "lblFaceWarp", "Face Warp", QRect(10, 8, 200, 18));
  grpBrushOption_iwarp = MakeGroup(PanelIwarp, "grpBrushOption_iwarp", "Repair Brush Option", QRect(6, 30, 284, 110));
  // The label is not stored in a member. LanguageRows looks it up by this exact name, as it does
  // the opacity label below.
  MakeLabel(grpBrushOption_iwarp, "lblBrushSize_iwarp", "Size", QRect(8, 18, 200, 16));
  trbBrushSize_iwarp = MakeBar(grpBrushOption_iwarp, "trbBrushSize_iwarp", 1, 400, 100, QRect(4, 34, 210, 22));
  edtBrushSize_iwarp =
      MakeEdit(grpBrushOption_iwarp, "edtBrushSize_iwarp", Fmt::Integer, 0, 1, 1000, 100, QRect(220, 34, 56, 22));
  MakeLabel(grpBrushOption_iwarp, "lblBrushOpacity_iwarp", "Opacity", QRect(8, 60, 200, 16));
  // The start values belong together although the scales differ: 127 of 255 is 49.8 percent, and
  // the edit shows 49.
  trbBrushOpacity_iwarp = MakeBar(grpBrushOption_iwarp, "trbBrushOpacity_iwarp", 0, 255, 127, QRect(4, 76, 210, 22));
  edtBrushOpacity_iwarp =
      MakeEdit(grpBrushOption_iwarp, "edtBrushOpacity_iwarp", Fmt::Integer, 0, 0, 100, 49, QRect(220, 76, 56, 22));
  BtnReset = MakeButton(PanelIwarp, "BtnReset", "Reset", QRect(10, 148, 134, 28));
  // No row was placed by the helper on this panel, so the top is given as a plain number, just
  // below the Reset button that ends at 176.
  okCancel(PanelIwarp, "btnOK_iwarp", "btnCancel_iwarp", 184, &btnOK_iwarp, &btnCancel_iwarp);
  Memo1 = Named(new QPlainTextEdit(PanelIwarp), "Memo1");
  Memo1->setGeometry(10, 230, 276, 120);
  Memo1->setReadOnly(true);
  Memo1->setVisible(false);
}

// ---------------------------------------------------------------------------
void TForm1::BuildToolsPage(QWidget* page) {
  // Each row gives the member to fill, the object name, the caption and whether the button takes a
  // cell in the visible grid.
  struct ToolRow {
    SpeedButton** button;
    const char* name;
    const char* caption;
    bool visible;
  };
  const ToolRow tools[] = {
      {&btnBrushx, "btnBrushx", "Brush", true},
      {&btnBrush2, "btnBrush2", "Pencil", true},
      {&btnStampx, "btnStampx", "Stamp", true},
      {&btnHealx, "btnHealx", "Repair Brush", true},
      {&btnPimple, "btnPimple", "Blemish Removal", true},
      {&btnHBrush, "btnHBrush", "History Brush", true},
      {&btnColorBrush, "btnColorBrush", "Color Brush", true},
      {&btnSatDesat, "btnSatDesat", "Sponge", true},
      {&btnDodge, "btnDodge", "Dodge", true},
      {&btnBurn, "btnBurn", "Burn", true},
      {&btnEyedrop, "btnEyedrop", "Eyedropper", true},
      {&btnLine, "btnLine", "Nose Line", true},
      {&btnFillSelect, "btnFillSelect", "Fill Selection", true},
      {&btnReprocess, "btnReprocess", "Retouch Brush", true},
      {&btntestBrush, "btntestBrush", "test", false},
      {&btnMove, "btnMove", "Move", false},
      {&btnRotate, "btnRotate", "Rotate", false},
  };
  // Counts only the visible buttons, so hidden rows in the table leave no holes in the two
  // columns.
  int visibleIndex = 0;
  for (const ToolRow& t : tools) {
    // Cells run left to right, then down: index 5 is column 1 of row 2, at x 150 and y 72. Hidden
    // buttons all get cell 14, the first one after the 14 visible ones. With another visible tool,
    // this number would have to grow with it.
    const int index = t.visible ? visibleIndex++ : 14;
    *t.button =
        MakeSpeed(page, t.name, t.caption, QRect(8 + (index % 2) * 142, 8 + (index / 2) * 32, 136, 28), 1, t.visible);
  }
  // Rounds the number of grid rows up, so an odd last button still counts as a row. With 14
  // buttons there are 7 rows: 8 + 7 * 32 + 6 = 238.
  const int top = 8 + ((visibleIndex + 1) / 2) * 32 + 6;
  chkNoiseFix = MakeCheck(page, "chkNoiseFix", "Smooth display", QRect(10, top, 140, 20));
  chkPixelinfo = MakeCheck(page, "chkPixelinfo", "Pixel information", QRect(150, top, 140, 20));
  GroupBox3 = MakeGroup(page, "GroupBox3", "Pixel Information", QRect(6, top + 26, 284, 178));
  // The text up to the colon is a prefix with no row in LanguageRows, so it is the same in every
  // language. Code that writes a value here has to write the prefix again.
  Position = MakeLabel(GroupBox3, "Position", "Pos : ", QRect(8, 20, 230, 16));
  RGBinfo = MakeLabel(GroupBox3, "RGBinfo", "RGB : ", QRect(8, 38, 230, 16));
  HSLinfo = MakeLabel(GroupBox3, "HSLinfo", "HSL : ", QRect(8, 56, 230, 16));
  HSVinfo = MakeLabel(GroupBox3, "HSVinfo", "HSV : ", QRect(8, 74, 230, 16));
  LumInfo = MakeLabel(GroupBox3, "LumInfo", "Lum : ", QRect(8, 92, 230, 16));
  YCbCrinfo = MakeLabel(GroupBox3, "YCbCrinfo", "YCbCr : ", QRect(8, 110, 230, 16));
  Yncbncrinfo = MakeLabel(GroupBox3, "Yncbncrinfo", "YCb'Cr' : ", QRect(8, 128, 230, 16));
  Selectinfo = MakeLabel(GroupBox3, "Selectinfo", "Selection : ", QRect(8, 146, 230, 16));
  Shape2 = MakeShape(GroupBox3, "Shape2", Qt::white, QRect(240, 22, 36, 36));
  CheckBox1 = MakeCheck(page, "CheckBox1", "save cbcr", QRect(10, 560, 120, 20), false, false);
  // View-mode radios (developer aids, hidden).
  RadioButton1 = MakeRadio(page, "RadioButton1", "Real Output", QRect(10, 480, 130, 20), true, false);
  // All five view-mode radios are children of the page, so they form one exclusive set, with Real
  // Output checked at the start even though the set is hidden.
  RadioButton4 = MakeRadio(page, "RadioButton4", "Original", QRect(150, 480, 130, 20), false, false);
  RadioButton5 = MakeRadio(page, "RadioButton5", "Output + Sel", QRect(10, 500, 130, 20), false, false);
  RadioButton6 = MakeRadio(page, "RadioButton6", "mask", QRect(150, 500, 130, 20), false, false);
  RadioButton7 = MakeRadio(page, "RadioButton7", "alpha", QRect(10, 520, 130, 20), false, false);
  // Debug edits and the pending panel list.
  Edit1 = MakeLineEdit(page, "Edit1", "", QRect(10, 584, 130, 22), false);
  Edit2 = MakeLineEdit(page, "Edit2", "", QRect(150, 584, 130, 22), false);
  lstTool = MakeList(page, "lstTool", QRect(10, 540, 60, 40), false);
}

// ---------------------------------------------------------------------------
// Buttons linked to an action follow the action's enabled state,
// caption and hint; their pressed state stays their own.
void TForm1::ConnectHandlers() {
  // Plain pointers copied from the members, so BuildForm must have run before: called earlier, the
  // table would hold controls that do not exist yet.
  struct Link {
    QAbstractButton* button;
    QAction* action;
    // False in every row of this table and passed on to LinkButtonToAction. The button captions
    // come from the builders and from their own rows in LanguageRows.
    bool caption;
  };
  const Link links[] = {
      {btnSelect, actSelect, false},
      {btnESelect, actESelect, false},
      {btnZoom, actZoom, false},
      {btnHand, actHand, false},
      {btnMove_iWarp, actMove_iWarp, false},
      {btnShrink, actShrink, false},
      {btnGrow, actGrow, false},
      {btnRemove, actRemove, false},
      {btnIron, actIron, false},
      {btnBrushx, actBrush, false},
      {btnBrush2, ActBrush2, false},
      {btnHBrush, actHBrush, false},
      {btnEyedrop, actEyeDrop, false},
      {btnFillSelect, actFill, false},
      {btnLine, actLine, false},
      {btnStampx, actStamp, false},
      {btnReprocess, actReprocess, false},
      {btnColorBrush, actColorBrush, false},
      {btnDodge, actDodge, false},
      {btnBurn, actBurn, false},
      {btnSatDesat, ActSatDesat, false},
      {btntestBrush, Acttest, false},
      {btnMove, actMove, false},
      {btnRotate, ActFreerotate, false},
      {btnHealx, actHealBrush, false},
      {btnPimple, actHealZit, false},
      {btnSelectEyex, ActSelectEye, false},
      {btnPickBlack, ActLevelEyeDrop1, false},
      {btnPickWhite, ActLevelEyeDrop2, false},
      {btnPickOrig, ActAdjustColorEyeDrop, false},
      {ToolRotateCW, ActRotateCW, false},
      {ToolRotateCCW, ActRotateCCW, false},
      {btnAutoFaceSel1, ActAutoSelect, false},
  };
  // One call per pair. A button may appear only on a hidden panel or be hidden itself; it is
  // linked all the same, so it is in the right state when it is shown.
  for (const Link& l : links) LinkButtonToAction(l.button, l.action, l.caption);
}

}  // namespace vz
