// vestazide: portrait retouching.
#include <QDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "dialogs/splash_screen.h"
#include "mainwindow/form1.h"
#include "platform/instance_lock.h"
#include "platform/settings_store.h"
#include "platform/shell_state.h"
#include "platform/widgets/error_guard.h"
#include "platform/widgets/message_box.h"

namespace {

struct ProgramFlags {
  bool quitAfterShow = false;  // close once the one-shot timer has run
  QString screenshot;          // save the window's picture there, then close
};

// Takes the program's own flags out of the argument list.
ProgramFlags TakeFlags(QStringList& args) {
  ProgramFlags flags;
  for (qsizetype i = 0; i < args.size();) {
    if (args[i] == QLatin1String("--quit-after-show")) {
      flags.quitAfterShow = true;
      args.removeAt(i);
    } else if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) {
      flags.screenshot = args[i + 1];
      args.remove(i, 2);
    } else {
      ++i;
    }
  }
  return flags;
}

}  // namespace

int main(int argc, char** argv) {
  // OpenMP worker threads sleep between parallel regions instead of spinning:
  // an interactive program runs short regions with long pauses between them,
  // and spinning threads would steal the cores that the next region needs.
  // Must be set before the OpenMP runtime starts; a user's own setting wins.
  setenv("OMP_WAIT_POLICY", "passive", 0);
  // Under a Wayland session with XWayland, run on X11: native Wayland cannot
  // place a top-level window, and the brush options window opens at the
  // click. A platform the user chose always wins.
  if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("WAYLAND_DISPLAY") && std::getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Organisation and application name place the settings file at
  // ~/.config/Marvane/GlimoraVestaZide.conf and the lock in the user's
  // runtime folder. The display name stays unset: the X11 and Wayland back
  // ends would append it to every window title.
  QCoreApplication::setOrganizationName(QStringLiteral("Marvane"));
  QCoreApplication::setApplicationName(QStringLiteral("GlimoraVestaZide"));

  // Taken before the application object exists, so that a second instance
  // never connects to the display. It is released last.
  vz::InstanceLock lock;
  switch (lock.TryAcquire()) {
    case vz::InstanceLock::Result::HeldByOther:
      return 0;
    case vz::InstanceLock::Result::Failed:
      std::fprintf(stderr, "vestazide: cannot take the instance lock %s; starting anyway\n", qPrintable(lock.Path()));
      break;
    case vz::InstanceLock::Result::Acquired:
      break;
  }

  vz::GuardedApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments();
  if (!args.isEmpty()) args.removeFirst();
  const ProgramFlags flags = TakeFlags(args);
  vz::Shell().Arguments = args;

  auto* splash = new vz::TFrmSplashScreen;
  vz::FrmSplashScreen = splash;
  splash->show();
  QCoreApplication::processEvents();
  splash->repaint();
  QThread::msleep(500);
  vz::ApplicationTitle().clear();

  vz::SettingsStore store;
  std::unique_ptr<vz::TForm1> form;
  try {
    form = vz::RunStartup(store);
  } catch (...) {
    const QString text = vz::CurrentExceptionText();
    vz::FrmSplashScreen = nullptr;
    delete splash;
    vz::Boxes().Error(text);
    return 1;
  }
  vz::FrmSplashScreen = nullptr;
  splash->hide();
  delete splash;

  // The loop ends when the main window's close is accepted, whatever other
  // top-level windows are open.
  QObject::connect(form.get(), &vz::TForm1::formClosed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  if (flags.quitAfterShow || !flags.screenshot.isEmpty()) {
    vz::TForm1* window = form.get();
    QObject::connect(window->tmrOneShot, &QTimer::timeout, window, [window, flags] {
      QTimer::singleShot(0, window, [window, flags] {
        if (!flags.screenshot.isEmpty()) window->grab().save(flags.screenshot);
        window->close();
      });
    });
  }
  form->show();
  const int code = QCoreApplication::exec();
  form.reset();
  return code;
}
