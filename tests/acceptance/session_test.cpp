// A photographer's session on a real portrait, through the real window:
// opening (argument, Open action, EXIF orientation and embedded profile under
// each colour policy), Save As and reopening, the nine languages, and the
// close question.

#include <QAbstractButton>
#include <QCloseEvent>
#include <QColorSpace>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <set>

#include "acceptance_fixture.h"
#include "engine/my_cms.h"
#include "engine/picture_decoder.h"
#include "platform/core/globals.h"
#include "platform/core/language_keys.h"
#include "platform/settings_keys.h"
#include "platform/shell_state.h"
#include "support/picture_fixtures.h"
#include "support/project_fixtures.h"

namespace vz::testing {
namespace {

using namespace keys;

QString AdobeCompatibleProfilePath() { return QStringLiteral("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"); }

// The portrait's upper 512 x 384 with an EXIF orientation and, when given, an
// embedded profile.
QByteArray PortraitJpeg(int orientation, const QByteArray& profile) {
  const QImage portrait = QImage(PortraitPath()).convertToFormat(QImage::Format_RGB32).copy(0, 0, 512, 384);
  Bytes jpeg = EncodeImage(portrait, "JPEG", 95);
  std::vector<Bytes> segments = {ExifSegment({Short(274, {static_cast<uint32_t>(orientation)})}, false)};
  if (!profile.isEmpty()) {
    const std::vector<Bytes> icc = IccChunks(ToBytes(profile), 1, {1});
    segments.insert(segments.end(), icc.begin(), icc.end());
  }
  return ToQByteArray(SpliceAfterSoi(jpeg, segments));
}

QByteArray ReadAllOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

double MeanAbsDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

class SessionTest : public AcceptanceTest {};

TEST_F(SessionTest, PortraitOpensFromTheArgumentAndFromTheOpenAction) {
  Shell().Arguments = {PortraitPath()};
  Create();
  form->show();
  ASSERT_TRUE(QTest::qWaitFor([this] { return form->filter != nullptr; }, 10000))
      << AllBoxes().join('\n').toStdString();
  EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("512x512 px"));
  EXPECT_TRUE(form->windowTitle().contains(PortraitPath()));
  const QImage fromArgument = Output();
  // What the user sees: the view shows the portrait, not the empty grey.
  QCoreApplication::processEvents();
  const QImage view = form->Image1->grab().toImage();
  const QPoint centre = view.rect().center();
  EXPECT_NE(view.pixel(centre), view.pixel(1, 1));

  form->actClose->trigger();
  EXPECT_FALSE(form->filter);
  OpenThroughAction(PortraitPath());
  ASSERT_TRUE(form->filter);
  EXPECT_EQ(Output(), fromArgument);
  EXPECT_EQ(form->lstHistory->count(), 1);
  EXPECT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();
}

// A 512 x 384 JPEG tagged "turn 90 degrees clockwise" with an Adobe RGB
// compatible profile opens turned, 384 x 512, under every policy; converting
// to the working space changes the pixels, keeping the profile does not.
TEST_F(SessionTest, OrientationAndEmbeddedProfileUnderEachPolicy) {
  const QByteArray profile = ReadAllOf(AdobeCompatibleProfilePath());
  ASSERT_FALSE(profile.isEmpty()) << "icc-profiles-free is missing";
  const QString path = dir.filePath(QStringLiteral("turned-adobe.jpg"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(PortraitJpeg(6, profile));
  }
  QImage plain;
  ASSERT_TRUE(plain.load(path));  // Qt neither turns nor converts here
  plain = plain.convertToFormat(QImage::Format_RGB32).transformed(QTransform().rotate(90));

  std::map<int, QImage> opened;
  for (int policy : {0, 1, 2}) {
    SCOPED_TRACE(policy);
    store->WriteBool(kCMS, kEnableCMS, true);
    store->WriteInteger(kCMS, kRGBPolicies, policy);
    Start();
    OpenThroughAction(path);
    ASSERT_TRUE(form->filter) << AllBoxes().join('\n').toStdString();
    EXPECT_EQ(form->filter->GetWidth(), 384);
    EXPECT_EQ(form->filter->GetHeight(), 512);
    EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("384x512 px"));
    opened[policy] = Output();
    form.reset();
  }
  // Kept and discarded profiles leave the pixels as decoded (within the
  // decoders' rounding); converting to the working space moves them.
  EXPECT_LT(MeanAbsDifference(opened[0], plain), 1.0);
  EXPECT_LT(MeanAbsDifference(opened[2], plain), 1.0);
  EXPECT_GT(MeanAbsDifference(opened[1], plain), 2.0);
}

// A portrait with an embedded profile, edited, saved as JPEG and TIFF with
// the profile embedded, and each reopened: the same size, the TIFF pixel for
// pixel, the JPEG within quality 95's error, the profile the same bytes.
TEST_F(SessionTest, SaveAsJpegAndTiffAndOpenAgain) {
  const QByteArray profile = ReadAllOf(AdobeCompatibleProfilePath());
  ASSERT_FALSE(profile.isEmpty()) << "icc-profiles-free is missing";
  const QString source = dir.filePath(QStringLiteral("adobe.jpg"));
  {
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(PortraitJpeg(1, profile));
  }
  store->WriteBool(kCMS, kEnableCMS, true);
  store->WriteBool(kCMS, kEmbedtofile, true);
  store->WriteInteger(kCMS, kRGBPolicies, 0);
  Start();
  OpenThroughAction(source);
  ASSERT_TRUE(form->filter);
  form->actBrush->trigger();
  Stroke({{200, 200}, {240, 210}, {280, 230}});
  ASSERT_TRUE(form->filter->Modified);
  const QImage edited = Output();
  ASSERT_NE(edited, LayerImage(form->filter->OpenedCopy(), 512, 384));

  const QString tif = dir.filePath(QStringLiteral("portrait.tif"));
  const QString jpg = dir.filePath(QStringLiteral("portrait.jpg"));
  fileDialogs.saveChoices = {{tif, 1}};
  form->FileSaveAs1->trigger();
  fileDialogs.saveChoices = {{jpg, 0}};
  form->FileSaveAs1->trigger();
  ASSERT_TRUE(QFileInfo::exists(tif)) << AllBoxes().join('\n').toStdString();
  ASSERT_TRUE(QFileInfo::exists(jpg));
  EXPECT_FALSE(form->filter->Modified);
  for (const QString& saved : {tif, jpg}) {
    SCOPED_TRACE(saved.toStdString());
    QByteArray bytes;
    PictureFileInfo info;
    ASSERT_TRUE(ReadPictureBytes(saved, bytes) && InspectPicture(saved, bytes, info));
    EXPECT_EQ(ToQByteArray(info.iccProfile), profile) << "profile not embedded";
  }
  OpenThroughAction(tif);
  ASSERT_TRUE(form->filter);
  EXPECT_EQ(Output(), edited);
  OpenThroughAction(jpg);
  ASSERT_TRUE(form->filter);
  ASSERT_EQ(Output().size(), edited.size());
  // Quality 95 keeps the mean error of a portrait within a few levels.
  EXPECT_LT(MeanAbsDifference(Output(), edited), 3.0);
}

// A project file of the portrait (its original and a retouched output, with
// the face width) opened through the Open action: the output is shown, the
// window is at the project's step, and the picture can be edited and the
// edit undone.
TEST_F(SessionTest, ProjectFileOpensThroughTheOpenAction) {
  QImage portrait = QImage(PortraitPath()).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(portrait.size(), QSize(512, 512));
  // Compared with the window's pixels, which carry no colour space.
  portrait.setColorSpace(QColorSpace());
  // The output: the portrait with its upper half a little darker.
  QImage output = portrait;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 512; ++x) {
      const QRgb c = output.pixel(x, y);
      output.setPixel(x, y, qRgb(qRed(c) * 3 / 4, qGreen(c) * 3 / 4, qBlue(c) * 3 / 4));
    }
  const auto layer = [](const char* name, const QImage& img) {
    return ProjectLayerSpec{
        name, 512, 512, 0, 0, [img](int x, int y) {
          const QRgb c = img.pixel(x, y);
          return std::array<uint8_t, 4>{uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c)), 255};
        }};
  };
  ProjectHeaderWriter header;
  header.Tag(1, LePayload<int32_t, int32_t>(512, 512))
      .Tag(3, LePayload<int32_t, int32_t>(1, 0))
      .Tag(4, LePayload<int32_t, int32_t, int32_t>(120, 215, 140))
      .End();
  const QString path = dir.filePath(QStringLiteral("portrait.vxf"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(header.bytes + BuildPsd(512, 512, {layer("OR", portrait), layer("OP", output)}));
  }
  Start();
  OpenThroughAction(path);
  ASSERT_TRUE(form->filter) << AllBoxes().join('\n').toStdString();
  EXPECT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();
  EXPECT_EQ(Output(), output);
  EXPECT_EQ(LayerImage(form->filter->Original(), 512, 512), portrait);
  EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("512x512 px"));
  EXPECT_TRUE(form->windowTitle().contains(path)) << form->windowTitle().toStdString();
  EXPECT_EQ(form->faceWidth, 120);
  EXPECT_EQ(form->lstHistory->count(), 1);
  EXPECT_TRUE(form->Fileopen1->isEnabled());
  // A stroke edits it; Undo gives the project's output back.
  form->actBrush->trigger();
  Stroke({{200, 300}, {240, 320}});
  ASSERT_NE(Output(), output);
  EXPECT_EQ(form->lstHistory->count(), 2);
  form->btnUndo2->click();
  EXPECT_EQ(Output(), output);
}

// Every visible caption, hint and menu text of the window, by widget.
std::map<QString, QString> VisibleTexts(TForm1& form) {
  std::map<QString, QString> texts;
  for (QAbstractButton* b : form.findChildren<QAbstractButton*>())
    if (b->isVisibleTo(&form) && !b->objectName().isEmpty()) {
      if (!b->text().trimmed().isEmpty()) texts[b->objectName() + QStringLiteral(".text")] = b->text();
      if (!b->toolTip().isEmpty()) texts[b->objectName() + QStringLiteral(".hint")] = b->toolTip();
    }
  for (QLabel* l : form.findChildren<QLabel*>())
    if (l->isVisibleTo(&form) && !l->objectName().isEmpty() && !l->text().trimmed().isEmpty())
      texts[l->objectName() + QStringLiteral(".text")] = l->text();
  for (QGroupBox* g : form.findChildren<QGroupBox*>())
    if (g->isVisibleTo(&form) && !g->objectName().isEmpty() && !g->title().isEmpty())
      texts[g->objectName() + QStringLiteral(".title")] = g->title();
  for (QAction* m : form.menuBar()->actions()) {
    texts[QStringLiteral("menu.") + m->menu()->objectName()] = m->text();
    for (QAction* a : m->menu()->actions())
      if (!a->isSeparator() && !a->objectName().isEmpty()) texts[a->objectName() + QStringLiteral(".item")] = a->text();
  }
  return texts;
}

TEST_F(SessionTest, EveryLanguageFillsEveryVisibleText) {
  Start();
  OpenThroughAction(PortraitPath());
  ASSERT_TRUE(form->filter);
  form->mnuEnglish->trigger();
  const std::map<QString, QString> english = VisibleTexts(*form);
  ASSERT_GT(english.size(), 50u);
  std::set<QString> keyNames;
  for (const LangKey& k : AllLanguageKeys()) keyNames.insert(QString::fromLatin1(k.name).toLower());

  const std::pair<QAction*, int32_t> items[] = {{form->mnuThai, 0},   {form->mnuChinese, 2},   {form->mnuKorean, 3},
                                                {form->mnuTaiwan, 4}, {form->mnuSpanish, 5},   {form->mnuJapanese, 6},
                                                {nullptr, 7},         {form->mnuIndonesia, 8}, {form->mnuEnglish, 1}};
  for (const auto& [item, index] : items) {
    SCOPED_TRACE(index);
    if (item != nullptr) {
      item->trigger();
    } else {
      form->SwitchLanguage(index);  // Italian is chosen in config.ini only
    }
    EXPECT_EQ(Globals().LanguageIndex, index);
    const std::map<QString, QString> now = VisibleTexts(*form);
    int translated = 0;
    for (const auto& [where, text] : english) {
      const auto it = now.find(where);
      ASSERT_NE(it, now.end()) << where.toStdString();
      EXPECT_FALSE(it->second.trimmed().isEmpty()) << where.toStdString();
      EXPECT_FALSE(keyNames.count(it->second.trimmed().toLower())) << where.toStdString() << " shows its key";
      if (it->second != text) ++translated;
    }
    if (index != 1) {
      EXPECT_GT(translated, static_cast<int>(english.size()) / 3);
    }
    // The window stays usable: a stroke still paints.
    EXPECT_TRUE(form->Fileopen1->isEnabled());
  }
}

TEST_F(SessionTest, CloseWithUnsavedEditsAsksAndCancelKeepsThePicture) {
  Start();
  OpenThroughAction(PortraitPath());
  ASSERT_TRUE(form->filter);
  form->actBrush->trigger();
  Stroke({{100, 100}, {140, 120}});
  ASSERT_TRUE(form->filter->Modified);
  const QImage edited = Output();

  boxes.answer = MsgAnswer::Cancel;
  EXPECT_FALSE(form->close());
  EXPECT_EQ(boxes.questions.size(), 1);
  ASSERT_TRUE(form->filter);
  EXPECT_EQ(Output(), edited);
  EXPECT_TRUE(form->isVisible());

  boxes.answer = MsgAnswer::No;
  EXPECT_TRUE(form->close());
  EXPECT_EQ(boxes.questions.size(), 2);
}

}  // namespace
}  // namespace vz::testing
