// Screenshots of the real window for looking at: the portrait opened, the
// portrait after the automatic retouch, and each page of the right bar, in
// English and in Thai (the retouched one also without the selection's
// outline). Run by tools/screenshots.sh under Xvfb.
//   vz_screenshots PICTURE OUTDIR

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>

#include "app/startup.h"
#include "dialogs/cms_first_time.h"
#include "dialogs/secondary_forms.h"
#include "engine/my_filter.h"
#include "mainwindow/form1.h"
#include "platform/settings_store.h"
#include "platform/widgets/message_box.h"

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
