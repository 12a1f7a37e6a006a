// The adjust-colour and sepia presets through the real window: loading into
// the combos, apply, add through the name dialog, update, rename, delete.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <functional>

#include "dialogs/secondary_forms.h"
#include "dialogs/small_dialogs.h"
#include "mainwindow/canvas_fixture.h"

namespace vz::testing {
namespace {

// The presets' controls live in the panels, which a picture and the panel's
// opener make usable: without a picture the page is disabled and a click on
// its add button does nothing.
class PresetPanelsTest : public CanvasTest {
 protected:
  void SetUp() override {
    CanvasTest::SetUp();
    ASSERT_TRUE(presetDir.isValid());
    QDir(presetDir.path()).mkpath(QStringLiteral("user"));
    QDir(presetDir.path()).mkpath(QStringLiteral("program"));
    SetPresetFolders(PresetFolders{File(""), presetDir.filePath(QStringLiteral("program/")).toStdString()});
    Open();
  }
  void TearDown() override {
    CanvasTest::TearDown();
    SetPresetFolders(std::nullopt);
  }
  std::string File(const char* name) const {
    return presetDir.filePath(QStringLiteral("user/") + QString::fromUtf8(name)).toStdString();
  }
  // Line N (1-based) of a user preset file.
  QByteArray Line(const char* name, int n) const {
    QFile f(QString::fromStdString(File(name)));
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    // Every line ends in CR LF: the piece after the last LF is empty.
    const QList<QByteArray> lines = f.readAll().split('\n');
    if (n < 1 || n >= lines.size()) return "<none>";
    const QByteArray& line = lines[n - 1];
    return line.endsWith('\r') ? line.chopped(1) : line + "<no CR>";
  }
  // Opens a panel with a click on its chooser button, on its page.
  void OpenPanel(int page, QPushButton* chooser, QWidget* panel) {
    form->PageControl1->setCurrentIndex(page);
    QTest::mouseClick(chooser, Qt::LeftButton);
    ASSERT_TRUE(panel->isVisible());
  }
  void OpenAdjustColour() { OpenPanel(1, form->btnAdjustColor, form->PanelAdjustColor); }
  void OpenSepia() { OpenPanel(2, form->btnSepia, form->PanelSepia); }
  // Runs Trigger; while the modal name dialog is open, types Name and presses
  // Enter. The poll stops with this call.
  void WithNameDialog(const std::function<void()>& trigger, const QString& name) {
    bool acted = false;
    QTimer poll;
    poll.setInterval(5);
    poll.callOnTimeout([&] {
      if (acted || !frmRenamePreset || QApplication::activeModalWidget() != frmRenamePreset) return;
      acted = true;
      frmRenamePreset->LabeledEdit1->selectAll();
      QTest::keyClicks(frmRenamePreset->LabeledEdit1, name);
      QTest::keyClick(frmRenamePreset->LabeledEdit1, Qt::Key_Return);
    });
    poll.start();
    trigger();
    poll.stop();
    EXPECT_TRUE(acted) << "the name dialog did not open";
  }
  // A real click on the add button of the open panel, naming the preset.
  void ClickAdd(QPushButton* button, const QString& name) {
    ASSERT_TRUE(button->isVisible() && button->isEnabled());
    WithNameDialog([&] { QTest::mouseClick(button, Qt::LeftButton); }, name);
  }
  void Select(QComboBox* combo, int item, void (TForm1::*change)()) {
    combo->setCurrentIndex(item);
    (form.get()->*change)();
  }

  QTemporaryDir presetDir;
};

TColorandLevelPreset Balance(const char* name, int brightness, int contrast, int midRed) {
  TColorandLevelPreset p;
  p.name = name;
  p.brightness = brightness;
  p.contrast = contrast;
  p.shiftR = 3;
  p.tones = {1, 2, midRed, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  p.preserve = 1;
  p.targetR = 10;
  p.targetG = 20;
  p.targetB = 30;
  return p;
}

TEST_F(PresetPanelsTest, AdjustColourPresetGivesBackWhatWasSaved) {
  TColorandLevelPresetList list;
  list.items = {Balance("one", 40, -37, 33)};
  ASSERT_EQ(list.SaveToFile(File("colorbalance.cps")), "");
  OpenAdjustColour();
  QTest::mouseClick(form->RbtnMidtoneMode, Qt::LeftButton);
  ASSERT_TRUE(form->RbtnMidtoneMode->isChecked());
  form->LoadColorBalancePresets();
  ASSERT_EQ(form->cmbColorBalancePreset->count(), 1);
  EXPECT_EQ(form->cmbColorBalancePreset->currentIndex(), -1);
  for (int round = 0; round < 2; ++round) {
    Select(form->cmbColorBalancePreset, 0, &TForm1::cmbColorBalancePresetChange);
    EXPECT_EQ(form->trbBrightness->position(), 102);
    EXPECT_EQ(form->trbContrast->position(), -94);
    EXPECT_EQ(form->edtBrightness->intValue(), 40);
    EXPECT_EQ(form->edtContrast->intValue(), -37);
    // The checked (midtone) range shows the preset's offsets.
    EXPECT_EQ(form->edtRed->intValue(), 33);
    EXPECT_EQ(form->edtGreen->intValue(), 7);
    EXPECT_EQ(form->edtBlue->intValue(), 11);
    EXPECT_EQ(form->adjustColorParams.toneR[2], 33);
    EXPECT_TRUE(form->chkPreserve->isChecked());
    EXPECT_EQ(form->ShapeColor2->brushColor(), QColor(10, 20, 30));
    // Update writes the same values back; a reload gives them again.
    form->NChange_AdjustColor->trigger();
    EXPECT_EQ(Line("colorbalance.cps", 21), "40");
    EXPECT_EQ(Line("colorbalance.cps", 22), "-37");
    EXPECT_EQ(Line("colorbalance.cps", 25), "33");
    form->LoadColorBalancePresets();
  }
  // Another range shows its own offsets of the applied preset (bars at
  // Round(offset x 2.55)).
  QTest::mouseClick(form->RbtnHighlightMode, Qt::LeftButton);
  EXPECT_EQ(form->edtRed->intValue(), 2);
  EXPECT_EQ(form->edtGreen->intValue(), 6);
  EXPECT_EQ(form->edtBlue->intValue(), 10);
  EXPECT_EQ(form->trbred->position(), 5);
  EXPECT_EQ(form->trbBlue->position(), 26);
  EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(PresetPanelsTest, AdjustColourAddRenameDelete) {
  OpenAdjustColour();
  form->LoadColorBalancePresets();  // no file: nothing
  EXPECT_EQ(form->cmbColorBalancePreset->count(), 0);
  form->ShapeColor2->setBrushColor(QColor(231, 189, 173));
  form->trbBrightness->setPosition(51);
  form->AdjustColorParamsFromControls();
  for (const char* name : {"a", "b", "c"}) ClickAdd(form->btnAddPresetAdjustColor, QString::fromUtf8(name));
  ASSERT_EQ(form->cmbColorBalancePreset->count(), 3);
  EXPECT_EQ(form->cmbColorBalancePreset->currentIndex(), 2);
  EXPECT_EQ(Line("colorbalance.cps", 38 * 2 + 1), "c");
  EXPECT_EQ(Line("colorbalance.cps", 21), "20");
  // The target shown in the swatch is stored.
  EXPECT_EQ(Line("colorbalance.cps", 36), "231");
  WithNameDialog([&] { form->NRename_AdjustColor->trigger(); }, QStringLiteral("c2"));
  EXPECT_EQ(form->cmbColorBalancePreset->currentIndex(), 2);
  EXPECT_EQ(form->cmbColorBalancePreset->itemText(2), QStringLiteral("c2"));
  EXPECT_EQ(Line("colorbalance.cps", 38 * 2 + 1), "c2");
  // Delete of the last of three selects the new last and applies it.
  form->trbBrightness->setPosition(0);
  form->NDelete_AdjustColor->trigger();
  EXPECT_EQ(form->cmbColorBalancePreset->count(), 2);
  EXPECT_EQ(form->cmbColorBalancePreset->currentIndex(), 1);
  EXPECT_EQ(form->edtBrightness->intValue(), 20);
  EXPECT_EQ(Line("colorbalance.cps", 38 * 2 + 1), "<none>");
  // Delete of the only item leaves nothing selected and applies nothing.
  form->NDelete_AdjustColor->trigger();
  form->NDelete_AdjustColor->trigger();
  EXPECT_EQ(form->cmbColorBalancePreset->count(), 0);
  EXPECT_EQ(form->cmbColorBalancePreset->currentIndex(), -1);
  EXPECT_EQ(Line("colorbalance.cps", 1), "<none>");
  // Nothing selected: update, rename and delete do nothing.
  form->NChange_AdjustColor->trigger();
  form->NRename_AdjustColor->trigger();
  EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(PresetPanelsTest, SepiaPresets) {
  TSepiaPresetList list;
  list.items = {{"warm", 30, 25, -40}, {"cold", 200, 60, 10}};
  ASSERT_EQ(list.SaveToFile(File("sepiapreset.sps")), "");
  OpenSepia();
  form->LoadSepiaPresets();
  ASSERT_EQ(form->cmbPreset_Sepia->count(), 2);
  EXPECT_EQ(form->cmbPreset_Sepia->currentIndex(), -1);
  Select(form->cmbPreset_Sepia, 0, &TForm1::cmbPreset_SepiaChange);
  EXPECT_EQ(form->trbHue->position(), 30);
  EXPECT_EQ(form->trbSat->position(), 25);
  EXPECT_EQ(form->trbLightness->position(), -102);
  EXPECT_EQ(form->edtLightness->intValue(), -40);
  EXPECT_EQ(form->sepiaParams.lightness, -40);
  // Add takes the panel's parameters.
  form->trbHue->setPosition(90);
  form->SepiaParamsFromControls();
  ClickAdd(form->btnAddPreset_Sepia, QStringLiteral("green"));
  EXPECT_EQ(form->cmbPreset_Sepia->currentIndex(), 2);
  EXPECT_EQ(Line("sepiapreset.sps", 9), "green");
  EXPECT_EQ(Line("sepiapreset.sps", 10), "90");
  EXPECT_EQ(Line("sepiapreset.sps", 12), "-40");
  // Update the first.
  Select(form->cmbPreset_Sepia, 0, &TForm1::cmbPreset_SepiaChange);
  form->trbSat->setPosition(77);
  form->SepiaParamsFromControls();
  form->NChange_Sepia->trigger();
  EXPECT_EQ(Line("sepiapreset.sps", 3), "77");
  // Delete the first: the same index (now "cold") is selected and applied.
  form->NDelete_Sepia->trigger();
  EXPECT_EQ(form->cmbPreset_Sepia->currentIndex(), 0);
  EXPECT_EQ(form->cmbPreset_Sepia->itemText(0), QStringLiteral("cold"));
  EXPECT_EQ(form->trbHue->position(), 200);
  EXPECT_EQ(Line("sepiapreset.sps", 1), "cold");
}

// Each opening of a panel (a real click on its chooser) loads a fresh list
// from its file and shows it with no preset selected; a file gone by the
// next opening leaves the combo as it was and the list empty.
TEST_F(PresetPanelsTest, EachPanelOpeningLoadsItsPresets) {
  struct Panel {
    const char* file;
    std::function<void(int count)> write;
    std::function<void()> open, cancel;
    QComboBox* combo;
    std::function<int()> listCount;
  };
  const Panel panels[] = {
      {"colorbalance.cps",
       [&](int count) {
         TColorandLevelPresetList list;
         for (int i = 0; i < count; ++i) list.items.push_back(Balance(i == 0 ? "one" : "two", i, 0, 0));
         ASSERT_EQ(list.SaveToFile(File("colorbalance.cps")), "");
       },
       [&] { OpenAdjustColour(); }, [&] { form->btnCancelAdjustColor->click(); }, form->cmbColorBalancePreset,
       [&] { return form->colorPresets ? form->colorPresets->Count() : -1; }},
      {"sepiapreset.sps",
       [&](int count) {
         TSepiaPresetList list;
         for (int i = 0; i < count; ++i) list.items.push_back({i == 0 ? "one" : "two", 30, 25, i});
         ASSERT_EQ(list.SaveToFile(File("sepiapreset.sps")), "");
       },
       [&] { OpenSepia(); }, [&] { form->btnCancel_Sepia->click(); }, form->cmbPreset_Sepia,
       [&] { return form->sepiaPresets ? form->sepiaPresets->Count() : -1; }},
  };
  for (const Panel& p : panels) {
    SCOPED_TRACE(p.file);
    p.write(2);
    p.open();
    EXPECT_EQ(p.combo->count(), 2);
    EXPECT_EQ(p.combo->itemText(1), QStringLiteral("two"));
    EXPECT_EQ(p.combo->currentIndex(), -1);
    p.cancel();
    p.write(1);
    p.open();
    EXPECT_EQ(p.combo->count(), 1);
    EXPECT_EQ(p.listCount(), 1);
    EXPECT_EQ(p.combo->currentIndex(), -1);
    p.cancel();
    ASSERT_TRUE(QFile::remove(QString::fromStdString(File(p.file))));
    p.open();
    EXPECT_EQ(p.combo->count(), 1);
    EXPECT_EQ(p.listCount(), 0);
    p.cancel();
  }
  EXPECT_TRUE(boxes.errors.isEmpty());
}

}  // namespace
}  // namespace vz::testing
