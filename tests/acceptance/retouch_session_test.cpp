// A photographer's retouch of a real portrait through the real window: the
// automatic face selection, the Retouch tab's preview and Apply, every canvas
// tool at two zooms, the effect panels, then undo back to the picture as
// opened, redo to the end, a jump in the history list and the memory budget;
// and the end state's bytes, the same at every thread count and vector level.

#include <omp.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTransform>
#include <array>
#include <functional>
#include <optional>

#include "acceptance_fixture.h"
#include "panels/panel_mappings.h"
#include "platform/core/random.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/vx_shape.h"
#include "raster/cpu_level.h"

namespace vz::testing {
namespace {

// The portrait's face (astronaut.png, 512 x 512) lies around (215, 140).
constexpr TPoint kCheek{190, 160}, kForehead{215, 95}, kChin{220, 200}, kBackground{420, 60};

// How many pixels differ and where (for failure messages).
std::string Diff(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return "sizes differ";
  int64_t n = 0;
  int minx = 1 << 30, miny = 1 << 30, maxx = -1, maxy = -1, most = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (p == q) continue;
      ++n;
      minx = std::min(minx, x), miny = std::min(miny, y), maxx = std::max(maxx, x), maxy = std::max(maxy, y);
      most =
          std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    }
  return std::to_string(n) + " pixels differ (by up to " + std::to_string(most) + ") in " + std::to_string(minx) + "," +
         std::to_string(miny) + " - " + std::to_string(maxx) + "," + std::to_string(maxy);
}

// FNV-1a over the three planes of a layer, column after column.
uint64_t LayerHash(const TKelLayer& l) {
  uint64_t h = 1469598103934665603ull;
  for (const TChannel* c : {&l.R, &l.G, &l.B}) {
    const TPixelArray& p = c->Pixels();
    for (size_t i = 0; i < p.Size(); ++i) h = (h ^ p.Data()[i]) * 1099511628211ull;
  }
  return h;
}

class RetouchSessionTest : public AcceptanceTest {
 protected:
  // The retouch's grain comes from the process's random source: constant
  // here (after the start-up, which seeds the default one), so that the
  // session gives the same bytes on every run.
  std::optional<ScopedRandomSource> constantRandom;

  void TearDown() override {
    constantRandom.reset();
    AcceptanceTest::TearDown();
  }

  void OpenPortrait() {
    // Room for the whole session (the preference's default keeps 20 steps).
    store->WriteInteger(keys::kProperties, keys::kHistoryLimit, 200);
    Start();
    // A photographer's screen, not the offscreen platform's small one.
    form->resize(1600, 1000);
    constantRandom.emplace(std::make_unique<ConstantRandomSource>());
    OpenThroughAction(PortraitPath());
    ASSERT_TRUE(form->filter) << AllBoxes().join('\n').toStdString();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }, 5000));
    opened = Output();
  }

  // One recorded step: the caption the history list shows and the pixels
  // the document holds after it.
  struct Step {
    QString caption;
    QImage output;
  };
  std::vector<Step> steps;
  QImage opened;

  // Checks that the last action added exactly one history entry (with the
  // caption when given) and records it.
  void ExpectNewStep(const QString& what, const QString& caption = {}) {
    const QStringList h = HistoryCaptions();
    ASSERT_EQ(h.size(), static_cast<qsizetype>(steps.size() + 2))
        << what.toStdString() << ": " << h.join('|').toStdString();
    if (!caption.isEmpty()) {
      EXPECT_EQ(h.last(), caption) << what.toStdString();
    }
    EXPECT_EQ(form->lstHistory->currentRow(), h.size() - 1) << what.toStdString();
    steps.push_back({h.last(), Output()});
  }
  QImage LastOutput() const { return steps.empty() ? opened : steps.back().output; }

  // ---- step 2: the automatic face selection, preview and Apply ---------------------------
  void Retouch() {
    ShowPage(0);
    ASSERT_EQ(form->PageControl1->currentIndex(), 0);
    // The outline's marching ants move on a timer: hidden, two looks at the
    // view compare what the retouch shows.
    if (form->chkShowSelection2->isChecked()) Click(form->chkShowSelection2);
    const QImage before = ViewBytes();
    Click(form->RzBitBtn1);
    ASSERT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();
    const TRect face = form->filter->GetSelectionBounds();
    // The face found on the portrait, not the whole picture.
    EXPECT_FALSE(face.IsEmpty());
    EXPECT_GT(form->filter->fwidth, 40) << "no face found";
    EXPECT_LT(form->filter->fwidth, 250);
    EXPECT_GT(form->filter->GetSelection().Mask.GetPixel(kCheek.X, kCheek.Y), 0) << "the cheek is not selected";
    ASSERT_NO_FATAL_FAILURE(ExpectNewStep("face selection", QStringLiteral("Automatic Face Selection")));
    // The preview is shown and pending; the document is not touched yet.
    ASSERT_EQ(form->lstTool->count(), 1);
    EXPECT_TRUE(form->btnRetouchOK->isEnabled());
    EXPECT_TRUE(form->btnCancel_Retouch->isEnabled());
    const QImage soft = ViewBytes();
    EXPECT_NE(soft, before);

    // The medium light changes the preview, and so does each skin type.
    const bool softFirst = form->rbtnSoftLight2->isChecked();
    Click(softFirst ? static_cast<QAbstractButton*>(form->rbtnMediumSoftLight2) : form->rbtnSoftLight2);
    const QImage otherLight = ViewBytes();
    EXPECT_NE(otherLight, soft) << "the light choice changes nothing";
    Click(softFirst ? static_cast<QAbstractButton*>(form->rbtnSoftLight2) : form->rbtnMediumSoftLight2);
    EXPECT_EQ(ViewBytes(), soft);
    // A skin type takes effect when the skin detail is made again: the
    // skin size bar moved away and back.
    std::vector<QImage> skinTypes;
    const int skinSize = form->trbSkinSize->position();
    for (SpeedButton* type : {form->btnNatural, form->btnSmooth, form->btnTexture}) {
      Click(type);
      EXPECT_TRUE(type->isPressed()) << type->objectName().toStdString();
      ClickBar(form->trbSkinSize, skinSize + 5);
      ClickBar(form->trbSkinSize, skinSize);
      skinTypes.push_back(ViewBytes());
    }
    EXPECT_NE(skinTypes[0], skinTypes[1]) << "natural and smooth skin look the same";
    EXPECT_NE(skinTypes[1], skinTypes[2]) << "smooth and textured skin look the same";
    ClickBar(form->trbSmoothness, 30);
    EXPECT_NE(ViewBytes(), skinTypes[2]);
    EXPECT_EQ(Output(), LastOutput());

    Click(form->btnRetouchOK);
    ASSERT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(ExpectNewStep("retouch", QStringLiteral("Retouch")));
    EXPECT_EQ(form->lstTool->count(), 0);
    EXPECT_FALSE(form->btnRetouchOK->isEnabled());
    EXPECT_TRUE(form->filter->Modified);
    EXPECT_NE(steps.back().output, opened);
  }

  // ---- step 3: every canvas tool ----------------------------------------------------------
  // A stroke on the canvas that must change the document's pixels in one
  // new history step.
  void PaintStroke(const char* what, const std::vector<TPoint>& points, const QString& caption = {}) {
    SCOPED_TRACE(what);
    const QImage view = ViewBytes();
    Stroke(points);
    ASSERT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(ExpectNewStep(QString::fromLatin1(what), caption));
    EXPECT_NE(steps.back().output, steps[steps.size() - 2].output) << "the pixels did not change";
    EXPECT_NE(ViewBytes(), view) << "the view did not change";
  }
  // Types Text over an edit's text and leaves it with Tab.
  void TypeInto(NumericEdit* edit, const char* text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromLatin1(text));
    QTest::keyClick(edit, Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(edit->text(), QString::fromLatin1(text)) << edit->objectName().toStdString();
  }
  void AltClick(TPoint p) {
    QTest::keyPress(form->Image1, Qt::Key_Alt);
    Press(p, Qt::AltModifier);
    Release(p);
    QTest::keyRelease(form->Image1, Qt::Key_Alt);
  }

  // Every tool once at the current zoom; `dx` moves the strokes so that the
  // second round works on other pixels.
  void EveryTool(int dx) {
    const auto at = [dx](TPoint p) { return TPoint{p.X + dx, p.Y}; };
    ShowPage(3);
    ASSERT_EQ(form->PageControl1->currentIndex(), 3);

    Click(form->btnBrushx);
    PaintStroke("brush", {at(kCheek), at({200, 165}), at({210, 170})});
    Click(form->btnBrush2);
    PaintStroke("pencil", {at(kChin), at({230, 205})});
    Click(form->btnColorBrush);
    PaintStroke("colour brush", {at(kForehead), at({225, 98}), at({235, 100})});
    Click(form->btnDodge);
    PaintStroke("dodge", {at({180, 120}), at({190, 125})});
    Click(form->btnBurn);
    PaintStroke("burn", {at({240, 150}), at({250, 155})});
    Click(form->btnSatDesat);
    form->CmbSatDeSat->setCurrentIndex(0);
    PaintStroke("sponge desaturate", {at({200, 130}), at({210, 135})});
    form->CmbSatDeSat->setCurrentIndex(1);
    PaintStroke("sponge saturate", {at({205, 185}), at({215, 188})});

    Click(form->btnStampx);
    AltClick(at(kBackground));
    EXPECT_EQ(form->stampSource, at(kBackground));
    PaintStroke("clone stamp", {at({260, 120}), at({265, 125})});
    Click(form->btnHealx);
    AltClick(at({300, 300}));
    PaintStroke("healing brush", {at({170, 200}), at({175, 205})});
    Click(form->btnPimple);
    PaintStroke("blemish removal", {at({230, 170}), at({234, 172})});
    // The history brush paints the opened picture back over the retouch.
    Click(form->btnHBrush);
    PaintStroke("history brush", {at({195, 110}), at({215, 112})});

    // The eyedropper takes a colour and changes no pixel.
    Click(form->btnEyedrop);
    const QColor swatch = form->Shape1->brushColor();
    Stroke({at(kBackground)});
    EXPECT_EQ(HistoryCaptions().size(), static_cast<qsizetype>(steps.size() + 1));
    EXPECT_NE(form->Shape1->brushColor(), swatch) << "the eyedropper took no colour";
    EXPECT_EQ(Output(), LastOutput());

    // The line: two clicks, one step.
    form->actLine->setEnabled(true);
    Click(form->btnLine);
    Stroke({at({200, 150})});
    EXPECT_EQ(HistoryCaptions().size(), static_cast<qsizetype>(steps.size() + 1));
    PaintStroke("line", {at({230, 190})});

    // The selection brush, its eraser and the fill change the selection.
    Click(form->btnSelect);
    const QImage beforeSelection = ViewBytes();
    Stroke({at({300, 350}), at({320, 360})});
    ASSERT_NO_FATAL_FAILURE(ExpectNewStep("selection brush"));
    Click(form->btnESelect);
    Stroke({at({305, 352})});
    ASSERT_NO_FATAL_FAILURE(ExpectNewStep("selection eraser"));
    Click(form->btnFillSelect);
    Stroke({at({100, 400})});
    ASSERT_NO_FATAL_FAILURE(ExpectNewStep("selection fill"));
    EXPECT_NE(ViewBytes(), beforeSelection);
    // Deselect, so that the brushes of the next round paint everywhere.
    form->actDeselect->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->filter->GetSelection().HasSelection);
    ASSERT_NO_FATAL_FAILURE(ExpectNewStep("deselect"));
  }

  // The zoom tool steps in around the point clicked; the hand moves the view.
  void ZoomInWithTheTool(TPoint p) {
    Click(form->btnZoom);
    const int before = form->zoomPercent;
    Stroke({p});
    EXPECT_GT(form->zoomPercent, before);
  }
  void MoveWithTheHand() {
    Click(form->btnHand);
    const TPoint origin = form->viewOrigin;
    Press({215, 140});
    Drag({205, 130});
    Drag({195, 120});
    Release({195, 120});
    EXPECT_NE(form->viewOrigin, origin);
  }

  // ---- step 4: the panels -----------------------------------------------------------------
  // A click on the canvas at an image point.
  void ClickAt(TPoint p) { Stroke({p}); }
  // What a user sees of the edit commands while a panel is open: Undo,
  // Redo, the turns and Save are off until its OK or Cancel.
  void ExpectEditCommands(bool enabled, const char* what) {
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             form->btnUndo2, form->btnRedo2, form->ToolRotateCW, form->ToolRotateCCW, form->ToolSave})
      EXPECT_EQ(b->isEnabled(), enabled) << what << ": " << b->objectName().toStdString();
  }
  // The checks after a panel's OK or a command: no message, one new step
  // with its caption, other pixels, another view, the edit commands back.
  void ExpectCommitted(const char* what, const QString& caption, const QImage& viewBefore) {
    ASSERT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(ExpectNewStep(QString::fromLatin1(what), caption));
    EXPECT_NE(steps.back().output, steps[steps.size() - 2].output) << "the pixels did not change";
    EXPECT_NE(ViewBytes(), viewBefore) << "the view did not change";
    EXPECT_TRUE(form->filter->Modified);
    ExpectEditCommands(true, what);
  }
  // A panel of the colour and light page (1) or the effect page (2): opened
  // by its button, set through its own controls, closed by its OK; the
  // chooser of its page is back afterwards.
  void Panel(const char* what, int page, const std::function<void()>& open, QWidget* panel,
             const std::function<void()>& set, QPushButton* ok, const QString& caption) {
    SCOPED_TRACE(what);
    ShowPage(page);
    const QImage view = ViewBytes();
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(panel->isVisibleTo(form.get())) << what << " did not open";
    ExpectEditCommands(false, what);
    EXPECT_EQ(Output(), LastOutput()) << "opening changed the picture: " << Diff(Output(), LastOutput());
    ASSERT_NO_FATAL_FAILURE(set());
    EXPECT_EQ(Output(), LastOutput()) << "the controls changed the picture: " << Diff(Output(), LastOutput());
    Click(ok);
    ASSERT_NO_FATAL_FAILURE(ExpectCommitted(what, caption, view));
    QWidget* chooser = page == 1 ? form->PanelColorLevels : form->PanelEffect;
    EXPECT_TRUE(chooser->isVisibleTo(form.get())) << "the chooser is not back";
    EXPECT_FALSE(panel->isVisibleTo(form.get()));
  }
  // A one-click correction: one step, no panel.
  void Command(const char* what, int page, QPushButton* button, const QString& caption) {
    SCOPED_TRACE(what);
    ShowPage(page);
    const QImage view = ViewBytes();
    Click(button);
    ASSERT_NO_FATAL_FAILURE(ExpectCommitted(what, caption, view));
  }

  // The eyedropper's colour: the mean of the pixel and its eight neighbours.
  QColor Mean3x3(TPoint p) const {
    const TKelLayer& out = form->filter->Output();
    int r = 0, g = 0, b = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        r += out.R.GetPixel(p.X + dx, p.Y + dy);
        g += out.G.GetPixel(p.X + dx, p.Y + dy);
        b += out.B.GetPixel(p.X + dx, p.Y + dy);
      }
    return QColor(r / 9, g / 9, b / 9);
  }
  // The portrait's eyes, eyebrows and mouth (astronaut.png).
  static constexpr TPoint kLeftEye{205, 102}, kRightEye{247, 103}, kMouth{224, 146}, kTurtleneck{226, 222},
      kSuitHighlight{387, 367};

  void RedEye() {
    SCOPED_TRACE("red eye");
    ShowPage(2);
    const QImage view = ViewBytes();
    Click(form->btnRedEye);
    ASSERT_TRUE(form->PanelRedeye->isVisibleTo(form.get()));
    EXPECT_TRUE(form->btnSelectEyex->isPressed());
    EXPECT_FALSE(form->trbDarkness->isEnabled()) << "darkness before any pick";
    // A pick on each eye: the marks, the preview in the view, the output untouched.
    const QImage unmarked = ViewBytes();
    ClickAt(kLeftEye);
    ClickAt(kRightEye);
    EXPECT_EQ(form->toolPoints.redEyeMarkCount, 2);
    EXPECT_TRUE(form->trbDarkness->isEnabled());
    EXPECT_NE(ViewBytes(), unmarked) << "the picks show nothing";
    EXPECT_EQ(Output(), LastOutput());
    ClickBar(form->trbDarkness, 60);
    Click(form->btnRedeyeOK);
    ASSERT_NO_FATAL_FAILURE(ExpectCommitted("red eye", QStringLiteral("RedEye Removal"), view));
    EXPECT_EQ(form->toolPoints.redEyeMarkCount, 0);
    EXPECT_TRUE(form->PanelEffect->isVisibleTo(form.get()));
  }

  // Face warping: each tool of the warp column on the face, then OK.
  void FaceWarp() {
    SCOPED_TRACE("face warp");
    ShowPage(2);
    const QImage view = ViewBytes();
    const int zoom = form->zoomPercent;
    Click(form->btnImageWarping);
    ASSERT_TRUE(form->PanelIwarp->isVisibleTo(form.get()));
    ASSERT_TRUE(form->warpLayer);
    ExpectEditCommands(false, "face warp");
    const auto tool = [this](const char* name, SpeedButton* button, const std::vector<TPoint>& points) {
      SCOPED_TRACE(name);
      Click(button);
      const QImage before = ViewBytes();
      Stroke(points);
      EXPECT_NE(ViewBytes(), before) << name << " shows nothing";
      EXPECT_EQ(Output(), LastOutput()) << name << " changed the picture before OK";
    };
    // The push with a smaller brush, whose spacing lets every move through.
    Click(form->btnMove_iWarp);
    ClickBarNear(form->trbBrushSize_iwarp, 30);
    tool("push", form->btnMove_iWarp, {{186, 150}, {198, 150}, {210, 151}, {222, 152}});
    // Slimming follows the iron line: Alt-click its tail, click its head.
    Click(form->btnIron);
    AltClick({270, 170});
    ClickAt({255, 172});
    EXPECT_TRUE(form->ironLineDefined);
    tool("slimming", form->btnIron, {{262, 170}, {256, 172}, {250, 175}});
    tool("shrink", form->btnShrink, {kLeftEye});
    tool("grow", form->btnGrow, {kRightEye});
    tool("history brush", form->btnRemove, {{196, 150}, {204, 151}});
    // The mouth warp works on a painted mask, which Erase Mask takes back in part.
    tool("mask", form->btnMSelect, {{212, 146}, {224, 147}, {236, 146}});
    tool("erase mask", form->BtnMDeselect, {{236, 146}});
    const QImage beforeMouth = ViewBytes();
    Click(form->BitBtn1);
    EXPECT_NE(ViewBytes(), beforeMouth) << "the mouth warp shows nothing";
    EXPECT_EQ(Output(), LastOutput());
    Click(form->btnOK_iwarp);
    ASSERT_NO_FATAL_FAILURE(ExpectCommitted("face warp", QStringLiteral("Glimora Warping"), view));
    EXPECT_FALSE(form->PanelIwarp->isVisibleTo(form.get()));
    EXPECT_TRUE(form->PanelEffect->isVisibleTo(form.get()));
    EXPECT_EQ(form->zoomPercent, zoom);
  }

  // An eyebrow or eyelash template: the tool, two clicks at the outer ends,
  // a handle dragged on the shape, Apply.
  void Template(const char* what, int item, TPoint left, TPoint right) {
    SCOPED_TRACE(what);
    ShowPage(3);
    const QImage view = ViewBytes();
    form->cmbEBselect->setCurrentIndex(item);
    form->actAddEB->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(form->currentTool, 41);
    EXPECT_TRUE(form->grpEBAdding->isVisibleTo(form.get()));
    EXPECT_FALSE(form->grpHistory->isEnabled()) << "the history is open during the template";
    ClickAt(left);
    ClickAt(right);
    ASSERT_TRUE(form->ebTemplatePlaced);
    ASSERT_TRUE(form->VxShape1->isVisible());
    // The preview is drawn into the displayed layer, which the view shows.
    EXPECT_NE(Output(), LastOutput());
    const QImage placed = ViewBytes();
    EXPECT_NE(placed, view) << "the template is not shown";
    // The first curve's middle handle, a few pixels up.
    const TPoint handle = form->toolPoints.ebCurve1.points[1];
    const TPoint moved{handle.X, handle.Y - 3};
    const auto shapeAt = [this](TPoint p) { return Screen(p); };
    QTest::mousePress(form->VxShape1, Qt::LeftButton, {}, shapeAt(handle));
    for (const TPoint p : {TPoint{handle.X, handle.Y - 1}, moved}) {
      const QPoint s = shapeAt(p);
      QMouseEvent e(QEvent::MouseMove, QPointF(s), form->VxShape1->mapToGlobal(QPointF(s)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(form->VxShape1, &e);
    }
    QTest::mouseRelease(form->VxShape1, Qt::LeftButton, {}, shapeAt(moved));
    QCoreApplication::processEvents();
    EXPECT_EQ(form->toolPoints.ebCurve1.points[1], moved);
    EXPECT_NE(ViewBytes(), placed) << "the dragged handle shows nothing";
    Click(form->btnApplyEBAdding);
    ASSERT_NO_FATAL_FAILURE(ExpectCommitted(what, QStringLiteral("Add Eyebrows/Eyelash"), view));
    EXPECT_FALSE(form->ebAddingMode);
    EXPECT_TRUE(form->VxShape1->isHidden());
    EXPECT_TRUE(form->grpHistory->isEnabled());
  }

  void EveryPanel() {
    // The whole portrait in the view: the toolbar's Fit.
    Click(form->ToolZoomFit);
    Panel(
        "dust", 2, [this] { Click(form->btnDust); }, form->PanelDust, [this] { ClickBar(form->trbRadiusDust, 3); },
        form->btnOkDust, QStringLiteral("Dust Removal"));
    Panel(
        "soften", 2, [this] { Click(form->btnSoftBlur); }, form->PanelSoftBlur,
        [this] {
          ClickBarNear(form->trbRadiusSoft, 300);
          ClickBar(form->trbOpacitySoft, 80);
        },
        form->btnOkSoft, QStringLiteral("Soften Filter"));
    Panel(
        "sharpen", 2, [this] { Click(form->btnUnsharp); }, form->PanelUnsharp,
        [this] {
          TypeInto(form->edtRadiusUnsharp, "2.0");
          TypeInto(form->edtAmountUnsharp, "150");
        },
        form->btnOkUnsharp, QStringLiteral("Sharpen"));
    ASSERT_NO_FATAL_FAILURE(RedEye());
    ASSERT_NO_FATAL_FAILURE(FaceWarp());
    // Eyebrows from the outer ends of the brows, eyelashes from the eyes' outer corners.
    ASSERT_NO_FATAL_FAILURE(Template("eyebrows", 8, {188, 93}, {265, 93}));
    ASSERT_NO_FATAL_FAILURE(Template("eyelashes", 0, {193, 103}, {260, 104}));
    Panel(
        "adjust colour", 1, [this] { Click(form->btnAdjustColor); }, form->PanelAdjustColor,
        [this] {
          // The face eyedropper is pressed on opening: a pick on the cheek
          // gives the shifts that move the face toward the target swatch,
          // and the preview shows them.
          EXPECT_TRUE(form->btnPickOrig->isPressed());
          const QImage before = ViewBytes();
          const QColor face = Mean3x3(kCheek), target = form->ShapeColor2->brushColor();
          ClickAt(kCheek);
          EXPECT_EQ(form->ShapeColor1->brushColor(), face);
          const auto byte = [](int v) { return static_cast<uint8_t>(v); };
          const std::array<int32_t, 3> shifts =
              panelmath::ColorMatchShifts({byte(face.red()), byte(face.green()), byte(face.blue())},
                                          {byte(target.red()), byte(target.green()), byte(target.blue())});
          const auto& params = form->adjustColorParams;
          EXPECT_EQ((std::array<int32_t, 3>{params.shiftR, params.shiftG, params.shiftB}), shifts);
          EXPECT_NE(ViewBytes(), before) << "the face pick shows nothing";
          // A click on the red bar: the release puts it on its edit's grid.
          const QPoint at = BarPointNear(form->trbred, form->trbred->position() + 20);
          QTest::mouseClick(form->trbred, Qt::LeftButton, {}, at);
          QCoreApplication::processEvents();
          EXPECT_NE(form->edtRed->intValue(), 0);
          EXPECT_EQ(form->adjustColorParams.toneR[1], form->edtRed->intValue());
        },
        form->btnOkAdjustColor, QStringLiteral("Adjust Color"));
    Panel(
        "levels", 1, [this] { Click(form->btnLevels); }, form->PanelLevels,
        [this] {
          // The pickers: the black point from the turtleneck, the white
          // point from a highlight of the suit; then the gamma bar.
          Click(form->btnPickBlack);
          ClickAt(kTurtleneck);
          EXPECT_EQ(form->Shape4->brushColor(), Mean3x3(kTurtleneck));
          Click(form->btnPickWhite);
          ClickAt(kSuitHighlight);
          EXPECT_EQ(form->Shape5->brushColor(), Mean3x3(kSuitHighlight));
          ClickBarNear(form->trbGamma, form->trbGamma->position() - 20);
        },
        form->btnOKLevels, QStringLiteral("Levels"));
    Command("auto levels", 1, form->btnAutoLevel2, QStringLiteral("Auto Levels"));
    Command("auto colour", 1, form->btnAutoColor, QStringLiteral("Auto Color"));
    Command("auto balance", 1, form->btnAutoBright, QStringLiteral("Auto Balance"));
    Panel(
        "shadow/highlight", 2,
        // The panel's only opener is a button the window keeps hidden: its
        // handler, as that button's click would run it.
        [this] { form->btnMirrorClick(form->btnMirror); }, form->PanelShadowH,
        [this] { ClickBarNear(form->trbAmountHL, 40); }, form->btnOK_ShadowH, QStringLiteral("Shadow/Highlight"));
    Panel(
        "sepia", 2, [this] { Click(form->btnSepia); }, form->PanelSepia, [this] { ClickBarNear(form->trbSat, 40); },
        form->btnOK_Sepia, QStringLiteral("Sepia Toning"));
    Command("black and white", 2, form->btnBlackWhite, QStringLiteral("Desaturate"));
  }

  // ---- the quarter turns --------------------------------------------------------------------
  // The toolbar's turns: each turns every plane (and gives up the history,
  // which holds the other orientation); counter-clockwise after clockwise
  // is the picture before.
  void Turns() {
    SCOPED_TRACE("turns");
    const QImage before = Output();
    const QImage view = ViewBytes();
    Click(form->ToolRotateCW);
    ASSERT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();
    EXPECT_EQ(Output(), before.transformed(QTransform().rotate(90)));
    EXPECT_NE(ViewBytes(), view);
    EXPECT_EQ(HistoryCaptions().size(), 1);
    EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("512x512 px"));
    EXPECT_TRUE(form->filter->Modified);
    Click(form->ToolRotateCCW);
    EXPECT_EQ(Output(), before);
    Click(form->ToolRotateCCW);
    EXPECT_EQ(Output(), before.transformed(QTransform().rotate(-90)));
    EXPECT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();
  }

  // The whole session up to its end state.
  void RunSession() {
    ASSERT_NO_FATAL_FAILURE(OpenPortrait());
    ASSERT_NO_FATAL_FAILURE(Retouch());
    form->SetZoom(100, 215, 140);
    ASSERT_NO_FATAL_FAILURE(EveryTool(0));
    // The second zoom, reached with the zoom tool, then the hand.
    ASSERT_NO_FATAL_FAILURE(ZoomInWithTheTool({215, 140}));
    ASSERT_NO_FATAL_FAILURE(ZoomInWithTheTool({215, 140}));
    EXPECT_EQ(form->zoomPercent, 200);
    ASSERT_NO_FATAL_FAILURE(MoveWithTheHand());
    ASSERT_NO_FATAL_FAILURE(EveryTool(-30));
    ASSERT_NO_FATAL_FAILURE(EveryPanel());
  }
};

TEST_F(RetouchSessionTest, RetouchToolsPanelsThenUndoRedoAndJump) {
  ASSERT_NO_FATAL_FAILURE(RunSession());
  const QImage end = Output();
  const int count = static_cast<int>(steps.size());
  ASSERT_EQ(HistoryCaptions().size(), count + 1);

  // Undo every step: each one shows the state before it, back to the
  // picture as opened.
  for (int i = count - 1; i >= 0; --i) {
    Click(form->btnUndo2);
    ASSERT_EQ(Output(), i == 0 ? opened : steps[static_cast<size_t>(i - 1)].output)
        << "undo of " << steps[static_cast<size_t>(i)].caption.toStdString() << ": "
        << Diff(Output(), i == 0 ? opened : steps[static_cast<size_t>(i - 1)].output);
    EXPECT_EQ(form->lstHistory->currentRow(), i);
  }
  EXPECT_EQ(Output(), opened);
  const QImage viewOpened = ViewBytes();
  // Redo every step forward to the end state.
  for (int i = 0; i < count; ++i) {
    Click(form->btnRedo2);
    ASSERT_EQ(Output(), steps[static_cast<size_t>(i)].output)
        << "redo of " << steps[static_cast<size_t>(i)].caption.toStdString() << ": "
        << Diff(Output(), steps[static_cast<size_t>(i)].output);
  }
  EXPECT_EQ(Output(), end);
  EXPECT_NE(ViewBytes(), viewOpened);
  // A jump in the history list, back and forward again.
  ClickHistoryRow(2);
  EXPECT_EQ(Output(), steps[1].output);
  EXPECT_EQ(form->lstHistory->currentRow(), 2);
  ClickHistoryRow(count);
  EXPECT_EQ(Output(), end);
  EXPECT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();

  ASSERT_NO_FATAL_FAILURE(Turns());
  const QImage turned = Output();
  // The editing state: saved, painted over, loaded back.
  form->ActSaveState->trigger();
  QCoreApplication::processEvents();
  ShowPage(3);
  Click(form->btnBrushx);
  Stroke({{100, 300}, {140, 320}});
  ASSERT_NE(Output(), turned);
  form->actLoadState->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(Output(), turned) << Diff(Output(), turned);
  // Saved as a TIFF and opened again: the same pixels.
  const QString tif = dir.filePath(QStringLiteral("session.tif"));
  fileDialogs.saveChoices = {{tif, 1}};
  form->FileSaveAs1->trigger();
  QCoreApplication::processEvents();
  ASSERT_TRUE(QFileInfo::exists(tif)) << AllBoxes().join('\n').toStdString();
  EXPECT_FALSE(form->filter->Modified);
  OpenThroughAction(tif);
  ASSERT_TRUE(form->filter);
  EXPECT_EQ(Output(), turned) << Diff(Output(), turned);
  EXPECT_EQ(HistoryCaptions().size(), 1);
  EXPECT_TRUE(form->windowTitle().contains(tif)) << form->windowTitle().toStdString();
  EXPECT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();
}

// With a budget that holds only a few strokes, the oldest steps leave the
// history: the list shortens, its base entry takes the caption of the last
// step given up, and undo goes back no further than that.
TEST_F(RetouchSessionTest, MemoryBudgetGivesUpTheOldestSteps) {
  ASSERT_NO_FATAL_FAILURE(OpenPortrait());
  form->SetZoom(100, 215, 140);
  // The heap as the history fills it: the bytes its steps hold.
  TMyFilter* doc = form->filter.get();
  form->filter->SetHeapFigureSource([doc] {
    int64_t kb = 0;
    for (int32_t i = 0; i < doc->History().Top; ++i) kb += doc->History().Events[static_cast<size_t>(i)]->Size;
    return kb * 1024;
  });
  ShowPage(3);
  Click(form->btnBrushx);
  form->trbBrushSize->setPosition(60);
  std::vector<QImage> after;
  for (int i = 0; i < 4; ++i) {
    Stroke({{100 + 60 * i, 300}, {130 + 60 * i, 320}});
    after.push_back(Output());
  }
  ASSERT_EQ(HistoryCaptions().size(), 5);
  int64_t eachKB = 0;
  for (int32_t i = 0; i < form->filter->History().Top; ++i)
    eachKB = std::max(eachKB, form->filter->History().Events[static_cast<size_t>(i)]->Size);
  ASSERT_GT(eachKB, 0);
  // Room for about two strokes and a half: the next one gives up the oldest.
  form->filter->MemoryBudget = 2 * eachKB + eachKB / 2;
  Stroke({{100, 420}, {130, 440}});
  after.push_back(Output());
  const QStringList h = HistoryCaptions();
  ASSERT_LT(h.size(), 6);
  ASSERT_GE(h.size(), 2);
  const int kept = static_cast<int>(h.size()) - 1;
  while (form->btnUndo2->isEnabled() && form->filter->History().Top > 0) Click(form->btnUndo2);
  // The oldest state left is the one after the last step given up.
  EXPECT_EQ(Output(), after[after.size() - 1 - static_cast<size_t>(kept)]);
  EXPECT_NE(Output(), opened);
  while (form->filter->History().Top < form->filter->History().Mark) Click(form->btnRedo2);
  EXPECT_EQ(Output(), after.back());
  EXPECT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();
}

// The end state's hash of the session as it stands (the retouch, the tools,
// the panels and the commands above, then the turns).
constexpr uint64_t kEndHash = 0x380b4509c9466d05ull;

// The session's end state: the same bytes with one thread and with all, and
// at each vector level this processor runs. A change of any pixel anywhere in
// the pipeline changes the hash; update kEndHash only for a change meant.
TEST_F(RetouchSessionTest, EndStateIsTheSameAtEveryThreadCountAndVectorLevel) {
  const int allThreads = omp_get_max_threads();
  struct Run {
    int threads;
    cpu::Level level;
  };
  std::vector<Run> runs = {{allThreads, cpu::ProcessorLevel()}, {1, cpu::ProcessorLevel()}};
  for (int l = 0; l < static_cast<int>(cpu::ProcessorLevel()); ++l) runs.push_back({allThreads, cpu::Level(l)});
  const cpu::Level savedCap = cpu::Cap();
  std::vector<uint64_t> hashes;
  for (const Run& run : runs) {
    SCOPED_TRACE(std::string(cpu::Name(run.level)) + " x" + std::to_string(run.threads));
    omp_set_num_threads(run.threads);
    cpu::SetCap(run.level);
    steps.clear();
    boxes.messages.clear();
    boxes.errors.clear();
    RunSession();
    if (!HasFatalFailure()) Turns();
    const bool ok = !HasFatalFailure() && form && form->filter;
    if (ok) hashes.push_back(LayerHash(form->filter->Output()));
    constantRandom.reset();
    if (form) form->filter->Modified = false;
    form.reset();
    omp_set_num_threads(allThreads);
    cpu::SetCap(savedCap);
    if (!ok) return;
  }
  for (size_t i = 0; i < hashes.size(); ++i)
    EXPECT_EQ(hashes[i], kEndHash) << cpu::Name(runs[i].level) << " x" << runs[i].threads << ": "
                                   << QString::number(qulonglong(hashes[i]), 16).toStdString();
}

}  // namespace
}  // namespace vz::testing
