#pragma once
// main() of the benchmarks that drive the real main window: per-user files in
// a folder of the run, the offscreen platform with one 1920 x 1080 screen,
// then the registered benchmarks; `teardown` runs before the application
// goes (it destroys the window the benchmarks made).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

namespace vzbench {

inline int RunWindowBenchmarks(int argc, char** argv, const std::function<void()>& teardown) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
  qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
  QFile screens(home.filePath("screens.json"));
  screens.open(QIODevice::WriteOnly);
  screens.write(
      R"({"screens":[{"name":"s","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
  screens.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + home.filePath("screens.json")).toLocal8Bit());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  teardown();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vzbench
