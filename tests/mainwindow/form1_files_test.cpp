// Opening, closing and saving pictures on the real window: the orientation
// table, failed loads, the save question of every command that replaces or
// closes a picture, Save As with its name rules and written files, and drops.

#include <Magick++.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QUrl>
#include <random>

#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "form1_fixture.h"
#include "platform/core/texts.h"
#include "platform/settings_keys.h"
#include "raster/kel_layer.h"
#include "support/build_version.h"
#include "support/layer_image.h"
#include "support/picture_fixtures.h"
#include "support/scoped_threads.h"
#include "support/scripted_file_dialogs.h"

namespace vz::testing {
namespace {

// Each channel steps by a different amount in x and y and wraps at 256, so a turned picture cannot
// pass for the unturned one: pixel (1, 0) is (37, 5, 0), pixel (0, 1) is (11, 29, 0).
QImage Gradient(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * 5 + y * 29) & 255, (x * y) & 255));
  return img;
}

// The plain turn formulas.
QImage TurnCW(const QImage& old) {
  // A quarter turn swaps the sides, so a 6 x 4 picture comes out 4 x 6.
  QImage out(old.height(), old.width(), QImage::Format_RGB32);
  // The new row index reads an old column, and the new column reads the old rows from the bottom
  // up. For 6 x 4, out(0, 0) takes old(0, 3), the lower left corner, and out(3, 0) takes old(0,
  // 0).
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) out.setPixel(x, y, old.pixel(y, old.height() - 1 - x));
  return out;
}
QImage TurnCCW(const QImage& old) {
  QImage out(old.height(), old.width(), QImage::Format_RGB32);
  // The mirror case of TurnCW: old columns are read from the right. For 6 x 4, out(0, 0) takes
  // old(5, 0), the upper right corner.
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) out.setPixel(x, y, old.pixel(old.width() - 1 - y, x));
  return out;
}
// Gives the picture expected on screen for an orientation value. It only turns and never mirrors:
// 2 goes with 6, 4 with 8, 3 with 7.
QImage TurnByTable(const QImage& img, int orientation) {
  switch (orientation) {
    case 2:
    case 6:
      return TurnCW(img);
    case 4:
    case 8:
      return TurnCCW(img);
    case 3:
    case 7:
      // Two quarter turns make the half turn, so the sides end as they began.
      return TurnCCW(TurnCCW(img));
    // The values 0, 1, 5 and 9 of the orientation test land here and must leave the picture as
    // decoded.
    default:
      return img;
  }
}

// Adds file writers, scripted file dialogs and two whole-window checks to the base fixture. A test
// calls Start() before it uses the form; one that wants colour management on sets cmsAnswer before
// that.
class Form1FilesTest : public Form1Test {
 protected:
  // A failed write marks the test as failed but still returns the path, so the caller goes on.
  QString WriteBytes(const QString& name, const Bytes& bytes) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
  }
  // Orientation 0 writes no EXIF segment at all; another value is stored in tag 274. JPEG is
  // lossy, so tests that need exact pixels compare with the decoded file and not with the image
  // passed in here.
  QString WriteJpeg(const QString& name, const QImage& img, int orientation) {
    Bytes jpeg = EncodeImage(img, "JPEG", 95);
    if (orientation != 0)
      jpeg = SpliceAfterSoi(jpeg, {ExifSegment({Short(274, {static_cast<uint32_t>(orientation)})}, false)});
    return WriteBytes(name, jpeg);
  }
  // Opens a picture as the user does: the save question, then the load.
  void Open(const QString& path) {
    // The name has to be queued before the trigger, because the whole open runs inside that call.
    dialogs.openNames.push_back(path);
    form->Fileopen1->trigger();
  }
  // Compares the whole visible state after a successful open. The ASSERT lines leave only this
  // helper, not the calling test, and the size is checked first because the pixel comparisons are
  // made with the expected size.
  void ExpectOpened(const QString& path, const QImage& expected) {
    ASSERT_TRUE(form->filter);
    TMyFilter& f = *form->filter;
    ASSERT_EQ(f.GetWidth(), expected.width());
    ASSERT_EQ(f.GetHeight(), expected.height());
    EXPECT_EQ(LayerImage(f.Output(), expected.width(), expected.height()), expected);
    // Nothing has been edited yet, so the output and the as-opened copy must both equal the
    // expected picture.
    EXPECT_EQ(LayerImage(f.OpenedCopy(), expected.width(), expected.height()), expected);
    EXPECT_EQ(form->lstHistory->count(), 1);
    EXPECT_EQ(form->windowTitle(), BuildWindowTitle() + QStringLiteral(" - [") + path + "]");
    // The size shown is the one after the turn: a 6 x 4 file with orientation 6 reads "4x6 px".
    EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("%1x%2 px").arg(expected.width()).arg(expected.height()));
    EXPECT_EQ(form->workflowStep, 1);
    EXPECT_TRUE(form->btnHand->isPressed());
  }
  // The state shared by a failed load and a close: no engine, step 0, the bare title, and both
  // views painted white at their corner.
  void ExpectNoPicture() {
    EXPECT_FALSE(form->filter);
    EXPECT_EQ(form->workflowStep, 0);
    EXPECT_EQ(form->windowTitle(), BuildWindowTitle());
    EXPECT_EQ(form->Image1->Bitmap().pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(form->imgPreview->Bitmap().pixel(0, 0), qRgb(255, 255, 255));
  }
  // Opens a small picture and marks it modified.
  void OpenModified() {
    Open(WriteJpeg(QStringLiteral("m.jpg"), Gradient(8, 6), 0));
    ASSERT_TRUE(form->filter);
    // The flag is set directly, without an edit, so the save question is due while pixels and
    // history stay as opened.
    form->filter->Modified = true;
  }

  // Answers the file dialogs from openNames and saveChoices and records the filters they were
  // given. A save choice is a path and a type index, 0 for JPEG and 1 for TIFF.
  ScriptedFileDialogs dialogs;
};

TEST_F(Form1FilesTest, OrientationTableTurnsTheDecodedPicture) {
  Start();
  // The sides differ, so a quarter turn left out or made twice already fails the size check.
  const QImage img = Gradient(6, 4);
  // Runs past both ends of the EXIF range 1 to 8: 0 means no orientation tag, 9 is a value the
  // standard does not define.
  for (int o = 0; o <= 9; ++o) {
    SCOPED_TRACE(o);
    const QString path = WriteJpeg(QStringLiteral("o%1.jpg").arg(o), img, o);
    QImage decoded;
    // The reference comes from the same colour manager, so JPEG loss cancels out and only the turn
    // is tested.
    ASSERT_TRUE(GlobalCMS().LoadImageWithCMS(path, decoded));
    Open(path);
    ExpectOpened(path, TurnByTable(decoded, o));
  }
  // The open dialog offers the seven filters, the first for every supported file.
  ASSERT_EQ(dialogs.openFilters.size(), 7);
  EXPECT_TRUE(dialogs.openFilters[0].startsWith(QStringLiteral("All Supported Files (")));
  EXPECT_TRUE(dialogs.openFilters[0].contains(QStringLiteral("*.JPG")));
  EXPECT_TRUE(dialogs.openFilters[0].contains(QStringLiteral("*.CR2")));
  EXPECT_TRUE(dialogs.openFilters[6].startsWith(QStringLiteral("All File")));
}

TEST_F(Form1FilesTest, TiffTurnsByTheSameTable) {
  Start();
  Bytes pixels;
  // Fifteen pixels for 5 x 3. The largest i is 14, giving 224, 157 and 42, so no channel wraps.
  for (int i = 0; i < 5 * 3; ++i) {
    pixels.push_back(static_cast<uint8_t>(i * 16));
    pixels.push_back(static_cast<uint8_t>(255 - i * 7));
    pixels.push_back(static_cast<uint8_t>(i * 3));
  }
  const QString tif = WriteBytes(QStringLiteral("t.tif"), BuildRgbTiff(5, 3, pixels, 3, {Short(274, {6})}));
  QImage decoded;
  ASSERT_TRUE(GlobalCMS().LoadImageWithCMS(tif, decoded));
  Open(tif);
  // Orientation 6 is one clockwise turn, so the 5 x 3 picture must open as 3 x 5.
  ExpectOpened(tif, TurnCW(decoded));

  // The minimal DNG with orientation 6: as a camera raw file (LibRaw reports
  // the orientation) and, by its ".dng" name, as the TIFF it also is.
  for (const char* name : {"camera.raw", "camera.dng"}) {
    SCOPED_TRACE(name);
    const QString dng = WriteBytes(QString::fromLatin1(name), BuildMinimalDng());
    ASSERT_TRUE(GlobalCMS().LoadImageWithCMS(dng, decoded));
    Open(dng);
    ExpectOpened(dng, TurnCW(decoded));
  }
}

// "" when the layer's R, G, B planes hold exactly the expected bytes and it
// has no alpha; else where the first difference is.
std::string LayerDifference(const TKelLayer& got, const TKelLayer& expected) {
  // The layer must also sit at (0, 0), since equal planes at another place would still show a
  // different picture.
  if (got.Width() != expected.Width() || got.Height() != expected.Height() || got.X() != 0 || got.Y() != 0)
    return "size or place differs";
  if (got.HasAlpha()) return "has alpha";
  const char* names[3] = {"R", "G", "B"};
  const TChannel* a[3] = {&got.R, &got.G, &got.B};
  const TChannel* b[3] = {&expected.R, &expected.G, &expected.B};
  for (int c = 0; c < 3; ++c) {
    const std::size_t n = a[c]->Pixels().Size();
    // std::mismatch below reads as many bytes from the second plane as the first one has, so
    // unequal sizes must end here.
    if (n != b[c]->Pixels().Size()) return std::string(names[c]) + " plane size differs";
    const auto d = std::mismatch(a[c]->Data(), a[c]->Data() + n, b[c]->Data());
    // Reaching the end of the first plane means that no byte differed.
    if (d.first != a[c]->Data() + n)
      return std::string(names[c]) + " differs first at byte " + std::to_string(d.first - a[c]->Data());
  }
  return "";
}

// The planes of an opened picture against the way the open went before, for
// every pixel: the colour manager's decoded bitmap, turned by QImage's
// quarter turns, split into row-major planes and loaded into a layer. JPEG
// (orientations 0, 3, 6 and 8), TIFF, BMP and PNG of a size across the
// transpose's tiles and blocks; colour management off, on under policy 0,
// and on under policy 1 with a working space that changes the pixels; at one
// thread and at all. The output and the as-opened copy equal the original;
// the selections and the coverage plane are clear.
TEST_F(Form1FilesTest, OpenedPlanesEqualTheTurnedBitmapSplitForEveryPixel) {
  Start();
  QImage img(301, 157, QImage::Format_RGB32);
  // The fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      // Noise of 0 to 23 is added to all three channels of a pixel, which breaks up the smooth
      // ramps, so a shifted row or block does not match its neighbour by chance.
      const int n = static_cast<int>(rng() % 24);
      img.setPixel(x, y, qRgb((x + n) & 255, (y * 2 + n) & 255, ((x + y) / 3 + n) & 255));
    }
  std::vector<std::pair<QString, int>> files;  // path and the quarter turns its orientation asks
  // Pairs of orientation and clockwise quarter turns. Orientation 8 is one turn counter-clockwise,
  // written here as three clockwise.
  const std::pair<int, int> orientations[] = {{0, 0}, {3, 2}, {6, 1}, {8, 3}};
  for (const auto& [o, turns] : orientations)
    files.push_back({WriteJpeg(QStringLiteral("d%1.jpg").arg(o), img, o), turns});
  files.push_back({WriteBytes(QStringLiteral("d.tif"), EncodeImage(img, "TIFF")), 0});
  files.push_back({WriteBytes(QStringLiteral("d.bmp"), EncodeImage(img, "BMP")), 0});
  files.push_back({WriteBytes(QStringLiteral("d.png"), EncodeImage(img, "PNG")), 0});
  const QString srgb = QStringLiteral("/usr/share/color/icc/sRGB.icc");
  const QString adobe = QStringLiteral("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc");
  // The test depends on these two installed profiles and stops here without them.
  ASSERT_TRUE(QFile::exists(srgb) && QFile::exists(adobe));
  // Three settings, seven files and two thread counts make 42 loads.
  for (const int policy : {-1, 0, 1}) {  // -1: colour management off
    TICCProfileProperties p;
    GlobalCMS().GetProperties(p);
    p.WorkingSpaceProfile = adobe;
    p.MonitorProfile = srgb;
    p.RGBInputProfile = srgb;
    // With colour management off the loop value is -1, which is raised to 0 so that the field
    // still gets one of the policies used here.
    p.RGBPolicy = std::max(policy, 0);
    GlobalCMS().SetEnabled(policy >= 0);
    GlobalCMS().RebuildDisplayTransform(p);
    for (const auto& [path, turns] : files) {
      QImage decoded;
      // Decoded anew under each policy, because the colour settings change the pixels that the
      // load must match.
      ASSERT_TRUE(GlobalCMS().LoadImageWithCMS(path, decoded));
      // The fast transformation copies pixels without smoothing, so the reference holds exactly
      // the decoded values.
      const QImage turned =
          turns == 0 ? decoded : decoded.transformed(QTransform().rotate(90 * turns), Qt::FastTransformation);
      std::vector<uint8_t> r, g, b;
      SplitBitmapToPlanes(turned, r, g, b);
      TKelLayer expected(turned.width(), turned.height());
      expected.LoadFromPlanes(r.data(), g.data(), b.data(), r.size(), turned.width(), turned.height());
      const std::vector<uint8_t> zeros(r.size(), 0);
      // A count of 0 stands for all threads. Both runs are held against one reference, so the
      // result may not depend on how the work is divided.
      for (const int threads : {1, 0}) {
        SCOPED_TRACE(::testing::Message()
                     << path.toStdString() << ", policy " << policy << ", " << threads << " threads");
        // The thread count holds until the end of this pass, so it covers the load and the
        // comparisons.
        ScopedThreads scope(threads);
        // Calls the loader directly, past the dialog and the save question.
        form->LoadImage(path);
        ASSERT_TRUE(form->filter);
        TMyFilter& f = *form->filter;
        EXPECT_EQ(LayerDifference(f.Original(), expected), "");
        EXPECT_EQ(LayerDifference(f.Output(), expected), "");
        EXPECT_EQ(LayerDifference(f.OpenedCopy(), expected), "");
        // These planes must have the picture's size and be all zero; a load that left them unset
        // or at an old size fails here.
        const TChannel* clear[] = {&f.GetSelection().Mask, &f.GetStrokeMaskSelection().Mask, &f.StrokeCoverage()};
        for (const TChannel* c : clear)
          EXPECT_TRUE(c->Pixels().Size() == zeros.size() && std::equal(zeros.begin(), zeros.end(), c->Data()));
        form->CloseImage();
      }
    }
  }
  // The colour manager is global and outlives this test, so it is switched off again.
  GlobalCMS().SetEnabled(false);
}

TEST_F(Form1FilesTest, UnreadablePicturesLeaveNoPicture) {
  Start();
  // The file begins with the JPEG start marker, but what follows is no picture, so the decoder
  // itself has to fail.
  const QString corrupt = WriteBytes(QStringLiteral("bad.jpg"), Bytes{0xFF, 0xD8, 0x00, 0x01, 0x02});
  Open(corrupt);
  ASSERT_EQ(boxes.messages.size(), 1);
  EXPECT_EQ(boxes.messages[0], QStringLiteral("Load from file failed.: ") + corrupt + QStringLiteral(" : error 12"));
  ExpectNoPicture();
  // The window is disabled during a load and must be enabled again on the failing path too.
  EXPECT_TRUE(form->isEnabled());

  // Reset after the file went away.
  const QString path = WriteJpeg(QStringLiteral("gone.jpg"), Gradient(8, 6), 0);
  Open(path);
  ASSERT_TRUE(form->filter);
  ASSERT_TRUE(QFile::remove(path));
  // The button loads the current file again from disk. When that fails, the picture that was open
  // is gone as well; the old one is not kept.
  form->Button1->click();
  ASSERT_EQ(boxes.messages.size(), 2);
  EXPECT_EQ(boxes.messages[1], QStringLiteral("Load from file failed.: ") + path + QStringLiteral(" : error 12"));
  ExpectNoPicture();
  EXPECT_FALSE(form->FileSaveAs1->isEnabled());
}

TEST_F(Form1FilesTest, PictureEndingEarlyOpensWithOneWarning) {
  Start();
  Bytes jpeg = EncodeImage(Gradient(64, 48), "JPEG", 90);
  // Cutting off the last third leaves the header and the first part of the picture data, enough to
  // open with a warning instead of an error.
  jpeg.resize(jpeg.size() * 2 / 3);
  const QString path = WriteBytes(QStringLiteral("short.jpg"), jpeg);
  Open(path);
  ASSERT_TRUE(form->filter);
  ASSERT_EQ(boxes.messages.size(), 1);
  EXPECT_EQ(boxes.messages[0], QStringLiteral("The picture file ends early; the missing part is shown grey.: ") + path);
}

// Real message boxes (not the recording seam) over the real window. A
// damaged colour profile is reported by the colour manager in the middle of
// the load, while the window is disabled; a corrupt file is reported after
// it. Each box must take a real click, and the window must be usable after.
TEST_F(Form1FilesTest, RealBoxesOfAnOpenTakeAClickAndLeaveTheWindowUsable) {
  cmsAnswer = true;  // colour management on: the embedded profile is opened
  Start();
  ASSERT_TRUE(GlobalCMS().GetEnabled());
  QApplication::setActiveWindow(form.get());
  // Window activation arrives through the event loop, so the test waits for it, up to five
  // seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }, 5000));
  struct Seen {
    QString text;
    bool boxEnabled = false, windowEnabled = false, closedByClick = false;
  };
  std::vector<Seen> seen;
  QTimer poll;
  poll.setInterval(20);
  // A real box runs its own event loop inside the call that opens the picture, so the test body is
  // stuck there until the box closes. This timer fires in that loop and is what answers the box.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A tick may come with no box open, or before the box is visible; the next tick then tries
    // again.
    if (box == nullptr || !box->isVisible()) return;
    // The states are read before the click, because the click ends the box and lets the load go
    // on.
    Seen s{box->text(), box->isEnabled(), form->isEnabled(), false};
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) QTest::mouseClick(ok, Qt::LeftButton);
    // A disabled box ignores the click and stays visible, which is how a box that cannot be
    // answered shows up.
    s.closedByClick = !box->isVisible();
    if (!s.closedByClick) box->done(QMessageBox::Ok);  // never leave the test waiting on a dead box
    seen.push_back(s);
  });
  SetMessageBoxes(nullptr);  // the real boxes
  poll.start();

  // 300 equal bytes are no valid ICC profile, while the JPEG around them is intact, so only the
  // profile step complains.
  const Bytes damagedProfile(300, 0x5A);
  const QString withBadProfile =
      WriteBytes(QStringLiteral("badicc.jpg"),
                 SpliceAfterSoi(EncodeImage(Gradient(16, 12), "JPEG", 95), IccChunks(damagedProfile, 1, {1})));
  Open(withBadProfile);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, QString::fromLatin1(kCmsErrorMessage));
  EXPECT_FALSE(seen[0].windowEnabled);  // shown in the middle of the load
  EXPECT_TRUE(seen[0].boxEnabled);
  EXPECT_TRUE(seen[0].closedByClick);
  EXPECT_TRUE(form->filter);  // the picture still opens (through sRGB)
  EXPECT_TRUE(form->isEnabled());

  form->N12->trigger();  // close: the next open goes straight to the load
  ASSERT_FALSE(form->filter);
  const QString corrupt = WriteBytes(QStringLiteral("bad.jpg"), Bytes{0xFF, 0xD8, 0x00, 0x01, 0x02});
  Open(corrupt);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].text, QStringLiteral("Load from file failed.: ") + corrupt + QStringLiteral(" : error 12"));
  EXPECT_TRUE(seen[1].boxEnabled);
  EXPECT_TRUE(seen[1].closedByClick);
  EXPECT_FALSE(form->filter);

  // The window goes on working: a real click on the open button opens a
  // good picture, without a box.
  EXPECT_TRUE(form->isEnabled());
  ASSERT_TRUE(form->ToolOpen->isEnabled());
  dialogs.openNames.push_back(WriteJpeg(QStringLiteral("good.jpg"), Gradient(16, 12), 0));
  // A click sent to a disabled button does nothing, so this opens the picture only if the window
  // really is usable again.
  QTest::mouseClick(form->ToolOpen, Qt::LeftButton);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(form->filter);
  EXPECT_TRUE(form->isEnabled());
  poll.stop();
  // The recording boxes go back in place of the real ones.
  SetMessageBoxes(&boxes);
}

TEST_F(Form1FilesTest, OpenChecksTheMediumLightWhenNoLightIsChecked) {
  Start();
  // Qt does not let the checked button of an auto-exclusive group be unchecked, so the rule is
  // lifted while the state with no light checked is made.
  form->rbtnSoftLight2->setAutoExclusive(false);
  form->rbtnSoftLight2->setChecked(false);
  form->rbtnMediumSoftLight2->setChecked(false);
  form->rbtnSoftLight2->setAutoExclusive(true);
  Open(WriteJpeg(QStringLiteral("a.jpg"), Gradient(8, 6), 0));
  EXPECT_TRUE(form->rbtnMediumSoftLight2->isChecked());
}

// ---- the save question ---------------------------------------------------------
enum class SaveOutcome { Written, Cancelled, Failed, Raised };

// Runs each command on a modified picture through the answers to the save question. A save that is
// cancelled or fails must act like Cancel: the picture stays open and stays modified.
TEST_F(Form1FilesTest, SaveQuestionOfEveryCommand) {
  Start();
  enum class Command { Open, Drop, Panel2DblClick, Close, WindowClose };
  struct Case {
    Command command;
    MsgAnswer answer;
    // With Cancel or No, Written only puts a usable target in the script; fileWritten being false
    // then shows that no save was tried.
    SaveOutcome outcome;
    bool pictureOpenAfter;  // the modified picture is still the open one
    bool fileWritten;
  };
  const Case cases[] = {
      {Command::Open, MsgAnswer::Cancel, SaveOutcome::Written, true, false},
      {Command::Open, MsgAnswer::No, SaveOutcome::Written, false, false},
      {Command::Open, MsgAnswer::Yes, SaveOutcome::Written, false, true},
      {Command::Open, MsgAnswer::Yes, SaveOutcome::Cancelled, true, false},
      {Command::Open, MsgAnswer::Yes, SaveOutcome::Failed, true, false},
      {Command::Drop, MsgAnswer::Cancel, SaveOutcome::Written, true, false},
      {Command::Drop, MsgAnswer::No, SaveOutcome::Written, false, false},
      {Command::Drop, MsgAnswer::Yes, SaveOutcome::Written, false, true},
      {Command::Drop, MsgAnswer::Yes, SaveOutcome::Cancelled, true, false},
      {Command::Panel2DblClick, MsgAnswer::Cancel, SaveOutcome::Written, true, false},
      {Command::Panel2DblClick, MsgAnswer::Yes, SaveOutcome::Cancelled, true, false},
      {Command::Panel2DblClick, MsgAnswer::Yes, SaveOutcome::Written, false, true},
      {Command::Close, MsgAnswer::Cancel, SaveOutcome::Written, true, false},
      {Command::Close, MsgAnswer::No, SaveOutcome::Written, false, false},
      {Command::Close, MsgAnswer::Yes, SaveOutcome::Written, false, true},
      {Command::Close, MsgAnswer::Yes, SaveOutcome::Failed, true, false},
      {Command::WindowClose, MsgAnswer::Cancel, SaveOutcome::Written, true, false},
      {Command::WindowClose, MsgAnswer::Yes, SaveOutcome::Cancelled, true, false},
      {Command::WindowClose, MsgAnswer::Yes, SaveOutcome::Failed, true, false},
  };
  const QString other = WriteJpeg(QStringLiteral("other.jpg"), Gradient(10, 7), 0);
  // A folder under a regular file cannot exist, whoever we are.
  const QString readOnly = dir.filePath(QStringLiteral("not-a-folder"));
  ASSERT_TRUE(WriteFileBytes(readOnly, Bytes{1}));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    // After a refused case the modified picture is still open, so this open asks the question
    // itself and gets the previous case's answer. If that refuses, the same m.jpg stays open,
    // which serves the next case equally well.
    OpenModified();
    // The open picture is told by its file, not by the engine's address: a
    // new engine may be given the freed one's.
    const std::string before = Globals().CurrentFileName;
    // Cleared only now, because OpenModified may have asked a question of its own.
    boxes.questions.clear();
    boxes.answer = c.answer;
    // The index has already been raised, so case 0 saves to saved1.jpg. Each case has its own
    // name, so a file from an earlier case cannot satisfy the check below.
    const QString target = dir.filePath(QStringLiteral("saved%1.jpg").arg(index));
    // An empty list stands for a cancelled save dialog, which is the Cancelled outcome.
    dialogs.saveChoices.clear();
    if (c.outcome == SaveOutcome::Written) dialogs.saveChoices.push_back({target, 0});
    if (c.outcome == SaveOutcome::Failed) dialogs.saveChoices.push_back({readOnly + "/x.jpg", 0});
    // A refused open in OpenModified may have left its name in the list, and the command must not
    // pick that up.
    dialogs.openNames.clear();
    bool closeAccepted = false;
    switch (c.command) {
      case Command::Open:
        dialogs.openNames.push_back(other);
        form->Fileopen1->trigger();
        break;
      case Command::Drop:
        form->OpenDroppedFile(other);
        break;
      case Command::Panel2DblClick:
        dialogs.openNames.push_back(other);
        form->Panel2DblClick();
        break;
      case Command::Close:
        form->actClose->trigger();
        break;
      case Command::WindowClose: {
        QCloseEvent event;
        // Sending the event, instead of calling close(), gives access to its accepted flag and
        // does not hide the window.
        QCoreApplication::sendEvent(form.get(), &event);
        closeAccepted = event.isAccepted();
        break;
      }
    }
    ASSERT_GE(boxes.questions.size(), 1);
    EXPECT_EQ(boxes.questions[0], QStringLiteral("Save changes before closing?"));
    // False in two ways: no picture is open, as after Close, or another file is, as after Open and
    // Drop.
    EXPECT_EQ(form->filter != nullptr && Globals().CurrentFileName == before, c.pictureOpenAfter);
    EXPECT_EQ(QFile::exists(target), c.fileWritten);
    if (c.pictureOpenAfter && form->filter) {
      EXPECT_TRUE(form->filter->Modified);
    }
    if (c.command == Command::WindowClose) {
      // The three window cases in the table all end in a refusal, so the event must never be
      // accepted.
      EXPECT_FALSE(closeAccepted);
    }
  }
}

// A settings key serves as the witness: it is absent after the refused close and present after the
// agreed one.
TEST_F(Form1FilesTest, RefusedWindowCloseRunsNoClosingStep) {
  Start();
  OpenModified();
  boxes.answer = MsgAnswer::Cancel;
  form->close();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(store->KeyExists(keys::kCMS));  // SaveSettings did not run
  boxes.answer = MsgAnswer::No;
  form->close();
  EXPECT_TRUE(store->KeyExists(keys::kCMS));
}

// ---- Save As --------------------------------------------------------------------
TEST_F(Form1FilesTest, SaveAsForcesTheExtensionAndAsksAboutTheRewrittenName) {
  Start();
  Open(WriteJpeg(QStringLiteral("a.jpg"), Gradient(8, 6), 0));
  struct Case {
    QString typed;
    int tag;
    QString expected;
  };
  // An extension that already fits is kept in its own case, as with b.JPG; a different spelling is
  // replaced. The dot in my.dir belongs to a folder, so the name e has no extension and gets one.
  const Case cases[] = {
      {"a.jpeg", 0, "a.jpg"}, {"b.JPG", 0, "b.JPG"}, {"c", 0, "c.jpg"},      {"/x/my.dir/e", 0, "/x/my.dir/e.jpg"},
      {"f.jpg", 1, "f.tif"},  {"g.TIF", 1, "g.TIF"}, {"h.tiff", 1, "h.tif"},
  };
  for (const Case& c : cases) {
    // The call rewrites its argument, so it gets a copy and the typed name stays for the failure
    // text.
    QString name = c.typed;
    EXPECT_TRUE(form->FileSaveAs1SaveDialogCanClose(name, c.tag)) << c.typed.toStdString();
    EXPECT_EQ(name, c.expected);
  }
  // The replace question is about the rewritten name; No returns to the dialog.
  const QString existing = dir.filePath(QStringLiteral("exists.jpg"));
  WriteFileBytes(existing, Bytes{1, 2, 3});
  boxes.answer = MsgAnswer::No;
  // The first choice becomes exists.jpg and is refused by No; the dialog then takes the second
  // one, which becomes new.jpg and needs no question.
  dialogs.saveChoices = {{dir.filePath(QStringLiteral("exists.jpeg")), 0}, {dir.filePath(QStringLiteral("new")), 0}};
  EXPECT_TRUE(form->FileSaveAs1Execute());
  ASSERT_EQ(boxes.questions.size(), 1);
  EXPECT_EQ(boxes.questions[0], existing + QStringLiteral(" already exists do you want to replace it?"));
  // The three bytes are no picture, so a write to this file would have changed them.
  EXPECT_EQ(ReadFileBytes(existing), (Bytes{1, 2, 3}));
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("new.jpg"))));
  // The type is kept for the next use.
  dialogs.saveChoices = {{dir.filePath(QStringLiteral("t1")), 1}};
  EXPECT_TRUE(form->FileSaveAs1Execute());
  // The dialog for t1 still starts at JPEG, the type used last; choosing type 1 there makes the
  // dialog for t2 start at TIFF.
  EXPECT_EQ(dialogs.startIndex, 0);
  dialogs.saveChoices = {{dir.filePath(QStringLiteral("t2")), 1}};
  EXPECT_TRUE(form->FileSaveAs1Execute());
  EXPECT_EQ(dialogs.startIndex, 1);
  ASSERT_EQ(dialogs.saveFilters.size(), 2);
}

TEST_F(Form1FilesTest, SavedFilesHoldTheOutputDpiAndProfile) {
  Start();
  const QImage img = Gradient(40, 30);
  const QString path = WriteJpeg(QStringLiteral("src.jpg"), img, 0);
  Open(path);
  ASSERT_TRUE(form->filter);
  form->filter->dpi = 300;
  form->filter->Modified = true;
  const QImage output = LayerImage(form->filter->Output(), 40, 30);
  const QString before = form->windowTitle();

  dialogs.saveChoices = {{dir.filePath(QStringLiteral("out.tif")), 1}};
  ASSERT_TRUE(form->FileSaveAs1Execute());
  EXPECT_FALSE(form->filter->Modified);
  // Save As writes a copy: the title and the current file name go on naming the picture that was
  // opened.
  EXPECT_EQ(form->windowTitle(), before);
  EXPECT_EQ(QString::fromStdString(Globals().CurrentFileName), path);
  Magick::Image tif;
  tif.read(dir.filePath(QStringLiteral("out.tif")).toStdString());
  EXPECT_EQ(tif.columns(), 40u);
  EXPECT_EQ(tif.rows(), 30u);
  EXPECT_NEAR(tif.density().width(), 300, 0.01);
  EXPECT_TRUE(tif.profile("ICC").length() == 0);  // colour management is off: nothing embedded
  std::vector<uint8_t> rgb(40 * 30 * 3);
  tif.write(0, 0, 40, 30, "RGB", Magick::CharPixel, rgb.data());
  int differing = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // Three bytes a pixel, row by row: pixel (2, 1) starts at (1 * 40 + 2) * 3 = 126.
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * 40 + x) * 3];
      if (qRgb(p[0], p[1], p[2]) != output.pixel(x, y)) ++differing;
    }
  // The TIFF must give back each pixel exactly, unlike the JPEG below.
  EXPECT_EQ(differing, 0);

  dialogs.saveChoices = {{dir.filePath(QStringLiteral("out.jpg")), 0}};
  ASSERT_TRUE(form->FileSaveAs1Execute());
  Magick::Image jpg;
  jpg.read(dir.filePath(QStringLiteral("out.jpg")).toStdString());
  EXPECT_NEAR(jpg.density().width(), 300, 0.01);
  std::vector<uint8_t> rgb2(40 * 30 * 3);
  jpg.write(0, 0, 40, 30, "RGB", Magick::CharPixel, rgb2.data());
  double err = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint8_t* p = &rgb2[(static_cast<size_t>(y) * 40 + x) * 3];
      const QRgb o = output.pixel(x, y);
      err += std::abs(p[0] - qRed(o)) + std::abs(p[1] - qGreen(o)) + std::abs(p[2] - qBlue(o));
    }
  // The mean over all 3600 samples may be off by less than 6 levels of 255, which leaves room for
  // JPEG loss but not for swapped channels or a turned picture.
  EXPECT_LT(err / (40 * 30 * 3), 6.0);

  // A failed write keeps the flag and shows the system's text and the name.
  form->filter->Modified = true;
  const QString bad = dir.filePath(QStringLiteral("missing-folder/x.jpg"));
  dialogs.saveChoices = {{bad, 0}};
  boxes.messages.clear();
  EXPECT_FALSE(form->FileSaveAs1Execute());
  EXPECT_TRUE(form->filter->Modified);
  ASSERT_EQ(boxes.messages.size(), 1);
  // The text before the name comes from the system and can vary, so only the end is compared.
  EXPECT_TRUE(boxes.messages[0].endsWith(QStringLiteral("\n") + bad));
}

TEST_F(Form1FilesTest, SaveAsEmbedsTheProfileThePixelsAreIn) {
  cmsAnswer = true;
  Start();
  ASSERT_TRUE(GlobalCMS().GetEnabled());
  Open(WriteJpeg(QStringLiteral("p.jpg"), Gradient(16, 12), 0));
  ASSERT_TRUE(form->filter);
  // Taken before the save, so the file is compared byte for byte with the profile of the pixels as
  // opened.
  const QByteArray kept = GlobalCMS().PixelProfile();
  dialogs.saveChoices = {{dir.filePath(QStringLiteral("p_out.tif")), 1}};
  ASSERT_TRUE(form->FileSaveAs1Execute());
  Magick::Image tif;
  tif.read(dir.filePath(QStringLiteral("p_out.tif")).toStdString());
  const Magick::Blob icc = tif.profile("ICC");
  EXPECT_EQ(QByteArray(static_cast<const char*>(icc.data()), static_cast<qsizetype>(icc.length())), kept);

  // Colour management stays on; only the embedding is switched off, and the same picture must now
  // be saved without a profile.
  GlobalCMS().SetEmbedOnSave(false);
  dialogs.saveChoices = {{dir.filePath(QStringLiteral("p_out2.tif")), 1}};
  ASSERT_TRUE(form->FileSaveAs1Execute());
  Magick::Image tif2;
  tif2.read(dir.filePath(QStringLiteral("p_out2.tif")).toStdString());
  EXPECT_EQ(tif2.profile("ICC").length(), 0u);
}

// ---- drops --------------------------------------------------------------------
TEST_F(Form1FilesTest, DropsOpenOnlySupportedFiles) {
  Start();
  // The file is a valid PNG, so the refusal rests on the extension alone. The message shows it in
  // lower case although the name has capitals.
  const QString png = dir.filePath(QStringLiteral("photo.PNG"));
  WriteFileBytes(png, EncodeImage(Gradient(4, 4), "PNG"));
  form->OpenDroppedFile(png);
  ASSERT_EQ(boxes.messages.size(), 1);
  EXPECT_EQ(boxes.messages[0], QStringLiteral("Cannot support file extension  \".png\" : error 30"));
  EXPECT_FALSE(form->filter);

  // A real drop event with a long path.
  const QString longDir = dir.filePath(QString(120, QLatin1Char('d')) + "/" + QString(120, QLatin1Char('e')));
  ASSERT_TRUE(QDir().mkpath(longDir));
  const QString jpg = longDir + QStringLiteral("/dropped.jpg");
  WriteFileBytes(jpg, EncodeImage(Gradient(8, 6), "JPEG"));
  ASSERT_GT(jpg.size(), 260);
  // The events hold only a pointer to this object, so it must outlive them all.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(jpg)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form.get(), &drop);
  ASSERT_TRUE(form->filter);
  EXPECT_EQ(QString::fromStdString(Globals().CurrentFileName), jpg);

  // Not while Open is disabled.
  form->ToolOpen->setEnabled(false);
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form.get(), &refused);
  EXPECT_FALSE(refused.isAccepted());
}

TEST_F(Form1FilesTest, CloseReturnsToNoPicture) {
  Start();
  Open(WriteJpeg(QStringLiteral("c.jpg"), Gradient(8, 6), 0));
  ASSERT_TRUE(form->filter);
  EXPECT_TRUE(form->FileSaveAs1->isEnabled());
  form->actClose->trigger();
  ExpectNoPicture();
  // Save As is available only while a picture is open.
  EXPECT_FALSE(form->FileSaveAs1->isEnabled());
  EXPECT_TRUE(boxes.questions.isEmpty());  // not modified: no question
}

}  // namespace
}  // namespace vz::testing
