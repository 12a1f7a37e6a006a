// The steps a photographer waits for, on a 24-megapixel portrait (the
// scikit-image astronaut enlarged to 4896 x 4896 and saved as a JPEG),
// through the real main window on the offscreen platform. Each step is paired
// with decoding the same JPEG through Qt in the same run, the yardstick of
// "one pass over the picture":
//   open              LoadImage, colour management off
//   face_select       the Auto Select button (detection and skin selection)
//   retouch_preview   the Retouch tab's Preview button
//   retouch_apply     the Retouch tab's Apply button
//   stroke            one brush stroke of 50 dabs at radius 100 on the canvas
//   repaint_100       a full repaint of the view at 100 %
//   repaint_fit       a full repaint of the view at the fitted zoom
//   undo, redo        the Undo and Redo buttons after the retouch's Apply
//   save_jpeg         Save As JPEG (quality 95)
// Every "<step>/ref" decodes the JPEG with QImageReader. A step whose button
// is disabled when its turn comes, or that ends in an error box, is reported
// as an error, not timed.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/startup.h"
#include "bench/helpers/window_bench_main.h"
#include "bench/quick.h"
#include "dialogs/cms_first_time.h"
#include "engine/face_detector.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "engine/picture_decoder.h"
#include "mainwindow/form1.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/widgets/file_dialogs.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"

namespace {

constexpr int kSide = 4896;

// Boxes answered without showing them; the errors are kept for the report.
class QuietBoxes final : public vz::MessageBoxes {
 public:
  QStringList errors;
  void Message(const QString&) override {}
  void Error(const QString& text) override { errors.push_back(text); }
  vz::MsgAnswer Question(const QString&, vz::MsgButtons) override { return vz::MsgAnswer::No; }
};

// The save dialog answers one name.
class OneNameDialogs final : public vz::FileDialogs {
 public:
  QString name;
  std::optional<QString> OpenFile(const QStringList&) override { return std::nullopt; }
  bool SaveFile(const QStringList&, QString& fileName, int& filterIndex,
                const std::function<bool(QString&, int)>& canClose) override {
    QString n = name;
    filterIndex = 0;
    if (!canClose(n, 0)) return false;
    fileName = n;
    return true;
  }
  std::optional<QString> ExistingFolder(const QString&) override { return std::nullopt; }
};

struct Fixture {
  // The face detector's data is built into the program folder, not beside
  // the benchmark.
  vz::ScopedFaceCascadePath cascade{VZ_BENCH_PROGRAM_DIR "HaarCascade/haarcascade_frontalface_alt.xml"};
  QTemporaryDir dir;
  QString jpeg;
  QuietBoxes boxes;
  OneNameDialogs dialogs;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  Fixture() {
    const int side = vzbench::Quick() ? 1024 : kSide;
    QImage portrait(QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"));
    if (portrait.isNull()) {
      std::fprintf(stderr, "astronaut.png not found: install python3-skimage\n");
      std::exit(1);
    }
    portrait = portrait.convertToFormat(QImage::Format_RGB32)
                   .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    jpeg = dir.filePath(QStringLiteral("portrait.jpg"));
    portrait.save(jpeg, "JPEG", 92);
    vz::SetMessageBoxes(&boxes);
    vz::SetFileDialogs(&dialogs);
    dialogs.name = dir.filePath(QStringLiteral("saved.jpg"));
    store = std::make_unique<vz::SettingsStore>(dir.filePath(QStringLiteral("GlimoraVestaZide.conf")));
    store->WriteBool(vz::keys::kCMS, vz::keys::kEnableCMS, false);
    store->Sync();
    vz::SetCmsFirstTimeHook([] { return false; });
    form = vz::RunStartup(*store);
    form->resize(1920, 1040);
    form->show();
    for (int i = 0; i < 200 && form->zoomPercent != 100; ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  void Open() {
    if (form->filter) {
      form->filter->Modified = false;
      form->CloseImage();
    }
    form->LoadImage(jpeg);
    // As the Open action leaves it: one light chosen, which the retouch needs.
    if (form->filter && !form->rbtnSoftLight2->isChecked() && !form->rbtnMediumSoftLight2->isChecked())
      form->rbtnMediumSoftLight2->setChecked(true);
  }
  void Settle() { QCoreApplication::processEvents(); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void Decode(benchmark::State& state) {
  vz::InitPictureDecoders();
  for (auto _ : state) {
    QImageReader r(F().jpeg);
    r.setAutoTransform(false);
    QImage img = r.read();
    benchmark::DoNotOptimize(img.bits());
  }
}

// Whether Button can be clicked now; otherwise the benchmark reports an
// error naming it (the step would time nothing).
bool Clickable(benchmark::State& state, const QAbstractButton* button) {
  if (button->isEnabled()) return true;
  state.SkipWithError(("button disabled: " + button->objectName().toStdString()).c_str());
  return false;
}

// Whether the window showed no error box since the last call; otherwise
// the benchmark reports the first one.
bool NoErrorBox(benchmark::State& state) {
  QStringList& errors = F().boxes.errors;
  if (errors.isEmpty()) return true;
  state.SkipWithError(("error box: " + errors.first().toStdString()).c_str());
  errors.clear();
  return false;
}

void BM_Open(benchmark::State& state) {
  for (auto _ : state) {
    F().Open();
    if (!F().form->filter) {
      state.SkipWithError("not opened");
      break;
    }
    if (!NoErrorBox(state)) break;
  }
}

// Clicks Button after Prepare, timing the click and its events.
template <typename Prepare>
void ClickLoop(benchmark::State& state, QAbstractButton* button, Prepare prepare) {
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    if (!NoErrorBox(state) || !Clickable(state, button)) {
      state.ResumeTiming();
      break;
    }
    state.ResumeTiming();
    button->click();
    F().Settle();
    if (!NoErrorBox(state)) break;
  }
}

void BM_FaceSelect(benchmark::State& state) {
  ClickLoop(state, F().form->RzBitBtn1, [] { F().Open(); });
}
void BM_RetouchPreview(benchmark::State& state) {
  ClickLoop(state, F().form->btnPreviewRetouch, [] {
    F().Open();
    F().form->RzBitBtn1->click();
    F().Settle();
  });
}
void BM_RetouchApply(benchmark::State& state) {
  ClickLoop(state, F().form->btnRetouchOK, [] {
    F().Open();
    F().form->RzBitBtn1->click();
    F().Settle();
  });
}

void BM_Stroke(benchmark::State& state) {
  F().Open();
  vz::TForm1& form = *F().form;
  form.SetZoom(100, kSide / 2, kSide / 2);
  form.actBrush->trigger();
  form.edtBrushSize->setValue(100);
  form.edtBrushSizeExit();
  const QPoint start(form.Image1->width() / 2 - 400, form.Image1->height() / 2);
  for (auto _ : state) {
    // 50 dabs: the moves are 16 px apart, more than the dab spacing.
    QTest::mousePress(form.Image1, Qt::LeftButton, {}, start);
    for (int i = 1; i < 50; ++i) {
      const QPoint p = start + QPoint(16 * i, (i % 7) * 3);
      QMouseEvent e(QEvent::MouseMove, QPointF(p), form.Image1->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
      QApplication::sendEvent(form.Image1, &e);
    }
    QTest::mouseRelease(form.Image1, Qt::LeftButton, {}, start + QPoint(16 * 49, 0));
    F().Settle();
  }
}

void Repaint(benchmark::State& state, bool fit) {
  F().Open();
  vz::TForm1& form = *F().form;
  if (fit) {
    form.ToolZoomFitClick();
  } else {
    form.SetZoom(100, kSide / 2, kSide / 2);
  }
  for (auto _ : state) {
    form.RedrawImage(false);
    form.Image1->repaint();
  }
}
void BM_Repaint100(benchmark::State& state) { Repaint(state, false); }
void BM_RepaintFit(benchmark::State& state) { Repaint(state, true); }

// Undo and redo of the retouch: the face selected, the preview applied
// (and undone for redo) before each timed click.
void UndoRedo(benchmark::State& state, bool redo) {
  vz::TForm1& form = *F().form;
  QPushButton* button = redo ? form.btnRedo2 : form.btnUndo2;
  for (auto _ : state) {
    state.PauseTiming();
    F().Open();
    form.RzBitBtn1->click();
    F().Settle();
    bool ready = NoErrorBox(state) && Clickable(state, form.btnRetouchOK);
    if (ready) {
      form.btnRetouchOK->click();
      F().Settle();
      ready = NoErrorBox(state);
    }
    if (ready && redo) {
      ready = Clickable(state, form.btnUndo2);
      if (ready) {
        form.btnUndo2->click();
        F().Settle();
      }
    }
    if (!ready || !Clickable(state, button)) {
      state.ResumeTiming();
      break;
    }
    state.ResumeTiming();
    button->click();
    F().Settle();
    if (!NoErrorBox(state)) break;
  }
}
void BM_Undo(benchmark::State& state) { UndoRedo(state, false); }
void BM_Redo(benchmark::State& state) { UndoRedo(state, true); }

void BM_SaveJpeg(benchmark::State& state) {
  F().Open();
  for (auto _ : state) {
    // Each save writes a new file: over an existing one the program asks
    // first, and these boxes answer No.
    state.PauseTiming();
    QFile::remove(F().dialogs.name);
    state.ResumeTiming();
    F().form->filter->Modified = true;
    F().form->FileSaveAs1->trigger();
    if (!NoErrorBox(state)) break;
  }
}

const int kIterations = vzbench::Count(3);

#define VZ_SESSION_PAIR(name, fn)                                                                           \
  BENCHMARK(fn)->Name(name "/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations); \
  BENCHMARK(Decode)->Name(name "/ref")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

VZ_SESSION_PAIR("open", BM_Open)
VZ_SESSION_PAIR("face_select", BM_FaceSelect)
VZ_SESSION_PAIR("retouch_preview", BM_RetouchPreview)
VZ_SESSION_PAIR("retouch_apply", BM_RetouchApply)
VZ_SESSION_PAIR("stroke", BM_Stroke)
VZ_SESSION_PAIR("repaint_100", BM_Repaint100)
VZ_SESSION_PAIR("repaint_fit", BM_RepaintFit)
VZ_SESSION_PAIR("undo", BM_Undo)
VZ_SESSION_PAIR("redo", BM_Redo)
VZ_SESSION_PAIR("save_jpeg", BM_SaveJpeg)

}  // namespace

int main(int argc, char** argv) {
  return vzbench::RunWindowBenchmarks(argc, argv, [] {
    if (F().form && F().form->filter) F().form->filter->Modified = false;
    F().form.reset();
    vz::SetFileDialogs(nullptr);
    vz::SetMessageBoxes(nullptr);
  });
}
