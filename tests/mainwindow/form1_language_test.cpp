// Languages of the main window: "config.ini", the language menu and the
// relabelling of the whole window.

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>
#include <optional>
#include <set>

#include "form1_fixture.h"
#include "platform/core/texts.h"
#include "platform/ini_file.h"
#include "platform/language_file.h"
#include "support/build_version.h"

namespace vz::testing {
namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

class Form1LanguageTest : public Form1Test {
 protected:
  void SetUp() override {
    Form1Test::SetUp();
    QFile::remove(ConfigIniWritePath());
  }
  void TearDown() override {
    Form1Test::TearDown();
    QFile::remove(ConfigIniWritePath());
  }
  // Points the window at a language folder of the test holding one file.
  void UseLanguageFile(const QString& fileName, const QByteArray& bytes) {
    WriteFile(dir.filePath(fileName), bytes);
    Globals().LanguageFolder = dir.path().toStdString() + "/";
  }
};

TEST_F(Form1LanguageTest, ConfigIniGivesTheStartLanguage) {
  const std::pair<std::optional<QByteArray>, int32_t> cases[] = {
      {std::nullopt, 1},
      {QByteArray("[Setting]\nLanguage=\n"), 1},
      {QByteArray("[Setting]\nLanguage=0\n"), 1},
      {QByteArray("[Setting]\nLanguage=7\n"), 7},
      {QByteArray("[Setting]\nLanguage=abc\n"), 1},
      {QByteArray("[Setting]\nLanguage=3\n"), 3},
  };
  for (const auto& [file, index] : cases) {
    QFile::remove(ConfigIniWritePath());
    if (file) WriteFile(ConfigIniWritePath(), *file);
    Start();
    EXPECT_EQ(Globals().LanguageIndex, index) << (file ? file->constData() : "missing");
    QAction* items[] = {form->mnuThai,   form->mnuEnglish, form->mnuChinese,  form->mnuKorean,
                        form->mnuTaiwan, form->mnuSpanish, form->mnuJapanese, form->mnuIndonesia};
    int checked = 0;
    for (QAction* a : items) checked += a->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, index == 7 ? 0 : 1);
    if (index == 7) {
      EXPECT_EQ(Globals().LanguageFile, "Italian.lng");
    }
    if (index == 1) {
      EXPECT_TRUE(form->mnuEnglish->isChecked());
    }
    form.reset();
  }
}

TEST_F(Form1LanguageTest, ThaiFromTheMenuIsWrittenAtCloseKeepingOtherLines) {
  WriteFile(ConfigIniWritePath(), "[Setting]\r\nTheme=dark\r\nLanguage=0\r\n[Other]\r\nX=1\r\n");
  Start();
  EXPECT_TRUE(form->mnuEnglish->isChecked());
  form->mnuThai->trigger();
  EXPECT_EQ(Globals().LanguageIndex, 0);
  EXPECT_TRUE(form->mnuThai->isChecked());
  EXPECT_FALSE(form->mnuEnglish->isChecked());
  // Nothing is written before the window closes.
  EXPECT_EQ(IniFile::Load(ConfigIniWritePath()).Value("Setting", "Language"), QByteArray("0"));
  form->mnuSpanish->trigger();
  EXPECT_EQ(IniFile::Load(ConfigIniWritePath()).Value("Setting", "Language"), QByteArray("0"));
  form->mnuThai->trigger();
  form->close();
  QFile f(ConfigIniWritePath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("[Setting]\r\nTheme=dark\r\nLanguage=0\r\n[Other]\r\nX=1\r\n"));
}

TEST_F(Form1LanguageTest, SwitchingRelabelsTheWindowFromTheFile) {
  Start();
  UseLanguageFile("Spanish.lng",
                  "[Form1]\nMenu_File=&Archivo\nmenu_adjustments_iwarp=Deformar cara...\nTab_Effect=Efecto\n"
                  "OK_text=Aceptar\nLightZone_Midtone_text=Medios tonos\nHint_Orig=Mantener pulsado|Ver original\n"
                  "act_AddEB=\nMenu_Adjustments_Levels=Niveles...\n");
  QSignalSpy zoneChanged(form->CmbLightZone, &QComboBox::currentIndexChanged);
  form->mnuSpanish->trigger();
  EXPECT_EQ(form->mnuFile->title(), QStringLiteral("&Archivo"));
  // One lower-case line labels the menu item and the chooser button.
  EXPECT_EQ(form->actImageWarp->text(), QStringLiteral("Deformar cara..."));
  EXPECT_EQ(form->btnImageWarping->text(), QStringLiteral("Deformar cara...  "));
  EXPECT_EQ(form->btnLevels->text(), QStringLiteral("Niveles...  "));
  EXPECT_EQ(form->btnMirror->text(), QStringLiteral("Mirror  "));
  EXPECT_EQ(form->PageControl1->tabText(2), QStringLiteral("Efecto"));
  EXPECT_EQ(form->btnOKLevels->text(), QStringLiteral("Aceptar"));
  EXPECT_EQ(form->btnOK_iwarp->text(), QStringLiteral("Aceptar"));
  EXPECT_EQ(form->RbtnMidtoneMode->text(), QStringLiteral("Medios tonos"));
  EXPECT_EQ(form->CmbLightZone->itemText(1), QStringLiteral("Medios tonos"));
  EXPECT_EQ(form->btnShowtmp_Orig->toolTip(), QStringLiteral("Mantener pulsado"));
  // Keys missing from the file show English; an empty text shows English too.
  EXPECT_EQ(form->mnuHelp->title(), QStringLiteral("&Help"));
  EXPECT_EQ(form->actAddEB->text(), QStringLiteral("Add Eyebrows/Eyelash"));
  EXPECT_EQ(form->actAddEB->statusTip(), QString());
  EXPECT_EQ(form->grpBrushOption->title(), QStringLiteral("Brush Options "));
  EXPECT_EQ(form->grpBrushOption_iwarp->title(), QStringLiteral("Repair Brush Option"));
  // The title is never looked up; the combos select without their handlers.
  EXPECT_EQ(form->windowTitle(), BuildWindowTitle());
  EXPECT_EQ(ApplicationTitle(), QStringLiteral("Marvane Glimora - Vesta Strova Zide"));
  EXPECT_EQ(form->CmbLightZone->currentIndex(), 1);
  EXPECT_EQ(form->cmbColorPreset->currentIndex(), 0);
  EXPECT_EQ(form->CmbSatDeSat->currentIndex(), 0);
  EXPECT_EQ(zoneChanged.count(), 0);
  // Spanish uses the layout of indexes 1 to 8.
  EXPECT_EQ(form->RbtnNormalMode->geometry().left(), 6);
  EXPECT_EQ(form->RbtnNormalMode->width(), 93);
  EXPECT_EQ(form->RbtnShadowMode->geometry().left(), 103);
  EXPECT_EQ(form->RbtnShadowMode->width(), 87);
}

TEST_F(Form1LanguageTest, ThaiLayoutAndLegacyCodePage) {
  Start();
  // "กต" in windows-874; tone-range captions that fit the Thai placement.
  UseLanguageFile("Thai.lng",
                  "[Form1]\nTab_Tools=\xA1\xB5\nLightZone_SHighlight_text=\xA1\nLightZone_Highlight_text=\xA1\n"
                  "LightZone_Midtone_text=\xA1\nLightZone_Shadow_text=\xA1\n");
  form->mnuThai->trigger();
  EXPECT_EQ(form->PageControl1->tabText(3), QStringLiteral("กต"));
  EXPECT_EQ(form->RbtnNormalMode->geometry().left(), 53);
  EXPECT_EQ(form->RbtnMidtoneMode->width(), 66);
  EXPECT_EQ(form->RbtnHighlightMode->geometry().left(), 117);
  EXPECT_EQ(form->RbtnShadowMode->width(), 78);
  // A caption the Thai placement would cut: the other languages' placement.
  UseLanguageFile("Thai.lng", "[Form1]\nLightZone_SHighlight_text=Very Bright Tones\n");
  form->ApplyLanguage();
  EXPECT_EQ(form->RbtnNormalMode->geometry().left(), 6);
  EXPECT_EQ(form->RbtnMidtoneMode->width(), 93);
  EXPECT_EQ(form->RbtnHighlightMode->geometry().left(), 103);
  EXPECT_EQ(form->RbtnShadowMode->width(), 87);
  // Editing the file during the run takes effect.
  UseLanguageFile("Thai.lng", "[Form1]\nTab_Tools=เครื่องมือ\nTab_Adjust=ปรับ\n");
  form->ApplyLanguage();
  EXPECT_EQ(form->PageControl1->tabText(3), QStringLiteral("เครื่องมือ"));
  EXPECT_EQ(form->PageControl1->tabText(1), QStringLiteral("ปรับ"));
}

// A language file that is there but cannot be used (no "Form1" section,
// binary bytes, larger than any language file, a folder) is named in one
// message; the window shows the English texts and stays usable.
TEST_F(Form1LanguageTest, DamagedLanguageFileIsNamedAndTheWindowStaysInEnglish) {
  Start();
  QByteArray huge(static_cast<qsizetype>(kMaxLanguageFileBytes) + 1, 'x');
  huge.prepend("[Form1]\nTab_Tools=T\n");
  const std::pair<const char*, std::optional<QByteArray>> cases[] = {
      {"no section", QByteArray("Tab_Tools=T\nTab_Adjust=A\n")},
      {"binary", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18)},
      {"too large", huge},
      {"a folder", std::nullopt},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    QDir(dir.path()).rmpath(QStringLiteral("Thai.lng"));
    QFile::remove(dir.filePath(QStringLiteral("Thai.lng")));
    if (bytes) {
      UseLanguageFile("Thai.lng", *bytes);
    } else {
      ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Thai.lng")));
      Globals().LanguageFolder = dir.path().toStdString() + "/";
    }
    boxes.errors.clear();
    form->mnuThai->trigger();
    ASSERT_EQ(boxes.errors.size(), bytes ? 1 : 0);  // a folder is no file: missing, English silently
    if (bytes) {
      EXPECT_TRUE(boxes.errors[0].contains(QDir::toNativeSeparators(dir.filePath(QStringLiteral("Thai.lng")))));
    }
    EXPECT_EQ(form->PageControl1->tabText(3), QStringLiteral("Tools"));
    EXPECT_TRUE(form->mnuThai->isChecked());
    form->mnuEnglish->trigger();
    EXPECT_EQ(boxes.errors.size(), bytes ? 1 : 0);
    EXPECT_TRUE(form->Fileopen1->isEnabled());
  }
}

TEST_F(Form1LanguageTest, EveryRowNamesATableKey) {
  Start();
  const auto rows = form->LanguageRows();
  // The Part counts 246; the window has a few more targets (menu items and
  // the tool buttons beside their actions) and thirteen texts with keys of
  // their own (the history buttons, the reprocess brush, the two display
  // boxes and the pixel group, the Retouch tab's Select and Erase Selection,
  // the toolbar's view buttons and Fit).
  EXPECT_EQ(rows.size(), 306u);
  std::set<std::string> keys;
  for (const auto& row : rows) keys.insert(row.key->name);
  // Every key of the relabelling is used; keys that differ only in case are one.
  EXPECT_EQ(keys.size(), 190u);
}

}  // namespace
}  // namespace vz::testing
