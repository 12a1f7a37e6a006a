// Hostile and broken files opened from the Open action of the real window:
// each gives a clear message that names the file, the window stays usable,
// and the picture that was open before is unchanged.

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>

#include "acceptance_fixture.h"
#include "panels/preset_lists.h"
#include "platform/core/globals.h"
#include "support/picture_fixtures.h"

namespace vz::testing {
namespace {

QByteArray JpegOf(const QImage& img) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "JPEG", 90);
  return bytes;
}

// Offset of the first byte after the start-of-scan segment.
qsizetype ScanDataStart(const QByteArray& jpeg) {
  const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
  const int length = (static_cast<uint8_t>(jpeg[sos + 2]) << 8) | static_cast<uint8_t>(jpeg[sos + 3]);
  return sos + 2 + length;
}

uint32_t Crc32(const QByteArray& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : data) {
    crc ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBe32(QByteArray& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.append(static_cast<char>((v >> s) & 0xFF));
}

QByteArray PngChunk(const char* type, const QByteArray& payload) {
  QByteArray out;
  PutBe32(out, static_cast<uint32_t>(payload.size()));
  const QByteArray body = QByteArray(type, 4) + payload;
  out += body;
  PutBe32(out, Crc32(body));
  return out;
}

// A well-formed PNG header that claims 100,000 x 100,000 RGB pixels, with one
// tiny compressed row after it.
QByteArray HugePng() {
  QByteArray ihdr;
  PutBe32(ihdr, 100000);
  PutBe32(ihdr, 100000);
  ihdr += QByteArray("\x08\x02\x00\x00\x00", 5);
  const QByteArray idat = QByteArray::fromHex("789c636000000000010001");
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", idat) +
         PngChunk("IEND", QByteArray());
}

struct HostileCase {
  const char* name;
  const char* file;
  QByteArray (*bytes)(const QByteArray& goodJpeg);
};

const HostileCase kCases[] = {
    {"jpeg cut inside its header", "header-cut.jpg", [](const QByteArray& j) { return j.left(120); }},
    {"zero-byte file", "empty.jpg", [](const QByteArray&) { return QByteArray(); }},
    {"png claiming 100000 x 100000", "huge.png", [](const QByteArray&) { return HugePng(); }},
    {"tiff with a cyclic directory chain", "cycle.tif",
     [](const QByteArray&) {
       const Bytes pixels(4 * 4 * 3, 128);
       return ToQByteArray(BuildRgbTiff(4, 4, pixels, 3, {}, TiffOptions{false, true}));
     }},
    {"text under a jpeg name", "notes.jpg", [](const QByteArray&) { return QByteArray("shoot list: portraits\n"); }},
    {"project file of garbage", "broken.vxf", [](const QByteArray&) { return QByteArray(4096, '\x5A'); }},
    {"project file cut after its signature", "short.vxf", [](const QByteArray&) { return QByteArray("VXF", 3); }},
};

class HostileFilesTest : public AcceptanceTest {};

TEST_F(HostileFilesTest, EachBrokenFileLeavesTheOpenPictureAndTheWindowUsable) {
  Start();
  OpenThroughAction(PortraitPath());
  ASSERT_TRUE(form->filter) << AllBoxes().join('\n').toStdString();
  ASSERT_TRUE(AllBoxes().isEmpty()) << AllBoxes().join('\n').toStdString();
  const QImage before = Output();
  ASSERT_EQ(before.size(), QSize(512, 512));
  const QString status = form->StatusPanel0->text();
  const QByteArray goodJpeg = JpegOf(before);

  for (const HostileCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.bytes(goodJpeg));
    }
    const qsizetype boxesBefore = AllBoxes().size();
    OpenThroughAction(path);
    const QStringList shown = AllBoxes().mid(boxesBefore);
    ASSERT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown.first().contains(path)) << shown.first().toStdString();
    // The window stays usable and the picture that was open is untouched.
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(form->Fileopen1->isEnabled());
    ASSERT_TRUE(form->filter);
    EXPECT_EQ(Output(), before);
    EXPECT_EQ(form->StatusPanel0->text(), status);
    EXPECT_TRUE(form->windowTitle().contains(PortraitPath())) << form->windowTitle().toStdString();
  }
}

// A JPEG whose scan data stop early is still a picture: it opens, with a
// warning that names it, and the part that was read is shown.
TEST_F(HostileFilesTest, TruncatedJpegOpensWithAWarning) {
  Start();
  OpenThroughAction(PortraitPath());
  ASSERT_TRUE(form->filter);
  const QByteArray jpeg = JpegOf(Output());
  const QString path = dir.filePath(QStringLiteral("truncated.jpg"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const qsizetype scan = ScanDataStart(jpeg);
    f.write(jpeg.left(scan + (jpeg.size() - scan) / 2));
  }
  OpenThroughAction(path);
  ASSERT_TRUE(form->filter);
  EXPECT_EQ(form->filter->Output().Width(), 512);
  ASSERT_EQ(AllBoxes().size(), 1) << AllBoxes().join('\n').toStdString();
  EXPECT_TRUE(AllBoxes().first().contains(path));
  EXPECT_TRUE(form->isEnabled());
}

}  // namespace
}  // namespace vz::testing

namespace vz::testing {
namespace {

void CutFile(const QString& path, qint64 keep) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << path.toStdString();
  ASSERT_TRUE(f.resize(std::min(keep, f.size())));
}

// A damaged editing state (a layer cut short, a layer of another picture's
// size, the parameters file replaced by noise) is refused with a message that
// names the file; the picture stays as it was.
TEST_F(HostileFilesTest, DamagedEditingStateLeavesThePicture) {
  Start();
  const QString small = dir.filePath(QStringLiteral("small.png"));
  ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(small));
  // The state of a smaller picture, kept aside.
  OpenThroughAction(small);
  ASSERT_TRUE(form->filter);
  form->ActSaveState->trigger();
  const QString folder = QString::fromStdString(EditingStateFolder());
  const QString smallOut = dir.filePath(QStringLiteral("small-out.vxl"));
  ASSERT_TRUE(QFile::copy(folder + QStringLiteral("out.vxl"), smallOut));

  OpenThroughAction(PortraitPath());
  ASSERT_TRUE(form->filter);
  ASSERT_EQ(form->filter->Output().Width(), 512);
  const QImage before = Output();
  const struct {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"output layer cut short", [&] { CutFile(folder + QStringLiteral("out.vxl"), 100); }},
      {"output layer of another size",
       [&] {
         QFile::remove(folder + QStringLiteral("out.vxl"));
         ASSERT_TRUE(QFile::copy(smallOut, folder + QStringLiteral("out.vxl")));
       }},
      {"parameters replaced by noise",
       [&] {
         QFile f(folder + QStringLiteral("param.par"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write(QByteArray(300, '\x7F'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form->ActSaveState->trigger();
    c.damage();
    const qsizetype boxesBefore = AllBoxes().size();
    form->actLoadState->trigger();
    QCoreApplication::processEvents();
    const QStringList shown = AllBoxes().mid(boxesBefore);
    ASSERT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown.first().contains(folder)) << shown.first().toStdString();
    ASSERT_TRUE(form->filter);
    EXPECT_EQ(Output(), before);
    EXPECT_TRUE(form->isEnabled());
  }
}

}  // namespace
}  // namespace vz::testing

namespace vz::testing {
namespace {

// A damaged language file chosen from the Language menu and a damaged
// colour-brush preset file met at start-up: each is named in one message,
// the picture is untouched, and the window goes on working (in English, with
// the built-in presets and the records read before the damage).
TEST_F(HostileFilesTest, DamagedLanguageAndPresetFilesAreNamedAndNothingIsLost) {
  QTemporaryDir presets;
  ASSERT_TRUE(presets.isValid());
  QDir(presets.path()).mkpath(QStringLiteral("user"));
  QDir(presets.path()).mkpath(QStringLiteral("program"));
  SetPresetFolders(PresetFolders{presets.filePath(QStringLiteral("user/")).toStdString(),
                                 presets.filePath(QStringLiteral("program/")).toStdString()});
  const QString bps = presets.filePath(QStringLiteral("user/color.bps"));
  {
    QFile f(bps);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Warm skin\r\n0\r\n1\r\n2\r\n3\r\n44\r\n54\r\n\x89PNG\r\n\x1a\n\x01\x02garbage");
  }
  Start();
  QTest::qWait(20);
  ASSERT_EQ(boxes.errors.size(), 1) << boxes.errors.join('\n').toStdString();
  EXPECT_TRUE(boxes.errors[0].contains(QStringLiteral("color.bps"))) << boxes.errors[0].toStdString();
  // The record before the damage is there beside the built-in ones.
  EXPECT_EQ(form->cmbColorPreset->itemText(form->cmbColorPreset->count() - 1), QStringLiteral("Warm skin"));

  OpenThroughAction(PortraitPath());
  ASSERT_TRUE(form->filter);
  const QImage before = Output();

  // The Thai file, damaged: a language folder of the test holding it.
  const QString lng = dir.filePath(QStringLiteral("Thai.lng"));
  {
    QFile f(lng);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, '\0'));
  }
  Globals().LanguageFolder = dir.path().toStdString() + "/";
  boxes.errors.clear();
  form->mnuThai->trigger();
  ASSERT_EQ(boxes.errors.size(), 1) << boxes.errors.join('\n').toStdString();
  EXPECT_TRUE(boxes.errors[0].contains(QDir::toNativeSeparators(lng))) << boxes.errors[0].toStdString();
  EXPECT_EQ(form->PageControl1->tabText(3), QStringLiteral("Tools"));
  EXPECT_EQ(Output(), before);

  // The window goes on working: the colour brush paints with the kept preset.
  form->SetZoom(100, 256, 256);
  ShowPage(3);
  Click(form->btnColorBrush);
  form->cmbColorPreset->setCurrentIndex(form->cmbColorPreset->count() - 1);
  Stroke({{200, 150}, {230, 160}});
  EXPECT_NE(Output(), before);
  EXPECT_EQ(form->lstHistory->count(), 2);
  EXPECT_EQ(boxes.errors.size(), 1);
  SetPresetFolders(std::nullopt);
}

}  // namespace
}  // namespace vz::testing
