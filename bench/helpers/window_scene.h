#pragma once
// What the benchmarks that drive the real window share beyond the test
// picture: a window started and settled at 100 %, its view sized, and the
// one scene a benchmark binary builds around it.

#include <QCoreApplication>
#include <QSize>
#include <memory>

#include "app/startup.h"
#include "bench/helpers/test_picture.h"
#include "dialogs/cms_first_time.h"
#include "mainwindow/form1.h"
#include "platform/settings_store.h"
#include "platform/widgets/image_view.h"

namespace vzbench {

// The main window started over Store (the first-run colour question answered
// No, so a fresh settings file does not block), shown, and given up to four
// seconds to reach its 100 % zoom.
inline std::unique_ptr<vz::TForm1> StartSettledWindow(vz::SettingsStore& store) {
  vz::SetCmsFirstTimeHook([] { return false; });
  std::unique_ptr<vz::TForm1> form = vz::RunStartup(store);
  form->show();
  for (int i = 0; i < 200 && form->zoomPercent != 100; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return form;
}

// The window resized until Image1's client area is Size (a few rounds: the
// layout answers each resize after events).
inline void SizeImageViewTo(vz::TForm1& form, QSize size) {
  for (int i = 0; i < 5; ++i) {
    const QSize d(size.width() - form.Image1->width(), size.height() - form.Image1->height());
    if (d.isNull()) break;
    form.resize(form.size() + d);
    for (int k = 0; k < 10; ++k) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// The one scene of type S of a benchmark binary: made at its first use (the
// application exists by then, and a binary run with a filter that selects
// none of its cases never starts the window) and destroyed by DropScene
// before the application goes.
template <typename S>
std::unique_ptr<S>& SceneSlot() {
  static std::unique_ptr<S> scene;
  return scene;
}

template <typename S>
S& TheScene() {
  std::unique_ptr<S>& slot = SceneSlot<S>();
  if (!slot) slot = std::make_unique<S>();
  return *slot;
}

template <typename S>
void DropScene() {
  SceneSlot<S>().reset();
}

}  // namespace vzbench
