// The eyebrow and eyelash tool in the real window: two clicks place a
// template, handles drag through VxShape1, Apply equals the engine's own
// apply, and the modal-tools gate answers every caller.

#include <Magick++.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTransform>

#include "mainwindow/canvas_fixture.h"
#include "mainwindow/eb_template.h"
#include "platform/core/numbers.h"
#include "platform/folders.h"
#include "platform/widgets/cursor_table.h"
#include "raster/colour_models.h"
#include "support/layer_image.h"
#include "tools/stored_images/template_writer.h"

namespace vz::testing {
namespace {

constexpr int kW = 240, kH = 160;
// Clicks 120 px apart; the eyebrow key points of (60, 80) and (180, 80):
// A (108, 80), B (72, 68), C (60, 80), D (72, 92), E (132, 80), F (168, 68),
// G (180, 80), H (168, 92).
const TPoint kClick1{60, 80}, kClick2{180, 80};

class EyebrowTest : public CanvasTest {
 protected:
  void TearDown() override {
    TForm1::SetTemplateFolderForTest(std::nullopt);
    CanvasTest::TearDown();
  }
  void OpenSmall() { Open(kW, kH); }
  QImage Output() const { return LayerImage(form->filter->Output(), kW, kH); }
  void Click(TPoint p) {
    Press(p);
    Release(p);
  }
  // The tool, then the two clicks with the combo on Item.
  void Place(int item, TPoint a = kClick1, TPoint b = kClick2) {
    form->cmbEBselect->setCurrentIndex(item);
    form->actAddEBExecute();
    ASSERT_EQ(form->currentTool, 41);
    Click(a);
    Click(b);
    QCoreApplication::processEvents();
  }
  void ShapePress(TPoint p, Qt::KeyboardModifiers m = {}) {
    QTest::mousePress(form->VxShape1, Qt::LeftButton, m, Screen(p));
  }
  void ShapeDrag(TPoint p) {
    const QPoint s = Screen(p);
    QMouseEvent e(QEvent::MouseMove, QPointF(s), form->VxShape1->mapToGlobal(QPointF(s)), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(form->VxShape1, &e);
  }
  void ShapeRelease(TPoint p) { QTest::mouseRelease(form->VxShape1, Qt::LeftButton, {}, Screen(p)); }
  void ShapeHover(TPoint p) {
    const QPoint s = Screen(p);
    QMouseEvent e(QEvent::MouseMove, QPointF(s), form->VxShape1->mapToGlobal(QPointF(s)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(form->VxShape1, &e);
  }

  // Base (the picture the window opened with, by default) with the templates
  // drawn for good by the engine itself, from the window's current points and
  // controls.
  QImage DirectApply(const QImage& base = TestPicture(kW, kH)) {
    auto doc = Document(base);
    const eb::TemplateItem t = eb::TemplateItemOf(form->cmbEBselect->currentIndex());
    std::vector<std::string> p;
    for (const std::string& n : t.files) p.push_back(ProgramPath("StoredImages/eyebrows/" + n));
    const auto& a = form->toolPoints.ebCurve1.points;
    const auto& e = form->toolPoints.ebCurve2.points;
    const auto l = uint8_t(form->trbLeftEB->position()), r = uint8_t(form->trbRightEB->position());
    const QColor c = form->Shape3->brushColor();
    const TColor colour = TColor(c.red() | (c.green() << 8) | (c.blue() << 16));
    const bool recolour = form->chkEBChangeColor->isChecked();
    const double gamma = eb::GammaOf(form->trbEBGamma->position());
    if (t.eyelash) {
      doc->LoadEyelashStamps(p[0], p[1], p[2], p[3]);
      doc->ApplyEyelashes({a[0].X, a[0].Y, a[1].X, a[1].Y, a[2].X, a[2].Y, a[3].X, a[3].Y, l},
                          {e[0].X, e[0].Y, e[1].X, e[1].Y, e[2].X, e[2].Y, e[3].X, e[3].Y, r}, recolour, colour, gamma,
                          1.0);
    } else {
      doc->LoadEyebrowStamps(p[0], p[1]);
      doc->ApplyEyebrows({a[0].X, a[0].Y, a[1].X, a[1].Y, a[2].X, a[2].Y, l},
                         {e[0].X, e[0].Y, e[1].X, e[1].Y, e[2].X, e[2].Y, r}, recolour, colour, gamma, 1.0);
    }
    return LayerImage(doc->Output(), kW, kH);
  }
};

TEST_F(EyebrowTest, EnteringPlacingDraggingAndApplying) {
  OpenSmall();
  const QImage before = Output();
  form->chkEBChangeColor->setChecked(true);
  form->trbEBHue->setPosition(100);
  form->cmbEBselect->setCurrentIndex(8);
  form->actAddEBExecute();
  EXPECT_EQ(form->currentTool, 41);
  EXPECT_TRUE(form->ebAddingMode);
  EXPECT_FALSE(form->grpEBAdding->isHidden());
  EXPECT_TRUE(form->grpBrushOption->isHidden());
  EXPECT_TRUE(form->grpSelOption->isHidden());
  for (QWidget* w : std::initializer_list<QWidget*>{form->chkSingleOpa, form->trbLeftEB, form->trbRightEB,
                                                    form->EdtLeftEB, form->edtRightEB, form->chkEBChangeColor})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_FALSE(form->chkEBChangeColor->isChecked());
  EXPECT_EQ(form->trbEBHue->position(), 15);
  EXPECT_EQ(form->trbEBSat->position(), 80);
  EXPECT_EQ(form->trbEBGamma->position(), 0);
  EXPECT_FALSE(form->grpHistory->isEnabled());
  EXPECT_FALSE(form->grpFilter->isEnabled());
  EXPECT_EQ(form->Image1->cursor().pixmap().cacheKey(), CustomCursor(kCursorLeft).pixmap().cacheKey());

  Click(kClick1);
  EXPECT_FALSE(form->RzLine1->isHidden());
  EXPECT_EQ(form->Image1->cursor().pixmap().cacheKey(), CustomCursor(kCursorRight).pixmap().cacheKey());
  Click(kClick2);
  ASSERT_TRUE(form->ebTemplatePlaced);
  EXPECT_TRUE(form->RzLine1->isHidden());
  EXPECT_FALSE(form->VxShape1->isHidden());
  EXPECT_EQ(form->VxShape1->Shape(), TShapeType::stEyebrowcurve);
  EXPECT_EQ(form->trbLeftEB->position(), 153);
  EXPECT_EQ(form->EdtLeftEB->intValue(), 60);
  EXPECT_EQ(form->edtRightEB->intValue(), 60);
  const std::array<TPoint, 4> left{{{108, 80}, {72, 68}, {60, 80}, {72, 92}}};
  EXPECT_EQ(form->toolPoints.ebCurve1.points, left);
  const QPoint b = Screen({72, 68});
  EXPECT_EQ(form->VxShape1->Curves().P[1], (TPoint{b.x(), b.y()}));
  EXPECT_NE(Output(), before);  // the preview is in the displayed layer
  EXPECT_EQ(form->lstHistory->count(), 1);

  // Drag handle B (hit 5, mode 4): only B follows; one render, at the release.
  const int64_t renders = form->ebPreviewRenders;
  const QImage placed = Output();
  ShapePress({72, 68});
  EXPECT_EQ(form->dragHandleMode, 4);
  EXPECT_TRUE(form->VxShape1->FirstCurveShown());
  ShapeDrag({75, 66});
  ShapeDrag({78, 63});
  EXPECT_EQ(form->toolPoints.ebCurve1.points[1], (TPoint{78, 63}));
  EXPECT_EQ(form->ebPreviewRenders, renders);
  EXPECT_EQ(Output(), placed);
  ShapeRelease({78, 63});
  EXPECT_EQ(form->ebPreviewRenders, renders + 1);
  EXPECT_EQ(form->dragHandleMode, 0);
  EXPECT_FALSE(form->VxShape1->FirstCurveShown());
  std::array<TPoint, 4> moved = left;
  moved[1] = {78, 63};
  EXPECT_EQ(form->toolPoints.ebCurve1.points, moved);
  EXPECT_EQ(form->toolPoints.ebCurve2.points[1], (TPoint{168, 68}));

  // Ctrl keeps the other curve selected; without it the press deselects it.
  for (const bool ctrl : {true, false}) {
    form->toolPoints.curve2Selected = true;
    ShapePress({90, 75}, ctrl ? Qt::ControlModifier : Qt::NoModifier);  // inside the first curve's box
    EXPECT_EQ(form->dragHandleMode, 1);
    EXPECT_TRUE(form->toolPoints.curve1Selected);
    EXPECT_EQ(form->toolPoints.curve2Selected, ctrl);
    EXPECT_TRUE(form->VxShape1->FirstCurveShown());
    ShapeRelease({90, 75});
  }

  // Apply equals the engine's own apply; Undo gives back every byte.
  form->btnApplyEBAdding->click();
  EXPECT_FALSE(form->ebAddingMode);
  EXPECT_EQ(form->currentTool, 7);
  EXPECT_TRUE(form->btnHand->isPressed());
  EXPECT_TRUE(form->VxShape1->isHidden());
  EXPECT_TRUE(form->grpEBAdding->isHidden());
  EXPECT_TRUE(form->grpHistory->isEnabled());
  EXPECT_TRUE(form->filter->Modified);
  EXPECT_EQ(Output(), DirectApply());
  ASSERT_EQ(form->lstHistory->count(), 2);
  EXPECT_EQ(form->lstHistory->item(1)->text(), QStringLiteral("Add Eyebrows/Eyelash"));
  EXPECT_EQ(form->filter->StampLayer(1), nullptr);
  form->filter->Undo(1);
  EXPECT_EQ(Output(), before);
}

// The Tools page is chosen by a click on its tab, which turns the view to
// the original: the template's preview and the applied templates are drawn
// into the displayed layer, and the view shows that layer from the placing
// on, so both are seen.
TEST_F(EyebrowTest, PreviewAndResultAreShownAfterAPageChange) {
  OpenSmall();
  QTabBar* tabs = form->PageControl1->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());
  QCoreApplication::processEvents();
  ASSERT_EQ(form->PageControl1->currentIndex(), 3);
  // How many pixels of the picture the view shows otherwise than the
  // document holds (the view's visible part; at 100 % a pixel is a pixel).
  const auto mismatches = [this] {
    QCoreApplication::processEvents();
    const QImage& bitmap = form->Image1->Bitmap();
    const QImage doc = Output();
    int n = 0, seen = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const QPoint s = Screen({x, y});
        if (s.x() < 0 || s.y() < 0 || s.x() >= form->Image1->width() || s.y() >= form->Image1->height()) continue;
        ++seen;
        n += (bitmap.pixel(s) & 0xFFFFFF) != (doc.pixel(x, y) & 0xFFFFFF);
      }
    EXPECT_GT(seen, kW * kH / 2);
    return n;
  };
  ASSERT_EQ(mismatches(), 0);
  Place(8);
  ASSERT_TRUE(form->ebTemplatePlaced);
  EXPECT_NE(Output(), TestPicture(kW, kH));  // the preview is in the displayed layer
  EXPECT_EQ(mismatches(), 0) << "the preview is not shown";
  form->btnApplyEBAdding->click();
  ASSERT_EQ(form->lstHistory->count(), 2);
  EXPECT_NE(Output(), TestPicture(kW, kH));
  EXPECT_EQ(mismatches(), 0) << "the applied templates are not shown";
}

TEST_F(EyebrowTest, CancelKindSwitchesOpacityAndColour) {
  OpenSmall();
  const QImage before = Output();
  Place(0);  // eyelashes
  ASSERT_TRUE(form->ebTemplatePlaced);
  EXPECT_EQ(form->VxShape1->Shape(), TShapeType::stEyeShape);
  EXPECT_EQ(form->trbLeftEB->position(), 178);
  EXPECT_EQ(form->EdtLeftEB->intValue(), 69);
  const eb::KeyPoints lash = eb::DeriveKeyPoints(kClick1, kClick2, true);
  EXPECT_EQ(form->toolPoints.ebCurve1.points, lash.left);

  // Same kind: the points and the bars stay.
  form->trbLeftEB->setPosition(100);
  form->toolPoints.ebCurve1.points[0] = {90, 79};
  form->cmbEBselect->setCurrentIndex(4);
  form->cmbEBselectChange();
  EXPECT_EQ(form->toolPoints.ebCurve1.points[0], (TPoint{90, 79}));
  EXPECT_EQ(form->trbLeftEB->position(), 100);
  // A kind switch re-derives from the clicks and resets the bars.
  form->cmbEBselect->setCurrentIndex(20);
  form->cmbEBselectChange();
  EXPECT_EQ(form->toolPoints.ebCurve1.points, eb::DeriveKeyPoints(kClick1, kClick2, false).left);
  EXPECT_EQ(form->trbLeftEB->position(), 153);
  EXPECT_EQ(form->VxShape1->Shape(), TShapeType::stEyebrowcurve);

  // The opacity controls.
  form->trbLeftEB->setPosition(100);
  form->chkSingleOpa->setChecked(false);
  form->trbRightEB->setPosition(201);
  EXPECT_EQ(form->trbLeftEB->position(), 100);
  form->chkSingleOpa->setChecked(true);
  EXPECT_EQ(form->trbLeftEB->position(), 150);
  EXPECT_EQ(form->trbRightEB->position(), 150);
  form->EdtLeftEB->setValue(40);
  form->EdtLeftEBExit();
  EXPECT_EQ(form->trbLeftEB->position(), 102);
  EXPECT_EQ(form->trbRightEB->position(), 102);
  EXPECT_EQ(form->edtRightEB->intValue(), 40);

  // The colour: the swatch of (15, 80), then a pick that leaves the picked
  // colour in the swatch while the bars show its hue and saturation.
  form->chkEBChangeColor->setChecked(true);
  EXPECT_FALSE(form->grpEBColor->isHidden());
  EXPECT_EQ(form->btnApplyEBAdding->y(), form->grpEBColor->geometry().bottom() + 1 + 10);
  EXPECT_EQ(form->Shape3->brushColor(), QColor(167, 107, 87));
  const TPoint pick{20, 20};
  const TColor picked = form->filter->PickColorAt(pick.X, pick.Y);
  const int64_t renders = form->ebPreviewRenders;
  Click(pick);  // no handle there
  EXPECT_EQ(form->Shape3->brushColor(), QColor(picked & 0xFF, (picked >> 8) & 0xFF, (picked >> 16) & 0xFF));
  double h = 0, s = 0, l = 0;
  RgbBytesToHsl(picked & 0xFF, (picked >> 8) & 0xFF, (picked >> 16) & 0xFF, h, s, l);
  EXPECT_EQ(form->trbEBHue->position(), RoundToInt(360 * h));
  EXPECT_EQ(form->trbEBSat->position(), RoundToInt(255 * s));
  EXPECT_GT(form->ebPreviewRenders, renders);
  form->chkEBChangeColor->setChecked(false);
  EXPECT_TRUE(form->grpEBColor->isHidden());
  EXPECT_EQ(form->btnApplyEBAdding->y(), form->chkEBChangeColor->geometry().bottom() + 1);

  // Cancel gives the picture before the second click, bit for bit.
  const int entries = form->lstHistory->count();
  form->btnCancelEBAdding->click();
  EXPECT_EQ(Output(), before);
  EXPECT_EQ(form->lstHistory->count(), entries);
  EXPECT_FALSE(form->ebAddingMode);
  EXPECT_EQ(form->filter->StampLayer(1), nullptr);
  EXPECT_EQ(form->filter->EffectBackup(), nullptr);
}

TEST_F(EyebrowTest, CursorOverHandlesAndTwoClicksOnOnePoint) {
  OpenSmall();
  Place(8);
  ShapeHover({72, 68});  // B: a bend handle
  EXPECT_EQ(form->VxShape1->cursor().pixmap().cacheKey(), CustomCursor(kCursorTriangle).pixmap().cacheKey());
  ShapeHover({108, 80});  // A
  EXPECT_EQ(form->VxShape1->cursor().shape(), Qt::CrossCursor);
  ShapeHover({90, 75});  // inside the first box
  EXPECT_EQ(form->VxShape1->cursor().shape(), Qt::SizeAllCursor);
  ShapeHover({20, 20});
  EXPECT_EQ(form->VxShape1->cursor().shape(), Qt::ArrowCursor);
  form->btnCancelEBAdding->click();

  // Two clicks on one point draw nothing; the mode stays placed and Apply
  // changes no pixel.
  const QImage before = Output();
  Place(8, {100, 80}, {100, 80});
  EXPECT_TRUE(form->ebTemplatePlaced);
  EXPECT_EQ(Output(), before);
  form->btnApplyEBAdding->click();
  EXPECT_EQ(Output(), before);
}

TEST_F(EyebrowTest, MissingAndInvalidTemplatesEndTheMode) {
  OpenSmall();
  const QImage before = Output();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const char* n : {"m001l.vxt", "EyeULeft.vxt", "EyeURight.vxt", "EyeLLeft.vxt", "EyeLRight.vxt", "m002r.vxt"})
    ASSERT_TRUE(QFile::copy(QString::fromStdString(ProgramPath(std::string("StoredImages/eyebrows/") + n)),
                            folder.filePath(QString::fromLatin1(n))));
  // m002l.vxt: a template the loader refuses (no markers).
  {
    std::vector<uint8_t> rgba(size_t(20) * 10 * 4, 0);
    const std::vector<uint8_t> bytes = stored::WriteTemplate(rgba, 20, 10);
    QFile f(folder.filePath(QStringLiteral("m002l.vxt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  }
  TForm1::SetTemplateFolderForTest(folder.path());
  const QString base = folder.path() + QLatin1Char('/');

  Place(8);  // m001r.vxt missing
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes.messages.size(), 1);
  EXPECT_EQ(boxes.messages[0], QStringLiteral("Error: file- '") + base + QStringLiteral("m001l.vxt' and '") + base +
                                   QStringLiteral("m001r.vxt' are missing. : error 39"));
  EXPECT_FALSE(form->ebAddingMode);
  EXPECT_EQ(form->currentTool, 7);
  EXPECT_EQ(Output(), before);
  EXPECT_EQ(form->filter->StampLayer(1), nullptr);

  Place(9);  // m002l.vxt refused
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes.messages.size(), 2);
  EXPECT_EQ(boxes.messages[1],
            QStringLiteral("Invalid template file: \"") + base + QStringLiteral("m002l.vxt\" : error 40"));
  EXPECT_FALSE(form->ebAddingMode);
  EXPECT_EQ(Output(), before);
  EXPECT_EQ(form->filter->StampLayer(1), nullptr);
  EXPECT_EQ(form->filter->StampLayer(2), nullptr);

  // Item 3 names both upper paths although a lower one is missing too.
  QFile::remove(folder.filePath(QStringLiteral("EyeLRight.vxt")));
  Place(3);
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes.messages.size(), 3);
  EXPECT_EQ(boxes.messages[2], QStringLiteral("Error: file- '") + base + QStringLiteral("EyeHLeft.vxt' and '") + base +
                                   QStringLiteral("EyeHRight.vxt' are missing. : error 34"));
}

// Drags, opacity releases, a pick and a kind switch: the rectangle restore
// leaves the same layer as the whole-layer restore, and the view equals a
// full repaint.
TEST_F(EyebrowTest, RectangleRestoreEqualsWholeRestore) {
  OpenSmall();
  std::vector<QImage> results;
  for (const bool full : {true, false}) {
    form->useFullEffectRestore = full;
    Place(8);
    ShapePress({72, 68});
    ShapeDrag({70, 60});
    ShapeRelease({70, 60});
    ShapePress({90, 78});
    ShapeDrag({95, 82});
    ShapeRelease({95, 82});
    form->trbLeftEB->setPosition(90);
    form->trbLeftEBMouseUp();
    form->chkEBChangeColor->setChecked(true);
    Click({20, 20});
    form->trbEBGamma->setPosition(-40);
    form->trbEBGammaMouseUp();
    form->cmbEBselect->setCurrentIndex(2);
    form->cmbEBselectChange();
    ShapePress({168, 68});
    ShapeDrag({160, 75});
    ShapeRelease({160, 75});
    results.push_back(Output());
    if (!full) {
      const QImage shown = form->Image1->Bitmap().copy();
      form->RedrawImage(false);
      EXPECT_EQ(shown, form->Image1->Bitmap());
    }
    form->btnCancelEBAdding->click();
  }
  EXPECT_EQ(results[0], results[1]);
}

// ---- the gate ----------------------------------------------------------------------------------
TEST_F(EyebrowTest, GateAsksEveryCaller) {
  OpenSmall();
  struct Caller {
    const char* name;
    std::function<void()> run;
    // The caller's own effect after the gate agreed (Yes or No) and after Cancel.
    std::function<void(MsgAnswer)> check;
  };
  int savedFiles = 0;
  bool pageAgreed = false;
  const Caller callers[] = {
      {"brush tool", [&] { form->actBrush->trigger(); },
       [&](MsgAnswer a) { EXPECT_EQ(form->currentTool == 2, a != MsgAnswer::Cancel); }},
      {"open",
       [&] {
         fileDialogs.openNames.clear();  // the dialog is cancelled: only whether it opened counts
         form->Fileopen1Execute();
       },
       [&, opens = 0](MsgAnswer a) mutable {
         EXPECT_EQ(fileDialogs.openCalls - opens, a == MsgAnswer::Cancel ? 0 : 1);
         opens = fileDialogs.openCalls;
       }},
      {"save as",
       [&] {
         fileDialogs.saveChoices = {{dir.filePath(QStringLiteral("out%1.tif").arg(savedFiles)), 1}};
         form->FileSaveAs1Execute();
       },
       [&](MsgAnswer a) {
         const QString path = dir.filePath(QStringLiteral("out%1.tif").arg(savedFiles));
         EXPECT_EQ(QFile::exists(path), a != MsgAnswer::Cancel);
         if (a == MsgAnswer::Cancel) {
           fileDialogs.saveChoices.clear();
           return;
         }
         ++savedFiles;
         Magick::Image tif;
         tif.read(path.toStdString());
         std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
         tif.write(0, 0, kW, kH, "RGB", Magick::CharPixel, rgb.data());
         const QImage out = Output();
         int differing = 0;
         for (int y = 0; y < kH; ++y)
           for (int x = 0; x < kW; ++x) {
             const uint8_t* p = &rgb[(size_t(y) * kW + x) * 3];
             differing += qRgb(p[0], p[1], p[2]) != out.pixel(x, y);
           }
         EXPECT_EQ(differing, 0);  // the saved file holds what the document holds
       }},
      {"history click",
       [&] {
         const QSignalBlocker block(form->lstHistory);
         form->lstHistory->setCurrentRow(form->lstHistory->count() - 1);
         form->lstHistoryClick();
       },
       [&](MsgAnswer) {}},
      {"page change", [&] { pageAgreed = form->PageControl1Changing(3); },
       [&](MsgAnswer a) { EXPECT_EQ(pageAgreed, a != MsgAnswer::Cancel); }},
      {"state save", [&] { form->ActSaveStateExecute(); }, [&](MsgAnswer) {}},
  };
  for (const Caller& c : callers) {
    for (const MsgAnswer answer : {MsgAnswer::Cancel, MsgAnswer::No, MsgAnswer::Yes}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(int(answer)));
      form->actHandExecute();
      const QImage before = Output();
      const int entries = form->lstHistory->count();
      form->filter->Modified = false;
      Place(8);
      ASSERT_TRUE(form->ebTemplatePlaced);
      const QImage placed = Output();
      const QImage applied = DirectApply(before);
      boxes.answer = answer;
      const qsizetype asked = boxes.questions.size();
      c.run();
      ASSERT_EQ(boxes.questions.size(), asked + 1);
      EXPECT_EQ(boxes.questions.back(), QStringLiteral("Apply this change?"));
      c.check(answer);
      switch (answer) {
        case MsgAnswer::Cancel:
          EXPECT_TRUE(form->ebAddingMode);
          EXPECT_TRUE(form->ebTemplatePlaced);
          EXPECT_EQ(form->currentTool, 41);
          EXPECT_EQ(Output(), placed);
          EXPECT_EQ(form->lstHistory->count(), entries);
          EXPECT_FALSE(form->VxShape1->isHidden());
          form->btnCancelEBAdding->click();
          EXPECT_EQ(Output(), before);
          break;
        case MsgAnswer::No:
          EXPECT_FALSE(form->ebAddingMode);
          EXPECT_EQ(Output(), before);
          EXPECT_EQ(form->lstHistory->count(), entries);
          break;
        default:
          EXPECT_FALSE(form->ebAddingMode);
          EXPECT_EQ(form->lstHistory->count(), entries + 1);
          if (std::string(c.name) == "history click") {
            // The click then moves to the entry clicked before the apply.
            EXPECT_EQ(Output(), before);
            form->filter->Redo(1);
            form->FillHistoryList();
          }
          EXPECT_EQ(Output(), applied);
          if (std::string(c.name) != "save as") {
            EXPECT_TRUE(form->filter->Modified);
          }
          break;
      }
      EXPECT_EQ(form->filter->StampLayer(1), nullptr);
      if (form->PageControl1->currentIndex() != 0) form->PageControl1->setCurrentIndex(0);
    }
  }

  // Rotate CW: Cancel leaves the template placed and the picture unturned;
  // No turns the pre-placement picture, Yes the applied one. A quarter turn
  // empties the history, and turning back restores every pixel.
  for (const MsgAnswer answer : {MsgAnswer::Cancel, MsgAnswer::No, MsgAnswer::Yes}) {
    SCOPED_TRACE("rotate CW " + std::to_string(int(answer)));
    form->PageControl1->setCurrentIndex(0);
    form->actHandExecute();
    const QImage before = Output();
    const int entries = form->lstHistory->count();
    form->filter->Modified = false;
    Place(8);
    ASSERT_TRUE(form->ebTemplatePlaced);
    const QImage placed = Output();
    const QImage applied = DirectApply(before);
    boxes.answer = answer;
    const qsizetype asked = boxes.questions.size();
    form->ActRotateCWExecute();
    ASSERT_EQ(boxes.questions.size(), asked + 1);
    EXPECT_EQ(boxes.questions.back(), QStringLiteral("Apply this change?"));
    if (answer == MsgAnswer::Cancel) {
      EXPECT_EQ(form->filter->GetWidth(), kW);
      EXPECT_TRUE(form->ebTemplatePlaced);
      EXPECT_EQ(form->currentTool, 41);
      EXPECT_EQ(Output(), placed);
      EXPECT_EQ(form->lstHistory->count(), entries);
      form->btnCancelEBAdding->click();
      EXPECT_EQ(Output(), before);
      continue;
    }
    EXPECT_FALSE(form->ebAddingMode);
    EXPECT_EQ(form->filter->StampLayer(1), nullptr);
    ASSERT_EQ(form->filter->GetWidth(), kH);
    ASSERT_EQ(form->filter->GetHeight(), kW);
    EXPECT_EQ(form->lstHistory->count(), 1);
    EXPECT_TRUE(form->filter->Modified);
    const QImage expected = (answer == MsgAnswer::Yes ? applied : before).transformed(QTransform().rotate(90));
    EXPECT_EQ(LayerImage(form->filter->Output(), kH, kW), expected);
    form->ActRotateCCWExecute();
    ASSERT_EQ(form->filter->GetWidth(), kW);
    EXPECT_EQ(Output(), answer == MsgAnswer::Yes ? applied : before);
  }

  // The face-width tool armed after its first click: the gate ends it.
  form->PageControl1->setCurrentIndex(0);
  form->btnSetFaceWidth->setPressed(true);
  form->UpdateToolFromButtons();
  ASSERT_EQ(form->currentTool, 51);
  Click({50, 50});
  ASSERT_TRUE(form->toolPoints.clickPointSet);
  const qsizetype asked = boxes.questions.size();
  EXPECT_TRUE(form->LeaveModalTools(true, true));
  EXPECT_EQ(boxes.questions.size(), asked);
  EXPECT_FALSE(form->toolPoints.clickPointSet);
  EXPECT_FALSE(form->btnSetFaceWidth->isPressed());
  EXPECT_TRUE(form->RzLine1->isHidden());
  EXPECT_EQ(form->currentTool, -1);
  EXPECT_EQ(form->filter->FixedFaceWidth, 0);
}

}  // namespace
}  // namespace vz::testing
