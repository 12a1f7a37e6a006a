// Projects and editing states on the real window.

#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>

#include "engine/my_filter.h"
#include "form1_fixture.h"
#include "support/build_version.h"
#include "support/picture_fixtures.h"
#include "support/project_fixtures.h"
#include "support/scripted_file_dialogs.h"

namespace vz::testing {
namespace {

// Loads and saves projects and editing states through the main window and checks both the files on
// disk and the controls afterwards. A project is a tagged header followed directly by a PSD, built
// here byte by byte and opened with LoadImage(). An editing state goes out with ActSaveState and
// comes back with actLoadState, by way of the folder named here in the user's cache. That folder
// lies outside the fixture's temporary one, so the test class removes it itself after each test.
std::string StateFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString() + "/Vx";
}

class Form1ProjectTest : public Form1Test {
 protected:
  // The window goes first, so nothing uses the state folder while it is deleted.
  void TearDown() override {
    Form1Test::TearDown();
    QDir(QString::fromStdString(StateFolder())).removeRecursively();
    // One test puts a link in the folder's place. Removing a directory does not remove a link, so
    // the entry itself is deleted here.
    QFile::remove(QString::fromStdString(StateFolder()));
  }
  // Goes through a real JPEG file, so the window reaches the same state as after opening a picture
  // by hand.
  void OpenPicture() {
    QImage img(20, 16, QImage::Format_RGB32);
    img.fill(qRgb(90, 120, 150));
    const QString path = dir.filePath(QStringLiteral("pic.jpg"));
    WriteFileBytes(path, EncodeImage(img, "JPEG"));
    form->LoadImage(path);
    ASSERT_TRUE(form->filter);
  }
};

TEST_F(Form1ProjectTest, ProjectOpensAtItsStoredStep) {
  Start();
  ProjectHeaderWriter hw;
  // The values come back in the checks below: tag 1 is the size 24 x 18, tag 3 gives step 3 with
  // previous step 2, and the first number of tag 4 is the face width 90.
  hw.Tag(1, LePayload<int32_t, int32_t>(24, 18))
      .Tag(3, LePayload<int32_t, int32_t>(3, 2))
      .Tag(4, LePayload<int32_t, int32_t, int32_t>(90, 12, 9))
      .End();
  // One layer as large as the document. The largest colour values are 23 x 10 = 230 and 17 x 10 =
  // 170, so they fit in a byte.
  const QByteArray psd = BuildPsd(24, 18, {{"OR", 24, 18, 0, 0, [](int x, int y) {
                                              return std::array<uint8_t, 4>{uint8_t(x * 10), uint8_t(y * 10), 7, 255};
                                            }}});
  const QString path = dir.filePath(QStringLiteral("doc.vxf"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(hw.bytes + psd);
  f.close();
  form->LoadImage(path);
  ASSERT_TRUE(form->filter) << (boxes.errors.isEmpty() ? "" : boxes.errors[0].toStdString());
  EXPECT_EQ(form->workflowStep, 3);
  EXPECT_EQ(form->loadedPrevStep, 2);
  // grpHistory is disabled at step 3, so only the button's own flag shows.
  EXPECT_FALSE(form->btnBackToStep1->testAttribute(Qt::WA_ForceDisabled));
  EXPECT_EQ(form->faceWidth, 90);
  EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("24x18 px"));
  EXPECT_EQ(form->windowTitle(), BuildWindowTitle() + QStringLiteral(" - [") + path + "]");
  EXPECT_EQ(form->lstHistory->count(), 1);
  EXPECT_TRUE(form->isEnabled());
}

TEST_F(Form1ProjectTest, UnreadableProjectEndsLikeAFailedPicture) {
  Start();
  // A picture is open beforehand, so the test also shows that a failed load does not keep the old
  // one.
  OpenPicture();
  const QString path = dir.filePath(QStringLiteral("bad.vxf"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Little-endian: 01 00 is the tag, and ff ff ff ff read as a signed number is -1.
  f.write(QByteArray::fromHex("0100ffffffff"));  // tag 1 with a negative length
  f.close();
  form->LoadImage(path);
  EXPECT_FALSE(form->filter);
  EXPECT_EQ(form->workflowStep, 0);
  EXPECT_EQ(form->windowTitle(), BuildWindowTitle());
  ASSERT_EQ(boxes.errors.size(), 1);
  EXPECT_EQ(boxes.errors[0], QStringLiteral("File format not supported\nLoad from file failed."));
  EXPECT_TRUE(form->isEnabled());
}

TEST_F(Form1ProjectTest, StateFolderIsPrivateAndRefusesALink) {
  Start();
  OpenPicture();
  form->ActSaveState->trigger();
  struct stat st {};
  // lstat describes the entry itself and would not follow a link to its target.
  ASSERT_EQ(::lstat(StateFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(StateFolder() + "/param.par")));

  // Clears the name so that the link can take its place.
  QDir(QString::fromStdString(StateFolder())).removeRecursively();
  const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  ASSERT_TRUE(QFile::link(elsewhere, QString::fromStdString(StateFolder())));
  boxes.errors.clear();
  form->ActSaveState->trigger();
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes.errors.size(), 1);
  EXPECT_EQ(boxes.errors[0], QStringLiteral("Cannot create ") + QString::fromStdString(StateFolder()) + "/");
  // Still empty, so the save wrote nothing through the link.
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(Form1ProjectTest, LoadStateRestoresTheRetouchControls) {
  Start();
  OpenPicture();
  struct Case {
    int32_t lighttype;
    QRadioButton* TForm1::*radio;
    double factor;
  };
  // The factor belongs to the light type, and type 4 falls back to the soft light of type 0. The
  // blur shown is prBR x factor / prRwidth, rounded: 3 x 750 / 1000 = 2.25 gives 2.
  const Case cases[] = {{0, &TForm1::rbtnSoftLight, 500},
                        {1, &TForm1::RbtnMediumLight, 600},
                        {2, &TForm1::RbtnHardLight, 750},
                        {3, &TForm1::rbtnMediumSoftLight, 545},
                        {4, &TForm1::rbtnSoftLight, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lighttype);
    TRetouchParams p;
    p.prlighttype = c.lighttype;
    p.prBR = 3;
    p.prRwidth = 1000;
    p.prLR = 2.5;
    p.prBWidth = 20;
    p.prHPType = 7;
    p.pruseHLClip = true;
    p.prHCOpacity = 128;
    p.prUseHContrast = true;
    form->filter->SetRetouchParams(p);
    form->ActSaveState->trigger();
    // Overwrites the engine's values with defaults, so what the controls show afterwards must come
    // from the saved state.
    form->filter->SetRetouchParams(TRetouchParams{});
    form->actLoadState->trigger();
    EXPECT_TRUE((form.get()->*c.radio)->isChecked());
    EXPECT_EQ(form->edtBlur->intValue(), static_cast<int>(std::nearbyint(3 * c.factor / 1000)));
    EXPECT_DOUBLE_EQ(form->edtMedPiw->value(), 2.5);
    // The bar counts in tenths: 2.5 is position 25.
    EXPECT_EQ(form->trbMedPiw->position(), 25);
    EXPECT_DOUBLE_EQ(form->edtFeather->value(), 20);
    // Type 7 matches none of the three buttons, so none may be checked.
    EXPECT_FALSE(form->rbtnNatural->isChecked());
    EXPECT_FALSE(form->rbtnSmooth->isChecked());
    EXPECT_FALSE(form->rbtnTexture->isChecked());
    EXPECT_TRUE(form->chkHighlightClip->isChecked());
    // 128 x 100 div 255 = 50; the exit puts the bar at 50 x 255 div 100 =
    // 127, whose change (the first time only: the bar moves from 76) writes
    // 127 x 100 div 255 = 49 back.
    EXPECT_EQ(form->trbContrastOpacity->position(), 127);
    EXPECT_EQ(form->edtContrastOpacity->intValue(), c.lighttype == 0 ? 49 : 50);
    EXPECT_TRUE(form->chkHighContrast->isChecked());
    EXPECT_EQ(form->lstHistory->count(), 1);
    EXPECT_EQ(form->workflowStep, form->filter->GetStep());
  }
  // prRwidth 0 loads without touching edtBlur.
  TRetouchParams p;
  // prRwidth is the divisor of the blur formula, so with 0 there is no value to show, and the 17
  // entered after saving must survive the load.
  p.prRwidth = 0;
  p.prBR = 5;
  p.prHPType = 1;
  form->filter->SetRetouchParams(p);
  form->ActSaveState->trigger();
  form->edtBlur->setValue(17);
  form->actLoadState->trigger();
  EXPECT_EQ(form->edtBlur->intValue(), 17);
  EXPECT_TRUE(form->rbtnSmooth->isChecked());
  EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(Form1ProjectTest, StateCommandsDoNothingWithoutAPicture) {
  Start();
  form->ActSaveState->trigger();
  form->actLoadState->trigger();
  QCoreApplication::processEvents();
  EXPECT_TRUE(boxes.errors.isEmpty());
  // Not even the empty folder may be created when there is nothing to save.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(StateFolder())));
}

}  // namespace
}  // namespace vz::testing
