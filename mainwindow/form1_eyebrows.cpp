// The eyebrow and eyelash tool (tool 41) and the modal-tools gate. Two clicks
// place a template: its key points become handles on VxShape1 and its
// preview is drawn into the displayed layer, which was backed up at the
// second click. Each re-render first copies the backup back over the
// rectangles of the previous preview only. The gate ends the face-width tool
// and the adding mode, asking about a placed template; Apply draws it for
// good as one history step.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>
#include <exception>
#include <optional>

#include "engine/effect_restore.h"
#include "engine/my_filter.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/eb_template.h"
#include "mainwindow/form1.h"
#include "platform/core/texts.h"
#include "platform/folders.h"
#include "platform/widgets/cursor_table.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/screen_cursor.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"
#include "platform/widgets/vx_shape.h"
#include "platform/widgets/window_disable.h"

namespace vz {

namespace {

// The override sits in a function-local static, so it is built at its first use and no static set
// up earlier can meet it unbuilt. While it is empty, TemplatePath uses the program's own folder.
std::optional<QString>& TemplateFolderOverride() {
  static std::optional<QString> folder;
  return folder;
}

// Packs the channels with red in the lowest byte and blue in the third: red 255, green 128, blue 0
// becomes 0x0080FF. The filter takes its colour in this form.
TColor ColourOf(const QColor& c) {
  return static_cast<TColor>(uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16));
}

// The inverse of ColourOf: 0x0080FF gives red 255, green 128, blue 0 again. Bits above the third
// byte are dropped.
QColor QColorOf(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Both curves must agree. cmbEBselectChange sets the two kinds together, so a mixed pair does not
// come from there; if one arose, it would be handled as eyebrows.
bool IsEyelashKind(const TEBCurve& c1, const TEBCurve& c2) { return c1.kind == 1 && c2.kind == 1; }

}  // namespace

// An empty optional takes the override away again and brings back the program's folder.
void TForm1::SetTemplateFolderForTest(std::optional<QString> folder) { TemplateFolderOverride() = std::move(folder); }

QString TForm1::TemplatePath(const std::string& name) {
  // The override replaces the whole folder part, "StoredImages/eyebrows" included, so the template
  // files must lie directly in it.
  if (const std::optional<QString>& base = TemplateFolderOverride()) return *base + QLatin1Char('/') + name.c_str();
  return QString::fromStdString(ProgramPath("StoredImages/eyebrows/" + name));
}

// ---- the gate -------------------------------------------------------------------------
bool TForm1::LeaveModalTools(bool apply, bool ask) {
  // The face-width tool ends without a question and has no say in the return value. It is undone
  // even when the user then answers Cancel below.
  if (btnSetFaceWidth->isPressed()) {
    toolPoints.clickPointSet = false;
    Image1->setCursor(QCursor());
    pnImage->setCursor(QCursor());
    ScreenCursor::SetDefault();
    RzLine1->setVisible(false);
    btnSetFaceWidth->setPressed(false);
    if (CanvasEngine().Exists()) CanvasEngine().SetFixedFaceWidth(0);
    currentTool = -1;
  }
  // True tells the caller that it may go on. False comes back only from the Cancel branch of the
  // question.
  if (!ebAddingMode) return true;
  if (ask) {
    // With ask set, the caller's apply no longer counts: the answer decides, and without a placed
    // template nothing is drawn.
    apply = false;
    if (ebTemplatePlaced) {
      switch (AskQuestion(ReadLanguage(lang::Exit_EBAdding_text), MsgButtons::YesNoCancel)) {
        case MsgAnswer::Yes:
          apply = true;
          break;
        case MsgAnswer::No:
          break;
        default:
          // Anything but Yes or No leaves here, before the first change to the adding mode, so the
          // template, its preview and the panels stay as they are.
          return false;
      }
    }
  }
  // A failure is kept until the flags, handles and panels below are reset, and is thrown again at
  // the end. Thrown at once, it would leave the program stuck in the adding mode with its history
  // and filter groups disabled.
  std::exception_ptr failure;
  if (ebTemplatePlaced && filter) {
    try {
      // The preview comes off the displayed layer first, since freeing the backup first would
      // leave nothing to restore from. The final drawing below then starts from pixels without the
      // preview and does not blend over it.
      filter->RestoreEffectTarget();
      filter->FreeEffectBackup();
      if (apply) {
        const ScreenCursorGuard cursor(QCursor(Qt::WaitCursor));
        const WindowDisableGuard disabled(this);
        // The step is opened before the drawing and committed after it. If DrawEBTemplate throws,
        // Commit, the Modified flag and the history list are all skipped.
        HistoryTransaction step(*filter, filter->GetDisplayCode());
        DrawEBTemplate(true);
        step.Commit(LanguageText(lang::act_EBAdding), 2);
        filter->Modified = true;
        FillHistoryList();
        ProgressBar1->setValue(ProgressBar1->maximum());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // The stamps are needed by DrawEBTemplate, so they are freed only now, and on each way here:
    // applied, dropped or failed.
    filter->FreeStampLayers();
    Guarded([this] { RedrawImage(false); });
  }
  VxShape1->setVisible(false);
  RzLine1->setVisible(false);
  // With this flag down, a further call of LeaveModalTools from the steps below returns true at
  // its early check and does not run the ending twice.
  ebAddingMode = false;
  ebTemplatePlaced = false;
  dragHandleMode = 0;
  for (QWidget* w : std::initializer_list<QWidget*>{grpSelOption, grpEBAdding, grpBrushOption}) w->setVisible(false);
  ReleaseToolButtons();
  btnHand->setPressed(true);
  UpdateToolFromButtons();
  grpHistory->setEnabled(true);
  grpFilter->setEnabled(true);
  ArrangeSidePanels();
  // Last on purpose: the mode has ended completely before the caller sees the error.
  if (failure) std::rethrow_exception(failure);
  return true;
}

// ---- the adding mode --------------------------------------------------------------------
void TForm1::SetEBAddingMode(bool on) {
  // Asking for the state already held changes nothing, so entering twice does not lose a placed
  // template.
  if (ebAddingMode == on) return;
  if (!on) {
    // Both arguments follow the same flag: with a placed template the user is asked, without one
    // the mode ends silently.
    LeaveModalTools(ebTemplatePlaced, ebTemplatePlaced);
    return;
  }
  ebAddingMode = true;
  ebTemplatePlaced = false;
  toolPoints.clickPointSet = false;
  grpBrushOption->setVisible(false);
  grpSelOption->setVisible(false);
  grpEBAdding->setVisible(true);
  // These controls act on a placed template, so they stay disabled until PlaceEBTemplate enables
  // them after the second click.
  for (QWidget* w :
       std::initializer_list<QWidget*>{chkSingleOpa, trbLeftEB, trbRightEB, EdtLeftEB, edtRightEB, chkEBChangeColor})
    w->setEnabled(false);
  // The rectangles of an earlier session must not survive: RedrawEBPreview would copy the new
  // backup back over places this session never drew on.
  toolPoints.leftTemplateRect = TRect{};
  toolPoints.rightTemplateRect = TRect{};
  // If the box was checked, toggled fires and chkEBChangeColorClick hides the colour group and
  // moves the buttons up. Without a placed template it renders nothing.
  chkEBChangeColor->setChecked(false);
  trbEBHue->setPosition(15);
  // The multiplication comes before the division, as 80 / 255 alone would be 0 in whole numbers. A
  // bar from 0 to 255 gets 80, one from 0 to 100 gets 31.
  trbEBSat->setPosition((trbEBSat->max() - trbEBSat->min()) * 80 / 255);
  trbEBGamma->setPosition(0);
  // The history and filters stay locked while the mode lasts, because the displayed layer may hold
  // a preview that is not part of any step. LeaveModalTools unlocks them.
  grpHistory->setEnabled(false);
  grpFilter->setEnabled(false);
  ArrangeSidePanels();
}

void TForm1::actAddEBExecute() {
  ReleaseToolButtons();
  // Without a picture, or while the history is busy, the tool buttons are still released but tool
  // 41 is not entered.
  if (CanvasEngine().Exists() && !CanvasEngine().IsHistoryBusy()) SetToolMode(41);
  UpdateBrushCursor();
}

// Derives all handles anew from the two stored clicks, so handles moved by hand are lost. It does
// not render: the caller has to follow with RedrawEBPreview(true).
void TForm1::PlaceEBTemplate() {
  ebTemplatePlaced = true;
  const bool eyelash = eb::IsEyelashItem(cmbEBselect->currentIndex());
  const eb::KeyPoints k = eb::DeriveKeyPoints(toolPoints.clickPoint1, toolPoints.clickPoint2, eyelash);
  toolPoints.ebCurve1.points = k.left;
  toolPoints.ebCurve2.points = k.right;
  // Moving a bar runs its change handler, which also writes the percent box beside it.
  trbLeftEB->setPosition(eb::DefaultOpacity(eyelash, trbLeftEB->max()));
  trbRightEB->setPosition(eb::DefaultOpacity(eyelash, trbRightEB->max()));
  // Both sides are marked, as the next render has to refresh both at their former places.
  toolPoints.leftTemplateRepaint = true;
  toolPoints.rightTemplateRepaint = true;
  toolPoints.curve1Selected = false;
  toolPoints.curve2Selected = false;
  VxShape1->setVisible(true);
  VxShape1->raise();
  RzLine1->setVisible(false);
  for (QWidget* w :
       std::initializer_list<QWidget*>{chkSingleOpa, trbLeftEB, trbRightEB, EdtLeftEB, edtRightEB, chkEBChangeColor})
    w->setEnabled(true);
  dragHandleMode = 0;
  grpEBAdding->setEnabled(true);
}

void TForm1::ShowToolMessage(const QString& text) {
  // Inside a press the box would run under the mouse grab: it waits until
  // the press has returned.
  if (mouseHeld) {
    PostMessage(text);
  } else {
    ShowMessage(text);
  }
}

void TForm1::cmbEBselectChange() {
  // Before the template is placed, the choice simply stays in the box; PlaceEBTemplate reads the
  // index from there.
  if (!ebAddingMode || !ebTemplatePlaced || !filter) return;
  const int item = cmbEBselect->currentIndex();
  const eb::TemplateItem t = eb::TemplateItemOf(item);
  std::vector<std::string> paths;
  for (const std::string& name : t.files) paths.push_back(TemplatePath(name).toStdString());
  // All files are checked before the first is loaded, so a missing one is reported by name and not
  // as a decoding error.
  bool all = true;
  for (const std::string& p : paths) all = all && QFileInfo(QString::fromStdString(p)).isFile();
  // The order matters: the mode ends first, unapplied and without a question, which takes the
  // preview off the layer. Only then comes the message, so nothing half-loaded is on the canvas
  // while the user reads it.
  const auto fail = [&](const QString& text) {
    filter->FreeStampLayers();
    LeaveModalTools(false, false);
    ShowToolMessage(text);
  };
  if (!all) {
    fail(QString::fromStdString(eb::MissingTemplateMessage(paths[0], paths[1], t.errorNumber)));
    return;
  }
  try {
    // An eyelash item needs four stamp files, an eyebrow item two; TemplateItemOf has to supply as
    // many names.
    if (t.eyelash) {
      filter->LoadEyelashStamps(paths[0], paths[1], paths[2], paths[3]);
    } else {
      filter->LoadEyebrowStamps(paths[0], paths[1]);
    }
  } catch (const std::exception& e) {
    fail(QString::fromUtf8(e.what()) + QStringLiteral(" : error ") + QString::number(t.errorNumber));
    return;
  }
  // Read before the new kind is written over it, as the comparison below needs the old one.
  const int32_t before = toolPoints.ebCurve1.kind;
  const int32_t kind = t.eyelash ? 1 : 0;
  toolPoints.ebCurve1.kind = kind;
  toolPoints.ebCurve2.kind = kind;
  // The shape is switched before any points are set, since RedrawEBPreview chooses between
  // SetEyePoints and SetCurvePoints by the new kind.
  VxShape1->SetShape(t.eyelash ? TShapeType::stEyeShape : TShapeType::stEyebrowcurve);
  // Eyelashes use four points a side and eyebrows three, so the old points do not fit after a
  // change of kind and are derived again. Within one kind the handles stay where the user dragged
  // them.
  if (kind != before) PlaceEBTemplate();
  toolPoints.leftTemplateRepaint = true;
  toolPoints.rightTemplateRepaint = true;
  RedrawEBPreview(true);
}

// Draws the templates with the current points and controls: the preview
// (new rectangles kept) or for good.
void TForm1::DrawEBTemplate(bool forGood) {
  const auto& a = toolPoints.ebCurve1.points;
  const auto& e = toolPoints.ebCurve2.points;
  // The clamp keeps the cast from wrapping: a position of 300 becomes 255 and not 44.
  const auto left = static_cast<uint8_t>(std::clamp(trbLeftEB->position(), 0, 255));
  const auto right = static_cast<uint8_t>(std::clamp(trbRightEB->position(), 0, 255));
  const bool recolour = chkEBChangeColor->isChecked();
  // The colour comes from the swatch itself, so UpdateEBSwatch must have run after the last change
  // of hue or saturation.
  const TColor colour = ColourOf(Shape3->brushColor());
  const double gamma = eb::GammaOf(trbEBGamma->position());
  if (IsEyelashKind(toolPoints.ebCurve1, toolPoints.ebCurve2)) {
    // Anchor, upper bend, end, lower bend: A, B, C, D and E, F, G, H.
    const TMyFilter::TEyeSide l{a[0].X, a[0].Y, a[1].X, a[1].Y, a[2].X, a[2].Y, a[3].X, a[3].Y, left};
    const TMyFilter::TEyeSide r{e[0].X, e[0].Y, e[1].X, e[1].Y, e[2].X, e[2].Y, e[3].X, e[3].Y, right};
    // The final drawing leaves the preview rectangles alone; they matter only to the next
    // preview's restore.
    if (forGood) {
      filter->ApplyEyelashes(l, r, recolour, colour, gamma, 1.0);
    } else {
      // The two rectangles are handed over to receive the area of this preview. The next
      // RedrawEBPreview copies the backup back over exactly these, so they must cover all that was
      // written.
      filter->PreviewEyelashes(l, r, recolour, colour, gamma, toolPoints.leftTemplateRect,
                               toolPoints.rightTemplateRect);
    }
  } else {
    // Anchor, bend, end: A, B, C and E, F, G.
    const TMyFilter::TStampSide l{a[0].X, a[0].Y, a[1].X, a[1].Y, a[2].X, a[2].Y, left};
    const TMyFilter::TStampSide r{e[0].X, e[0].Y, e[1].X, e[1].Y, e[2].X, e[2].Y, right};
    if (forGood) {
      filter->ApplyEyebrows(l, r, recolour, colour, gamma, 1.0);
    } else {
      filter->PreviewEyebrows(l, r, recolour, colour, gamma, toolPoints.leftTemplateRect, toolPoints.rightTemplateRect);
    }
  }
}

// The handles are moved on each call for a placed template, the pixels only when render is true. A
// drag calls it with false, so the outline follows the mouse and the costly drawing waits for the
// release.
void TForm1::RedrawEBPreview(bool render) {
  if (!ebTemplatePlaced) return;
  // Turns picture coordinates into view coordinates: at 150 percent with the origin at 10, X = 200
  // gives 150 * 200 / 100 + 10 = 310. The product is formed in 64 bits so that a large picture at
  // a high zoom does not overflow.
  const auto screen = [this](TPoint p) {
    return TPoint{static_cast<int32_t>(int64_t(zoomPercent) * p.X / 100 + viewOrigin.X),
                  static_cast<int32_t>(int64_t(zoomPercent) * p.Y / 100 + viewOrigin.Y)};
  };
  const auto& a = toolPoints.ebCurve1.points;
  const auto& e = toolPoints.ebCurve2.points;
  VxShape1->SetCurvesVisible(toolPoints.curve1Selected, toolPoints.curve2Selected);
  if (IsEyelashKind(toolPoints.ebCurve1, toolPoints.ebCurve2)) {
    VxShape1->SetEyePoints(screen(a[0]), screen(a[1]), screen(a[2]), screen(a[3]), screen(e[0]), screen(e[1]),
                           screen(e[2]), screen(e[3]));
  } else {
    VxShape1->SetCurvePoints(screen(a[0]), screen(a[1]), screen(a[2]), screen(e[0]), screen(e[1]), screen(e[2]));
  }
  if (!render || !filter) return;
  ++ebPreviewRenders;
  // The previews wrote only inside their rectangles: copying the backup
  // back over them equals putting the whole layer back.
  if (useFullEffectRestore) {
    filter->RestoreEffectTarget();
  } else {
    // Both rectangles are restored even if one side changed, because DrawEBTemplate draws both
    // sides again. A side left unrestored would be blended over its own last preview and grow
    // denser with each render.
    RestoreEffectTargetRect(*filter, toolPoints.leftTemplateRect);
    RestoreEffectTargetRect(*filter, toolPoints.rightTemplateRect);
  }
  // The old place must be repainted while the rectangle still names it: DrawEBTemplate replaces
  // the rectangles below. Otherwise a moved template would leave its former image on the screen.
  if (toolPoints.leftTemplateRepaint) {
    filter->SetPaintRect(toolPoints.leftTemplateRect);
    RedrawImage(true);
  }
  if (toolPoints.rightTemplateRepaint) {
    filter->SetPaintRect(toolPoints.rightTemplateRect);
    RedrawImage(true);
  }
  DrawEBTemplate(false);
  RedrawImage(true);
  // The marks hold for one render. A caller that wants the old place repainted must set them again
  // before its next call.
  toolPoints.leftTemplateRepaint = false;
  toolPoints.rightTemplateRepaint = false;
}

// ---- controls ----------------------------------------------------------------------------
void TForm1::btnApplyEBAddingClick() { LeaveModalTools(true, false); }
// Neither applies nor asks: the preview is restored away and the mode ends.
void TForm1::btnCancelEBAddingClick() { LeaveModalTools(false, false); }

// Updates numbers and bars but renders nothing, so sliding stays quick; OpacityReleased renders
// when the mouse is let go. With the single box checked, the right bar's handler hands the same
// position back, so the two stay equal.
void TForm1::trbLeftEBChange() {
  EdtLeftEB->setValue(eb::OpacityPercent(trbLeftEB->position()));
  if (chkSingleOpa->isChecked()) trbRightEB->setPosition(trbLeftEB->position());
}

void TForm1::trbRightEBChange() {
  edtRightEB->setValue(eb::OpacityPercent(trbRightEB->position()));
  if (chkSingleOpa->isChecked()) trbLeftEB->setPosition(trbRightEB->position());
}

// Marks the side that changed, or both when one opacity serves both. For the right bar without the
// single box, only the right mark is set.
void TForm1::OpacityReleased(bool left) {
  if (!ebTemplatePlaced) return;
  const bool single = chkSingleOpa->isChecked();
  if (left || single) toolPoints.leftTemplateRepaint = true;
  if (!left || single) toolPoints.rightTemplateRepaint = true;
  RedrawEBPreview(true);
}

void TForm1::trbLeftEBMouseUp() { OpacityReleased(true); }
void TForm1::trbRightEBMouseUp() { OpacityReleased(false); }

void TForm1::EdtLeftEBExit() {
  // Setting the bar runs its change handler, which writes the box again from the position, so the
  // number shown is the one the bar can hold.
  trbLeftEB->setPosition(eb::OpacityPosition(EdtLeftEB->intValue()));
  OpacityReleased(true);
}

void TForm1::edtRightEBExit() {
  trbRightEB->setPosition(eb::OpacityPosition(edtRightEB->intValue()));
  OpacityReleased(false);
}

// Checking the box levels both bars at their mean, rounded down: 100 and 201 give 150. Unchecking
// leaves the positions alone, yet a placed template is still rendered again.
void TForm1::chkSingleOpaClick() {
  if (chkSingleOpa->isChecked()) {
    // Computed once: the left bar's handler moves the right one.
    const int mean = (trbLeftEB->position() + trbRightEB->position()) / 2;
    trbLeftEB->setPosition(mean);
    trbRightEB->setPosition(mean);
  }
  if (!ebTemplatePlaced) return;
  toolPoints.leftTemplateRepaint = true;
  toolPoints.rightTemplateRepaint = true;
  RedrawEBPreview(true);
}

void TForm1::UpdateEBSwatch() {
  Shape3->setBrushColor(
      QColorOf(eb::SwatchColour(trbEBHue->position(), trbEBHue->max(), trbEBSat->position(), trbEBSat->max())));
}

void TForm1::EBColourReleased() {
  // The swatch comes before the render, because DrawEBTemplate takes its colour from there. It is
  // also updated without a template, so that one placed later starts with the right colour.
  UpdateEBSwatch();
  if (!ebTemplatePlaced) return;
  toolPoints.leftTemplateRepaint = true;
  toolPoints.rightTemplateRepaint = true;
  RedrawEBPreview(true);
}

// The gamma bar has no handler for sliding: the value is read by DrawEBTemplate when the release
// renders, and it applies to both sides.
void TForm1::trbEBGammaMouseUp() {
  if (!ebTemplatePlaced) return;
  toolPoints.leftTemplateRepaint = true;
  toolPoints.rightTemplateRepaint = true;
  RedrawEBPreview(true);
}

void TForm1::chkEBChangeColorClick() {
  UpdateEBSwatch();
  const bool on = chkEBChangeColor->isChecked();
  grpEBColor->setVisible(on);
  grpEBColor->setEnabled(on);
  // Qt's bottom() is the last row inside the rectangle, hence the + 1. A box at y = 100 with
  // height 20 gives 120; a colour group 80 high placed there ends at 199, and the buttons go to
  // 210, after a gap of 10.
  const int below = chkEBChangeColor->geometry().bottom() + 1;
  int top = below;
  if (on) {
    grpEBColor->move(grpEBColor->x(), below);
    top = grpEBColor->geometry().bottom() + 1 + 10;
  }
  btnApplyEBAdding->move(btnApplyEBAdding->x(), top);
  btnCancelEBAdding->move(btnCancelEBAdding->x(), top);
  // The group shrinks or grows to end 10 pixels under the buttons. The side panels are arranged
  // after this, as they depend on its new height.
  grpEBAdding->resize(grpEBAdding->width(), btnApplyEBAdding->geometry().bottom() + 1 + 10);
  ArrangeSidePanels();
  if (ebTemplatePlaced) {
    toolPoints.leftTemplateRepaint = true;
    toolPoints.rightTemplateRepaint = true;
    RedrawEBPreview(true);
  }
}

// ---- the canvas while a template is placed ------------------------------------------------
void TForm1::EBMouseDown(int x, int y, TPoint p, bool ctrl) {
  // The press point and both curves are saved here, and EBMouseMove works from these copies. The
  // shift is thus measured from the press and rounding does not add up over many moves.
  toolPoints.dragStart = p;
  toolPoints.ebCurve1Copy = toolPoints.ebCurve1;
  toolPoints.ebCurve2Copy = toolPoints.ebCurve2;
  // The hit test takes widget coordinates, while p is the same point in the picture; the two must
  // not be swapped.
  const int mode = eb::HandleModeOf(VxShape1->CurveHitTest(x, y));
  // A press beside the handles goes to tool 4 when the colour change is on; a press on a handle
  // only drags.
  if (mode == 0 && chkEBChangeColor->isChecked()) ApplyToolAt(4, p);
  dragHandleMode = mode;
  // The pressed curve is selected, and Ctrl keeps the other one selected too. A press off both
  // curves clears both, with or without Ctrl.
  if (eb::ModeOnFirstCurve(mode)) {
    toolPoints.curve1Selected = true;
    if (!ctrl) toolPoints.curve2Selected = false;
  } else if (eb::ModeOnSecondCurve(mode)) {
    toolPoints.curve2Selected = true;
    if (!ctrl) toolPoints.curve1Selected = false;
  } else {
    toolPoints.curve1Selected = false;
    toolPoints.curve2Selected = false;
  }
  RedrawEBPreview(false);
  ApplyToolAt(41, p);
}

void TForm1::EBMouseMove(TPoint m) {
  // In whole numbers a squared distance under 1 means no movement at all; one pixel sideways gives
  // 1 and goes on. The differences are 64 bits wide so that the squares cannot overflow.
  const int64_t dx = int64_t(m.X) - toolPoints.lastPoint.X, dy = int64_t(m.Y) - toolPoints.lastPoint.Y;
  if (dx * dx + dy * dy < 1) return;
  eb::DragCurves(dragHandleMode, toolPoints.ebCurve1Copy.points, toolPoints.ebCurve2Copy.points, toolPoints.dragStart,
                 m, toolPoints.ebCurve1.points, toolPoints.ebCurve2.points);
  RedrawEBPreview(false);
}

void TForm1::EBMouseUp() {
  const int mode = dragHandleMode;
  toolPoints.curve1Selected = false;
  toolPoints.curve2Selected = false;
  // Only the dragged side needs its old place repainted, so the other mark is cleared. A press off
  // the handles leaves both marks as they were.
  if (eb::ModeOnSecondCurve(mode)) {
    toolPoints.rightTemplateRepaint = true;
    toolPoints.leftTemplateRepaint = false;
  } else if (eb::ModeOnFirstCurve(mode)) {
    toolPoints.leftTemplateRepaint = true;
    toolPoints.rightTemplateRepaint = false;
  }
  // Modes 1 to 10 count as a drag and render the template at its new place; otherwise only the
  // handles are refreshed, now unselected.
  RedrawEBPreview(mode >= 1 && mode <= 10);
  dragHandleMode = 0;
}

// The cursor over the handles while no button is held.
void TForm1::UpdateHandleCursor() {
  if (currentTool != 41 || !ebTemplatePlaced) return;
  const QCursor c = ToolCursorOf(41);
  // Both widgets get the same cursor, since VxShape1 lies over Image1 and the pointer may be over
  // either.
  VxShape1->setCursor(c);
  Image1->setCursor(c);
}

// VxShape1 covers Image1 with the same geometry, so its pixels are Image1's.
void TForm1::VxShape1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y) {
  // A hand drag moves the view under the mouse, so it works in global coordinates; those of the
  // widget would shift along with it. Any other press is treated as one on Image1.
  if (button == Qt::LeftButton && autoDrag) {
    Guarded([&] { StartHandDrag(Image1, VxShape1->mapToGlobal(QPoint(x, y))); });
    return;
  }
  Image1MouseDown(button, modifiers, x, y);
}

void TForm1::VxShape1MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y) {
  if (handDragging && panView_ == Image1) {
    Guarded([&] { HandDragMoved(VxShape1->mapToGlobal(QPoint(x, y))); });
    return;
  }
  Image1MouseMove(buttons, modifiers, x, y);
  // Runs after Image1's handler, so that the tool's cursor is the one that stays while hovering.
  if (!(buttons & Qt::LeftButton)) Guarded([this] { UpdateHandleCursor(); });
}

void TForm1::VxShape1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y) {
  if (button == Qt::LeftButton && handDragging && panView_ == Image1) {
    Guarded([&] { EndHandDrag(VxShape1->mapToGlobal(QPoint(x, y))); });
    return;
  }
  Image1MouseUp(button, modifiers, x, y);
}

// ---- wiring ---------------------------------------------------------------------------------
void TForm1::ConnectEyebrows() {
  connect(actAddEB, &QAction::triggered, this, Guard([this] { actAddEBExecute(); }));
  connect(btnApplyEBAdding, &QPushButton::clicked, this, Guard([this] { btnApplyEBAddingClick(); }));
  connect(btnCancelEBAdding, &QPushButton::clicked, this, Guard([this] { btnCancelEBAddingClick(); }));
  // activated fires on the user's choice, also when the same item is chosen again, but not when
  // code sets the index.
  connect(cmbEBselect, &QComboBox::activated, this, Guard([this] { cmbEBselectChange(); }));
  // The bars' changed signals do the cheap updates, while mouseUp and the boxes' exited signals
  // render. Rendering on each change would redraw the template at every step of a slide.
  connect(trbLeftEB, &TrackBar::changed, this, Guard([this] { trbLeftEBChange(); }));
  connect(trbRightEB, &TrackBar::changed, this, Guard([this] { trbRightEBChange(); }));
  connect(trbLeftEB, &TrackBar::mouseUp, this, Guard([this] { trbLeftEBMouseUp(); }));
  connect(trbRightEB, &TrackBar::mouseUp, this, Guard([this] { trbRightEBMouseUp(); }));
  connect(EdtLeftEB, &NumericEdit::exited, this, Guard([this] { EdtLeftEBExit(); }));
  connect(edtRightEB, &NumericEdit::exited, this, Guard([this] { edtRightEBExit(); }));
  connect(chkSingleOpa, &QCheckBox::toggled, this, Guard([this] { chkSingleOpaClick(); }));
  connect(chkEBChangeColor, &QCheckBox::toggled, this, Guard([this] { chkEBChangeColorClick(); }));
  connect(trbEBHue, &TrackBar::changed, this, Guard([this] { UpdateEBSwatch(); }));
  connect(trbEBSat, &TrackBar::changed, this, Guard([this] { UpdateEBSwatch(); }));
  connect(trbEBHue, &TrackBar::mouseUp, this, Guard([this] { EBColourReleased(); }));
  connect(trbEBSat, &TrackBar::mouseUp, this, Guard([this] { EBColourReleased(); }));
  connect(trbEBGamma, &TrackBar::mouseUp, this, Guard([this] { trbEBGammaMouseUp(); }));
  for (TrackBar* bar : {trbLeftEB, trbRightEB}) bar->setJumpFormula(TrackBar::FixedMarginJump());
}

}  // namespace vz
