// Screenshots of the real window for looking at: the portrait opened, the
// portrait after the automatic retouch, and each page of the right bar, in
// English and in Thai (the retouched one also without the selection's
// outline); in English also the Face Warp workspace, the eyebrow and eyelash
// templates and a red-eye preview. Run by tools/screenshots.sh under Xvfb.
//   vz_screenshots PICTURE OUTDIR

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/startup.h"
#include "dialogs/cms_first_time.h"
#include "dialogs/secondary_forms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/settings_store.h"
#include "platform/widgets/image_view.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/speed_button.h"

namespace {

// Boxes are logged, never shown: the tool runs unattended.
class LoggedBoxes final : public vz::MessageBoxes {
 public:
  void Message(const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
  void Error(const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
  vz::MsgAnswer Question(const QString& text, vz::MsgButtons) override {
    std::fprintf(stderr, "question (answered No): %s\n", qPrintable(text));
    return vz::MsgAnswer::No;
  }
};

void Settle(int ms = 300) {
  QCoreApplication::processEvents();
  QTest::qWait(ms);
}

bool Save(vz::TForm1& form, const QString& dir, const QString& name) {
  Settle();
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  const bool ok = form.grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

// The screen point of image (or warp proxy) point P at the view's zoom.
QPoint ScreenOf(const vz::TForm1& f, QPoint p) {
  return QPoint(f.viewOrigin.X + p.x() * f.zoomPercent / 100, f.viewOrigin.Y + p.y() * f.zoomPercent / 100);
}

void Move(QWidget* w, QPoint p, Qt::MouseButtons buttons) {
  QMouseEvent e(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
  QCoreApplication::processEvents();
}

// A left drag in Steps moves, as a hand delivers it.
void Drag(QWidget* w, QPoint from, QPoint to, int steps, bool release = true) {
  QTest::mousePress(w, Qt::LeftButton, {}, from);
  for (int i = 1; i <= steps; ++i) Move(w, from + (to - from) * i / steps, Qt::LeftButton);
  if (release) QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

void Click(QWidget* w, QPoint p) {
  Move(w, p, Qt::NoButton);
  QTest::mousePress(w, Qt::LeftButton, {}, p);
  QTest::mouseRelease(w, Qt::LeftButton, {}, p);
  QCoreApplication::processEvents();
}

// The picture's point at fractions of its size.
QPoint At(const vz::TForm1& f, double x, double y) {
  return QPoint(int(x * f.filter->GetWidth()), int(y * f.filter->GetHeight()));
}

// The Face Warp workspace (a push stroke, the mouth mask with its overlay,
// the comparison held), the eyebrow and eyelash templates with their handles
// and previews, and a red-eye preview on a copy of the picture with red
// pupils painted in at the given eye fractions.
bool WorkspaceShots(vz::TForm1& f, const QString& picture, const QString& out, const QString& prefix) {
  bool ok = true;
  f.PageControl1->setCurrentIndex(2);
  Settle();
  f.btnImageWarping->click();
  Settle();
  const auto proxy = [&](double x, double y) {
    return ScreenOf(f, QPoint(int(x * f.warpArea.width), int(y * f.warpArea.height)));
  };
  Drag(f.Image1, proxy(0.43, 0.34), proxy(0.47, 0.36), 8);
  Move(f.Image1, proxy(0.47, 0.36), Qt::NoButton);
  ok &= Save(f, out, prefix + QStringLiteral("warp-push"));
  f.btnMSelect->click();
  Drag(f.Image1, proxy(0.40, 0.28), proxy(0.48, 0.28), 10);
  ok &= Save(f, out, prefix + QStringLiteral("warp-mask"));
  f.btnShowtmp_OrigMouseDown();
  ok &= Save(f, out, prefix + QStringLiteral("warp-comparison"));
  f.btnShowtmp_OrigMouseUp();
  f.btnCancel_iwarp->click();
  Settle();

  // The template combo's list with its pictures.
  f.PageControl1->setCurrentIndex(0);
  Settle();
  f.cmbEBselect->showPopup();
  Settle();
  {
    const QString path = out + QLatin1Char('/') + prefix + QStringLiteral("template-combo.png");
    const bool saved = f.cmbEBselect->view()->window()->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    ok &= saved;
  }
  f.cmbEBselect->hidePopup();

  // Templates: two clicks at the outer eye corners.
  for (const auto& [item, name] : {std::pair<int, const char*>{8, "template-eyebrow"}, {0, "template-eyelash"}}) {
    f.PageControl1->setCurrentIndex(0);
    Settle();
    f.cmbEBselect->setCurrentIndex(item);
    f.actAddEBExecute();
    Settle();
    Click(f.Image1, ScreenOf(f, At(f, 0.37, 0.22)));
    Move(f.Image1, ScreenOf(f, At(f, 0.50, 0.22)), Qt::NoButton);
    Click(f.Image1, ScreenOf(f, At(f, 0.50, 0.22)));
    Settle();
    ok &= Save(f, out, prefix + QString::fromLatin1(name));
    f.btnCancelEBAdding->click();
    Settle();
  }

  // Red eye: the picture with red pupils, two marks, the preview.
  const QImage source(picture);
  if (!source.isNull()) {
    QImage red = source.convertToFormat(QImage::Format_RGB32);
    const int r = std::max(2, red.width() / 110);
    const QPoint eyes[] = {At(f, 0.397, 0.219), At(f, 0.475, 0.219)};
    for (const QPoint e : eyes)
      for (int y = e.y() - r; y <= e.y() + r; ++y)
        for (int x = e.x() - r; x <= e.x() + r; ++x)
          if ((x - e.x()) * (x - e.x()) + (y - e.y()) * (y - e.y()) <= r * r && red.rect().contains(x, y))
            red.setPixel(x, y, qRgb(205, 35, 40));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("redeye.png"));
    red.save(path);
    f.filter->Modified = false;
    f.LoadImage(path);
    Settle();
    f.PageControl1->setCurrentIndex(2);
    Settle();
    f.btnRedEye->click();
    Settle();
    for (const QPoint e : eyes) Click(f.Image1, ScreenOf(f, e));
    Settle();
    ok &= Save(f, out, prefix + QStringLiteral("redeye-preview"));
    f.btnRedEyeClose->click();
    f.filter->Modified = false;
    f.LoadImage(picture);
    if (!f.rbtnSoftLight2->isChecked() && !f.rbtnMediumSoftLight2->isChecked())
      f.rbtnMediumSoftLight2->setChecked(true);
    Settle();
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Marvane"));
  QCoreApplication::setApplicationName(QStringLiteral("GlimoraVestaZide"));
  if (argc < 3) {
    std::fprintf(stderr, "usage: vz_screenshots PICTURE OUTDIR\n");
    return 2;
  }
  const QString picture = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(out);
  LoggedBoxes boxes;
  vz::SetMessageBoxes(&boxes);
  vz::SetCmsFirstTimeHook([] { return false; });
  QTemporaryDir settingsDir;
  vz::SettingsStore store(settingsDir.filePath(QStringLiteral("settings.conf")));
  std::unique_ptr<vz::TForm1> form = vz::RunStartup(store);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  form->setGeometry(screen);
  form->showMaximized();
  Settle(800);

  bool ok = true;
  for (const auto& [language, index] : {std::pair<const char*, int>{"english", 1}, {"thai", 0}}) {
    form->SwitchLanguage(index);
    const QString prefix = QString::fromLatin1(language) + QLatin1Char('-');
    if (!form->filter) {
      form->LoadImage(picture);
      if (!form->filter) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(picture));
        return 1;
      }
      // As the Open action leaves it: one light chosen.
      if (!form->rbtnSoftLight2->isChecked() && !form->rbtnMediumSoftLight2->isChecked())
        form->rbtnMediumSoftLight2->setChecked(true);
    }
    ok &= Save(*form, out, prefix + QStringLiteral("opened"));
    for (int page = 0; page < form->PageControl1->count(); ++page) {
      form->PageControl1->setCurrentIndex(page);
      ok &= Save(*form, out, prefix + QStringLiteral("page%1").arg(page + 1));
    }
    // Each tool panel of the colour and effect pages, then the preferences.
    struct Panel {
      int page;
      const char* name;
      std::function<void()> open, close;
    };
    vz::TForm1& f = *form;
    const Panel panels[] = {
        {1, "levels", [&] { f.btnLevels->click(); }, [&] { f.btnCancelLevels->click(); }},
        {1, "adjustcolor", [&] { f.btnAdjustColor->click(); }, [&] { f.btnCancelAdjustColor->click(); }},
        {2, "sharpen", [&] { f.btnUnsharp->click(); }, [&] { f.btnCancelEffect1->click(); }},
        {2, "soften", [&] { f.btnSoftBlur->click(); }, [&] { f.btnCancelEffect3->click(); }},
        {2, "dust", [&] { f.btnDust->click(); }, [&] { f.btnCancelEffect2->click(); }},
        {2, "sepia", [&] { f.btnSepia->click(); }, [&] { f.btnCancel_Sepia->click(); }},
        {2, "shadowhighlight", [&] { f.btnMirrorClick(f.btnMirror); }, [&] { f.btnCancel_ShadowH->click(); }},
    };
    for (const Panel& p : panels) {
      form->PageControl1->setCurrentIndex(p.page);
      Settle();
      p.open();
      ok &= Save(*form, out, prefix + QStringLiteral("panel-") + QString::fromLatin1(p.name));
      p.close();
    }
    if (index == 1) ok &= WorkspaceShots(f, picture, out, prefix);
    if (vz::frmProperties) {
      vz::frmProperties->show();
      Settle();
      const QString path = out + QLatin1Char('/') + prefix + QStringLiteral("preferences.png");
      const bool saved = vz::frmProperties->grab().save(path);
      std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
      ok &= saved;
      vz::frmProperties->reject();
    }
    form->PageControl1->setCurrentIndex(0);
    // The automatic face selection and the retouch, as a user clicks them.
    if (form->RzBitBtn1->isEnabled()) {
      form->RzBitBtn1->click();
      Settle(1500);
      if (form->btnRetouchOK->isEnabled()) {
        form->btnRetouchOK->click();
        Settle(1500);
      }
    }
    ok &= Save(*form, out, prefix + QStringLiteral("retouched"));
    // The result without the selection's outline, as a photographer checks it.
    if (form->chkShowSelection2->isChecked()) {
      form->chkShowSelection2->click();
      ok &= Save(*form, out, prefix + QStringLiteral("retouched-clean"));
      form->chkShowSelection2->click();
    }
    form->filter->Modified = false;
    form->CloseImage();
  }
  form.reset();
  vz::SetMessageBoxes(nullptr);
  return ok ? 0 : 1;
}
