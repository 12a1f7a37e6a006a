// Canvas strokes on the real window: the engine calls of each tool group,
// the history entry of a stroke, the failure paths and the tool switching
// through real clicks and keys.

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <functional>

#include "mainwindow/canvas_fixture.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/shapes.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/track_bar.h"

namespace vz::testing {
namespace {

using Calls = std::vector<std::string>;

std::vector<uint8_t> LayerBytes(const TKelLayer& layer) {
  std::vector<uint8_t> out;
  for (const TChannel* c : {&layer.R, &layer.G, &layer.B})
    out.insert(out.end(), c->Data(), c->Data() + size_t(c->Width()) * size_t(c->Height()));
  return out;
}

std::string Join(const Calls& calls) {
  std::string out;
  for (const std::string& c : calls) out += c + "\n";
  return out;
}

struct SequenceCase {
  const char* name;
  std::function<void(TForm1&, RecordingCanvasEngine&)> setUp;
  std::vector<TPoint> stroke;  // press, drags, release at the last point
  Calls expected;              // engine actions from the press on
};

TEST_F(CanvasTest, EachToolGroupMakesItsEngineCalls) {
  const auto tool = [](void (TForm1::*action)()) {
    return [action](TForm1& f, RecordingCanvasEngine&) { (f.*action)(); };
  };
  const std::vector<SequenceCase> cases = {
      {"selection brush",
       [](TForm1& f, RecordingCanvasEngine&) {
         f.actSelect->setEnabled(true);
         f.actSelectExecute();
       },
       {{10, 10}, {30, 10}},
       {"PrepareHistoryEvent(0)", "SelectBrushAt(10,10,0)", "SelectBrushAt(30,10,0)",
        "AddHistoryEvent(0,Select Tool,0)"}},
      {"selection eraser",
       [](TForm1& f, RecordingCanvasEngine&) {
         f.actESelect->setEnabled(true);
         f.actESelectExecute();
       },
       {{10, 10}},
       {"PrepareHistoryEvent(0)", "EraseSelectionAt(10,10)", "AddHistoryEvent(0,Erase Selection Tool,0)"}},
      {"fill selection",
       tool(&TForm1::actFillExecute),
       {{5, 6}},
       {"PrepareHistoryEvent(0)", "FillSelectionAt(5,6)", "AddHistoryEvent(0,Fill Selection Tool,0)"}},
      {"brush",
       tool(&TForm1::actBrushExecute),
       {{10, 10}, {12, 10}, {40, 10}},
       {"PrepareHistoryEvent(1)", "PaintBrushAt(10,10)", "SetModified()", "PaintBrushAt(12,10)", "SetModified()",
        "PaintBrushAt(40,10)", "SetModified()", "ResetStrokeCoverage()", "AddHistoryEvent(1,Brush Tool,2)"}},
      {"pencil on the detail layer",
       [](TForm1& f, RecordingCanvasEngine& e) {
         e.displayCode = 8;
         f.ActBrush2Execute();
       },
       {{3, 4}},
       {"PrepareHistoryEvent(8)", "PaintBrushAt(3,4)", "SetModified()", "ResetStrokeCoverage()",
        "AddHistoryEvent(8,Pencil,2)"}},
      {"history brush",
       tool(&TForm1::actHBrushExecute),
       {{7, 8}},
       {"PrepareHistoryEvent(1)", "HistoryBrushAt(7,8)", "SetModified()", "ResetStrokeCoverage()",
        "AddHistoryEvent(1,History Brush Tool,2)"}},
      {"colour brush",
       tool(&TForm1::actColorBrushExecute),
       {{7, 8}},
       {"PrepareHistoryEvent(1)", "ColorBrushAt(7,8)", "SetModified()", "ResetStrokeCoverage()",
        "AddHistoryEvent(1,Color Brush Tool,2)"}},
      {"dodge in the midtones",
       tool(&TForm1::actDodgeExecute),
       {{7, 8}},
       {"PrepareHistoryEvent(1)", "DodgeBrushAt(7,8,2)", "SetModified()", "ResetStrokeCoverage()",
        "AddHistoryEvent(1,Dodge Tool,2)"}},
      {"burn outside the zones paints nothing",
       [](TForm1& f, RecordingCanvasEngine&) {
         f.actBurnExecute();
         f.CmbLightZone->setCurrentIndex(-1);
       },
       {{7, 8}},
       {"PrepareHistoryEvent(1)", "SetModified()", "ResetStrokeCoverage()", "AddHistoryEvent(1,Burn Tool,2)"}},
      {"sponge",
       tool(&TForm1::ActSatDesatExecute),
       {{7, 8}},
       {"PrepareHistoryEvent(1)", "DesaturateBrushAt(7,8)", "SetModified()", "ResetStrokeCoverage()",
        "AddHistoryEvent(1,Sponge Tool,2)"}},
      {"similar colour selection",
       [](TForm1& f, RecordingCanvasEngine&) {
         f.ActtestExecute();
         f.trbBrushOpacity->setPosition(77);
       },
       {{7, 8}},
       {"PrepareHistoryEvent(1)", "SelectSimilarColorAt(7,8,77)", "SetModified()", "ResetStrokeCoverage()",
        "AddHistoryEvent(1,test test,2)"}},
      {"reprocess with an empty selection",
       [](TForm1& f, RecordingCanvasEngine& e) {
         f.actReprocess->setEnabled(true);
         f.actRepeocessExecute();
         e.selectionBounds = TRect{};
       },
       {{7, 8}},
       {"PrepareHistoryEvent(8)", "ReprocessBrushAt(7,8)", "SetModified()", "CancelHistoryEvent(8)"}},
      {"hand", tool(&TForm1::actHandExecute), {{7, 8}, {20, 20}}, {}},
  };
  Open();
  RecordingCanvasEngine& engine = Record();
  engine.radius = 10;
  for (const SequenceCase& c : cases) {
    c.setUp(*form, engine);
    engine.Clear();
    Stroke(c.stroke);
    EXPECT_EQ(Join(engine.Actions()), Join(c.expected)) << c.name;
    EXPECT_FALSE(form->mouseHeld) << c.name;
    EXPECT_FALSE(engine.IsHistoryBusy()) << c.name;
    engine.displayCode.reset();
    engine.selectionBounds.reset();
  }
}

TEST_F(CanvasTest, StampAndHealTakeTheirSourceAndOffset) {
  Open();
  RecordingCanvasEngine& engine = Record();
  engine.radius = 10;
  form->actStampExecute();
  EXPECT_EQ(form->currentTool, 15);

  // Without a source: the message, no history step, and the next press works.
  engine.Clear();
  Press({20, 20});
  EXPECT_FALSE(form->mouseHeld);
  Release({20, 20});
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes.messages.size(), 1);
  EXPECT_EQ(boxes.messages[0], QStringLiteral("Please defines the source point. (Alt-click)"));
  EXPECT_TRUE(engine.CallsOf("PrepareHistoryEvent").empty());

  // Alt-click sets the source (code 16).
  QTest::keyPress(form->Image1, Qt::Key_Alt);
  EXPECT_EQ(form->currentTool, 16);
  Press({10, 10}, Qt::AltModifier);
  Release({10, 10});
  QTest::keyRelease(form->Image1, Qt::Key_Alt);
  EXPECT_EQ(form->currentTool, 15);
  EXPECT_EQ(form->stampSource, (TPoint{10, 10}));

  // Unaligned: every press takes the offset anew.
  form->chkStampAlign->setChecked(false);
  engine.Clear();
  Press({30, 25});
  EXPECT_TRUE(form->StampOrigCursor->isVisible());
  Drag({40, 25});
  Release({40, 25});
  EXPECT_FALSE(form->StampOrigCursor->isVisible());
  EXPECT_EQ(Join(engine.Actions()),
            Join({"PrepareHistoryEvent(1)", "CloneStampAt(30,25,20,15)", "SetModified()", "SetViewMode(1)",
                  "CloneStampAt(40,25,20,15)", "SetModified()", "SetViewMode(1)", "ResetStrokeCoverage()",
                  "AddHistoryEvent(1,Stamp Tool,2)"}));
  engine.Clear();
  Stroke({{50, 20}});
  EXPECT_EQ(engine.CallsOf("CloneStampAt"), (Calls{"CloneStampAt(50,20,40,10)"}));

  // Aligned: the offset of the first stroke is kept.
  form->chkStampAlign->setChecked(true);
  form->stampAlignStarted = false;
  Stroke({{30, 30}});
  engine.Clear();
  Stroke({{60, 40}});
  EXPECT_EQ(engine.CallsOf("CloneStampAt"), (Calls{"CloneStampAt(60,40,20,20)"}));

  // The heal brush: its source, then one stroke with the finishing pass.
  form->actHealBrushExecute();
  EXPECT_EQ(form->currentTool, 35);
  QTest::keyPress(form->Image1, Qt::Key_Alt);
  EXPECT_EQ(form->currentTool, 36);
  Stroke({{5, 5}});
  QTest::keyRelease(form->Image1, Qt::Key_Alt);
  form->trbBrushOpacity->setPosition(90);
  form->trbStampBrushOpacity->setPosition(180);
  engine.Clear();
  Stroke({{25, 15}});
  const QPoint release = Screen({25, 15});
  EXPECT_EQ(
      Join(engine.Actions()),
      Join({"PrepareHistoryEvent(1)", "SetViewMode(1)", "InpaintAt(25,15,20,10,90,-1,0,repair)", "SetModified()",
            "ResetStrokeCoverage()",
            "InpaintAt(" + std::to_string(release.x()) + "," + std::to_string(release.y()) + ",20,10,180,-1,1,repair)",
            "SetModified()", "AddHistoryEvent(1,Repair Brush,2)"}));
}

TEST_F(CanvasTest, BlemishClickAndStrokeHealInTheirOrder) {
  Open();
  RecordingCanvasEngine& engine = Record();
  form->actHealZitExecute();
  ASSERT_EQ(form->currentTool, 52);
  form->trbSigmaValue->setPosition(25);  // sigma 6 - 2.5 = 3.5
  form->trbStampBrushOpacity->setPosition(200);
  const auto withPaints = [&] {
    Calls out;
    for (const std::string& c : engine.calls) {
      if (c.rfind("PaintView(", 0) == 0) {
        out.push_back(c);
        continue;
      }
      if (!RecordingCanvasEngine::IsQuery(c)) out.push_back(c);
    }
    return out;
  };

  engine.Clear();
  Stroke({{40, 30}});
  EXPECT_EQ(Join(withPaints()),
            Join({"PrepareHistoryEvent(1)", "SetViewMode(3)", "SelectBrushAt(40,30,1)", "ResetStrokeCoverage()",
                  "InpaintAt(40,30,0,0,200,3.5,0,blemish)", "InpaintAt(0,0,0,0,200,3.5,1,blemish)",
                  "PaintView(partial)", "PaintView(full)", "PaintView(partial)", "SetModified()",
                  "AddHistoryEvent(1,Blemish Removal,2)", "ClearSelection()", "PaintView(full)"}));
  EXPECT_FALSE(form->selectMode);
  EXPECT_EQ(form->ProgressBar1->value(), form->ProgressBar1->maximum());

  engine.Clear();
  Press({50, 30});
  Drag({30, 32});
  Drag({30, 32});  // the same point again: nothing
  Drag({40, 31});
  Drag({30, 30});
  Release({30, 30});
  EXPECT_EQ(Join(withPaints()), Join({"PrepareHistoryEvent(1)",
                                      "SetViewMode(3)",
                                      "SelectBrushAt(50,30,1)",
                                      "SelectBrushAt(30,32,1)",
                                      "PaintView(partial)",
                                      "SelectBrushAt(40,31,1)",
                                      "PaintView(partial)",
                                      "SelectBrushAt(30,30,1)",
                                      "PaintView(partial)",
                                      "ResetStrokeCoverage()",
                                      "InpaintStroke([30,30 30,32 40,31 50,30],200,3.5,0)",
                                      "PaintView(partial)",
                                      "RecreateOriginalFromOutput()",
                                      "PaintView(full)",
                                      "InpaintStroke([30,30 30,32 40,31 50,30],200,3.5,1)",
                                      "PaintView(partial)",
                                      "SetModified()",
                                      "AddHistoryEvent(1,Blemish Removal,2)",
                                      "ClearSelection()",
                                      "PaintView(full)"}));
}

// A flat grey picture with a dark 3 x 3 spot centred on (60, 45).
QImage SpotPicture() {
  QImage img(120, 90, QImage::Format_RGB32);
  img.fill(qRgb(150, 140, 130));
  for (int y = 44; y <= 46; ++y)
    for (int x = 59; x <= 61; ++x) img.setPixel(x, y, qRgb(20, 30, 25));
  return img;
}

// The heal brush and the blemish tool repair a real spot through the engine:
// the spot takes the grey around it, the stroke is one entry with its
// caption, and undo gives back every byte.
TEST_F(CanvasTest, HealingToolsRemoveASpotOnTheRealEngine) {
  OpenPicture(SpotPicture());
  // Set after each tool action: the tool switch loads the tool's slot into
  // the controls, and choosing blemish removal again copies the selection
  // size into the brush size; the brush size bar also sets the selection
  // size, so the selection size comes last.
  int32_t selectionSize = 10;
  const auto sizes = [&] {
    form->trbBrushSize->setPosition(200);
    form->edtSelBrushSize->setValue(selectionSize);
    form->trbSigmaValue->setPosition(30);
    form->trbBrushOpacity->setPosition(255);
    form->trbStampBrushOpacity->setPosition(255);
  };
  const std::vector<uint8_t> before = LayerBytes(form->filter->Output());
  struct HealCase {
    const char* name;
    std::function<void()> run;
    const char* caption;
  };
  const std::vector<HealCase> cases = {
      {"blemish click",
       [&] {
         form->actHealZitExecute();
         sizes();
         form->UpdateBrushParams();
         Stroke({{60, 45}});
       },
       "Blemish Removal"},
      {"blemish stroke",
       [&] {
         form->actHealZitExecute();
         sizes();
         form->UpdateBrushParams();
         Stroke({{52, 45}, {60, 45}, {68, 46}});
       },
       "Blemish Removal"},
      {"heal brush from a clean source",
       [&] {
         form->actHealBrushExecute();
         sizes();
         form->UpdateBrushParams();
         QTest::keyPress(form->Image1, Qt::Key_Alt);
         Stroke({{30, 45}});
         QTest::keyRelease(form->Image1, Qt::Key_Alt);
         Stroke({{56, 45}, {64, 45}});
       },
       "Repair Brush"},
  };
  for (const int32_t size : {10, 5})
    for (const HealCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", selection size " << size);
      selectionSize = size;
      c.run();
      QCoreApplication::processEvents();
      EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QStringLiteral("; ")).toStdString();
      EXPECT_FALSE(form->filter->IsHistoryBusy());
      // The base entry and this stroke's (the undone one before it is dropped).
      ASSERT_EQ(form->lstHistory->count(), 2);
      EXPECT_EQ(form->lstHistory->currentRow(), 1);
      EXPECT_EQ(form->lstHistory->item(1)->text(), QString::fromLatin1(c.caption));
      const TKelLayer& out = form->filter->Output();
      for (const TPoint p : {TPoint{60, 45}, TPoint{59, 44}, TPoint{61, 46}}) {
        EXPECT_NEAR(out.R.GetPixel(p.X, p.Y), 150, 25) << p.X << "," << p.Y;
        EXPECT_NEAR(out.G.GetPixel(p.X, p.Y), 140, 25) << p.X << "," << p.Y;
        EXPECT_NEAR(out.B.GetPixel(p.X, p.Y), 130, 25) << p.X << "," << p.Y;
      }
      // Far from the stroke nothing changed.
      EXPECT_EQ(out.R.GetPixel(100, 10), 150);
      form->filter->Undo(1);
      form->FillHistoryList();
      EXPECT_TRUE(LayerBytes(form->filter->Output()) == before);
    }
}

// Blemish removal with the size chosen as a user does (the brush size bar
// sets the selection size too): a click, or a short stroke, over a 3 x 3
// spot removes all of it even with the smallest brushes whose circle covers
// the spot.
TEST_F(CanvasTest, BlemishRemovalRemovesASpotAsLargeAsItsCircle) {
  OpenPicture(SpotPicture());
  const std::vector<uint8_t> before = LayerBytes(form->filter->Output());
  form->actHealZitExecute();
  for (const int size : {5, 7, 9, 15, 20}) {
    for (const bool stroke : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << (stroke ? " stroke" : " click"));
      form->trbBrushSize->setPosition(size);
      ASSERT_EQ(form->edtSelBrushSize->intValue(), size);
      if (stroke)
        Stroke({{59, 45}, {60, 45}, {61, 45}});
      else
        Stroke({{60, 45}});
      QCoreApplication::processEvents();
      ASSERT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QStringLiteral("; ")).toStdString();
      const TKelLayer& out = form->filter->Output();
      for (int x = 59; x <= 61; ++x)
        for (int y = 44; y <= 46; ++y) {
          EXPECT_NEAR(out.R.GetPixel(x, y), 150, 3) << x << "," << y;
          EXPECT_NEAR(out.G.GetPixel(x, y), 140, 3) << x << "," << y;
          EXPECT_NEAR(out.B.GetPixel(x, y), 130, 3) << x << "," << y;
        }
      EXPECT_EQ(out.R.GetPixel(100, 10), 150);
      form->filter->Undo(1);
      form->FillHistoryList();
      ASSERT_TRUE(LayerBytes(form->filter->Output()) == before);
    }
  }
}

// Code 19 (the desaturate command's tool step) turns the displayed layer
// grey through the engine, (30 R + 59 G + 11 B) div 100 per pixel, redraws
// fully and sets the modified flag.
TEST_F(CanvasTest, DesaturateStepGreysTheDisplayedLayer) {
  Open();
  RecordingCanvasEngine& engine = Record();
  const TKelLayer& out = form->filter->Output();
  std::vector<uint8_t> expected;
  for (int x = 0; x < out.Width(); ++x)
    for (int y = 0; y < out.Height(); ++y)
      expected.push_back(
          uint8_t((30 * out.R.GetPixel(x, y) + 59 * out.G.GetPixel(x, y) + 11 * out.B.GetPixel(x, y)) / 100));
  form->filter->PrepareHistoryEvent(1);
  engine.Clear();
  form->ApplyToolAt(19, 0, 0);
  form->filter->AddHistoryEvent(1, "Desaturate", 2);
  EXPECT_EQ(Join(engine.Actions()), Join({"Desaturate(1)", "SetModified()"}));
  EXPECT_EQ(engine.CallsOf("PaintView"), (Calls{"PaintView(full)"}));
  EXPECT_TRUE(form->filter->Modified);
  int wrong = 0;
  size_t i = 0;
  for (int x = 0; x < out.Width(); ++x)
    for (int y = 0; y < out.Height(); ++y, ++i)
      if (out.R.GetPixel(x, y) != expected[i] || out.G.GetPixel(x, y) != expected[i] ||
          out.B.GetPixel(x, y) != expected[i])
        ++wrong;
  EXPECT_EQ(wrong, 0);
}

// Code 23 strokes the engine's own warp field: with the effect backup taken,
// a drag pushes the pixels along it; without the backup it changes nothing.
TEST_F(CanvasTest, WarpBrushDragMovesThePictureThroughTheEngine) {
  Open();
  RecordingCanvasEngine& engine = Record();
  form->edtBrushSize->setValue(20);
  form->UpdateBrushParams();
  const std::vector<uint8_t> before = LayerBytes(form->filter->Output());
  // The code cannot be chosen from the window: the brush's tool state with
  // the code set directly.
  form->actBrushExecute();
  form->currentTool = 23;
  const auto drag = [&] {
    // The press of this tool sets no point: the drag starts from the last one.
    form->toolPoints.lastPoint = {40, 40};
    engine.Clear();
    Press({40, 40});
    Drag({48, 40});
    Drag({56, 40});
    Release({56, 40});
  };
  drag();
  EXPECT_EQ(engine.CallsOf("MoveWarpVector"), (Calls{"MoveWarpVector(40,40,48,40)", "MoveWarpVector(48,40,56,40)"}));
  EXPECT_TRUE(LayerBytes(form->filter->Output()) == before);

  form->filter->BeginEffect(1);
  drag();
  const TKelLayer& out = form->filter->Output();
  EXPECT_FALSE(LayerBytes(out) == before);
  EXPECT_TRUE(form->filter->Modified);
}

TEST_F(CanvasTest, BrushStrokeIsOneHistoryEntryWithItsLanguageCaption) {
  Open();
  TableLookup texts;
  texts.texts["act_Brush"] = "Pinsel";
  SetTextLookup(&texts);
  RecordingCanvasEngine& engine = Record();
  engine.radius = 10;
  form->actBrushExecute();
  ASSERT_EQ(form->currentTool, 2);
  engine.Clear();
  Stroke({{20, 20}, {30, 22}, {45, 25}});
  EXPECT_EQ(engine.CallsOf("AddHistoryEvent"), (Calls{"AddHistoryEvent(1,Pinsel,2)"}));
  EXPECT_EQ(engine.CallsOf("PaintBrushAt").size(), 3u);
  EXPECT_FALSE(form->filter->IsHistoryBusy());
  // The circle follows the mouse.
  const int s = form->CirCursor->width();
  EXPECT_TRUE(form->CirCursor->isVisible());
  EXPECT_EQ(form->CirCursor->x(), form->Image1->x() + Screen({45, 25}).x() - s / 2);
  EXPECT_EQ(form->CirCursor->y(), form->Image1->y() + Screen({45, 25}).y() - s / 2);

  // A click without movement paints one spot and commits once.
  engine.Clear();
  Stroke({{60, 60}});
  EXPECT_EQ(Join(engine.Actions()), Join({"PrepareHistoryEvent(1)", "PaintBrushAt(60,60)", "SetModified()",
                                          "ResetStrokeCoverage()", "AddHistoryEvent(1,Pinsel,2)"}));
}

TEST_F(CanvasTest, WindowStrokeEqualsTheSameDabsOnTheEngineAndUndoes) {
  Open(160, 120);
  TableLookup texts;
  texts.texts["act_Brush"] = "Pinsel";
  SetTextLookup(&texts);
  form->actBrushExecute();
  form->edtBrushSize->setValue(20);  // radius 10: the moves step by more than 1 pixel
  SeedRandom(7);
  form->UpdateBrushParams();
  ASSERT_EQ(form->filter->GetBrushRadius(1), 10);
  const std::vector<uint8_t> before = LayerBytes(form->filter->Output());
  const int entries = form->lstHistory->count();

  Stroke({{30, 30}, {31, 30}, {33, 31}, {40, 35}, {41, 35}, {60, 50}});
  const std::vector<uint8_t> window = LayerBytes(form->filter->Output());
  EXPECT_NE(window, before);
  ASSERT_EQ(form->lstHistory->count(), entries + 1);
  EXPECT_EQ(form->lstHistory->item(entries)->text(), QStringLiteral("Pinsel"));
  EXPECT_EQ(form->lstHistory->currentRow(), entries);

  // The same dabs straight on a second engine: (31, 30) and (41, 35) lie
  // within the spacing of the dab before them.
  // Its brushes come from the same settings as the window's (size 200, then
  // 20 under the seed), so that the soft mask draws the same grain.
  std::shared_ptr<TMyFilter> alone = MakePicture(160, 120);
  alone->SetBrushParams(form->edtSelBrushSize->intValue() / 2, 255, 0, 0, 0);
  alone->SetBrushParams(100, 0, form->trbBrushOpacity->position(), 0xFFFFFF, 1);
  SeedRandom(7);
  alone->SetBrushParams(form->edtSelBrushSize->intValue() / 2, 255, 0, 0, 0);
  alone->SetBrushParams(10, 0, form->trbBrushOpacity->position(), 0xFFFFFF, 1);
  alone->SetBrushParams(10, 255, 0, 0, 3);
  alone->PrepareHistoryEvent(1);
  for (const TPoint& p : std::vector<TPoint>{{30, 30}, {33, 31}, {40, 35}, {60, 50}}) alone->PaintBrushAt(p.X, p.Y);
  alone->ResetStrokeCoverage();
  alone->AddHistoryEvent(1, "Brush Tool", 2);
  EXPECT_TRUE(LayerBytes(alone->Output()) == window);

  form->filter->Undo(1);
  EXPECT_TRUE(LayerBytes(form->filter->Output()) == before);
}

TEST_F(CanvasTest, SelectionBrushStrokeEntersSelectModeOnLayerZero) {
  Open();
  form->actSelect->setEnabled(true);
  form->actSelectExecute();
  ASSERT_EQ(form->currentTool, 0);
  EXPECT_TRUE(form->selectMode);
  EXPECT_EQ(form->filter->ViewMode, 3);
  const int entries = form->lstHistory->count();
  Stroke({{40, 40}, {50, 40}});
  ASSERT_EQ(form->lstHistory->count(), entries + 1);
  EXPECT_EQ(form->lstHistory->item(entries)->text(), QStringLiteral("Select Tool"));
  EXPECT_GT(form->filter->GetSelection().Mask.GetPixel(45, 40), 0);
  EXPECT_FALSE(form->filter->IsHistoryBusy());
}

TEST_F(CanvasTest, SpacingOfTheMovesFollowsTheRadius) {
  Open(300, 200);
  RecordingCanvasEngine& engine = Record();
  engine.radius = 100;  // spacing 10 for the brush
  form->actBrushExecute();
  engine.Clear();
  Press({100, 100});
  Drag({110, 100});  // exactly 10: no dab
  Drag({111, 100});  // 11 from the press: a dab
  Drag({117, 108});  // 6² + 8² = 10² from the last dab: none
  Drag({122, 100});
  Release({122, 100});
  EXPECT_EQ(engine.CallsOf("PaintBrushAt"),
            (Calls{"PaintBrushAt(100,100)", "PaintBrushAt(111,100)", "PaintBrushAt(122,100)"}));

  // The colour brush at radius 59 steps 4.13.
  form->actColorBrushExecute();
  engine.radius = 59;
  engine.Clear();
  Press({100, 100});
  Drag({104, 100});
  Drag({105, 100});
  Release({105, 100});
  EXPECT_EQ(engine.CallsOf("ColorBrushAt"), (Calls{"ColorBrushAt(100,100)", "ColorBrushAt(105,100)"}));
}

TEST_F(CanvasTest, AnExceptionInAStrokeAbortsItAndTheNextStrokeCommits) {
  Open();
  RecordingCanvasEngine& engine = Record();
  form->actBrushExecute();
  engine.radius = 10;
  const std::vector<uint8_t> layerBefore = LayerBytes(form->filter->Output());
  engine.ThrowAt("PaintBrushAt", 3, "brush failed");
  Press({10, 10});
  Drag({30, 10});
  Drag({50, 10});
  Release({50, 10});
  QCoreApplication::processEvents();
  EXPECT_FALSE(form->mouseHeld);
  EXPECT_FALSE(form->filter->IsHistoryBusy());
  EXPECT_EQ(engine.CallsOf("AbortHistoryEvent"), (Calls{"AbortHistoryEvent(1)"}));
  EXPECT_TRUE(engine.CallsOf("AddHistoryEvent").empty());
  EXPECT_TRUE(boxes.errors.contains(QStringLiteral("brush failed")));
  EXPECT_EQ(LayerBytes(form->filter->Output()), layerBefore);

  engine.Clear();
  Stroke({{10, 40}, {40, 40}});
  EXPECT_EQ(engine.CallsOf("AddHistoryEvent"), (Calls{"AddHistoryEvent(1,Brush Tool,2)"}));
  EXPECT_FALSE(form->filter->IsHistoryBusy());
}

TEST_F(CanvasTest, ToolSwitchingByButtonsAndModifiers) {
  Open();
  form->actBrushExecute();
  EXPECT_EQ(form->currentTool, 2);
  QTest::keyPress(form->Image1, Qt::Key_Alt);
  EXPECT_EQ(form->currentTool, 4);
  QTest::keyRelease(form->Image1, Qt::Key_Alt);
  EXPECT_EQ(form->currentTool, 2);
  QTest::keyPress(form->Image1, Qt::Key_Space);
  EXPECT_EQ(form->currentTool, 7);
  QTest::keyPress(form->Image1, Qt::Key_Control);
  EXPECT_EQ(form->currentTool, 5);
  QTest::keyRelease(form->Image1, Qt::Key_Control);
  QTest::keyPress(form->Image1, Qt::Key_Alt);
  EXPECT_EQ(form->currentTool, 6);
  QTest::keyRelease(form->Image1, Qt::Key_Alt);
  QTest::keyRelease(form->Image1, Qt::Key_Space);
  EXPECT_EQ(form->currentTool, 2);

  form->actSelect->setEnabled(true);
  form->actSelectExecute();
  QTest::keyPress(form->Image1, Qt::Key_Alt);
  EXPECT_EQ(form->currentTool, 0);
  QTest::keyRelease(form->Image1, Qt::Key_Alt);
  form->actZoomExecute();
  QTest::keyPress(form->Image1, Qt::Key_Alt);
  EXPECT_EQ(form->currentTool, 6);
  QTest::keyRelease(form->Image1, Qt::Key_Alt);

  // A button clicked during a stroke takes effect at the release.
  {
    const QSignalBlocker block(form->PageControl1);
    form->PageControl1->setCurrentIndex(3);
  }
  QTest::mouseClick(form->btnBrushx, Qt::LeftButton);
  EXPECT_EQ(form->currentTool, 2);
  Press({10, 10});
  QTest::mouseClick(form->btnStampx, Qt::LeftButton);
  EXPECT_EQ(form->currentTool, 2);
  EXPECT_TRUE(form->toolChangePending);
  Drag({30, 10});
  Release({30, 10});
  EXPECT_EQ(form->currentTool, 15);
  EXPECT_EQ(form->toolPoints.lastPoint, (TPoint{UnsetCoord, UnsetCoord}));

  // The nose line is refused while its action is disabled.
  form->actLineExecute();
  EXPECT_TRUE(form->btnLine->isPressed());
  EXPECT_EQ(form->currentTool, 15);

  // No switch while the history is busy.
  RecordingCanvasEngine& engine = Record();
  engine.busy = true;
  form->actBrushExecute();
  EXPECT_EQ(form->currentTool, 15);
  engine.busy = false;
  form->actBrushExecute();
  EXPECT_EQ(form->currentTool, 2);
}

TEST_F(CanvasTest, NoEngineNoDispatch) {
  Start();
  form->currentTool = 2;
  QTest::mousePress(form->Image1, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(form->mouseHeld);
  QTest::mouseRelease(form->Image1, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(form->lstHistory->count() == 0);
}

// A picture opened from a file (LoadImage) is ready for the tools: the hand
// tool is chosen, a drag with it moves no pixel and adds no entry, and the
// brush then adds one history entry for its stroke.
TEST_F(CanvasTest, PictureOpenedFromAFileTakesTheTools) {
  Start();
  QImage img(120, 90, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x * 2, y * 2, (x + y) & 0xFF));
  const QString path = dir.filePath(QStringLiteral("p.jpg"));
  ASSERT_TRUE(img.save(path, "JPEG", 95));
  form->LoadImage(path);
  ASSERT_TRUE(form->filter);
  EXPECT_TRUE(form->btnHand->isPressed());
  EXPECT_EQ(form->zoomPercent, 100);
  const std::vector<uint8_t> before = LayerBytes(form->filter->Output());
  Stroke({{20, 20}, {40, 30}});
  EXPECT_EQ(form->lstHistory->count(), 1);
  EXPECT_TRUE(LayerBytes(form->filter->Output()) == before);
  EXPECT_FALSE(form->filter->Modified);

  form->actBrushExecute();
  ASSERT_EQ(form->currentTool, 2);
  Stroke({{20, 20}, {30, 22}, {45, 25}});
  EXPECT_EQ(form->lstHistory->count(), 2);
  EXPECT_TRUE(form->filter->Modified);
  EXPECT_FALSE(form->filter->IsHistoryBusy());
}

}  // namespace
}  // namespace vz::testing
